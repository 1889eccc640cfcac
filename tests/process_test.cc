// The helper as a process: its thread, and a host that goes away.
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <libproc.h>
#include <sys/proc_info.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_schema.h"
#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;

// The names of a process's threads as system tools show them.
std::vector<std::string> threadNames(pid_t pid) {
  std::vector<std::string> names;
#if defined(__APPLE__)
  std::vector<uint64_t> threads(256);
  int bytes = proc_pidinfo(pid, PROC_PIDLISTTHREADS, 0, threads.data(),
                           static_cast<int>(threads.size() * sizeof(uint64_t)));
  threads.resize(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(uint64_t) : 0);
  for (uint64_t thread : threads) {
    proc_threadinfo info = {};
    if (proc_pidinfo(pid, PROC_PIDTHREADINFO, thread, &info, sizeof info) == sizeof info) {
      names.emplace_back(info.pth_name);
    }
  }
#else
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(task.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::ifstream comm(task + "/" + entry->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name)) names.push_back(name);
    }
    closedir(dir);
  }
#endif
  return names;
}

TEST(Process, TapThreadIsNamedForSystemTools) {
  SimProcess helper;
  helper.start();
  std::vector<std::string> names = threadNames(helper.pid());
  EXPECT_NE(std::find(names.begin(), names.end(), "qavex-keys.tap"), names.end());
}

TEST(Process, HostClosingItsReadingEndsIsNoSignal) {
  SimProcess helper;
  helper.start();
  helper.closeOutput();
  // Lines to both streams now fail to be written; the helper lives on.
  EXPECT_EQ(helper.world("key down 12"), "pass");
  EXPECT_EQ(helper.world("flags 0x800000 key 63"), "pass");
  helper.input("reinstall\n");
  EXPECT_EQ(helper.world("sync"), "ok");
  helper.input("quit\n");
  EXPECT_EQ(helper.waitExit(), 0);
}

TEST(Process, StartsWithoutWorldChannelInDefaultWorld) {
  // Descriptor 3 closed: the default world, with both permissions granted.
  simchild::Launch launch;
  launch.path = QAVEX_KEYS_SIM;
  launch.worldChannel = false;
  launch.error = simchild::Sink::inherit;
  simchild::Child child = simchild::startSim(launch);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(simchild::writeAll(child.input, "focus\n"));
  close(child.input);
  child.input = -1;
  simchild::LineReader out{child.output, {}};
  std::string why;
  std::string output = simchild::readToEnd(out, simchild::kLineLimit, &why).value_or("");
  EXPECT_EQ(why, "");
  simchild::closeAll(child);
  std::optional<int> status = simchild::waitExit(child.pid);
  if (!status) simchild::killChild(child.pid);
  EXPECT_EQ(status, 0);
  const std::string startLines =
      "{\"accessibility\":true,\"inputMonitoring\":true,\"t\":\"permissions\"}\n{\"t\":\"ready\"}\n";
  EXPECT_EQ(output.substr(0, startLines.size()), startLines);
  for (size_t begin = 0, end; (end = output.find('\n', begin)) != std::string::npos; begin = end + 1) {
    std::string line = output.substr(begin, end - begin);
    EXPECT_EQ(testing_support::eventLineProblem(line), "") << line;
  }
}

TEST(Process, NonBlockingInputSharedWithAnotherReaderIsNoEnd) {
  // A host may hand over a pipe whose file description is non-blocking and
  // that another reader drains too: the helper's read then fails with EAGAIN
  // after poll saw bytes. That must not read as the end of its input.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  simchild::Launch launch;
  launch.path = QAVEX_KEYS_SIM;
  launch.worldChannel = false;
  launch.error = simchild::Sink::null;
  launch.input = in[0];
  // startSim ignores SIGPIPE: a helper gone early fails the test, not ends it.
  simchild::Child child = simchild::startSim(launch);
  ASSERT_GT(child.pid, 0);
  // Blank lines are no command; whoever reads them, nothing happens, but the
  // helper's reads race ours for each one.
  std::atomic<bool> stealing{true};
  std::vector<std::thread> stealers;
  for (int i = 0; i < 2; ++i) {
    stealers.emplace_back([&] {
      char stolen[64];
      while (stealing.load()) (void)!read(in[0], stolen, sizeof stolen);
    });
  }
  bool written = true;
  for (int i = 0; i < 20000 && written; ++i) written = write(in[1], "\n", 1) == 1;
  stealing = false;
  for (std::thread& stealer : stealers) stealer.join();
  close(in[0]);
  ASSERT_TRUE(written) << "the helper stopped reading its input";
  // "quit" would not wait for the focus answer: the end of input comes once
  // the answer is in, or at once when the helper is gone.
  ASSERT_EQ(write(in[1], "focus\n", 6), 6);
  simchild::LineReader out{child.output, {}};
  std::string output, why;
  while (output.find("\"focus\"") == std::string::npos) {
    std::optional<std::string> line = simchild::readLine(out, simchild::kLineLimit, &why);
    if (!line) break;
    output += *line + "\n";
  }
  close(in[1]);
  simchild::closeAll(child);
  std::optional<int> status = simchild::waitExit(child.pid);
  if (!status) simchild::killChild(child.pid);
  EXPECT_EQ(status, 0);
  EXPECT_NE(output.find("\"t\":\"focus\""), std::string::npos) << output << why;
}

}  // namespace
