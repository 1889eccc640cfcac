#include "capture/suppression.h"

#include <gtest/gtest.h>

#include <vector>

namespace qavex {
namespace {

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

// What a tap's callback asks the policy: a key down or up at the main tap, a
// modifier change there, or a key down or up at the Globe tap.
enum class Ask { down, up, flags, globeDown, globeUp };

bool ask(Ask kind, int64_t code, const Flags& previous, const Flags& next) {
  switch (kind) {
    case Ask::down: return swallowKey(code, true);
    case Ask::up: return swallowKey(code, false);
    case Ask::flags: return swallowModifierChange(code, previous, next);
    case Ask::globeDown: return swallowAtGlobeTap(code, true);
    case Ask::globeUp: return swallowAtGlobeTap(code, false);
  }
  return false;
}

const char* nameOf(Ask kind) {
  switch (kind) {
    case Ask::down: return "down";
    case Ask::up: return "up";
    case Ask::flags: return "flags";
    case Ask::globeDown: return "globe tap down";
    case Ask::globeUp: return "globe tap up";
  }
  return "?";
}

class SuppressionTest : public ::testing::Test {
 protected:
  void SetUp() override { resetSuppression(); }
  void TearDown() override {
    setConsumeFnEnabled(false);
    resetSuppression();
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
  const Ask down = Ask::down, up = Ask::up, flags = Ask::flags;
  const Flags none;
  struct Case {
    bool consume;
    Ask kind;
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
  };
  // Each case on its own: no press recorded before it.
  for (const Case& c : cases) {
    resetSuppression();
    setConsumeFnEnabled(c.consume);
    EXPECT_EQ(ask(c.kind, c.code, c.previous, c.next), c.swallow)
        << "consume " << c.consume << " " << nameOf(c.kind) << " code " << c.code << " "
        << c.previous.summary().view() << " -> " << c.next.summary().view();
  }
}

TEST_F(SuppressionTest, GlobeTapSwallowsOnlyTheGlobeKeyInConsumeMode) {
  struct Case {
    bool consume;
    Ask kind;
    int64_t code;
    bool dropped;
  };
  const Case cases[] = {
      {false, Ask::globeDown, 179, false}, {false, Ask::globeUp, 179, false},
      {true, Ask::globeDown, 179, true},   {true, Ask::globeUp, 179, true},
      {true, Ask::globeDown, 63, false},   {true, Ask::globeUp, 63, false},
      {true, Ask::globeDown, 12, false},
  };
  for (const Case& c : cases) {
    resetSuppression();
    setConsumeFnEnabled(c.consume);
    EXPECT_EQ(ask(c.kind, c.code, Flags(), Flags()), c.dropped)
        << "consume " << c.consume << " " << nameOf(c.kind) << " code " << c.code;
  }
}

// Runs of presses and releases, the mode switched between them. Each tap
// keeps its own records: the Globe tap's questions are its own, the others
// the main tap's.
TEST_F(SuppressionTest, ReleasesGoWhereTheirPressesWent) {
  const Ask down = Ask::down, up = Ask::up, flags = Ask::flags, globeDown = Ask::globeDown,
            globeUp = Ask::globeUp;
  const Flags none;
  struct Step {
    bool consume;
    Ask kind;
    int64_t code;
    Flags previous, next;
    bool swallow;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"passed press, release in consume mode",
       {{false, flags, 63, none, withFn(), false},
        {true, flags, 63, withFn(), none, false}}},
      {"swallowed press, release after pass-fn",
       {{true, flags, 63, none, withFn(), true},
        {false, flags, 63, withFn(), none, true}}},
      {"then presses follow the mode again",
       {{true, down, 179, none, none, true},
        {false, up, 179, none, none, true},
        {false, down, 179, none, none, false},
        {true, up, 179, none, none, false}}},
      {"a passed repeat makes the release pass",
       {{true, down, 63, none, none, true},
        {false, down, 63, none, none, false},
        {true, down, 63, none, none, true},
        {true, up, 63, none, none, false}}},
      {"a release repeated follows the mode",
       {{false, down, 63, none, none, false},
        {true, up, 63, none, none, false},
        {true, up, 63, none, none, true}}},
      {"another modifier shows Fn held",
       {{true, flags, 0, none, withFn(), true},
        {true, flags, 56, withFn(), withShift(true), false},
        {true, flags, 0, withShift(true), withShift(false), false}}},
      {"another modifier shows Fn up",
       {{false, flags, 63, none, withFn(), false},
        {true, flags, 56, withFn(), withShift(false), false},
        {true, flags, 0, withShift(false), none, false},
        {true, flags, 63, none, none, true}}},
      {"the Globe tap keeps its own record",
       {{true, globeDown, 179, none, none, true},
        {false, down, 179, none, none, false},
        {false, globeUp, 179, none, none, true},
        {true, up, 179, none, none, false}}},
      {"the Fn key is never the Globe tap's",
       {{true, globeDown, 63, none, none, false},
        {true, up, 63, none, none, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSuppression();
    size_t index = 0;
    for (const Step& s : c.steps) {
      setConsumeFnEnabled(s.consume);
      EXPECT_EQ(ask(s.kind, s.code, s.previous, s.next), s.swallow) << "step " << index;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSuppression();
    // The record the case starts from, as a press of Fn in either mode
    // leaves it.
    if (c.before != PressFate::none) {
      setConsumeFnEnabled(c.before == PressFate::swallowed);
      swallowModifierChange(63, Flags(), withFn());
    }
    ASSERT_EQ(pressFates().fnModifier, c.before);
    setConsumeFnEnabled(true);
    reconcileFnRecord(c.held);
    EXPECT_EQ(swallowModifierChange(63, c.held, Flags()), c.releaseSwallowed);
  }
}

}  // namespace
}  // namespace qavex
