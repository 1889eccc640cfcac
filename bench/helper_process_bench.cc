// The helper as a host meets it: qavex-keys-sim started as a child process.
// How long from the start of the process to "ready", how long a "focus"
// command takes to be answered with a responsive and with a hung application,
// and how many world commands the simulator serves per second. Real time
// throughout; the child's own threads do the work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim_child.h"

namespace {

// A line of the helper may take this long before the benchmark gives up: a
// focus request to a hung application takes its messaging timeout.
constexpr std::chrono::milliseconds kHelperLineLimit{60000};

// Ends the benchmark, saying why: a run without its lines measures nothing.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "helper_process_bench: %s\n", why.c_str());
  std::abort();
}

// A running qavex-keys-sim. With a world channel it waits for "start"; its
// standard output is a pipe to read, or /dev/null when nobody reads it.
class Helper {
 public:
  Helper(bool worldChannel, bool readOutput) {
    simchild::Launch launch;
    launch.path = QAVEX_KEYS_SIM;
    launch.worldChannel = worldChannel;
    launch.output = readOutput ? simchild::Sink::pipe : simchild::Sink::null;
    launch.error = simchild::Sink::null;
    child_ = simchild::startSim(launch);
    if (child_.pid < 0) fail(std::string("cannot start the helper: ") + std::strerror(errno));
    out_.fd = child_.output;
    world_.fd = child_.world;
  }

  ~Helper() {
    // The end of standard input ends the helper.
    simchild::closeAll(child_);
    if (!simchild::waitExit(child_.pid, kHelperLineLimit)) fail("the helper did not end");
  }

  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void input(std::string_view bytes) { send(child_.input, bytes); }
  std::string outputLine() { return readLine(out_, "output"); }

  // One world command and its reply.
  std::string world(std::string_view command) {
    std::string line(command);
    line += '\n';
    sendWorldLines(line);
    return worldReply();
  }
  // Whole lines of world commands, without waiting for the replies.
  void sendWorldLines(std::string_view lines) { send(child_.world, lines); }
  std::string worldReply() { return readLine(world_, "world reply"); }
  pid_t pid() const { return child_.pid; }

 private:
  static void send(int fd, std::string_view bytes) {
    if (!simchild::writeAll(fd, bytes)) fail("the helper stopped taking input");
  }

  static std::string readLine(simchild::LineReader& reader, const char* what) {
    std::string why;
    std::optional<std::string> line = simchild::readLine(reader, kHelperLineLimit, &why);
    if (!line) fail(std::string("no ") + what + " line: " + why);
    return *line;
  }

  simchild::Child child_;
  simchild::LineReader out_, world_;
};

void expect(bool holds, benchmark::State& state, const char* what) {
  if (!holds) state.SkipWithError(what);
}

// From fork to "ready", the line after "permissions", in the default world (no
// world channel: it starts at once, permissions granted).
void BM_SpawnToReady(benchmark::State& state) {
  for (auto _ : state) {
    Helper helper(false, true);
    std::string first = helper.outputLine();
    std::string second = helper.outputLine();
    state.PauseTiming();
    expect(first.find(R"("t":"permissions")") != std::string::npos, state,
           "first line is not permissions");
    expect(second == R"({"t":"ready"})", state, "second line is not ready");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpawnToReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// From writing "focus" to reading its line. The argument is how long the
// focused element takes to answer each accessibility call, in milliseconds:
// 0 is a responsive application, a long delay a hung one, which the
// accessibility messaging timeout cuts short.
void BM_FocusAnswer(benchmark::State& state) {
  Helper helper(true, true);
  std::string element = "focus element role AXTextArea";
  if (state.range(0) > 0) element += " delay " + std::to_string(state.range(0));
  for (const std::string& command :
       {std::string("process 501 app name \"TextEdit\" bundle com.apple.TextEdit"),
        std::string("frontmost 501"), element, std::string("start")}) {
    expect(helper.world(command).rfind("error", 0) != 0, state, "world setup failed");
  }
  helper.outputLine();  // permissions
  helper.outputLine();  // ready
  helper.outputLine();  // flags
  for (auto _ : state) {
    helper.input("focus\n");
    std::string answer = helper.outputLine();
    state.PauseTiming();
    expect(answer.find(R"("t":"focus")") != std::string::npos, state, "no focus line");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FocusAnswer)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FocusAnswer)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The first `focus` after open-trees in a Chromium-style application, whose
// tree takes the argument's milliseconds to build: the request waits for it.
// Each iteration brings a new such application to the front.
void BM_FocusOpensTree(benchmark::State& state) {
  Helper helper(true, true);
  for (const char* command : {"focus element role AXTextArea", "start"}) {
    expect(helper.world(command).rfind("error", 0) != 0, state, "world setup failed");
  }
  helper.outputLine();  // permissions
  helper.outputLine();  // ready
  helper.outputLine();  // flags
  helper.input("open-trees\n");
  int pid = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    std::string app = std::to_string(++pid);
    for (const std::string& command :
         {"process " + app + " app name Slack",
          "process " + app + " chromium build " + std::to_string(state.range(0)),
          "frontmost " + app}) {
      expect(helper.world(command) == "ok", state, "world setup failed");
    }
    state.ResumeTiming();
    helper.input("focus\n");
    std::string answer = helper.outputLine();
    state.PauseTiming();
    expect(answer.find(R"("textField":true)") != std::string::npos, state, "no tree opened");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FocusOpensTree)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FocusOpensTree)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// World commands that post a key down or up through both taps (the helper
// writes its line to /dev/null). Argument 1: each command waits for its reply,
// as a host stepping through a story does; otherwise batches of 256 commands
// are written before their replies are read.
void BM_WorldCommands(benchmark::State& state) {
  Helper helper(true, false);
  expect(helper.world("clock manual") == "ok" && helper.world("start") == "ok", state,
         "start failed");
  const bool oneByOne = state.range(0) == 1;
  const size_t batch = oneByOne ? 1 : 256;
  std::string commands;
  for (size_t i = 0; i < batch; ++i) commands += i % 2 == 0 ? "key down 12\n" : "key up 12\n";
  for (auto _ : state) {
    helper.sendWorldLines(commands);
    for (size_t i = 0; i < batch; ++i) {
      if (helper.worldReply() != "pass") state.SkipWithError("a key was not passed");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_WorldCommands)->Arg(1)->UseRealTime();
BENCHMARK(BM_WorldCommands)->Arg(256)->UseRealTime();

// A resident size of the process in kB from /proc (Linux), or -1.
double residentKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// The soak: key downs and ups and modifier changes, as many as the argument
// says, through the simulator as fast as it takes them, with the host reading
// every line. Counters: time per event, resident size after start, after the
// first tenth and at the end, its peak, and whether every line arrived whole
// and in order. Registered only when QAVEX_SOAK_EVENTS names the count
// (bench/soak), since ten million events take minutes.
void BM_Soak(benchmark::State& state) {
  const int64_t events = state.range(0) / 4 * 4;
  Helper helper(true, true);
  expect(helper.world("clock manual") == "ok" && helper.world("start") == "ok", state,
         "start failed");
  helper.outputLine();  // permissions
  helper.outputLine();  // ready
  helper.outputLine();  // flags
  const std::string shiftLine =
      R"({"alt":false,"cmd":false,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":true,"t":"flags"})";
  const std::string noneLine =
      R"({"alt":false,"cmd":false,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":false,"t":"flags"})";
  // Key codes 0 to 49: neither Fn (63) nor Globe (179), which the policy treats apart.
  auto cycleCode = [](int64_t cycle) { return std::to_string(cycle % 50); };
  for (auto _ : state) {
    const double startKb = residentKb(helper.pid(), "VmRSS:");
    double tenthKb = -1;
    std::atomic<bool> whole{true};
    std::atomic<int64_t> lines{0};
    std::thread reader([&] {
      for (int64_t cycle = 0; cycle < events / 4; ++cycle) {
        std::string code = cycleCode(cycle);
        for (const std::string& expected :
             {R"({"key":)" + code + R"(,"t":"down"})", R"({"key":)" + code + R"(,"t":"up"})",
              shiftLine, noneLine}) {
          if (helper.outputLine() != expected) whole = false;
          lines.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
    std::thread writer([&] {
      std::string batch;
      for (int64_t cycle = 0; cycle < events / 4; ++cycle) {
        std::string code = cycleCode(cycle);
        batch += "key down " + code + "\nkey up " + code + "\nflags 0x20002 key 56\nflags 0 key 56\n";
        if (batch.size() > 16384) {
          helper.sendWorldLines(batch);
          batch.clear();
        }
      }
      helper.sendWorldLines(batch);
    });
    auto begin = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < events; ++i) {
      if (helper.worldReply() != "pass") whole = false;
      if (i == events / 10) tenthKb = residentKb(helper.pid(), "VmRSS:");
    }
    writer.join();
    reader.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.SetIterationTime(seconds);
    state.counters["ns/event"] = seconds * 1e9 / static_cast<double>(events);
    state.counters["rss_start_kB"] = startKb;
    state.counters["rss_tenth_kB"] = tenthKb;
    state.counters["rss_end_kB"] = residentKb(helper.pid(), "VmRSS:");
    state.counters["rss_peak_kB"] = residentKb(helper.pid(), "VmHWM:");
    state.counters["lines"] = static_cast<double>(lines.load());
    state.counters["all_whole"] = whole ? 1 : 0;
    expect(whole && lines == events, state, "a line was lost, torn or out of order");
  }
}

[[maybe_unused]] const bool soakRegistered = [] {
  const char* events = std::getenv("QAVEX_SOAK_EVENTS");
  if (!events) return false;
  benchmark::RegisterBenchmark("BM_Soak", BM_Soak)
      ->Arg(std::atoll(events))
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
