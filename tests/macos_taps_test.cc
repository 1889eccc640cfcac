// The real platform's event taps and the system's tap list. Creating a tap
// needs the input permission, which a test machine may not grant; those
// tests skip without it. macOS only.
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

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

const platform::TapInformation* ownTapWithMask(const std::vector<platform::TapInformation>& taps,
                                               platform::EventMask mask) {
  for (const platform::TapInformation& tap : taps) {
    if (tap.tappingProcess == getpid() && tap.eventsOfInterest == mask) return &tap;
  }
  return nullptr;
}

TEST(MacosTaps, ListQueryGivesNoMoreEntriesThanCounted) {
  uint32_t count = 0;
  ASSERT_EQ(platform::getEventTapList(0, nullptr, &count), 0);
  std::vector<platform::TapInformation> taps(count + 4);
  uint32_t written = 0;
  ASSERT_EQ(platform::getEventTapList(static_cast<uint32_t>(taps.size()), taps.data(), &written),
            0);
  EXPECT_LE(written, taps.size());
  for (uint32_t i = 0; i < written; ++i) EXPECT_LE(taps[i].tapPoint, platform::kAnnotatedSessionEventTap);
}

TEST(MacosTaps, TapIsListedUntilItsPortIsInvalidated) {
  const platform::EventMask mask = 0x1C00;
  platform::Ref<platform::TapPort> port = platform::eventTapCreate(
      platform::kHIDEventTap, platform::kHeadInsertEventTap, platform::kEventTapOptionDefault,
      mask, passThrough, nullptr);
  if (!port) GTEST_SKIP() << "this process may not monitor input";
  platform::Ref<platform::RunLoopSource> source = platform::machPortCreateRunLoopSource(port.get(), 0);
  EXPECT_TRUE(source);
  EXPECT_TRUE(platform::machPortIsValid(port.get()));

  platform::eventTapEnable(port.get(), false);
  EXPECT_FALSE(platform::eventTapIsEnabled(port.get()));
  platform::eventTapEnable(port.get(), true);
  EXPECT_TRUE(platform::eventTapIsEnabled(port.get()));

  std::vector<platform::TapInformation> taps = tapList();
  const platform::TapInformation* listed = ownTapWithMask(taps, mask);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->tapPoint, platform::kHIDEventTap);
  EXPECT_EQ(listed->options, platform::kEventTapOptionDefault);
  EXPECT_EQ(listed->processBeingTapped, 0);
  EXPECT_TRUE(listed->enabled);

  platform::machPortInvalidate(port.get());
  EXPECT_FALSE(platform::machPortIsValid(port.get()));
  EXPECT_EQ(ownTapWithMask(tapList(), mask), nullptr);
}

}  // namespace
