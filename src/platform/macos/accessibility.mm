// The Accessibility API (HIServices, through ApplicationServices).

#include <utility>

#include "platform/macos/bridge.h"

namespace platform {
namespace {

// An attribute name as the CFString the API takes; none for text that is
// not UTF-8. The caller owns the result.
CFStringRef createAttributeName(const char* attribute) {
  if (attribute == nullptr) return nullptr;
  return CFStringCreateWithCString(kCFAllocatorDefault, attribute, kCFStringEncodingUTF8);
}

}  // namespace

bool axIsProcessTrusted() { return AXIsProcessTrusted(); }

Ref<AXElement> axCreateSystemWide() {
  return Ref<AXElement>::adopt(wrap(AXUIElementCreateSystemWide()));
}

AXError axSetMessagingTimeout(AXElement* element, float seconds) {
  return AXUIElementSetMessagingTimeout(cf(element), seconds);
}

AXError axCopyAttributeValue(AXElement* element, const char* attribute, Ref<AXValue>* value) {
  CFStringRef name = createAttributeName(attribute);
  if (name == nullptr) {
    if (value != nullptr) *value = nullptr;
    return kAXErrorIllegalArgument;
  }
  CFTypeRef copied = nullptr;
  const AXError error = AXUIElementCopyAttributeValue(cf(element), name, &copied);
  CFRelease(name);
  // A value can come back beside an error code; it is owned all the same, so
  // the Ref takes it whatever the code says.
  Ref<AXValue> owned = Ref<AXValue>::adopt(wrapValue(copied));
  if (value != nullptr) *value = std::move(owned);
  return error;
}

AXError axIsAttributeSettable(AXElement* element, const char* attribute, bool* settable) {
  CFStringRef name = createAttributeName(attribute);
  if (name == nullptr) return kAXErrorIllegalArgument;
  Boolean answer = false;
  const AXError error = AXUIElementIsAttributeSettable(cf(element), name, &answer);
  CFRelease(name);
  if (settable != nullptr) *settable = answer;
  return error;
}

Ref<AXElement> axCreateApplication(ProcessId pid) {
  return Ref<AXElement>::adopt(wrap(AXUIElementCreateApplication(pid)));
}

AXError axSetAttributeValue(AXElement* element, const char* attribute, bool value) {
  CFStringRef name = createAttributeName(attribute);
  if (name == nullptr) return kAXErrorIllegalArgument;
  const AXError error =
      AXUIElementSetAttributeValue(cf(element), name, value ? kCFBooleanTrue : kCFBooleanFalse);
  CFRelease(name);
  return error;
}

bool axValueIsElement(AXValue* value) {
  return value != nullptr && CFGetTypeID(cf(value)) == AXUIElementGetTypeID();
}

Ref<AXElement> axValueTakeElement(Ref<AXValue>& value) {
  if (!axValueIsElement(value.get())) return nullptr;
  // The same object under its element type; its one reference moves along.
  return Ref<AXElement>::adopt(reinterpret_cast<AXElement*>(value.leak()));
}

std::optional<std::string> axValueString(AXValue* value) {
  if (value == nullptr || CFGetTypeID(cf(value)) != CFStringGetTypeID()) return std::nullopt;
  return utf8(static_cast<CFStringRef>(cf(value)));
}

std::optional<bool> axValueBool(AXValue* value) {
  if (value == nullptr || CFGetTypeID(cf(value)) != CFBooleanGetTypeID()) return std::nullopt;
  return CFBooleanGetValue(static_cast<CFBooleanRef>(cf(value)));
}

}  // namespace platform
