// The helper as a process: its thread, and a host that goes away.
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <libproc.h>
#include <sys/proc_info.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_schema.h"
#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;

constexpr std::chrono::seconds kChildLimit{20};

// Reads fd until its end, or until done(text so far) holds, for at most
// kChildLimit; a child that goes quiet fails the test with what it wrote.
std::string readChild(int fd, const std::function<bool(const std::string&)>& done) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  while (!done(text)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ADD_FAILURE() << "qavex-keys-sim wrote nothing more for " << kChildLimit.count()
                    << " s; it wrote: " << (text.empty() ? "nothing" : text);
      break;
    }
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// The child's wait status once it ended; one that outlives kChildLimit is
// killed and fails the test.
int waitChild(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "qavex-keys-sim did not exit within " << kChildLimit.count() << " s";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(1000);
  }
  return status;
}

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
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int outFds[2];
  ASSERT_EQ(pipe(outFds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    dup2(outFds[1], 1);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execl(QAVEX_KEYS_SIM, "qavex-keys-sim", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  close(outFds[1]);
  ASSERT_EQ(write(fds[1], "focus\n", 6), 6);
  close(fds[1]);
  std::string output = readChild(outFds[0], [](const std::string&) { return false; });
  close(outFds[0]);
  int status = waitChild(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
  signal(SIGPIPE, SIG_IGN);  // a helper gone early must fail the test, not end it
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execl(QAVEX_KEYS_SIM, "qavex-keys-sim", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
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
  std::string output = readChild(out[0], [](const std::string& text) {
    return text.find("\"focus\"") != std::string::npos;
  });
  close(in[1]);
  close(out[0]);
  int status = waitChild(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(output.find("\"t\":\"focus\""), std::string::npos) << output;
}

}  // namespace
