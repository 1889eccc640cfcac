#include "focus/focus_report.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/platform.h"

namespace qavex {

namespace {

// Roles that take text, and roles that take text only when editable.
constexpr std::array<std::string_view, 4> textRoles = {"AXTextField", "AXTextArea", "AXComboBox",
                                                       "AXSearchField"};
constexpr std::array<std::string_view, 4> containerRoles = {"AXWebArea", "AXGroup",
                                                            "AXScrollArea", "AXUnknown"};

// Bounds every accessibility call of a request, so a hung application costs a
// fraction of a second instead of the system's default of about 6 s.
constexpr float focusMessagingTimeout = 0.25f;

bool contains(const std::array<std::string_view, 4>& roles, std::string_view role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// The questions put to the focused element. An element that answered none of
// them in time (each ended in the messaging time-out, which the system
// reports as kAXErrorCannotComplete) cannot be judged: its silence says
// nothing about whether it takes text.
struct Questions {
  bool answered = false;
  void note(platform::AXError result) {
    if (result != platform::kAXErrorCannotComplete) answered = true;
  }
};

// The attribute's value when the call succeeds; none for any error or no value.
platform::Ref<platform::AXValue> attribute(platform::AXElement* element, const char* name,
                                           Questions& questions) {
  platform::Ref<platform::AXValue> value;
  platform::AXError result = platform::axCopyAttributeValue(element, name, &value);
  questions.note(result);
  if (result != platform::kAXErrorSuccess) {
    return nullptr;  // a value handed back with the error goes with `value`
  }
  return value;
}

// "AXEditable" true, or else a settable "AXValue".
bool isEditable(platform::AXElement* element, Questions& questions) {
  platform::Ref<platform::AXValue> editable = attribute(element, "AXEditable", questions);
  if (editable && platform::axValueBool(editable.get()) == true) return true;
  bool settable = false;
  platform::AXError result = platform::axIsAttributeSettable(element, "AXValue", &settable);
  questions.note(result);
  return result == platform::kAXErrorSuccess && settable;
}

std::optional<bool> focusedTextField() {
  if (!platform::axIsProcessTrusted()) return std::nullopt;
  // Every reference below is owned by a Ref, so whichever step answers, the
  // system-wide element, the focused element and each value read are released.
  platform::Ref<platform::AXElement> systemWide = platform::axCreateSystemWide();
  if (!systemWide) return std::nullopt;
  platform::axSetMessagingTimeout(systemWide.get(), focusMessagingTimeout);

  Questions system;
  platform::Ref<platform::AXValue> focused =
      attribute(systemWide.get(), "AXFocusedUIElement", system);
  if (!focused) return std::nullopt;
  platform::Ref<platform::AXElement> element = platform::axValueTakeElement(focused);
  if (!element) return std::nullopt;
  platform::axSetMessagingTimeout(element.get(), focusMessagingTimeout);

  Questions questions;
  std::string role;
  if (platform::Ref<platform::AXValue> value = attribute(element.get(), "AXRole", questions)) {
    role = platform::axValueString(value.get()).value_or("");
  }
  if (contains(textRoles, role)) return true;
  if (contains(containerRoles, role)) {
    if (isEditable(element.get(), questions)) return true;
    return std::nullopt;
  }
  bool editable = isEditable(element.get(), questions);
  if (!questions.answered) return std::nullopt;
  return editable;
}

}  // namespace

FocusInfo focusInfo() {
  FocusInfo info;
  // The application is read before the element query; the two are separate
  // questions to the system and are not cross-checked.
  if (platform::Ref<platform::RunningApplication> app = platform::frontmostApplication()) {
    info.app = platform::applicationLocalizedName(app.get());
    info.id = platform::applicationBundleIdentifier(app.get());
  }
  info.textField = focusedTextField();
  return info;
}

Message focusMessage(const FocusInfo& info) {
  Message m = message("focus");
  setOptionalText(m, "app", info.app);
  setOptionalText(m, "id", info.id);
  setOptionalBool(m, "textField", info.textField);
  return m;
}

}  // namespace qavex
