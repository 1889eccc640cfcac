#include "capture/flags.h"

#include <gtest/gtest.h>

#include <string>

#include "io/json.h"
#include "support/captured_streams.h"

namespace qavex {
namespace {

Flags make(bool fn, bool ctrl, bool alt, bool ralt, bool shift, bool cmd, bool rcmd) {
  Flags f;
  f.fn = fn;
  f.ctrl = ctrl;
  f.alt = alt;
  f.ralt = ralt;
  f.shift = shift;
  f.cmd = cmd;
  f.rcmd = rcmd;
  return f;
}

TEST(FlagsTest, DecodesFlagWords) {
  struct Case {
    uint64_t word;
    const char* summary;
  };
  const Case cases[] = {
      {0, "none"},
      {0x10000, "none"},              // Caps Lock
      {0x200000 | 0x400000 | 0x100, "none"},  // numeric pad, help, non-coalesced
      {0x1 | 0x2 | 0x4 | 0x2000, "none"},     // side bits of Control and Shift alone
      {0x20 | 0x40 | 0x08 | 0x10, "none"},    // side bits without their general bit
      {0x800000, "fn"},
      {0x40000, "ctrl"},
      {0x40000 | 0x2000, "ctrl"},     // right Control is not told apart
      {0x20000 | 0x4, "shift"},       // nor is right Shift
      {0x80000, "alt"},               // no side bit: the left key
      {0x80000 | 0x20, "alt"},
      {0x80000 | 0x40, "ralt"},
      {0x80000 | 0x20 | 0x40, "alt+ralt"},
      {0x100000, "cmd"},
      {0x100000 | 0x08, "cmd"},
      {0x100000 | 0x10, "rcmd"},
      {0x100000 | 0x08 | 0x10, "cmd+rcmd"},
      {0x100000 | 0x40, "cmd"},       // an Option side bit says nothing of Command
      {0x80000 | 0x10, "alt"},
      {0x800000 | 0x20000, "fn+shift"},
      {0x800000 | 0x40000 | 0x80000 | 0x20000 | 0x100000, "fn+ctrl+alt+shift+cmd"},
      {0x800000 | 0x40000 | 0x80000 | 0x20000 | 0x100000 | 0x78, "fn+ctrl+alt+ralt+shift+cmd+rcmd"},
      {~uint64_t{0}, "fn+ctrl+alt+ralt+shift+cmd+rcmd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Flags(c.word).summary().view(), c.summary) << std::hex << c.word;
  }
  EXPECT_EQ(Flags(0x80000 | 0x40), make(false, false, false, true, false, false, false));
  EXPECT_EQ(Flags(0x100000 | 0x10 | 0x800000), make(true, false, false, false, false, false, true));
  EXPECT_EQ(Flags(0), Flags());
}

TEST(FlagsTest, JsonIsTheFlagsMessage) {
  EXPECT_EQ(toJson(Flags().json()),
            R"({"alt":false,"cmd":false,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,)"
            R"("shift":false,"t":"flags"})");
  EXPECT_EQ(toJson(make(false, true, false, true, false, false, true).json()),
            R"({"alt":false,"cmd":false,"ctrl":true,"fn":false,"ralt":true,"rcmd":true,)"
            R"("shift":false,"t":"flags"})");
}

// Every record's line, as the handler writes it, is the line of its message.
TEST(FlagsTest, EmittedLineIsTheWritersLineForEveryRecord) {
  for (int i = 0; i < 128; ++i) {
    auto bit = [i](int k) { return ((i >> k) & 1) != 0; };
    Flags flags = make(bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6));
    EXPECT_EQ(flags.bits(), i);
    testing_support::CapturedStreams out{1};
    emitFlags(flags);
    EXPECT_EQ(out.text(), toJson(flags.json()).value_or("<dropped>") + "\n") << i;
  }
}

TEST(FlagsTest, OnlyFnChanged) {
  const Flags none;
  const Flags fn = make(true, false, false, false, false, false, false);
  const Flags fnShift = make(true, false, false, false, true, false, false);
  const Flags shift = make(false, false, false, false, true, false, false);
  const Flags fnRcmd = make(true, false, false, false, false, false, true);
  const Flags rcmd = make(false, false, false, false, false, false, true);
  struct Case {
    Flags a, b;
    bool expected;
  };
  const Case cases[] = {
      {none, fn, true},      {none, fnShift, false}, {none, none, false},
      {fn, fn, false},       {shift, fnShift, true}, {none, shift, false},
      {rcmd, fnRcmd, true},  {rcmd, fn, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(onlyFnChanged(c.a, c.b), c.expected)
        << c.a.summary().view() << " / " << c.b.summary().view();
    EXPECT_EQ(onlyFnChanged(c.b, c.a), c.expected) << "swapped";
  }
}

TEST(FlagsTest, EqualityLooksAtEveryField) {
  for (int field = 0; field < 7; ++field) {
    bool bits[7] = {};
    bits[field] = true;
    Flags one = make(bits[0], bits[1], bits[2], bits[3], bits[4], bits[5], bits[6]);
    EXPECT_NE(one, Flags()) << field;
    EXPECT_EQ(one, one);
  }
}

}  // namespace
}  // namespace qavex
