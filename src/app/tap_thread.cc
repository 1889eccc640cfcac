#include "app/tap_thread.h"

#include <memory>
#include <semaphore>
#include <utility>

#include "capture/taps.h"
#include "platform/platform.h"
#include "supervision/watchdog.h"

namespace qavex {

namespace {

// The tap thread's run loop, where the taps' sources and the watchdog's timer
// go. Written once, by the tap thread as it starts; read by onTapThread on
// any thread once startTapThread has returned (its semaphore orders the two).
// Holds a reference for the life of the process.
platform::RunLoop* tapRunLoop = nullptr;

void tapThreadBody(const Grants& first, std::counting_semaphore<>& ready) {
  tapRunLoop = platform::Ref<platform::RunLoop>::retain(platform::runLoopGetCurrent()).leak();
  takeFirstGrants(first);
  // A failure is not fatal: the watchdog retries.
  installTap(InstallKind::first);
  startWatchdog(tapRunLoop);
  ready.release();
  // Does not return while the watchdog's timer is attached: for the life of
  // the process.
  platform::runLoopRun();
}

}  // namespace

void startTapThread(const Grants& first) {
  auto ready = std::make_shared<std::counting_semaphore<>>(0);
  platform::Ref<platform::Thread> thread =
      platform::threadCreate([first, ready] { tapThreadBody(first, *ready); });
  platform::threadSetName(thread.get(), "qavex-keys.tap");
  platform::threadSetQualityOfService(thread.get(), platform::kQualityOfServiceUserInteractive);
  platform::threadStart(thread.get());
  ready->acquire();
}

void onTapThread(std::function<void()> block) {
  platform::runLoopPerformBlock(tapRunLoop, std::move(block));
  platform::runLoopWakeUp(tapRunLoop);
}

}  // namespace qavex
