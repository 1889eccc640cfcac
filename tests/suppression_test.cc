#include "capture/suppression.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/taps.h"
#include "platform/platform.h"

namespace qavex {
namespace {

using platform::EventType;

platform::Ref<platform::Event> keyEvent(EventType type, int64_t code) {
  platform::Ref<platform::Event> event =
      platform::eventCreateKeyboardEvent(static_cast<platform::KeyCode>(code), true);
  platform::eventSetType(event.get(), type);
  platform::eventSetIntegerValueField(event.get(), platform::kKeyboardEventKeycode, code);
  return event;
}

Flags withFn() {
  Flags f;
  f.fn = true;
  return f;
}

Flags withShift(bool fn) {
  Flags f;
  f.fn = fn;
  f.shift = true;
  return f;
}

class SuppressionTest : public ::testing::Test {
 protected:
  void SetUp() override { pressFates = PressFates(); }
  void TearDown() override {
    setConsumeFnEnabled(false);
    pressFates = PressFates();
  }
};

TEST_F(SuppressionTest, ConsumeModeSwitchesUnderItsLock) {
  EXPECT_FALSE(isConsumeFnEnabled());
  setConsumeFnEnabled(true);
  EXPECT_TRUE(isConsumeFnEnabled());
  setConsumeFnEnabled(true);
  EXPECT_TRUE(isConsumeFnEnabled());
  setConsumeFnEnabled(false);
  EXPECT_FALSE(isConsumeFnEnabled());
}

TEST_F(SuppressionTest, PolicyMatrix) {
  const EventType down = platform::kEventKeyDown, up = platform::kEventKeyUp,
                  flags = platform::kEventFlagsChanged;
  const Flags none;
  struct Case {
    bool consume;
    EventType type;
    int64_t code;
    Flags previous, next;
    bool swallow;
  };
  const Case cases[] = {
      // Consume mode off: nothing is swallowed.
      {false, down, 63, none, none, false},
      {false, up, 179, none, none, false},
      {false, flags, 63, none, withFn(), false},
      {false, flags, 12, none, withFn(), false},
      // Key down and up: the Fn and Globe codes, whatever the records say.
      {true, down, 63, none, none, true},
      {true, up, 63, none, none, true},
      {true, down, 179, none, none, true},
      {true, up, 179, none, none, true},
      {true, down, 12, none, withFn(), false},
      {true, up, 0, none, none, false},
      // Flags changed: the Fn code, or a change of fn alone.
      {true, flags, 63, none, none, true},
      {true, flags, 63, withShift(false), withShift(false), true},
      {true, flags, 0, none, withFn(), true},
      {true, flags, 56, withShift(false), withShift(true), true},
      {true, flags, 56, withFn(), none, true},
      {true, flags, 56, none, withShift(true), false},
      {true, flags, 56, none, withShift(false), false},
      {true, flags, 56, none, none, false},
      {true, flags, 179, none, none, false},
      // Any other type.
      {true, 0, 63, none, withFn(), false},
      {true, platform::kEventTapDisabledByTimeout, 63, none, withFn(), false},
      {true, 13, 179, none, none, false},
  };
  // Each case on its own: no press recorded before it.
  for (const Case& c : cases) {
    pressFates = PressFates();
    setConsumeFnEnabled(c.consume);
    platform::Ref<platform::Event> event = keyEvent(c.type, c.code);
    EXPECT_EQ(shouldSwallowFn(c.type, event.get(), c.previous, c.next), c.swallow)
        << "consume " << c.consume << " type " << c.type << " code " << c.code << " "
        << c.previous.summary().view() << " -> " << c.next.summary().view();
  }
}

TEST_F(SuppressionTest, GlobeTapSwallowsOnlyTheGlobeKeyInConsumeMode) {
  struct Case {
    bool consume;
    EventType type;
    int64_t code;
    bool dropped;
  };
  const Case cases[] = {
      {false, platform::kEventKeyDown, 179, false}, {false, platform::kEventKeyUp, 179, false},
      {true, platform::kEventKeyDown, 179, true},   {true, platform::kEventKeyUp, 179, true},
      {true, platform::kEventKeyDown, 63, false},   {true, platform::kEventKeyUp, 63, false},
      {true, platform::kEventKeyDown, 12, false},   {true, platform::kEventFlagsChanged, 179, false},
      {true, 0, 179, false},
  };
  for (const Case& c : cases) {
    pressFates = PressFates();
    setConsumeFnEnabled(c.consume);
    platform::Ref<platform::Event> event = keyEvent(c.type, c.code);
    platform::Event* answer = globeTapCallback(nullptr, c.type, event.get(), nullptr);
    EXPECT_EQ(answer, c.dropped ? nullptr : event.get())
        << "consume " << c.consume << " type " << c.type << " code " << c.code;
  }
}

// Runs of presses and releases, the mode switched between them. Each tap
// keeps its own records: "session" events go to the Globe tap's callback,
// the others to the main tap's policy.
TEST_F(SuppressionTest, ReleasesGoWhereTheirPressesWent) {
  const EventType down = platform::kEventKeyDown, up = platform::kEventKeyUp,
                  flags = platform::kEventFlagsChanged;
  const Flags none;
  struct Step {
    bool consume;
    EventType type;
    int64_t code;
    Flags previous, next;
    bool session;
    bool swallow;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"passed press, release in consume mode",
       {{false, flags, 63, none, withFn(), false, false},
        {true, flags, 63, withFn(), none, false, false}}},
      {"swallowed press, release after pass-fn",
       {{true, flags, 63, none, withFn(), false, true},
        {false, flags, 63, withFn(), none, false, true}}},
      {"then presses follow the mode again",
       {{true, down, 179, none, none, false, true},
        {false, up, 179, none, none, false, true},
        {false, down, 179, none, none, false, false},
        {true, up, 179, none, none, false, false}}},
      {"a passed repeat makes the release pass",
       {{true, down, 63, none, none, false, true},
        {false, down, 63, none, none, false, false},
        {true, down, 63, none, none, false, true},
        {true, up, 63, none, none, false, false}}},
      {"a release repeated follows the mode",
       {{false, down, 63, none, none, false, false},
        {true, up, 63, none, none, false, false},
        {true, up, 63, none, none, false, true}}},
      {"another modifier shows Fn held",
       {{true, flags, 0, none, withFn(), false, true},
        {true, flags, 56, withFn(), withShift(true), false, false},
        {true, flags, 0, withShift(true), withShift(false), false, false}}},
      {"another modifier shows Fn up",
       {{false, flags, 63, none, withFn(), false, false},
        {true, flags, 56, withFn(), withShift(false), false, false},
        {true, flags, 0, withShift(false), none, false, false},
        {true, flags, 63, none, none, false, true}}},
      {"the Globe tap keeps its own record",
       {{true, down, 179, none, none, true, true},
        {false, down, 179, none, none, false, false},
        {false, up, 179, none, none, true, true},
        {true, up, 179, none, none, false, false}}},
      {"the Fn key is never the Globe tap's",
       {{true, down, 63, none, none, true, false},
        {true, up, 63, none, none, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pressFates = PressFates();
    size_t index = 0;
    for (const Step& s : c.steps) {
      setConsumeFnEnabled(s.consume);
      platform::Ref<platform::Event> event = keyEvent(s.type, s.code);
      bool swallowed = s.session
                           ? globeTapCallback(nullptr, s.type, event.get(), nullptr) == nullptr
                           : shouldSwallowFn(s.type, event.get(), s.previous, s.next);
      EXPECT_EQ(swallowed, s.swallow) << "step " << index;
      ++index;
    }
  }
}

// The Fn record after a stretch the main tap may have missed, and what then
// becomes of the release of Fn in consume mode.
TEST_F(SuppressionTest, TheFnRecordFollowsTheSystemAfterAGap) {
  struct Case {
    const char* name;
    PressFate before;
    Flags held;
    bool releaseSwallowed;
  };
  const Case cases[] = {
      {"held before the taps: the applications saw it", PressFate::none, withShift(true), false},
      {"passed, still held", PressFate::passed, withFn(), false},
      {"swallowed, still held: still unseen", PressFate::swallowed, withFn(), true},
      {"passed, released unseen", PressFate::passed, Flags(), true},
      {"swallowed, released unseen", PressFate::swallowed, withShift(false), true},
      {"nothing, nothing held", PressFate::none, Flags(), true},
  };
  setConsumeFnEnabled(true);
  platform::Ref<platform::Event> release = keyEvent(platform::kEventFlagsChanged, 63);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pressFates = PressFates();
    pressFates.fnModifier = c.before;
    reconcileFnRecord(c.held);
    EXPECT_EQ(shouldSwallowFn(platform::kEventFlagsChanged, release.get(), c.held, Flags()),
              c.releaseSwallowed);
  }
}

TEST_F(SuppressionTest, GlobeTapEnablesItselfAgainWhenDisabled) {
  for (EventType notice :
       {platform::kEventTapDisabledByTimeout, platform::kEventTapDisabledByUserInput}) {
    platform::Ref<platform::Event> event = keyEvent(notice, 0);
    // No Globe tap: nothing to enable, the notice is answered as received.
    ASSERT_FALSE(globeTap.port);
    EXPECT_EQ(globeTapCallback(nullptr, notice, event.get(), nullptr), event.get());

    globeTap.port = platform::eventTapCreate(platform::kSessionEventTap,
                                             platform::kHeadInsertEventTap,
                                             platform::kEventTapOptionDefault, globeMask,
                                             globeTapCallback, nullptr);
    ASSERT_TRUE(globeTap.port);
    platform::eventTapEnable(globeTap.port.get(), false);
    EXPECT_EQ(globeTapCallback(nullptr, notice, event.get(), nullptr), event.get());
    EXPECT_TRUE(platform::eventTapIsEnabled(globeTap.port.get()));
    platform::machPortInvalidate(globeTap.port.get());
    globeTap = {};
  }
}

}  // namespace
}  // namespace qavex
