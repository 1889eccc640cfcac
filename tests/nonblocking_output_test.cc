// A host may hand the helper a non-blocking standard output (a descriptor it
// shares with O_NONBLOCK set). A full pipe then refuses a write with EAGAIN
// instead of blocking it; the helper must still write every line whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;

TEST(NonBlockingOutput, ASlowReaderGetsEveryLineWhole) {
  SimProcess helper(false, true);
  helper.setOutputPipeSize(4096);  // fills sooner; where it cannot be set, later
  // A callback blocked on the full pipe must not be taken for a hung one.
  helper.start({"tap timeout 60"});
  const std::string shiftHeld =
      R"({"alt":false,"cmd":false,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":true,"t":"flags"})";
  const std::string noneHeld =
      R"({"alt":false,"cmd":false,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":false,"t":"flags"})";
  std::vector<std::string> expected = {
      R"({"accessibility":true,"inputMonitoring":true,"t":"permissions"})", R"({"t":"ready"})",
      noneHeld};

  // The host reads what is there every 30 ms, far slower than the helper
  // writes, so the pipe is full again and again.
  std::vector<std::string> lines;
  std::atomic<bool> posted{false};
  std::thread reader([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      bool last = posted;
      std::vector<std::string> now = helper.outNow();
      lines.insert(lines.end(), now.begin(), now.end());
      if (last && now.empty()) break;
      usleep(30000);
    }
  });
  for (int i = 0; i < 600; ++i) {
    std::string code = std::to_string(i % 50);
    for (std::string command : {"key down " + code, "key up " + code}) {
      EXPECT_EQ(helper.world(command), "pass");
    }
    EXPECT_EQ(helper.world(i % 2 ? "flags 0 key 56" : "flags 0x20002 key 56"), "pass");
    expected.push_back(R"({"key":)" + code + R"(,"t":"down"})");
    expected.push_back(R"({"key":)" + code + R"(,"t":"up"})");
    expected.push_back(i % 2 ? noneHeld : shiftHeld);
  }
  EXPECT_EQ(helper.world("sync"), "ok");
  posted = true;
  reader.join();
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(helper.err(), std::vector<std::string>{
                              "tap: permissions: accessibility yes, input monitoring yes"});
}

}  // namespace
