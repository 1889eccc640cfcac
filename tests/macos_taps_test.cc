// The real platform's event taps and the system's tap list. macOS only.
//
// Creating a tap needs a permission the machine may not grant; without it
// these tests skip, never fail. The tap made here is listen-only and its
// source is on a run loop that a thread serves: an enabled active tap that no
// run loop serves would hold up every keyboard event of the machine for as
// long as the test runs. The tap list may show a change a little after it was
// made, so it is read again until a deadline. Whether the process may
// monitor input is asked of the system directly, to tell a refusal from a
// fault.
#include <CoreGraphics/CoreGraphics.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "macos_support.h"
#include "platform/platform.h"

namespace {

platform::Event* passThrough(platform::TapProxy*, platform::EventType, platform::Event* event,
                             void*) {
  return event;
}

std::vector<platform::TapInformation> tapList() {
  uint32_t count = 0;
  if (platform::getEventTapList(0, nullptr, &count) != 0) return {};
  std::vector<platform::TapInformation> taps(count);
  uint32_t written = 0;
  if (count > 0 && platform::getEventTapList(count, taps.data(), &written) != 0) return {};
  taps.resize(written);
  return taps;
}

// This process's listen-only tap at the HID location, as the list shows it.
std::optional<platform::TapInformation> ownListenOnlyTap() {
  for (const platform::TapInformation& tap : tapList()) {
    if (tap.tappingProcess == getpid() && tap.tapPoint == platform::kHIDEventTap &&
        tap.options == platform::kEventTapOptionListenOnly) {
      return tap;
    }
  }
  return std::nullopt;
}

// Reads the list until listed says yes, for at most a few seconds.
bool listShows(const std::function<bool(const std::optional<platform::TapInformation>&)>& listed) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!listed(ownListenOnlyTap())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool hasAll(platform::EventMask mask, platform::EventMask wanted) {
  return (mask & wanted) == wanted;
}

// The list can grow between counting and filling; a caller then learns it
// from a full buffer. So a buffer one entry short of the list must come back
// full, with the entries past its end untouched and each written one real.
TEST(MacosTaps, ListLongerThanTheBufferFillsItExactly) {
  constexpr platform::TapId kUntouched = 0xFFFFFFFF;
  for (int attempt = 0;; ++attempt) {
    uint32_t count = 0;
    ASSERT_EQ(platform::getEventTapList(0, nullptr, &count), 0);
    if (count < 2) GTEST_SKIP() << "fewer than two taps on this machine";
    std::vector<platform::TapInformation> taps(count + 2);
    for (platform::TapInformation& tap : taps) tap.eventTapID = kUntouched;
    const uint32_t capacity = count - 1;
    uint32_t written = 0;
    ASSERT_EQ(platform::getEventTapList(capacity, taps.data(), &written), 0);
    if (written < capacity && attempt < 3) continue;  // a tap went away in between
    EXPECT_EQ(written, capacity);
    for (uint32_t i = 0; i < taps.size(); ++i) {
      if (i >= written) {
        EXPECT_EQ(taps[i].eventTapID, kUntouched) << "entry " << i << " is past the buffer";
        continue;
      }
      EXPECT_LE(taps[i].tapPoint, platform::kAnnotatedSessionEventTap) << "entry " << i;
      EXPECT_LE(taps[i].options, platform::kEventTapOptionListenOnly) << "entry " << i;
      EXPECT_GT(taps[i].tappingProcess, 0) << "entry " << i;
    }
    return;
  }
}

TEST(MacosTaps, ListenOnlyTapIsListedUntilItsPortIsInvalidated) {
  std::shared_ptr<macostest::Shared> loopThread = macostest::startLoopThread();
  ASSERT_NE(loopThread->loop, nullptr);
  const platform::EventMask mask = 0x1C00;  // key down, key up, flags changed
  platform::Ref<platform::TapPort> port =
      platform::eventTapCreate(platform::kHIDEventTap, platform::kHeadInsertEventTap,
                               platform::kEventTapOptionListenOnly, mask, passThrough, nullptr);
  if (!port) {
    GTEST_SKIP() << "no tap: grant Input Monitoring to the app this test runs in "
                    "(System Settings > Privacy & Security > Input Monitoring)";
  }
  platform::Ref<platform::RunLoopSource> source =
      platform::machPortCreateRunLoopSource(port.get(), 0);
  ASSERT_TRUE(source);
  platform::runLoopAddSource(loopThread->loop, source.get());
  EXPECT_TRUE(platform::machPortIsValid(port.get()));

  std::optional<platform::TapInformation> listed;
  ASSERT_TRUE(listShows([&](const std::optional<platform::TapInformation>& tap) {
    listed = tap;
    return tap.has_value();
  })) << "the tap list never showed our tap";
  EXPECT_EQ(listed->processBeingTapped, 0);
  if (!hasAll(listed->eventsOfInterest, mask)) {
    platform::machPortInvalidate(port.get());
    platform::runLoopRemoveSource(loopThread->loop, source.get());
    // With the permission granted a short mask is a fault; without it, the
    // system's way of refusing.
    ASSERT_FALSE(CGPreflightListenEventAccess())
        << "the tap list shows mask 0x" << std::hex << listed->eventsOfInterest
        << ", not all of 0x" << mask << ", although this process may monitor input";
    GTEST_SKIP() << "the system handed back a tap that receives fewer event types (mask 0x"
                 << std::hex << listed->eventsOfInterest << ") than asked for (0x" << mask
                 << "): grant Input Monitoring to the app this test runs in";
  }
  EXPECT_TRUE(listed->enabled);

  platform::eventTapEnable(port.get(), false);
  EXPECT_FALSE(platform::eventTapIsEnabled(port.get()));
  EXPECT_TRUE(listShows([](const std::optional<platform::TapInformation>& tap) {
    return tap && !tap->enabled;
  })) << "the tap list never showed the tap disabled";
  platform::eventTapEnable(port.get(), true);
  EXPECT_TRUE(platform::eventTapIsEnabled(port.get()));

  // Only invalidation takes a tap out of the system's chain.
  platform::machPortInvalidate(port.get());
  EXPECT_FALSE(platform::machPortIsValid(port.get()));
  EXPECT_TRUE(listShows([](const std::optional<platform::TapInformation>& tap) {
    return !tap.has_value();
  })) << "the tap list still shows an invalidated tap";
  platform::runLoopRemoveSource(loopThread->loop, source.get());
}

}  // namespace
