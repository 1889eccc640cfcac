// The real platform's threads and run loops: a thread made by threadCreate
// serves its loop, performed blocks run in order on it, timers repeat on it,
// and the name given before start is the thread's own. macOS only.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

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
std::shared_ptr<Shared> startLoopThread() {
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

TEST(MacosRunLoop, ThreadIsNamedBeforeItsBodyRuns) {
  std::shared_ptr<Shared> shared = startLoopThread();
  EXPECT_EQ(shared->name, "qavex-keys.test");
}

TEST(MacosRunLoop, PerformedBlocksRunOnceInOrderOnTheLoopThread) {
  std::shared_ptr<Shared> shared = startLoopThread();
  ASSERT_NE(shared->loop, nullptr);
  auto ranOn = std::make_shared<std::vector<std::thread::id>>();
  for (int i = 1; i <= 3; ++i) {
    platform::runLoopPerformBlock(shared->loop, [shared, ranOn, i] {
      shared->update([&] {
        shared->order.push_back(i);
        ranOn->push_back(std::this_thread::get_id());
      });
    });
  }
  platform::runLoopWakeUp(shared->loop);
  ASSERT_TRUE(shared->waitFor([&] { return shared->order.size() == 3; }));
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->order, (std::vector<int>{1, 2, 3}));
  for (std::thread::id id : *ranOn) EXPECT_EQ(id, shared->loopThread);
}

TEST(MacosRunLoop, RepeatingTimerFiresOnTheLoopThread) {
  std::shared_ptr<Shared> shared = startLoopThread();
  ASSERT_NE(shared->loop, nullptr);
  auto wrongThread = std::make_shared<bool>(false);
  platform::Ref<platform::RunLoopTimer> timer = platform::runLoopTimerCreateWithHandler(
      platform::absoluteTimeGetCurrent(), 0.005, [shared, wrongThread] {
        shared->update([&] {
          ++shared->ticks;
          if (std::this_thread::get_id() != shared->loopThread) *wrongThread = true;
        });
      });
  platform::runLoopAddTimer(shared->loop, timer.get());
  platform::runLoopWakeUp(shared->loop);
  EXPECT_TRUE(shared->waitFor([&] { return shared->ticks >= 3; }));
  std::lock_guard lock(shared->mutex);
  EXPECT_FALSE(*wrongThread);
}

TEST(MacosRunLoop, AbsoluteTimeMovesForward) {
  const double before = platform::absoluteTimeGetCurrent();
  EXPECT_GT(before, 0.0);  // seconds since 2001, never near zero now
  EXPECT_GE(platform::absoluteTimeGetCurrent(), before);
}

}  // namespace
