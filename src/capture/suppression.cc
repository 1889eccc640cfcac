#include "capture/suppression.h"

#include "capture/taps.h"

namespace qavex {

bool consumeFn = false;
std::mutex consumeFnLock;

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
  if (!isConsumeFnEnabled()) return false;
  auto keyCode = [event] {
    return platform::eventGetIntegerValueField(event, platform::kKeyboardEventKeycode);
  };
  switch (type) {
    case platform::kEventKeyDown:
    case platform::kEventKeyUp: {
      int64_t code = keyCode();
      return code == fnKeyCode || code == globeKeyCode;
    }
    case platform::kEventFlagsChanged:
      return keyCode() == fnKeyCode || onlyFnChanged(previous, next);
    default:
      return false;
  }
}

platform::Event* globeTapCallback(platform::TapProxy*, platform::EventType type,
                                  platform::Event* event, void*) {
  switch (type) {
    case platform::kEventKeyDown:
    case platform::kEventKeyUp:
      if (isConsumeFnEnabled() &&
          platform::eventGetIntegerValueField(event, platform::kKeyboardEventKeycode) ==
              globeKeyCode) {
        return nullptr;
      }
      return event;
    case platform::kEventTapDisabledByTimeout:
    case platform::kEventTapDisabledByUserInput:
      // Unlike the main tap, nothing is logged: the Globe tap only matters in
      // consume mode and the host has nothing to act on.
      if (globeTap) platform::eventTapEnable(globeTap.get(), true);
      return event;
    default:
      return event;
  }
}

}  // namespace qavex
