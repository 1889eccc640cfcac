// Event taps of the simulated platform: chains and the tap list, delivery and
// its thread, the callback time-out, disabling and killing ports, rivals.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/world.h"
#include "sim_support.h"

namespace {

using platform::Event;
using platform::EventType;
using platform::Ref;
using platform::RunLoopSource;
using platform::TapPort;
using platform::TapProxy;
using platform::sim::worldCommand;
using simtest::LoopThread;

// What one callback saw. Written on the loop thread; read by the test after a
// world command that waited for the callback.
struct Recorder {
  std::mutex mutex;
  std::vector<EventType> types;
  std::vector<int64_t> codes;
  std::vector<std::thread::id> threads;
  int64_t dropCode = -1;  // answer nullptr for this key code
  // While holding is true, a key event waits for release().
  bool holding = false;
  std::condition_variable released;

  void release() {
    std::lock_guard lock(mutex);
    holding = false;
    released.notify_all();
  }
  std::vector<EventType> seenTypes() {
    std::lock_guard lock(mutex);
    return types;
  }
};

Event* recordingCallback(TapProxy*, EventType type, Event* event, void* userInfo) {
  auto* recorder = static_cast<Recorder*>(userInfo);
  std::unique_lock lock(recorder->mutex);
  int64_t code = platform::eventGetIntegerValueField(event, platform::kKeyboardEventKeycode);
  recorder->types.push_back(type);
  recorder->codes.push_back(code);
  recorder->threads.push_back(std::this_thread::get_id());
  if (type == platform::kEventKeyDown) {
    recorder->released.wait(lock, [&] { return !recorder->holding; });
  }
  return code == recorder->dropCode && type < 0xFF ? nullptr : event;
}

// One of our taps with its source, as the program installs it.
struct OwnTap {
  Ref<TapPort> port;
  Ref<RunLoopSource> source;
};

OwnTap installOn(LoopThread& thread, platform::TapLocation location, platform::EventMask mask,
                 Recorder* recorder) {
  OwnTap tap;
  thread.run([&] {
    tap.port = platform::eventTapCreate(location, platform::kHeadInsertEventTap,
                                        platform::kEventTapOptionDefault, mask,
                                        recordingCallback, recorder);
    if (!tap.port) return;
    tap.source = platform::machPortCreateRunLoopSource(tap.port.get(), 0);
    platform::runLoopAddSource(platform::runLoopGetCurrent(), tap.source.get());
    platform::eventTapEnable(tap.port.get(), true);
  });
  return tap;
}

class SimTaps : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::worldReset(); }
  void TearDown() override { platform::sim::worldReset(); }
};

std::vector<platform::TapId> listedIds() {
  uint32_t count = 0;
  EXPECT_EQ(platform::getEventTapList(0, nullptr, &count), 0);
  std::vector<platform::TapInformation> list(count);
  EXPECT_EQ(platform::getEventTapList(count, list.data(), &count), 0);
  std::vector<platform::TapId> ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(list[i].eventTapID);
  return ids;
}

// The id of the tap a "rival add" reply names.
platform::TapId rivalId(const std::string& reply) {
  EXPECT_EQ(reply.rfind("tap ", 0), 0u) << reply;
  return static_cast<platform::TapId>(std::stoul(reply.substr(4)));
}

TEST_F(SimTaps, HeadInsertionAndListOrder) {
  Recorder recorder;
  auto create = [&](platform::TapLocation location, platform::TapPlacement placement) {
    return platform::eventTapCreate(location, placement, platform::kEventTapOptionDefault, 0x1C00,
                                    recordingCallback, &recorder);
  };
  // Ids are handed out in creation order and never reused.
  auto hidFirst = create(platform::kHIDEventTap, platform::kHeadInsertEventTap);
  auto session = create(platform::kSessionEventTap, platform::kHeadInsertEventTap);
  platform::TapId annotated =
      rivalId(worldCommand("rival add pid 4242 at annotated listen mask 0x400 target 99 disabled"));
  const platform::TapId id1 = annotated - 2, id2 = annotated - 1, id3 = annotated;
  auto hidSecond = create(platform::kHIDEventTap, platform::kHeadInsertEventTap);
  auto hidTail = create(platform::kHIDEventTap, platform::kTailAppendEventTap);
  const platform::TapId id4 = id3 + 1, id5 = id3 + 2, id6 = id3 + 3, id7 = id3 + 4;
  ASSERT_EQ(rivalId(worldCommand("rival add pid 77")), id6);
  ASSERT_EQ(rivalId(worldCommand("rival add pid 78 tail")), id7);

  const std::string self = std::to_string(getpid());
  auto own = [&](platform::TapId id, int location) {
    return " " + std::to_string(id) + ":" + std::to_string(location) + ":0:0x1c00:" + self + ":0:1";
  };
  EXPECT_EQ(worldCommand("query taps"),
            "taps " + std::to_string(id6) + ":0:0:0x1c00:77:0:1" + own(id4, 0) + own(id1, 0) +
                own(id5, 0) + " " + std::to_string(id7) + ":0:0:0x1c00:78:0:1" + own(id2, 1) +
                " " + std::to_string(id3) + ":2:1:0x400:4242:99:0");
  EXPECT_EQ(listedIds(), (std::vector<platform::TapId>{id6, id4, id1, id5, id7, id2, id3}));

  // A short buffer gets the first entries; the world can make the query fail.
  platform::TapInformation two[2];
  uint32_t count = 0;
  EXPECT_EQ(platform::getEventTapList(2, two, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(two[1].eventTapID, id4);
  EXPECT_EQ(two[1].tappingProcess, getpid());
  EXPECT_EQ(two[1].eventsOfInterest, 0x1C00u);
  EXPECT_TRUE(two[1].enabled);
  ASSERT_EQ(worldCommand("taplist fail"), "ok");
  EXPECT_NE(platform::getEventTapList(0, nullptr, &count), 0);
  ASSERT_EQ(worldCommand("taplist ok"), "ok");

  // An invalidated port leaves its chain for good.
  platform::machPortInvalidate(hidSecond.get());
  EXPECT_FALSE(platform::machPortIsValid(hidSecond.get()));
  ASSERT_EQ(worldCommand("rival front " + std::to_string(id7)), "ok");
  ASSERT_EQ(worldCommand("rival remove " + std::to_string(id6)), "ok");
  EXPECT_EQ(worldCommand("rival remove " + std::to_string(id6)), "error: no such tap");
  EXPECT_EQ(worldCommand("rival remove " + std::to_string(id1)), "error: no such tap");
  auto again = create(platform::kHIDEventTap, platform::kHeadInsertEventTap);
  EXPECT_EQ(listedIds(), (std::vector<platform::TapId>{id7 + 1, id7, id1, id5, id2, id3}));
}

TEST_F(SimTaps, NoPortWithoutInputPermission) {
  Recorder recorder;
  ASSERT_EQ(worldCommand("permission input off"), "ok");
  EXPECT_FALSE(platform::eventTapCreate(platform::kHIDEventTap, platform::kHeadInsertEventTap,
                                        platform::kEventTapOptionDefault, 0x1C00,
                                        recordingCallback, &recorder));
  ASSERT_EQ(worldCommand("permission input on"), "ok");
  EXPECT_TRUE(platform::eventTapCreate(platform::kHIDEventTap, platform::kHeadInsertEventTap,
                                       platform::kEventTapOptionDefault, 0x1C00,
                                       recordingCallback, &recorder));
}

TEST_F(SimTaps, ReducedPermissionGivesATapWithoutKeyEvents) {
  ASSERT_EQ(worldCommand("permission input reduced"), "ok");
  LoopThread tapThread;
  Recorder recorder;
  OwnTap main = installOn(tapThread, platform::kHIDEventTap, 0x1C00 | 0x2, &recorder);
  ASSERT_TRUE(main.port);
  // The list shows what the tap really receives.
  platform::TapInformation listed;
  uint32_t count = 0;
  ASSERT_EQ(platform::getEventTapList(1, &listed, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(listed.eventsOfInterest, 0x1002u);
  EXPECT_EQ(worldCommand("key down 12"), "pass");
  EXPECT_EQ(worldCommand("key up 12"), "pass");
  EXPECT_EQ(worldCommand("flags 0x20002 key 56"), "pass");
  EXPECT_EQ(recorder.seenTypes(), (std::vector<EventType>{platform::kEventFlagsChanged}));
  // Only creation is affected: a tap made with permission keeps what it has.
  ASSERT_EQ(worldCommand("permission input on"), "ok");
  OwnTap full = installOn(tapThread, platform::kHIDEventTap, 0x1C00, &recorder);
  ASSERT_EQ(worldCommand("permission input reduced"), "ok");
  EXPECT_EQ(worldCommand("key down 12"), "pass");
  EXPECT_EQ(recorder.seenTypes(),
            (std::vector<EventType>{platform::kEventFlagsChanged, platform::kEventKeyDown}));
  EXPECT_EQ(worldCommand("permission input maybe"),
            "error: expected on, off or reduced, got 'maybe'");
}

TEST_F(SimTaps, WithoutListenAccessEveryKeyReadsUp) {
  ASSERT_EQ(worldCommand("keystate 12 down"), "ok");
  EXPECT_TRUE(platform::preflightListenEventAccess());
  EXPECT_TRUE(platform::eventSourceKeyState(0, 12));
  ASSERT_EQ(worldCommand("permission listen off"), "ok");
  EXPECT_FALSE(platform::preflightListenEventAccess());
  EXPECT_FALSE(platform::eventSourceKeyState(0, 12));
  ASSERT_EQ(worldCommand("permission listen on"), "ok");
  EXPECT_TRUE(platform::eventSourceKeyState(0, 12));
}

// The permission and session queries are the main thread's on macOS (one is
// not thread safe; all wait on system services). Asked on a thread serving an
// active tap, the simulation ends the process rather than answer.
TEST(SimTapsDeathTest, GrantQueriesRefuseAThreadServingAnActiveTap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Query = bool (*)();
  for (Query query : {Query(platform::preflightListenEventAccess),
                      Query(platform::isSecureEventInputEnabled),
                      Query(platform::axIsProcessTrusted)}) {
    EXPECT_DEATH(
        {
          platform::sim::worldReset();
          LoopThread tapThread;
          Recorder recorder;
          OwnTap tap = installOn(tapThread, platform::kHIDEventTap, 0x1C00, &recorder);
          tapThread.run([query] { query(); });
        },
        "called on a thread serving an active tap");
  }
  // Any other thread may ask, the test's own included.
  platform::sim::worldReset();
  LoopThread tapThread;
  Recorder recorder;
  OwnTap tap = installOn(tapThread, platform::kHIDEventTap, 0x1C00, &recorder);
  EXPECT_TRUE(platform::preflightListenEventAccess());
  EXPECT_FALSE(platform::isSecureEventInputEnabled());
  EXPECT_TRUE(platform::axIsProcessTrusted());
  platform::sim::worldReset();
}

TEST_F(SimTaps, EventsWalkTheChainsOnTheSourceLoopThread) {
  LoopThread tapThread;
  Recorder hid;
  Recorder globe;
  OwnTap main = installOn(tapThread, platform::kHIDEventTap, 0x1C00, &hid);
  OwnTap session = installOn(tapThread, platform::kSessionEventTap, 0xC00, &globe);
  ASSERT_TRUE(main.port && session.port);
  hid.dropCode = 63;
  globe.dropCode = 179;

  ASSERT_EQ(worldCommand("modstate 0x20002"), "ok");
  EXPECT_EQ(worldCommand("key down 12"), "pass");
  EXPECT_EQ(worldCommand("key down 179 repeat"), "drop session");
  EXPECT_EQ(worldCommand("flags 0x800100 key 63"), "drop hid");  // session tap: no flags bit
  EXPECT_EQ(worldCommand("key up 179 at session"), "drop session");
  EXPECT_EQ(worldCommand("key up 12 at session"), "pass");
  EXPECT_EQ(worldCommand("flags 0x800100 at session"), "pass");  // past the only flags tap

  EXPECT_EQ(hid.types, (std::vector<EventType>{10, 10, 12}));
  EXPECT_EQ(hid.codes, (std::vector<int64_t>{12, 179, 63}));
  EXPECT_EQ(globe.types, (std::vector<EventType>{10, 10, 11, 11}));
  for (auto id : hid.threads) EXPECT_EQ(id, tapThread.id());
  for (auto id : globe.threads) EXPECT_EQ(id, tapThread.id());

  // Key and modifier state follow the events, wherever they start.
  EXPECT_FALSE(platform::eventSourceKeyState(0, 179));
  EXPECT_FALSE(platform::eventSourceKeyState(0, 12));
  EXPECT_EQ(platform::eventSourceFlagsState(0), 0x800100u);
  ASSERT_EQ(worldCommand("keystate 0x0C down"), "ok");
  EXPECT_TRUE(platform::eventSourceKeyState(0, 12));

  // A disabled tap sees nothing; a rival ahead swallows first; listen-only
  // taps never drop.
  platform::eventTapEnable(session.port.get(), false);
  EXPECT_EQ(worldCommand("key down 179"), "pass");
  ASSERT_EQ(worldCommand("rival add pid 500 listen drop 12").rfind("tap ", 0), 0u);
  EXPECT_EQ(worldCommand("key down 12"), "pass");
  ASSERT_EQ(worldCommand("rival add pid 501 drop 5,12").rfind("tap ", 0), 0u);
  EXPECT_EQ(worldCommand("key down 12"), "drop hid");
  EXPECT_EQ(hid.codes, (std::vector<int64_t>{12, 179, 63, 179, 12}));
  EXPECT_EQ(globe.types.size(), 4u);
}

TEST_F(SimTaps, SlowCallbackLosesItsTapAndHearsOfItLater) {
  ASSERT_EQ(worldCommand("tap timeout 0.05"), "ok");
  LoopThread tapThread;
  Recorder recorder;
  OwnTap main = installOn(tapThread, platform::kHIDEventTap, 0x1C00, &recorder);
  recorder.holding = true;

  EXPECT_EQ(worldCommand("key down 1"), "pass");  // the event goes on without an answer
  EXPECT_FALSE(platform::eventTapIsEnabled(main.port.get()));
  EXPECT_EQ(worldCommand("key down 2"), "pass");  // the disabled tap does not see it
  recorder.release();
  ASSERT_EQ(worldCommand("sync"), "ok");
  EXPECT_EQ(recorder.seenTypes(),
            (std::vector<EventType>{platform::kEventKeyDown, platform::kEventTapDisabledByTimeout}));

  // A port whose source is on no loop times out the same way; the notice waits
  // until the source is on a loop.
  Recorder unserved;
  auto port = platform::eventTapCreate(platform::kHIDEventTap, platform::kHeadInsertEventTap,
                                       platform::kEventTapOptionDefault, 0x1C00,
                                       recordingCallback, &unserved);
  EXPECT_EQ(worldCommand("key up 1"), "pass");
  EXPECT_FALSE(platform::eventTapIsEnabled(port.get()));
  EXPECT_TRUE(unserved.seenTypes().empty());
  auto source = platform::machPortCreateRunLoopSource(port.get(), 0);
  platform::runLoopAddSource(tapThread.loop(), source.get());
  ASSERT_EQ(worldCommand("sync"), "ok");
  EXPECT_EQ(unserved.seenTypes(), (std::vector<EventType>{platform::kEventTapDisabledByTimeout}));
}

TEST_F(SimTaps, TheSystemDisablesStallsAndKillsOurTaps) {
  LoopThread tapThread;
  Recorder hid;
  Recorder globe;
  EXPECT_EQ(worldCommand("tap disable main timeout"), "error: no such tap");
  OwnTap main = installOn(tapThread, platform::kHIDEventTap, 0x1C00, &hid);
  OwnTap session = installOn(tapThread, platform::kSessionEventTap, 0xC00, &globe);

  // Replies come after the callback returned.
  ASSERT_EQ(worldCommand("tap disable main timeout"), "ok");
  EXPECT_EQ(hid.seenTypes(), (std::vector<EventType>{platform::kEventTapDisabledByTimeout}));
  EXPECT_FALSE(platform::eventTapIsEnabled(main.port.get()));
  ASSERT_EQ(worldCommand("tap disable globe user"), "ok");
  EXPECT_EQ(globe.seenTypes(), (std::vector<EventType>{platform::kEventTapDisabledByUserInput}));
  ASSERT_EQ(worldCommand("tap disable globe silent"), "ok");
  EXPECT_EQ(globe.seenTypes().size(), 1u);

  // A stuck port cannot be enabled again.
  ASSERT_EQ(worldCommand("tap stuck main on"), "ok");
  platform::eventTapEnable(main.port.get(), true);
  EXPECT_FALSE(platform::eventTapIsEnabled(main.port.get()));
  ASSERT_EQ(worldCommand("tap stuck main off"), "ok");
  platform::eventTapEnable(main.port.get(), true);
  EXPECT_TRUE(platform::eventTapIsEnabled(main.port.get()));

  // "main" is our tap nearest the head; a killed port is invalid for good.
  OwnTap newer = installOn(tapThread, platform::kHIDEventTap, 0x1C00, &hid);
  ASSERT_EQ(worldCommand("tap kill main"), "ok");
  EXPECT_FALSE(platform::machPortIsValid(newer.port.get()));
  EXPECT_TRUE(platform::machPortIsValid(main.port.get()));
  ASSERT_EQ(worldCommand("tap kill main"), "ok");
  EXPECT_FALSE(platform::machPortIsValid(main.port.get()));
  EXPECT_EQ(worldCommand("tap kill main"), "error: no such tap");
  platform::eventTapEnable(main.port.get(), true);
  EXPECT_FALSE(platform::eventTapIsEnabled(main.port.get()));
  EXPECT_EQ(worldCommand("key down 3"), "pass");
  EXPECT_EQ(hid.seenTypes().size(), 1u);
  // Removing the source of a dead port is harmless.
  tapThread.run([&] {
    platform::runLoopRemoveSource(platform::runLoopGetCurrent(), main.source.get());
  });
}

}  // namespace
