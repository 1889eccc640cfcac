// The real platform's process services. macOS only.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(MacosProcess, OwnIdAndExecutablePath) {
  EXPECT_EQ(platform::currentProcessId(), getpid());
  char buffer[4096] = {};
  const int length = platform::procPidPath(platform::currentProcessId(), buffer, sizeof buffer);
  ASSERT_GT(length, 0);
  const std::string path(buffer);
  EXPECT_EQ(static_cast<int>(path.size()), length);
  const std::string name = "/macos_process_test";
  ASSERT_GE(path.size(), name.size());
  EXPECT_EQ(path.substr(path.size() - name.size()), name);
}

TEST(MacosProcess, PathOfAProcessThatDoesNotExistCannotBeRead) {
  char buffer[4096] = {};
  EXPECT_LE(platform::procPidPath(99999999, buffer, sizeof buffer), 0);
  EXPECT_LE(platform::procPidPath(platform::currentProcessId(), nullptr, 0), 0);
}

// A host may share a non-blocking pipe with us: a read with nothing pending
// then fails with EAGAIN, which must not look like the end of input. The
// test puts such a pipe on its own standard input for the length of the read.
TEST(MacosProcess, StandardInputOnANonBlockingPipeWaitsForBytes) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK), 0);
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(pipeEnds[0], 0), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(pipeEnds[1], "focus\n", 6), 6);
    close(pipeEnds[1]);
  });
  char buffer[16] = {};
  const long first = platform::readStandardInput(buffer, sizeof buffer);
  const long second = platform::readStandardInput(buffer + 6, sizeof buffer - 6);
  writer.join();
  dup2(savedInput, 0);
  close(savedInput);
  close(pipeEnds[0]);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(std::string(buffer, 6), "focus\n");
  EXPECT_EQ(second, 0) << "the end of the pipe reads as the end of input";
}

}  // namespace
