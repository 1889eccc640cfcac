// The real platform's threads and run loops: a thread made by threadCreate
// serves its loop, performed blocks run in order on it, timers repeat on it,
// and the name given before start is the thread's own. macOS only.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "macos_support.h"
#include "platform/platform.h"

namespace {

using macostest::Shared;
using macostest::startLoopThread;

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
