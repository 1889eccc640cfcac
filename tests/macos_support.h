// Helpers for the tests of the real platform: a named thread that serves its
// run loop for the rest of the process, as the tap thread does. macOS only.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace macostest {

// What the loop thread and the test share. The loop thread outlives the test,
// so it holds the state through a shared_ptr, never a reference to a local.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  platform::RunLoop* loop = nullptr;
  std::thread::id loopThread;
  std::string name;
  std::vector<int> order;
  int ticks = 0;

  // Bounded only so that a broken platform fails the test instead of hanging it.
  template <class Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), predicate);
  }
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

// Starts a named thread that serves its run loop for the rest of the process.
// A far-off timer keeps the loop from running out of work.
inline std::shared_ptr<Shared> startLoopThread() {
  auto shared = std::make_shared<Shared>();
  platform::Ref<platform::Thread> thread = platform::threadCreate([shared] {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    platform::RunLoop* loop = platform::runLoopGetCurrent();
    platform::Ref<platform::RunLoopTimer> keepAlive = platform::runLoopTimerCreateWithHandler(
        platform::absoluteTimeGetCurrent() + 1e9, 1e9, [] {});
    platform::runLoopAddTimer(loop, keepAlive.get());
    shared->update([&] {
      shared->loop = loop;
      shared->loopThread = std::this_thread::get_id();
      shared->name = name;
    });
    platform::runLoopRun();
  });
  platform::threadSetName(thread.get(), "qavex-keys.test");
  platform::threadSetQualityOfService(thread.get(), platform::kQualityOfServiceUserInteractive);
  platform::threadStart(thread.get());
  EXPECT_TRUE(shared->waitFor([&] { return shared->loop != nullptr; }));
  return shared;
}

}  // namespace macostest
