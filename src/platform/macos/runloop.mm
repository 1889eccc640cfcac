// CoreFoundation run loops, their timers and performed blocks, and the clock.
//
// Every source, timer and block goes into kCFRunLoopCommonModes, so a loop
// serves them whatever mode it runs in. Handlers and blocks run inside their
// own autorelease pool: the loops of this program run for the life of the
// process, and an outer pool would never drain.

#include <functional>

#include "platform/macos/bridge.h"

namespace platform {

RunLoop* runLoopGetCurrent() { return wrap(CFRunLoopGetCurrent()); }

void runLoopAddSource(RunLoop* loop, RunLoopSource* source) {
  CFRunLoopAddSource(cf(loop), cf(source), kCFRunLoopCommonModes);
}

void runLoopRemoveSource(RunLoop* loop, RunLoopSource* source) {
  CFRunLoopRemoveSource(cf(loop), cf(source), kCFRunLoopCommonModes);
}

Ref<RunLoopTimer> runLoopTimerCreateWithHandler(double fireDate, double interval,
                                                std::function<void()> handler) {
  CFRunLoopTimerRef timer = CFRunLoopTimerCreateWithHandler(
      kCFAllocatorDefault, fireDate, interval, /*flags=*/0, /*order=*/0, ^(CFRunLoopTimerRef) {
        @autoreleasepool {
          handler();
        }
      });
  return Ref<RunLoopTimer>::adopt(wrap(timer));
}

void runLoopAddTimer(RunLoop* loop, RunLoopTimer* timer) {
  CFRunLoopAddTimer(cf(loop), cf(timer), kCFRunLoopCommonModes);
}

void runLoopTimerSetTolerance(RunLoopTimer* timer, double tolerance) {
  CFRunLoopTimerSetTolerance(cf(timer), tolerance);
}

void runLoopPerformBlock(RunLoop* loop, std::function<void()> block) {
  CFRunLoopPerformBlock(cf(loop), kCFRunLoopCommonModes, ^{
    @autoreleasepool {
      block();
    }
  });
}

void runLoopWakeUp(RunLoop* loop) { CFRunLoopWakeUp(cf(loop)); }

// On the main thread the loop also carries the main dispatch queue, which
// keeps it from ever running out of work, so CFRunLoopRun does not return.
void runLoopRun() { CFRunLoopRun(); }

double absoluteTimeGetCurrent() { return CFAbsoluteTimeGetCurrent(); }

}  // namespace platform
