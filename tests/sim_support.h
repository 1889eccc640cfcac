// Helpers for the simulation's own tests: a one-shot latch, threads that serve
// a run loop, and the program's main thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/sim/world.h"

namespace simtest {

// Opens once; waiters pass from then on. May be destroyed as soon as a waiter
// has passed.
class Latch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A thread serving its own run loop until the object goes.
class LoopThread {
 public:
  LoopThread() {
    Latch ready;
    thread_ = std::thread([this, &ready] {
      loop_ = platform::runLoopGetCurrent();
      ready.open();
      platform::sim::runLoopRunUntilStopped();
    });
    ready.wait();
  }
  ~LoopThread() {
    platform::sim::runLoopStop(loop_);
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  platform::RunLoop* loop() const { return loop_; }
  std::thread::id id() const { return thread_.get_id(); }

  // Runs fn on the loop's thread and waits for it.
  void run(std::function<void()> fn) {
    Latch done;
    platform::runLoopPerformBlock(loop_, [&] {
      fn();
      done.open();
    });
    platform::runLoopWakeUp(loop_);
    done.wait();
  }

 private:
  std::thread thread_;
  platform::RunLoop* loop_ = nullptr;
};

// Starts, once per process, a thread that plays the program's main thread and
// serves the main loop for ever. Answers its id.
inline std::thread::id mainThread() {
  static std::thread::id id = [] {
    static Latch ready;
    static std::thread::id started;
    std::thread([] {
      platform::sim::worldBecomeMainThread();
      started = std::this_thread::get_id();
      ready.open();
      platform::runLoopRun();
    }).detach();
    ready.wait();
    return started;
  }();
  return id;
}

}  // namespace simtest
