// The command reader as the host meets it: lines of any length, white space
// of any length around a command, and reads that cut characters in two.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;

const std::string kFocus = R"({"app":null,"id":null,"t":"focus","textField":null})";

std::vector<std::string> startedHelperOut(SimProcess& helper) {
  helper.start();
  return helper.out();
}

TEST(CommandReader, ACommandWithAnyAmountOfWhiteSpaceAroundItCounts) {
  SimProcess helper;
  ASSERT_EQ(startedHelperOut(helper).size(), 3u);  // permissions, ready, flags
  const std::string mebibyte = std::string(1 << 20, ' ');
  helper.input(mebibyte + "focus" + std::string(1 << 20, '\t') + "\n");
  EXPECT_EQ(helper.out(), std::vector<std::string>{kFocus});

  // A mebibyte of no-break and ideographic spaces, then the command and a
  // carriage return in front of the line feed.
  std::string spaces;
  while (spaces.size() < (1 << 20)) spaces += "\xC2\xA0\xE3\x80\x80";
  helper.input(spaces + "focus" + spaces + "\r\n");
  EXPECT_EQ(helper.out(), std::vector<std::string>{kFocus});
}

TEST(CommandReader, LinesLongerThanAnyCommandAreDroppedAsTheyStreamIn) {
  SimProcess helper;
  ASSERT_EQ(startedHelperOut(helper).size(), 3u);
  helper.input(std::string(1 << 20, 'x') + " focus\n");
  helper.input("focus " + std::string(1 << 20, 'x') + "\n");
  helper.input("focus" + std::string(1 << 20, ' ') + "focus\n");
  EXPECT_EQ(helper.out(), std::vector<std::string>{});
  helper.input("focus\n");
  EXPECT_EQ(helper.out(), std::vector<std::string>{kFocus});
}

TEST(CommandReader, ReadsThatCutACharacterOrALineEndInTwoChangeNothing) {
  SimProcess helper;
  ASSERT_EQ(startedHelperOut(helper).size(), 3u);
  // Each piece reaches the helper in a read of its own: sync returns once the
  // reader has taken in everything written so far.
  const std::vector<std::string> pieces = {"\xE3", "\x80", "\x80" "fo", "cus\xE2\x80", "\x8A\r", "\n",
                                           "\xE2\x80", "\nfocus\r", "\r\n"};
  for (const std::string& piece : pieces) {
    helper.input(piece);
    EXPECT_EQ(helper.world("sync"), "ok");
  }
  // The second line is cut-off UTF-8 and the third has a carriage return left
  // in it: only the first counts.
  EXPECT_EQ(helper.out(), std::vector<std::string>{kFocus});
}

}  // namespace
