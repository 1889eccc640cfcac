// The real platform's process services. macOS only.
#include <unistd.h>

#include <string>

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

}  // namespace
