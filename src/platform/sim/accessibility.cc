// Accessibility: the trust flag, the system-wide element, the focused element
// as the world sets it up, application elements and the closed trees of
// Chromium-style applications, messaging time-outs in real time, and the
// counts of calls, owned references and releases that `query ax` reports.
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

// How long the frontmost application takes to answer: the delay of the
// focused element the world set up, which that application stands behind.
int64_t frontmostDelayLocked(const State& s) {
  return s.focusKind == FocusKind::element ? s.focused.delayMs : 0;
}

bool treeOpen(const Chromium& chromium) {
  return chromium.opensAt && steadySeconds() >= *chromium.opensAt;
}

// While the frontmost application is Chromium-style with its tree closed, its
// focused element is a bare web area, whatever the world's focused element
// is: no AXEditable, an AXValue that cannot be set.
bool frontmostTreeClosedLocked(const State& s) {
  if (!s.frontmost) return false;
  auto it = s.processes.find(*s.frontmost);
  if (it == s.processes.end() || !it->second.chromium) return false;
  return !treeOpen(*it->second.chromium);
}

FocusedSetup bareWebAreaLocked(const State& s) {
  FocusedSetup setup;
  setup.roleKind = RoleKind::text;
  setup.role = "AXWebArea";
  setup.editable = EditableKind::none;
  setup.settable = SettableKind::no;
  setup.delayMs = frontmostDelayLocked(s);
  return setup;
}

// What reading AXFocusedUIElement of the system-wide element gives: a value
// (owned by the caller), or none and an error code.
AXValue* focusedValueLocked(const State& s, AXError* error) {
  if (frontmostTreeClosedLocked(s)) return makeFocusedElement(bareWebAreaLocked(s));
  switch (s.focusKind) {
    case FocusKind::none:
      *error = kAXErrorNoValue;
      return nullptr;
    case FocusKind::error:
      *error = s.focusError;
      return nullptr;
    case FocusKind::notElement:
      return makeText("not an element");
    case FocusKind::element:
      return makeFocusedElement(s.focused);
  }
  return nullptr;
}

// A set of a boolean attribute on the application element of pid: counted;
// the attribute that opens a Chromium-style application's tree starts its
// build once the application took the set, delayMs from now.
AXError setOnApplicationLocked(State& s, ProcessId pid, std::string_view name, bool value,
                               int64_t delayMs) {
  auto it = s.processes.find(pid);
  if (it == s.processes.end() || !it->second.app) return kAXErrorCannotComplete;
  Process& process = it->second;
  std::optional<Chromium::Attribute> attribute;
  if (name == "AXManualAccessibility") {
    attribute = Chromium::Attribute::manual;
    process.manualSets++;
  } else if (name == "AXEnhancedUserInterface") {
    attribute = Chromium::Attribute::enhanced;
    process.enhancedSets++;
  }
  Chromium* chromium = process.chromium ? &*process.chromium : nullptr;
  if (!chromium || attribute != chromium->opensWith) return kAXErrorAttributeUnsupported;
  if (value && !chromium->opensAt) {
    chromium->opensAt =
        steadySeconds() + static_cast<double>(delayMs + chromium->buildMs) / 1000.0;
  }
  return chromium->unsupported ? kAXErrorAttributeUnsupported : kAXErrorSuccess;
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

AXError beginCallLocked(State& s, const AXElement* element, double* timeout) {
  s.axCalls++;
  if (!s.axTrusted) return kAXErrorAPIDisabled;
  *timeout = timeoutLocked(s, element);
  return kAXErrorSuccess;
}

std::string chromiumText(const Process& process) {
  bool open = !process.chromium || treeOpen(*process.chromium);
  return "chromium manual=" + std::to_string(process.manualSets) +
         " enhanced=" + std::to_string(process.enhancedSets) + " open=" + (open ? "yes" : "no");
}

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

bool axIsProcessTrustedWithPrompt() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  sim::refuseOnTapThreadLocked("AXIsProcessTrustedWithOptions");
  ++s.accessibilityPrompts;
  return s.axTrusted;
}

Ref<AXElement> axCreateSystemWide() {
  auto* element = new AXElement;
  element->systemWide = true;
  state().axCreated++;
  return Ref<AXElement>::adopt(element);
}

Ref<AXElement> axCreateApplication(ProcessId pid) {
  auto* element = new AXElement;
  element->application = pid;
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
  using sim::RoleKind;
  State& s = state();
  std::unique_lock lock(s.mutex);
  double timeout = 0;
  if (AXError refused = sim::beginCallLocked(s, element, &timeout)) return refused;
  std::string_view name = attribute;
  int64_t delayMs = 0;
  AXError error = kAXErrorSuccess;
  AXValue* result = nullptr;
  if (element->systemWide) {
    if (name == "AXFocusedUIElement") {
      delayMs = s.focusSlowMs;
      result = sim::focusedValueLocked(s, &error);
    } else {
      error = kAXErrorAttributeUnsupported;
    }
  } else if (element->application) {
    error = kAXErrorAttributeUnsupported;  // nothing the program reads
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
  double timeout = 0;
  if (AXError refused = sim::beginCallLocked(s, element, &timeout)) return refused;
  int64_t delayMs = 0;
  AXError error = kAXErrorAttributeUnsupported;
  bool answer = false;
  if (!element->systemWide && !element->application) {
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

AXError axSetAttributeValue(AXElement* element, const char* attribute, bool value) {
  if (!element || !attribute) return kAXErrorIllegalArgument;
  State& s = state();
  std::unique_lock lock(s.mutex);
  double timeout = 0;
  if (AXError refused = sim::beginCallLocked(s, element, &timeout)) return refused;
  int64_t delayMs = 0;
  AXError error = kAXErrorAttributeUnsupported;
  if (element->application) {
    ProcessId pid = *element->application;
    if (s.frontmost == pid) delayMs = sim::frontmostDelayLocked(s);
    error = sim::setOnApplicationLocked(s, pid, attribute, value, delayMs);
  }
  lock.unlock();
  // The application takes the set when it gets to it, even after the caller
  // gave up waiting for its answer.
  if (!sim::awaitAnswer(delayMs, timeout)) return kAXErrorCannotComplete;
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
