// The helper as a host meets it: qavex-keys-sim started as a child process.
// How long from the start of the process to "ready", how long a "focus"
// command takes to be answered with a responsive and with a hung application,
// and how many world commands the simulator serves per second. Real time
// throughout; the child's own threads do the work.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A running qavex-keys-sim. With a world channel it waits for "start"; its
// standard output is a pipe to read, or /dev/null when nobody reads it.
class Helper {
 public:
  Helper(bool worldChannel, bool readOutput) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2] = {-1, -1}, world[2] = {-1, -1};
    if (pipe(in) != 0 || (readOutput && pipe(out) != 0) ||
        (worldChannel && socketpair(AF_UNIX, SOCK_STREAM, 0, world) != 0)) {
      std::abort();
    }
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(in[0], 0);
      dup2(readOutput ? out[1] : null, 1);
      dup2(null, 2);
      if (worldChannel) dup2(world[1], 3);
      for (int fd = worldChannel ? 4 : 3; fd < 1024; ++fd) close(fd);
      execl(QAVEX_KEYS_SIM, "qavex-keys-sim", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    in_ = in[1];
    if (readOutput) {
      close(out[1]);
      out_ = out[0];
    }
    if (worldChannel) {
      close(world[1]);
      world_ = world[0];
    }
  }

  ~Helper() {
    close(in_);  // the end of standard input ends the helper
    if (out_ >= 0) close(out_);
    if (world_ >= 0) close(world_);
    waitpid(pid_, nullptr, 0);
  }

  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void input(std::string_view bytes) { writeAll(in_, bytes); }
  std::string outputLine() { return readLine(out_, outPending_); }

  // One world command and its reply.
  std::string world(std::string_view command) {
    std::string line(command);
    line += '\n';
    sendWorldLines(line);
    return worldReply();
  }
  // Whole lines of world commands, without waiting for the replies.
  void sendWorldLines(std::string_view lines) { writeAll(world_, lines); }
  std::string worldReply() { return readLine(world_, worldPending_); }
  pid_t pid() const { return pid_; }

 private:
  static void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t put = write(fd, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) std::abort();
      bytes.remove_prefix(static_cast<size_t>(put));
    }
  }

  static std::string readLine(int fd, std::string& pending) {
    for (;;) {
      size_t feed = pending.find('\n');
      if (feed != std::string::npos) {
        std::string line = pending.substr(0, feed);
        pending.erase(0, feed + 1);
        return line;
      }
      char buffer[4096];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) std::abort();
      pending.append(buffer, static_cast<size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, world_ = -1;
  std::string outPending_, worldPending_;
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
