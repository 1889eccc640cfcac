// The cost of one key event from the main tap's handler to the written line,
// against the bare write(2) of the same bytes (alone and under a lock), against
// building the line with a general-purpose JSON library, and the line built
// without writing it. Standard output goes to /dev/null while
// a benchmark runs; every heap allocation is counted.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "capture/key_handler.h"
#include "capture/suppression.h"
#include "capture/taps.h"
#include "io/json.h"
#include "io/message.h"
#include "platform/platform.h"

namespace {

std::atomic<uint64_t> allocations{0};

void* countedAllocation(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return countedAllocation(size); }
void* operator new[](size_t size) { return countedAllocation(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Standard output on /dev/null for the life of the object.
class QuietStdout {
 public:
  QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// Reports allocations per iteration of the timed loop.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(allocations.load()) {}
  ~AllocationCounter() {
    state_.counters["allocs/event"] = benchmark::Counter(
        static_cast<double>(allocations.load() - start_) / static_cast<double>(state_.iterations()));
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
};

platform::Ref<platform::Event> keyboardEvent(platform::EventType type, int64_t code,
                                             uint64_t flags) {
  platform::Ref<platform::Event> event =
      platform::eventCreateKeyboardEvent(static_cast<platform::KeyCode>(code), true);
  platform::eventSetType(event.get(), type);
  platform::eventSetIntegerValueField(event.get(), platform::kKeyboardEventKeycode, code);
  platform::eventSetFlags(event.get(), flags);
  return event;
}

const char kDownLine[] = "{\"key\":12,\"t\":\"down\"}\n";

void BM_KeyEventToLine(benchmark::State& state) {
  platform::Ref<platform::Event> event = keyboardEvent(platform::kEventKeyDown, 12, 0);
  qavex::resetKeyHandler();
  QuietStdout quiet;
  {
    AllocationCounter counter(state);
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          qavex::mainTapCallback(nullptr, platform::kEventKeyDown, event.get(), &qavex::tap));
    }
  }
  qavex::resetKeyHandler();
}
BENCHMARK(BM_KeyEventToLine);

void BM_BareWrite(benchmark::State& state) {
  QuietStdout quiet;
  AllocationCounter counter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(1, kDownLine, sizeof kDownLine - 1));
  }
}
BENCHMARK(BM_BareWrite);

// The least a writer shared by two threads does: the bare write under a lock.
void BM_LockedWrite(benchmark::State& state) {
  QuietStdout quiet;
  std::mutex lock;
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(lock);
    benchmark::DoNotOptimize(write(1, kDownLine, sizeof kDownLine - 1));
  }
}
BENCHMARK(BM_LockedWrite);

// Building the key line alone, with no system call: our own work on the line
// in isolation, warm, as the handler builds it (from its prepared form).
void BM_KeyLineOnly(benchmark::State& state) {
  const qavex::IntegerLine prepared = qavex::prepareIntegerLine(qavex::message("down"), "key");
  AllocationCounter counter(state);
  char line[qavex::kPreparedLineRoom];
  int64_t code = 12;
  for (auto _ : state) {
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(qavex::writeIntegerLine(prepared, code, line));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KeyLineOnly);

// The same line through the message record and the general writer, as every
// other line of the program is built.
void BM_KeyLineGeneric(benchmark::State& state) {
  AllocationCounter counter(state);
  char line[64];
  int64_t code = 12;
  for (auto _ : state) {
    benchmark::DoNotOptimize(code);
    qavex::Message m = qavex::message("down");
    qavex::setInt(m, "key", code);
    benchmark::DoNotOptimize(qavex::writeJson(m, line, sizeof line));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KeyLineGeneric);

// Shift pressed and released in turn, so every event reports a change.
void BM_FlagsEventToLine(benchmark::State& state) {
  platform::Ref<platform::Event> press = keyboardEvent(platform::kEventFlagsChanged, 56, 0x20102);
  platform::Ref<platform::Event> release = keyboardEvent(platform::kEventFlagsChanged, 56, 0x100);
  qavex::resetKeyHandler();
  QuietStdout quiet;
  AllocationCounter counter(state);
  bool down = false;
  for (auto _ : state) {
    down = !down;
    platform::Event* event = down ? press.get() : release.get();
    benchmark::DoNotOptimize(
        qavex::mainTapCallback(nullptr, platform::kEventFlagsChanged, event, &qavex::tap));
  }
}
BENCHMARK(BM_FlagsEventToLine);

void BM_NlohmannLine(benchmark::State& state) {
  QuietStdout quiet;
  AllocationCounter counter(state);
  int64_t code = 12;
  for (auto _ : state) {
    benchmark::DoNotOptimize(code);
    nlohmann::json message = {{"key", code}, {"t", "down"}};
    std::string line = message.dump();
    line += '\n';
    benchmark::DoNotOptimize(write(1, line.data(), line.size()));
  }
}
BENCHMARK(BM_NlohmannLine);

// The modifier line of BM_FlagsEventToLine, Shift held and not in turn.
void BM_NlohmannFlagsLine(benchmark::State& state) {
  QuietStdout quiet;
  AllocationCounter counter(state);
  bool shift = false;
  for (auto _ : state) {
    shift = !shift;
    benchmark::DoNotOptimize(shift);
    nlohmann::json message = {{"alt", false}, {"cmd", false},    {"ctrl", false},
                              {"fn", false},  {"ralt", false},   {"rcmd", false},
                              {"shift", shift}, {"t", "flags"}};
    std::string line = message.dump();
    line += '\n';
    benchmark::DoNotOptimize(write(1, line.data(), line.size()));
  }
}
BENCHMARK(BM_NlohmannFlagsLine);

}  // namespace

BENCHMARK_MAIN();
