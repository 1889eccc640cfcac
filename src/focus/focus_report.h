// The answer to "focus": the frontmost application and whether the keyboard
// focus sits in an element that takes text. Main thread only: every function
// here may block on a slow application for up to its messaging time-outs.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "io/message.h"
#include "platform/platform.h"

namespace qavex {

// What one focus request found. A value record that owns its texts, so the
// message built from it can borrow them.
struct FocusInfo {
  std::optional<std::string> app;  // localized name of the frontmost application
  std::optional<std::string> id;   // its bundle identifier
  std::optional<bool> textField;   // none when it cannot be told
};

// Roles that take text, and roles that take text only when editable.
constexpr std::array<std::string_view, 4> textRoles = {"AXTextField", "AXTextArea", "AXComboBox",
                                                       "AXSearchField"};
constexpr std::array<std::string_view, 4> containerRoles = {"AXWebArea", "AXGroup",
                                                            "AXScrollArea", "AXUnknown"};

// Bounds every accessibility call of a request, so a hung application costs a
// fraction of a second instead of the system's default of about 6 s.
constexpr float focusMessagingTimeout = 0.25f;

FocusInfo focusInfo();
std::optional<bool> focusedTextField();
bool isEditable(platform::AXElement* element);
// The attribute's value when the call succeeds; none for any error or no value.
platform::Ref<platform::AXValue> attribute(platform::AXElement* element, const char* name);

// The "focus" event message; borrows the texts of info.
Message focusMessage(const FocusInfo& info);

}  // namespace qavex
