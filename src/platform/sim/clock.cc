// The absolute-time clock: real (steady clock plus an offset) or manual (moved
// only by the world).

#include <chrono>
#include <cmath>

#include "platform/sim/state.h"

namespace platform::sim {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double nowLocked(const State& s) {
  return s.manualClock ? s.manualNow : steadySeconds() + s.realOffset;
}

void setManualClockLocked(State& s, bool manual) {
  if (manual == s.manualClock) return;
  // Either way the reading continues from where it is, so time never jumps.
  double now = nowLocked(s);
  s.manualClock = manual;
  if (manual) {
    s.manualNow = now;
  } else {
    s.realOffset = now - steadySeconds();
  }
  wakeAllLoopsLocked(s);
}

bool clockCanMoveLocked(const State& s, double seconds) {
  double then = nowLocked(s) + seconds;
  return std::isfinite(then) && then + kClockResolution > then;
}

void moveClockLocked(State& s, double seconds) {
  if (s.manualClock) {
    s.manualNow += seconds;
  } else {
    s.realOffset += seconds;
  }
}

}  // namespace platform::sim

namespace platform {

double absoluteTimeGetCurrent() {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  return sim::nowLocked(s);
}

}  // namespace platform
