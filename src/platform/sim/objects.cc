// The world's one instance, reference counting, and keyboard events.

#include <chrono>

#include "platform/sim/state.h"

namespace platform::sim {

// Builds the single world state: sets the clock offset and creates the main run loop as the first
// entry of loops.
State::State() {
  // Absolute time counts from 1 January 2001, as on macOS.
  constexpr double kSecondsFrom1970To2001 = 978307200.0;
  double wall =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // nowLocked adds this offset to the steady clock, so readings start at wall time since 2001 and
  // then advance with the steady clock; a wall time of 978307260 reads as 60.
  realOffset = wall - kSecondsFrom1970To2001 - steadySeconds();

  mainLoop = new RunLoop;
  mainLoop->isMain = true;
  loops.push_back(mainLoop);
}

// The world is never deleted, so it stays valid for the thread-local LoopOwner destructors that
// lock it as threads end.
State& state() {
  static State* world = new State;
  return *world;
}

}  // namespace platform::sim

namespace platform {

using sim::ref;
using sim::unref;

// These forward to ref and unref only; unlike the accessibility retains and releases, they add
// nothing to the counts `query ax` reports.
void retain(Event* object) { ref(object); }
void release(Event* object) { unref(object); }
void retain(TapPort* object) { ref(object); }
void release(TapPort* object) { unref(object); }
void retain(RunLoopSource* object) { ref(object); }
void release(RunLoopSource* object) { unref(object); }
void retain(RunLoop* object) { ref(object); }
void release(RunLoop* object) { unref(object); }
void retain(RunLoopTimer* object) { ref(object); }
void release(RunLoopTimer* object) { unref(object); }
void retain(Thread* object) { ref(object); }
void release(Thread* object) { unref(object); }
void retain(RunningApplication* object) { ref(object); }
void release(RunningApplication* object) { unref(object); }

// A null event or a field at or past kEventFieldSlots reads as 0 rather than failing.
int64_t eventGetIntegerValueField(Event* event, EventField field) {
  if (!event || field >= kEventFieldSlots) return 0;
  return event->fields[field];
}

EventFlags eventGetFlags(Event* event) { return event ? event->flags : 0; }

// The caller gets the only reference; flags keep their default until eventSetFlags.
Ref<Event> eventCreateKeyboardEvent(KeyCode key, bool keyDown) {
  auto* event = new Event;
  event->type = keyDown ? kEventKeyDown : kEventKeyUp;
  event->fields[kKeyboardEventKeycode] = key;
  return Ref<Event>::adopt(event);
}

void eventSetType(Event* event, EventType type) {
  if (event) event->type = type;
}

void eventSetFlags(Event* event, EventFlags flags) {
  if (event) event->flags = flags;
}

void eventSetIntegerValueField(Event* event, EventField field, int64_t value) {
  if (event && field < kEventFieldSlots) event->fields[field] = value;
}

// The source state is ignored: every source answers with the world's modifier flags.
EventFlags eventSourceFlagsState(EventSourceState) {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  return s.modifierFlags;
}

bool eventSourceKeyState(EventSourceState, KeyCode key) {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  // As macOS is reported to answer a process without Input Monitoring.
  return s.listenAccess && s.keysDown.test(key);
}

// Aborts the program when called on a thread whose loop serves an active default-option tap.
bool preflightListenEventAccess() {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  sim::refuseOnTapThreadLocked("CGPreflightListenEventAccess");
  return s.listenAccess;
}

// Counts the prompt but never changes listenAccess, so access comes only from the world.
bool requestListenEventAccess() {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  sim::refuseOnTapThreadLocked("CGRequestListenEventAccess");
  ++s.inputPrompts;
  return s.listenAccess;
}

bool isSecureEventInputEnabled() {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  sim::refuseOnTapThreadLocked("IsSecureEventInputEnabled");
  return s.secureInput;
}

}  // namespace platform
