// Run loops, timers on the manual clock, the main queue, sync and threads of
// the simulated platform.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/world.h"
#include "sim_support.h"

namespace {

using platform::sim::worldCommand;
using simtest::Latch;
using simtest::LoopThread;

// Each test starts from a world reset by worldReset and leaves one behind, so clock mode, timers
// and permissions set by one test never reach the next.
class SimRunLoop : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::worldReset(); }
  void TearDown() override { platform::sim::worldReset(); }
};

// All fifty blocks are queued before the loop is woken, so one wake-up has to drain them in
// submission order, each once, on the loop's own thread.
TEST_F(SimRunLoop, PerformedBlocksRunOnceInOrderOnTheLoopThread) {
  LoopThread loop;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 50; ++i) {
    platform::runLoopPerformBlock(loop.loop(), [&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  platform::runLoopWakeUp(loop.loop());
  // run queues its block behind the fifty and waits for it, so once it returns every earlier block
  // has run and order and threads can be read here without a lock.
  loop.run([] {});  // queued behind the fifty

  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (auto id : threads) EXPECT_EQ(id, loop.id());
}

TEST_F(SimRunLoop, MissedFireDatesCoalesceIntoOneFire) {
  ASSERT_EQ(worldCommand("clock manual"), "ok");
  LoopThread loop;
  std::atomic<int> fires{0};
  std::atomic<bool> onLoopThread{true};
  double start = platform::absoluteTimeGetCurrent();
  platform::Ref<platform::RunLoopTimer> timer;
  loop.run([&] {
    // Created inside run so that runLoopGetCurrent on the next line names the LoopThread's loop;
    // the timer first fires at start + 2 and repeats every 2 s.
    timer = platform::runLoopTimerCreateWithHandler(start + 2.0, 2.0, [&] {
      if (std::this_thread::get_id() != loop.id()) onLoopThread = false;
      ++fires;
    });
    platform::runLoopAddTimer(platform::runLoopGetCurrent(), timer.get());
  });

  struct Step {
    const char* advance;
    int firesAfter;
  };
  // Running total of the advances: 1.999, 2, 9, 9.5, 10, 10. At 9 the dates 4, 6 and 8 have passed
  // but only one fire happens, and the next date stays on the start + 2k grid (10) rather than 9 +
  // 2.
  const Step steps[] = {
      {"advance 1.999", 0},  // not due yet
      {"advance 0.001", 1},  // start + 2
      {"advance 7", 2},      // start + 9: dates 4, 6, 8 missed, one fire
      {"advance 0.5", 2},    // next date is start + 10, not start + 11
      {"advance 0.5", 3},
      {"advance 0", 3},
  };
  for (const Step& step : steps) {
    // The count is read right after each reply, so each row states the fires expected by the time
    // that advance has answered.
    ASSERT_EQ(worldCommand(step.advance), "ok");
    EXPECT_EQ(fires.load(), step.firesAfter) << step.advance;
  }
  // The steps add up to exactly 10 s, with no real time leaking into the manual clock.
  EXPECT_DOUBLE_EQ(platform::absoluteTimeGetCurrent(), start + 10.0);
  EXPECT_TRUE(onLoopThread);
}

TEST_F(SimRunLoop, ClockStaysWhereItCountsMillisecondsSoTimersKeepMoving) {
  ASSERT_EQ(worldCommand("clock manual"), "ok");
  LoopThread loop;
  std::atomic<int> watchdogFires{0};
  std::atomic<int> tinyFires{0};
  double start = platform::absoluteTimeGetCurrent();
  platform::Ref<platform::RunLoopTimer> watchdog, tiny;
  loop.run([&] {
    watchdog = platform::runLoopTimerCreateWithHandler(start + 2.0, 2.0, [&] { ++watchdogFires; });
    // An interval the clock cannot resolve: adding it leaves the date as it is.
    tiny = platform::runLoopTimerCreateWithHandler(start + 1.0, 1e-300, [&] { ++tinyFires; });
    platform::runLoopAddTimer(platform::runLoopGetCurrent(), watchdog.get());
    platform::runLoopAddTimer(platform::runLoopGetCurrent(), tiny.get());
  });

  struct Step {
    const char* command;
    bool accepted;
    int watchdogFiresAfter;
    int tinyFiresAfter;
  };
  // Rows trace both timers: the huge advance is refused; advance 1 reaches tiny's date; advance 0
  // does not re-fire it although its date cannot move; 0.001 s more does; 2^43 s fires each timer
  // once more; 2^44 s more is refused because at that size adding 0.001 s would no longer change a
  // double, so both timers would stall; a last advance 2 fires both.
  const Step steps[] = {
      // Found by fuzzing the world channel: this used to spin the watchdog for good.
      {"advance 999999999999999999999999999999999999999999999999992.5", false, 0, 0},
      {"advance 1", true, 0, 1},
      {"advance 0", true, 0, 1},  // at most once per reading of the clock
      {"advance 0.001", true, 0, 2},
      {"advance 8796093022208", true, 1, 3},   // 2^43 s on: milliseconds still count
      {"advance 17592186044416", false, 1, 3},  // 2^44 s more: they would not
      {"advance 2", true, 2, 4},
  };
  for (const Step& step : steps) {
    // Taken before the command so that a refused command can be shown to leave the clock exactly
    // where it was.
    double before = platform::absoluteTimeGetCurrent();
    std::string reply = worldCommand(step.command);
    if (step.accepted) {
      EXPECT_EQ(reply, "ok") << step.command;
    } else {
      // rfind with position 0 is a prefix test: the reply must begin with "error: ".
      EXPECT_EQ(reply.rfind("error: ", 0), 0u) << step.command << " -> " << reply;
      EXPECT_EQ(platform::absoluteTimeGetCurrent(), before) << step.command;
    }
    EXPECT_EQ(watchdogFires.load(), step.watchdogFiresAfter) << step.command;
    EXPECT_EQ(tinyFires.load(), step.tinyFiresAfter) << step.command;
  }
  // With the real clock the same oversized advance is still refused, so the limit does not depend
  // on the clock mode.
  ASSERT_EQ(worldCommand("clock real"), "ok");
  EXPECT_EQ(worldCommand("advance 17592186044416").rfind("error: ", 0), 0u);
}

// Switching to manual freezes the reading within a minute of the real time, advance moves it by
// exactly the amount given, and going back to real time continues from that reading rather than
// jumping back.
TEST_F(SimRunLoop, ManualClockStandsStillAndContinuesFromTheReading) {
  double before = platform::absoluteTimeGetCurrent();
  ASSERT_EQ(worldCommand("clock manual"), "ok");
  double frozen = platform::absoluteTimeGetCurrent();
  EXPECT_GE(frozen, before);
  EXPECT_LT(frozen - before, 60.0);
  // Two readings in a row agree, which shows the manual clock does not move by itself.
  EXPECT_EQ(platform::absoluteTimeGetCurrent(), frozen);
  ASSERT_EQ(worldCommand("advance 0.25"), "ok");
  EXPECT_DOUBLE_EQ(platform::absoluteTimeGetCurrent(), frozen + 0.25);
  ASSERT_EQ(worldCommand("clock real"), "ok");
  EXPECT_GE(platform::absoluteTimeGetCurrent(), frozen + 0.25);
}

// Both jobs are queued before the wake command, so on the single main queue they run ahead of the
// didWake handler; each handler receives the notification's name as its string.
TEST_F(SimRunLoop, MainQueueAndNotificationsRunInOrderOnTheMainThread) {
  // Starts the shared main thread on first use; later tests in the process reuse the same thread.
  std::thread::id mainId = simtest::mainThread();
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
    threads.push_back(std::this_thread::get_id());
  };
  platform::addWorkspaceObserver(platform::WorkspaceNotification::didWake, note);
  platform::addWorkspaceObserver(platform::WorkspaceNotification::screensDidWake, note);
  platform::addWorkspaceObserver(platform::WorkspaceNotification::sessionDidBecomeActive, note);

  platform::dispatchMainAsync([&] { note("job 1"); });
  platform::dispatchMainAsync([&] { note("job 2"); });
  ASSERT_EQ(worldCommand("wake did"), "ok");  // replies once the handler ran
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"job 1", "job 2", "NSWorkspaceDidWakeNotification"}));
  }
  ASSERT_EQ(worldCommand("wake screens"), "ok");
  ASSERT_EQ(worldCommand("wake session"), "ok");
  // Held to the end so seen and threads are only read under the mutex the handlers write under.
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3], "NSWorkspaceScreensDidWakeNotification");
  EXPECT_EQ(seen[4], "NSWorkspaceSessionDidBecomeActiveNotification");
  for (auto id : threads) EXPECT_EQ(id, mainId);
}

// sync has to wait both for the job on the main queue and for the block that job hands to another
// loop, or handedRan could still be false below.
TEST_F(SimRunLoop, SyncWaitsForMainWorkAndWhatItHandsToOtherLoops) {
  simtest::mainThread();
  LoopThread tapThread;
  // The loop needs work of its own to count as served, as the tap thread's
  // timer does.
  auto timer = platform::runLoopTimerCreateWithHandler(1e12, 1e12, [] {});
  // A date and an interval of 1e12 s keep this timer from firing during the test.
  platform::runLoopAddTimer(tapThread.loop(), timer.get());

  std::atomic<bool> mainRan{false};
  std::atomic<bool> handedRan{false};
  platform::RunLoop* target = tapThread.loop();
  platform::dispatchMainAsync([&, target] {
    mainRan = true;
    // Queued from the main thread onto the tap thread's loop and woken there, so it runs on
    // another loop that sync must also cover.
    platform::runLoopPerformBlock(target, [&] { handedRan = true; });
    platform::runLoopWakeUp(target);
  });
  ASSERT_EQ(worldCommand("sync"), "ok");
  EXPECT_TRUE(mainRan);
  EXPECT_TRUE(handedRan);
}

// The name and quality of service are set between threadCreate and threadStart, and the body reads
// the name back from inside the thread itself.
TEST_F(SimRunLoop, ThreadNameIsSetBeforeTheBodyRuns) {
  std::string comm;
  Latch done;
  auto thread = platform::threadCreate([&] {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    comm = name;
    done.open();
  });
  platform::threadSetName(thread.get(), "qavex-keys.tap");
  platform::threadSetQualityOfService(thread.get(), platform::kQualityOfServiceUserInteractive);
  platform::threadStart(thread.get());
  // Waiting on the latch orders the body's write to comm before the read below.
  done.wait();
  EXPECT_EQ(comm, "qavex-keys.tap");
}

}  // namespace
