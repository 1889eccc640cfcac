#include "capture/suppression.h"

#include <mutex>

#include "capture/key_codes.h"
#include "capture/taps.h"

namespace qavex {

namespace {

// Every single load or store of consumeFn holds consumeFnLock for that access
// alone.
bool consumeFn = false;
std::mutex consumeFnLock;

// True to swallow. A press follows the mode; a release follows its press.
bool decide(PressFate& fate, bool press) {
  if (press) {
    bool swallow = isConsumeFnEnabled();
    if (!swallow) {
      fate = PressFate::passed;
    } else if (fate != PressFate::passed) {
      fate = PressFate::swallowed;
    }
    return swallow;
  }
  PressFate pressed = fate;
  fate = PressFate::none;
  if (pressed == PressFate::none) return isConsumeFnEnabled();
  return pressed == PressFate::swallowed;
}

}  // namespace

PressFates pressFates;

bool isConsumeFnEnabled() {
  std::lock_guard<std::mutex> lock(consumeFnLock);
  return consumeFn;
}

void setConsumeFnEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(consumeFnLock);
  consumeFn = enabled;
}

bool shouldSwallowFn(platform::EventType type, platform::Event* event, const Flags& previous,
                     const Flags& next) {
  switch (type) {
    case platform::kEventKeyDown:
    case platform::kEventKeyUp: {
      int64_t code = keyCodeOf(event);
      bool press = type == platform::kEventKeyDown;
      if (code == fnKeyCode) return decide(pressFates.fnKey, press);
      if (code == globeKeyCode) return decide(pressFates.globeKey, press);
      return false;
    }
    case platform::kEventFlagsChanged:
      if (keyCodeOf(event) == fnKeyCode || onlyFnChanged(previous, next)) {
        return decide(pressFates.fnModifier, next.fn);
      }
      // Goes on whatever the mode, and its flags tell the applications
      // whether Fn is held.
      pressFates.fnModifier = next.fn ? PressFate::passed : PressFate::none;
      return false;
    default:
      return false;
  }
}

platform::Event* globeTapCallback(platform::TapProxy*, platform::EventType type,
                                  platform::Event* event, void*) {
  switch (type) {
    case platform::kEventKeyDown:
    case platform::kEventKeyUp:
      if (keyCodeOf(event) == globeKeyCode &&
          decide(pressFates.globeSession, type == platform::kEventKeyDown)) {
        return nullptr;
      }
      return event;
    case platform::kEventTapDisabledByTimeout:
    case platform::kEventTapDisabledByUserInput:
      // Unlike the main tap, nothing is logged: the Globe tap only matters in
      // consume mode and the host has nothing to act on.
      if (globeTap.port) platform::eventTapEnable(globeTap.port.get(), true);
      return event;
    default:
      return event;
  }
}

void reconcileFnRecord(const Flags& held) {
  if (!held.fn) {
    pressFates.fnModifier = PressFate::none;
  } else if (pressFates.fnModifier == PressFate::none) {
    pressFates.fnModifier = PressFate::passed;
  }
}

}  // namespace qavex
