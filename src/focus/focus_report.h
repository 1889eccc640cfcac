// The answer to "focus": the frontmost application and whether the keyboard
// focus sits in an element that takes text. Main thread only: every function
// here may block on a slow application for up to its messaging time-outs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/message.h"

namespace qavex {

// What a request may do to an application whose accessibility tree is
// closed. Chromium browsers and Electron applications build their tree only
// for an assistive client; until then their focused element is a bare web
// area that says nothing about text. The host chooses, since opening a tree
// costs that application memory and time, and some applications change their
// behaviour once they believe an assistive client is there.
enum class TreeMode : uint8_t {
  leave,  // ask, never change anything (the start-up mode)
  open,   // ask such an application to build its tree, once per process
};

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
  // The diagnostic line for an application whose tree this request asked to
  // open, for the caller to log; none when it asked none.
  std::optional<std::string> openedTree;
};

// Asks the workspace and the accessibility API. Each question to an
// application gives up after a quarter of a second, so a hung one costs a
// request about a second. With TreeMode::open, a request that meets the
// closed tree of the frontmost application asks it, once for the life of
// the helper and its process id, to build the tree, and waits for it within
// that same second.
FocusInfo focusInfo(TreeMode trees);

// The "focus" event message; borrows the texts of info.
Message focusMessage(const FocusInfo& info);

}  // namespace qavex
