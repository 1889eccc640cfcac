// The answer to "focus": the frontmost application and whether the keyboard
// focus sits in an element that takes text. Main thread only: every function
// here may block on a slow application for up to its messaging time-outs.
#pragma once

#include <optional>
#include <string>

#include "io/message.h"

namespace qavex {

// What one focus request found. A value record that owns its texts, so the
// message built from it can borrow them.
struct FocusInfo {
  std::optional<std::string> app;  // localized name of the frontmost application
  std::optional<std::string> id;   // its bundle identifier
  // Whether the focused element takes text; none when that cannot be told:
  // no accessibility permission, no focused element, a container role that
  // is not editable, or an element that answered none of the questions put
  // to it in time.
  std::optional<bool> textField;
};

// Asks the workspace and the accessibility API. Each question to an
// application gives up after a quarter of a second, so a hung one costs a
// request about a second.
FocusInfo focusInfo();

// The "focus" event message; borrows the texts of info.
Message focusMessage(const FocusInfo& info);

}  // namespace qavex
