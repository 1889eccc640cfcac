// Run loops: one per thread, serving due timers, tap-callback deliveries of its
// sources and performed blocks; the main loop also serves the main queue.
//
// As on macOS, a performed block does not wake a sleeping loop by itself: it
// runs the next time the loop wakes (runLoopWakeUp, a timer, a delivery). A
// loop that is awake drains its blocks before it sleeps again.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/sim/state.h"
#include "platform/sim/world.h"

namespace platform::sim {

namespace {

// Marks a thread's loop as ownerless when the thread ends, so nobody waits for
// work on it any more.
struct LoopOwner {
  RunLoop* loop = nullptr;
  ~LoopOwner() {
    if (!loop) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    loop->ownerAlive = false;
    s.progress.notify_all();
  }
};

thread_local LoopOwner currentLoop;

// The delivery whose callback runs on this thread now, if any.
thread_local Delivery* deliveryInCallback = nullptr;

RunLoopTimer* dueTimerLocked(RunLoop* loop, double now) {
  RunLoopTimer* due = nullptr;
  for (RunLoopTimer* timer : loop->timers) {
    if (timer->valid && timer->nextFire <= now && (!due || timer->nextFire < due->nextFire)) {
      due = timer;
    }
  }
  return due;
}

void fireTimer(std::unique_lock<std::mutex>& lock, RunLoop* loop, RunLoopTimer* timer,
               double now) {
  State& s = state();
  if (timer->interval > 0) {
    // Missed fire dates coalesce: one fire, then the next date in the future.
    double missed = std::floor((now - timer->nextFire) / timer->interval) + 1;
    double next = timer->nextFire + missed * timer->interval;
    if (!(next > now) || !std::isfinite(next)) next = now + timer->interval;
    // Where the interval is below the clock's resolution, adding it no longer
    // moves the date; the next date is then the clock's next step, so a timer
    // fires at most once per reading and never keeps its loop spinning.
    if (!(next > now)) next = std::nextafter(now, std::numeric_limits<double>::infinity());
    timer->nextFire = next;
  } else {
    timer->valid = false;
  }
  timer->firing = true;
  ref(timer);
  lock.unlock();
  timer->handler();
  lock.lock();
  timer->firing = false;
  bool detach = !timer->valid;
  if (detach) {
    auto it = std::find(loop->timers.begin(), loop->timers.end(), timer);
    if (it != loop->timers.end()) loop->timers.erase(it);
    else detach = false;
  }
  s.progress.notify_all();
  lock.unlock();
  if (detach) unref(timer);  // the loop's reference
  unref(timer);
  lock.lock();
}

// The first call waiting on one of the loop's sources, with the port it is for
// (referenced).
std::shared_ptr<Delivery> takeDeliveryLocked(RunLoop* loop, TapPort** port) {
  for (RunLoopSource* source : loop->sources) {
    TapPort* candidate = source->port;
    if (candidate->valid && !candidate->pending.empty()) {
      std::shared_ptr<Delivery> delivery = std::move(candidate->pending.front());
      candidate->pending.pop_front();
      ref(candidate);
      *port = candidate;
      return delivery;
    }
  }
  return nullptr;
}

void deliver(std::unique_lock<std::mutex>& lock, TapPort* port, Delivery& delivery) {
  static TapProxy proxy;
  State& s = state();
  delivery.started = true;
  TapCallback callback = port->callback;
  void* userInfo = port->userInfo;
  lock.unlock();
  deliveryInCallback = &delivery;
  Event* result = callback ? callback(&proxy, delivery.type, delivery.event, userInfo)
                           : delivery.event;
  deliveryInCallback = nullptr;
  lock.lock();
  delivery.result = result;
  delivery.done = true;
  s.progress.notify_all();
  unref(port);
}

void sleepLocked(std::unique_lock<std::mutex>& lock, RunLoop* loop) {
  State& s = state();
  if (!s.manualClock) {
    double next = 0;
    bool any = false;
    for (RunLoopTimer* timer : loop->timers) {
      if (timer->valid && (!any || timer->nextFire < next)) {
        next = timer->nextFire;
        any = true;
      }
    }
    if (any) {
      double wait = std::clamp(next - nowLocked(s), 0.0, 3600.0);
      loop->wake.wait_for(lock, std::chrono::duration<double>(wait));
      return;
    }
  }
  loop->wake.wait(lock);
}

bool loopIsServedLocked(const RunLoop* loop) {
  return loop->ownerAlive &&
         (loop->running > 0 || !loop->sources.empty() || !loop->timers.empty());
}

}  // namespace

void serveLoop(RunLoop* loop, bool untilStopped) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  ++loop->running;
  for (;;) {
    if (loop->stopRequested) {
      loop->stopRequested = false;
      break;
    }
    double now = nowLocked(s);
    if (RunLoopTimer* timer = dueTimerLocked(loop, now)) {
      fireTimer(lock, loop, timer, now);
      continue;
    }
    TapPort* port = nullptr;
    if (std::shared_ptr<Delivery> delivery = takeDeliveryLocked(loop, &port)) {
      deliver(lock, port, *delivery);
      continue;
    }
    if (!loop->blocks.empty()) {
      std::function<void()> block = std::move(loop->blocks.front());
      loop->blocks.pop_front();
      lock.unlock();
      block();
      block = nullptr;
      lock.lock();
      continue;
    }
    if (!loop->isMain && !untilStopped && loop->sources.empty() && loop->timers.empty()) break;
    if (loop->wakePending) {
      loop->wakePending = false;
      continue;
    }
    sleepLocked(lock, loop);
  }
  --loop->running;
  s.progress.notify_all();
}

void becomeMainThread() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  currentLoop.loop = s.mainLoop;
  s.mainLoop->ownerAlive = true;
}

void postLocked(RunLoop* loop, std::function<void()> block) {
  loop->blocks.push_back(std::move(block));
  loop->wakePending = true;
  loop->wake.notify_all();
}

void runOnLoopAndWaitLocked(std::unique_lock<std::mutex>& lock, RunLoop* loop,
                            std::function<void()> fn) {
  State& s = state();
  auto done = std::make_shared<bool>(false);
  postLocked(loop, [fn = std::move(fn), done] {
    if (fn) fn();
    State& world = state();
    std::lock_guard inner(world.mutex);
    *done = true;
    world.progress.notify_all();
  });
  s.progress.wait(lock, [&] { return *done || !loop->ownerAlive; });
}

void syncLoops() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  // Every transition of the reader notifies progress, so no polling is needed:
  // bytes pending now make its read return, and it comes back once the lines
  // are handled.
  if (s.startup == Startup::running) s.progress.wait(lock, [&] { return inputTakenInLocked(s); });
  waitForQueuedWorkLocked(lock);
}

void waitForQueuedWorkLocked(std::unique_lock<std::mutex>& lock) {
  State& s = state();
  if (mainLoopServedLocked(s) && s.mainLoop->ownerAlive) {
    runOnLoopAndWaitLocked(lock, s.mainLoop, nullptr);
  }
  // Loops made while waiting are not waited for: they hold no work of before.
  std::vector<RunLoop*> others;
  for (RunLoop* loop : s.loops) {
    if (loop != s.mainLoop && loopIsServedLocked(loop)) others.push_back(loop);
  }
  for (RunLoop* loop : others) {
    if (loop->ownerAlive) runOnLoopAndWaitLocked(lock, loop, nullptr);
  }
}

bool advanceAndFire(double seconds) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (!clockCanMoveLocked(s, seconds)) return false;
  moveClockLocked(s, seconds);
  double now = nowLocked(s);
  std::vector<RunLoopTimer*> due;
  for (RunLoop* loop : s.loops) {
    if (!loop->ownerAlive) continue;
    for (RunLoopTimer* timer : loop->timers) {
      if (timer->valid && timer->nextFire <= now) {
        ref(timer);
        due.push_back(timer);
      }
    }
  }
  wakeAllLoopsLocked(s);
  // A timer has caught up once its handler has returned and it is no longer
  // due (or can no longer fire).
  s.progress.wait(lock, [&] {
    for (RunLoopTimer* timer : due) {
      if (timer->firing) return false;
      bool live = timer->valid && timer->loop && timer->loop->ownerAlive;
      if (live && timer->nextFire <= now) return false;
    }
    return true;
  });
  lock.unlock();
  for (RunLoopTimer* timer : due) unref(timer);
  return true;
}

RunLoop* loopServingPortLocked(const TapPort* port) {
  for (RunLoop* loop : state().loops) {
    for (RunLoopSource* source : loop->sources) {
      if (source->port == port) return loop;
    }
  }
  return nullptr;
}

void refuseOnTapThreadLocked(const char* query) {
  const RunLoop* loop = currentLoop.loop;
  if (!loop) return;
  for (const RunLoopSource* source : loop->sources) {
    const TapPort* port = source->port;
    if (port->valid && port->callback && port->options == kEventTapOptionDefault) {
      std::fprintf(stderr, "qavex-keys-sim: %s called on a thread serving an active tap\n", query);
      std::abort();
    }
  }
}

void detachSourcesLocked(const TapPort* port) {
  State& s = state();
  for (RunLoop* loop : s.loops) {
    auto& sources = loop->sources;
    for (auto it = sources.begin(); it != sources.end();) {
      if ((*it)->port == port) {
        unref(*it);
        it = sources.erase(it);
      } else {
        ++it;
      }
    }
  }
  s.progress.notify_all();
}

void wakeAllLoopsLocked(State& s) {
  for (RunLoop* loop : s.loops) loop->wake.notify_all();
}

void runLoopRunUntilStopped() { serveLoop(runLoopGetCurrent(), true); }

void runLoopStop(RunLoop* loop) {
  if (!loop) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  loop->stopRequested = true;
  loop->wake.notify_all();
}

}  // namespace platform::sim

namespace platform {

using sim::ref;
using sim::State;
using sim::state;
using sim::unref;

RunLoop* runLoopGetCurrent() {
  if (sim::currentLoop.loop) return sim::currentLoop.loop;
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto* loop = new RunLoop;
  loop->ownerAlive = true;
  s.loops.push_back(loop);
  sim::currentLoop.loop = loop;
  return loop;
}

void runLoopAddSource(RunLoop* loop, RunLoopSource* source) {
  if (!loop || !source) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A source of a dead port is dead too.
  if (!source->port->valid) return;
  if (std::find(loop->sources.begin(), loop->sources.end(), source) != loop->sources.end()) return;
  ref(source);
  loop->sources.push_back(source);
  loop->wake.notify_all();  // calls may already wait on the port
}

void runLoopRemoveSource(RunLoop* loop, RunLoopSource* source) {
  if (!loop || !source) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = std::find(loop->sources.begin(), loop->sources.end(), source);
  if (it == loop->sources.end()) return;
  loop->sources.erase(it);
  unref(source);
  s.progress.notify_all();
}

Ref<RunLoopTimer> runLoopTimerCreateWithHandler(double fireDate, double interval,
                                                std::function<void()> handler) {
  auto* timer = new RunLoopTimer;
  timer->nextFire = fireDate;
  timer->interval = interval;
  timer->handler = handler ? std::move(handler) : [] {};
  return Ref<RunLoopTimer>::adopt(timer);
}

void runLoopAddTimer(RunLoop* loop, RunLoopTimer* timer) {
  if (!loop || !timer) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A timer belongs to one loop at most.
  if (timer->loop || !timer->valid) return;
  ref(timer);
  timer->loop = loop;
  loop->timers.push_back(timer);
  loop->wake.notify_all();
}

void runLoopTimerSetTolerance(RunLoopTimer* timer, double tolerance) {
  if (!timer) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  timer->tolerance = tolerance > 0 ? tolerance : 0;
}

void runLoopPerformBlock(RunLoop* loop, std::function<void()> block) {
  if (!loop || !block) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  loop->blocks.push_back(std::move(block));
}

void runLoopWakeUp(RunLoop* loop) {
  if (!loop) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  loop->wakePending = true;
  loop->wake.notify_all();
}

void runLoopRun() { sim::serveLoop(runLoopGetCurrent(), false); }

void dispatchMainAsync(std::function<void()> job) {
  if (!job) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (sim::deliveryInCallback) sim::deliveryInCallback->handedToMain = true;
  sim::postLocked(s.mainLoop, std::move(job));
}

}  // namespace platform
