#include "capture/suppression.h"

#include <mutex>

#include "capture/key_codes.h"

namespace qavex {

namespace {

// Every single load or store of consumeFn holds consumeFnLock for that access
// alone.
bool consumeFn = false;
std::mutex consumeFnLock;

// Tap thread only.
PressFates fates;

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

bool isConsumeFnEnabled() {
  std::lock_guard<std::mutex> lock(consumeFnLock);
  return consumeFn;
}

void setConsumeFnEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(consumeFnLock);
  consumeFn = enabled;
}

bool swallowKey(int64_t code, bool press) {
  if (code == fnKeyCode) return decide(fates.fnKey, press);
  if (code == globeKeyCode) return decide(fates.globeKey, press);
  return false;
}

bool swallowModifierChange(int64_t code, const Flags& previous, const Flags& next) {
  if (code == fnKeyCode || onlyFnChanged(previous, next)) return decide(fates.fnModifier, next.fn);
  // Goes on whatever the mode, and its flags tell the applications whether Fn
  // is held.
  fates.fnModifier = next.fn ? PressFate::passed : PressFate::none;
  return false;
}

bool swallowAtGlobeTap(int64_t code, bool press) {
  return code == globeKeyCode && decide(fates.globeSession, press);
}

void reconcileFnRecord(const Flags& held) {
  if (!held.fn) {
    fates.fnModifier = PressFate::none;
  } else if (fates.fnModifier == PressFate::none) {
    fates.fnModifier = PressFate::passed;
  }
}

const PressFates& pressFates() { return fates; }

void resetSuppression() { fates = PressFates(); }

}  // namespace qavex
