// Keyboard events and the event source's current key and modifier state.
// The accessors run inside tap callbacks: they allocate nothing.

#include "platform/macos/bridge.h"

namespace platform {

int64_t eventGetIntegerValueField(Event* event, EventField field) {
  return CGEventGetIntegerValueField(cf(event), static_cast<CGEventField>(field));
}

EventFlags eventGetFlags(Event* event) { return CGEventGetFlags(cf(event)); }

Ref<Event> eventCreateKeyboardEvent(KeyCode key, bool keyDown) {
  return Ref<Event>::adopt(wrap(CGEventCreateKeyboardEvent(nullptr, key, keyDown)));
}

void eventSetType(Event* event, EventType type) {
  CGEventSetType(cf(event), static_cast<CGEventType>(type));
}

void eventSetFlags(Event* event, EventFlags flags) {
  CGEventSetFlags(cf(event), static_cast<CGEventFlags>(flags));
}

void eventSetIntegerValueField(Event* event, EventField field, int64_t value) {
  CGEventSetIntegerValueField(cf(event), static_cast<CGEventField>(field), value);
}

EventFlags eventSourceFlagsState(EventSourceState state) {
  return CGEventSourceFlagsState(static_cast<CGEventSourceStateID>(state));
}

bool eventSourceKeyState(EventSourceState state, KeyCode key) {
  return CGEventSourceKeyState(static_cast<CGEventSourceStateID>(state), key);
}

}  // namespace platform
