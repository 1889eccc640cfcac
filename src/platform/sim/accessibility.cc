// Accessibility: the trust flag, the system-wide element, the focused element
// as the world sets it up, messaging time-outs in real time, and the counts of
// calls, owned references and releases that `query ax` reports.
//
// Counting: every reference the program comes to hold (a system-wide element
// created, a value copied out, a retain) counts as created, every release as
// released, so the two agree exactly when the program gives back all it took.

#include <chrono>
#include <cmath>
#include <string_view>
#include <thread>

#include "platform/sim/state.h"

namespace platform::sim {

namespace {

constexpr double kDefaultMessagingTimeout = 6.0;

AXValue* makeValue(AXValue::Kind kind) {
  auto* value = new AXValue;
  value->kind = kind;
  return value;
}

AXValue* makeText(std::string text) {
  AXValue* value = makeValue(AXValue::Kind::text);
  value->text = std::move(text);
  return value;
}

AXValue* makeBool(bool flag) {
  AXValue* value = makeValue(AXValue::Kind::boolean);
  value->flag = flag;
  return value;
}

AXValue* makeNumber(double number) {
  AXValue* value = makeValue(AXValue::Kind::number);
  value->number = number;
  return value;
}

AXValue* makeFocusedElement(const FocusedSetup& setup) {
  auto* element = new AXElement;
  element->setup = setup;
  AXValue* value = makeValue(AXValue::Kind::element);
  value->element = element;
  return value;
}

double timeoutLocked(const State& s, const AXElement* element) {
  if (!element->systemWide && element->timeout) return *element->timeout;
  return s.axDefaultTimeout.value_or(kDefaultMessagingTimeout);
}

// The application behind the element takes delayMs to answer; the caller gives
// up after timeout seconds. Answers whether the answer came in time.
bool awaitAnswer(int64_t delayMs, double timeout) {
  if (delayMs <= 0) return true;
  double delay = static_cast<double>(delayMs) / 1000.0;
  bool inTime = delay <= timeout;
  std::this_thread::sleep_for(std::chrono::duration<double>(inTime ? delay : timeout));
  return inTime;
}

}  // namespace

std::string axCountsText() {
  State& s = state();
  return "ax calls=" + std::to_string(s.axCalls.exchange(0)) +
         " created=" + std::to_string(s.axCreated.exchange(0)) +
         " released=" + std::to_string(s.axReleased.exchange(0));
}

void resetAccessibilityLocked(State& s) {
  s.axTrusted = true;
  s.focusKind = FocusKind::none;
  s.focusError = kAXErrorNoValue;
  s.focused = FocusedSetup{};
  s.focusSlowMs = 0;
  s.axDefaultTimeout.reset();
  s.axCalls = 0;
  s.axCreated = 0;
  s.axReleased = 0;
}

}  // namespace platform::sim

namespace platform {

using sim::State;
using sim::state;

void retain(AXElement* object) {
  if (!object) return;
  state().axCreated++;
  sim::ref(object);
}

void release(AXElement* object) {
  if (!object) return;
  state().axReleased++;
  sim::unref(object);
}

void retain(AXValue* object) {
  if (!object) return;
  state().axCreated++;
  sim::ref(object);
}

void release(AXValue* object) {
  if (!object) return;
  state().axReleased++;
  sim::unref(object);
}

bool axIsProcessTrusted() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  sim::refuseOnTapThreadLocked("AXIsProcessTrusted");
  return s.axTrusted;
}

Ref<AXElement> axCreateSystemWide() {
  auto* element = new AXElement;
  element->systemWide = true;
  state().axCreated++;
  return Ref<AXElement>::adopt(element);
}

AXError axSetMessagingTimeout(AXElement* element, float seconds) {
  if (!element || !(seconds >= 0) || std::isinf(seconds)) return kAXErrorIllegalArgument;
  State& s = state();
  std::lock_guard lock(s.mutex);
  // 0 restores the default.
  std::optional<double> timeout;
  if (seconds > 0) timeout = seconds;
  if (element->systemWide) {
    s.axDefaultTimeout = timeout;
  } else {
    element->timeout = timeout;
  }
  return kAXErrorSuccess;
}

AXError axCopyAttributeValue(AXElement* element, const char* attribute, Ref<AXValue>* value) {
  if (!element || !attribute || !value) return kAXErrorIllegalArgument;
  using sim::EditableKind;
  using sim::FocusKind;
  using sim::RoleKind;
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.axCalls++;
  if (!s.axTrusted) return kAXErrorAPIDisabled;
  std::string_view name = attribute;
  double timeout = sim::timeoutLocked(s, element);
  int64_t delayMs = 0;
  AXError error = kAXErrorSuccess;
  AXValue* result = nullptr;
  if (element->systemWide) {
    if (name == "AXFocusedUIElement") {
      delayMs = s.focusSlowMs;
      switch (s.focusKind) {
        case FocusKind::none:
          error = kAXErrorNoValue;
          break;
        case FocusKind::error:
          error = s.focusError;
          break;
        case FocusKind::notElement:
          result = sim::makeText("not an element");
          break;
        case FocusKind::element:
          result = sim::makeFocusedElement(s.focused);
          break;
      }
    } else {
      error = kAXErrorAttributeUnsupported;
    }
  } else {
    const sim::FocusedSetup& setup = element->setup;
    delayMs = setup.delayMs;
    if (name == "AXRole") {
      switch (setup.roleKind) {
        case RoleKind::text:
          result = sim::makeText(setup.role);
          break;
        case RoleKind::none:
          error = kAXErrorAttributeUnsupported;
          break;
        case RoleKind::notText:
          result = sim::makeNumber(1);
          break;
      }
    } else if (name == "AXEditable") {
      switch (setup.editable) {
        case EditableKind::yes:
        case EditableKind::no:
          result = sim::makeBool(setup.editable == EditableKind::yes);
          break;
        case EditableKind::none:
          error = kAXErrorNoValue;
          break;
        case EditableKind::notBool:
          result = sim::makeNumber(1);
          break;
      }
    } else {
      error = kAXErrorAttributeUnsupported;
    }
  }
  lock.unlock();
  if (!sim::awaitAnswer(delayMs, timeout)) {
    sim::unref(result);  // never handed out
    return kAXErrorCannotComplete;
  }
  if (result) {
    s.axCreated++;
    *value = Ref<AXValue>::adopt(result);
  }
  return error;
}

AXError axIsAttributeSettable(AXElement* element, const char* attribute, bool* settable) {
  if (!element || !attribute || !settable) return kAXErrorIllegalArgument;
  using sim::SettableKind;
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.axCalls++;
  if (!s.axTrusted) return kAXErrorAPIDisabled;
  double timeout = sim::timeoutLocked(s, element);
  int64_t delayMs = 0;
  AXError error = kAXErrorAttributeUnsupported;
  bool answer = false;
  if (!element->systemWide) {
    delayMs = element->setup.delayMs;
    if (std::string_view(attribute) == "AXValue") {
      switch (element->setup.settable) {
        case SettableKind::yes:
        case SettableKind::no:
          error = kAXErrorSuccess;
          answer = element->setup.settable == SettableKind::yes;
          break;
        case SettableKind::error:
          error = kAXErrorCannotComplete;
          break;
      }
    }
  }
  lock.unlock();
  if (!sim::awaitAnswer(delayMs, timeout)) return kAXErrorCannotComplete;
  if (error == kAXErrorSuccess) *settable = answer;
  return error;
}

bool axValueIsElement(AXValue* value) { return value && value->kind == AXValue::Kind::element; }

Ref<AXElement> axValueTakeElement(Ref<AXValue>& value) {
  if (!axValueIsElement(value.get())) return nullptr;
  // The program's reference moves from the value to the element: nothing is
  // counted.
  AXElement* element = value.get()->element;
  sim::ref(element);
  sim::unref(value.leak());
  return Ref<AXElement>::adopt(element);
}

std::optional<std::string> axValueString(AXValue* value) {
  if (!value || value->kind != AXValue::Kind::text) return std::nullopt;
  return value->text;
}

std::optional<bool> axValueBool(AXValue* value) {
  if (!value || value->kind != AXValue::Kind::boolean) return std::nullopt;
  return value->flag;
}

}  // namespace platform
