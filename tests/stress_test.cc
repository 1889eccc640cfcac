// The helper under load and with a host that misbehaves, driven from outside:
// lines of two threads at once, storms of re-installs, a host that stops
// reading, a host that closes the stream.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;

const std::string kReady = R"({"t":"ready"})";
const std::string kPermissionsEvent =
    R"({"accessibility":true,"inputMonitoring":true,"t":"permissions"})";
const std::string kReset = R"({"t":"reset"})";
const std::string kPermissions = "tap: permissions: accessibility yes, input monitoring yes";
const std::string kNoModifiers =
    R"({"alt":false,"cmd":false,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":false,"t":"flags"})";

std::string keyLine(bool down, int code) {
  return "{\"key\":" + std::to_string(code) + ",\"t\":\"" + (down ? "down" : "up") + "\"}";
}

void append(std::vector<std::string>& lines, std::vector<std::string> more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// Our own taps in the world's tap list: "LOCATION:OPTIONS:MASK:ENABLED" each.
std::vector<std::string> ownTaps(SimProcess& helper) {
  std::istringstream list(helper.world("query taps"));
  std::string entry;
  list >> entry;  // "taps"
  std::vector<std::string> own;
  const std::string pid = ":" + std::to_string(helper.pid()) + ":";
  while (list >> entry) {
    // ID:LOCATION:OPTIONS:MASK:PID:TARGET:ENABLED
    size_t at = entry.find(pid);
    if (at == std::string::npos) continue;
    std::string head = entry.substr(entry.find(':') + 1, at - entry.find(':') - 1);
    own.push_back(head + ":" + entry.substr(entry.rfind(':') + 1));
  }
  std::sort(own.begin(), own.end());
  return own;
}

TEST(Stress, KeyLinesAndFocusLinesOfTwoThreadsAtOnceAreWholeAndNoneIsLost) {
  SimProcess helper;
  helper.start({R"(process 501 app name "W\xc3\xb6rterbuch \xe2\x80\x93 Caf\xc3\xa9/2" bundle org.example.w)",
                "frontmost 501", "focus element role AXTextArea"});
  EXPECT_EQ(helper.out(), (std::vector<std::string>{kPermissionsEvent, kReady, kNoModifiers}));
  const std::string focus =
      "{\"app\":\"W\xc3\xb6rterbuch \xe2\x80\x93 Caf\xc3\xa9\\/2\",\"id\":\"org.example.w\","
      "\"t\":\"focus\",\"textField\":true}";

  // Focus requests are answered on the main thread while the tap thread
  // reports the keys posted right after them.
  constexpr int kRounds = 400;
  std::vector<std::string> lines;
  std::vector<std::string> keys;
  for (int i = 0; i < kRounds; ++i) {
    helper.input("focus\nfocus\n");
    int code = i % 128;
    EXPECT_EQ(helper.world("key down " + std::to_string(code)), "pass");
    EXPECT_EQ(helper.world("key up " + std::to_string(code)), "pass");
    keys.push_back(keyLine(true, code));
    keys.push_back(keyLine(false, code));
    append(lines, helper.outNow());  // the host keeps reading
  }
  append(lines, helper.out());

  std::vector<std::string> keysSeen;
  int focusSeen = 0;
  for (const std::string& line : lines) {
    if (line == focus) {
      ++focusSeen;
    } else {
      keysSeen.push_back(line);
    }
  }
  EXPECT_EQ(focusSeen, 2 * kRounds);
  EXPECT_EQ(keysSeen, keys);  // every other line is a key line, whole and in order
}

TEST(Stress, AStormOfWakesAndReinstallsLeavesExactlyOurTwoTaps) {
  SimProcess helper;
  helper.start();
  EXPECT_EQ(helper.out(), (std::vector<std::string>{kPermissionsEvent, kReady, kNoModifiers}));

  // Re-installs asked for by the host (command thread) and by wake
  // notifications (main thread) pile up on the tap thread.
  constexpr int kRounds = 60;
  const char* wakes[] = {"wake did", "wake screens", "wake session"};
  for (int i = 0; i < kRounds; ++i) {
    helper.input("reinstall\n");
    EXPECT_EQ(helper.world(wakes[i % 3]), "ok");
  }
  std::vector<std::string> out = helper.out();
  std::vector<std::string> err = helper.err();

  // Every re-install, whatever asked for it, is one whole permissions, reset,
  // ready, flags.
  ASSERT_EQ(out.size(), 4u * 2 * kRounds);
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_EQ(out[i], kPermissionsEvent) << i;
    EXPECT_EQ(out[i + 1], kReset) << i;
    EXPECT_EQ(out[i + 2], kReady) << i;
    EXPECT_EQ(out[i + 3], kNoModifiers) << i;
  }
  std::map<std::string, int> reasons;
  for (const std::string& line : err) {
    if (line != "tap: reinstall snapshot mods none (ignored)" && line != kPermissions) {
      ++reasons[line];
    }
  }
  EXPECT_EQ(reasons, (std::map<std::string, int>{
                         {"tap: reinstall (requested)", kRounds},
                         {"tap: reinstall (NSWorkspaceDidWakeNotification)", kRounds / 3},
                         {"tap: reinstall (NSWorkspaceScreensDidWakeNotification)", kRounds / 3},
                         {"tap: reinstall (NSWorkspaceSessionDidBecomeActiveNotification)", kRounds / 3},
                     }));
  // Three lines per re-install, and the permissions of the first install.
  EXPECT_EQ(err.size(), 3u * 2 * kRounds + 1);

  // The old taps are all gone: one main tap at HID, one Globe tap at session.
  EXPECT_EQ(ownTaps(helper), (std::vector<std::string>{"0:0:0x1c00:1", "1:0:0xc00:1"}));
  EXPECT_EQ(helper.world("key down 7"), "pass");
  EXPECT_EQ(helper.out(), std::vector<std::string>{keyLine(true, 7)});
}

TEST(Stress, AHostThatStopsReadingGetsEveryLineWholeAndReportsAgainOnceItReads) {
  SimProcess helper;
  helper.setOutputPipeSize(4096);  // fills sooner; where it cannot be set, later
  helper.start();
  EXPECT_EQ(helper.out(), (std::vector<std::string>{kPermissionsEvent, kReady, kNoModifiers}));

  // The host stops reading. Once the pipe is full the tap callback blocks in
  // its write; macOS waits for it no longer than its tap time-out (a second of
  // real time), then disables the tap and lets the key go on. The Globe tap's
  // callback waits on the same blocked thread, so it times out as well.
  std::vector<std::string> posted;
  const std::vector<std::string> enabled = {"0:0:0x1c00:1", "1:0:0xc00:1"};
  for (int i = 0; i < 100000 && ownTaps(helper) == enabled; ++i) {
    bool down = i % 2 == 0;
    int code = (i / 2) % 100;
    EXPECT_EQ(helper.world(std::string(down ? "key down " : "key up ") + std::to_string(code)), "pass");
    posted.push_back(keyLine(down, code));
  }
  ASSERT_EQ(ownTaps(helper), (std::vector<std::string>{"0:0:0x1c00:0", "1:0:0xc00:0"}));
  // While the tap is disabled keys pass it unseen.
  EXPECT_EQ(helper.world("key down 99"), "pass");
  EXPECT_EQ(helper.world("key up 99"), "pass");

  // The host reads again: the blocked write finishes, so every key the tap saw
  // arrives as one whole line, the one it was blocked on included.
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines.size() < posted.size() && std::chrono::steady_clock::now() < deadline) {
    append(lines, helper.outNow());
    usleep(1000);
  }
  append(lines, helper.out());
  EXPECT_EQ(lines, posted);

  // The callbacks then hear that their taps were disabled and enable them
  // again (the main tap's says so): keys are reported once more.
  EXPECT_EQ(helper.err(), (std::vector<std::string>{kPermissions, "tap: disabled by timeout"}));
  EXPECT_EQ(ownTaps(helper), enabled);
  EXPECT_EQ(helper.world("key down 5"), "pass");
  EXPECT_EQ(helper.out(), std::vector<std::string>{keyLine(true, 5)});
}

TEST(Stress, AHostThatClosesTheStreamMidwayLeavesTheHelperWorking) {
  SimProcess helper;
  helper.start();
  EXPECT_EQ(helper.out(), (std::vector<std::string>{kPermissionsEvent, kReady, kNoModifiers}));

  // Lines from both threads are on their way when the host closes its end:
  // from then on every write fails (SIGPIPE is ignored), and nothing waits.
  for (int i = 0; i < 100; ++i) {
    if (i == 50) helper.closeStandardOutput();
    helper.input("focus\n");
    EXPECT_EQ(helper.world("key down 4"), "pass");
    EXPECT_EQ(helper.world("flags 0x20002 key 56"), "pass");
    EXPECT_EQ(helper.world("flags 0 key 56"), "pass");
    EXPECT_EQ(helper.world("key up 4"), "pass");
  }
  EXPECT_EQ(helper.world("sync"), "ok");

  // The commands still act.
  helper.input("consume-fn\n");
  EXPECT_EQ(helper.world("sync"), "ok");
  EXPECT_EQ(helper.world("key down 63"), "drop hid");
  EXPECT_EQ(helper.world("key up 63"), "drop hid");
  helper.input("pass-fn\n");
  EXPECT_EQ(helper.world("sync"), "ok");
  EXPECT_EQ(helper.world("key down 63"), "pass");
  EXPECT_EQ(helper.world("key up 63"), "pass");
  helper.input("reinstall\n");
  EXPECT_EQ(helper.err(),
            (std::vector<std::string>{kPermissions, "tap: reinstall (requested)", kPermissions,
                                      "tap: reinstall snapshot mods none (ignored)"}));
  EXPECT_EQ(ownTaps(helper), (std::vector<std::string>{"0:0:0x1c00:1", "1:0:0xc00:1"}));
  helper.input("quit\n");
  EXPECT_EQ(helper.waitExit(), 0);
}

}  // namespace
