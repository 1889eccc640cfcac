#include "focus/focus_report.h"

#include <algorithm>

namespace qavex {

namespace {

template <size_t N>
bool contains(const std::array<std::string_view, N>& roles, std::string_view role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

}  // namespace

platform::Ref<platform::AXValue> attribute(platform::AXElement* element, const char* name) {
  platform::Ref<platform::AXValue> value;
  if (platform::axCopyAttributeValue(element, name, &value) != platform::kAXErrorSuccess) {
    return nullptr;  // a value handed back with the error goes with `value`
  }
  return value;
}

bool isEditable(platform::AXElement* element) {
  platform::Ref<platform::AXValue> editable = attribute(element, "AXEditable");
  if (editable && platform::axValueBool(editable.get()) == true) return true;
  bool settable = false;
  return platform::axIsAttributeSettable(element, "AXValue", &settable) ==
             platform::kAXErrorSuccess &&
         settable;
}

std::optional<bool> focusedTextField() {
  if (!platform::axIsProcessTrusted()) return std::nullopt;
  // Every reference below is owned by a Ref, so whichever step answers, the
  // system-wide element, the focused element and each value read are released.
  platform::Ref<platform::AXElement> systemWide = platform::axCreateSystemWide();
  if (!systemWide) return std::nullopt;
  platform::axSetMessagingTimeout(systemWide.get(), focusMessagingTimeout);

  platform::Ref<platform::AXValue> focused = attribute(systemWide.get(), "AXFocusedUIElement");
  if (!focused) return std::nullopt;
  platform::Ref<platform::AXElement> element = platform::axValueTakeElement(focused);
  if (!element) return std::nullopt;
  platform::axSetMessagingTimeout(element.get(), focusMessagingTimeout);

  std::string role;
  if (platform::Ref<platform::AXValue> value = attribute(element.get(), "AXRole")) {
    role = platform::axValueString(value.get()).value_or("");
  }
  if (contains(textRoles, role)) return true;
  if (contains(containerRoles, role)) {
    if (isEditable(element.get())) return true;
    return std::nullopt;
  }
  return isEditable(element.get());
}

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
