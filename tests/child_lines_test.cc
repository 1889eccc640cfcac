// Reading a child's lines with a bound on every wait (tools/sim_child.h): a
// line that never comes fails in time, saying what had arrived.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim_child.h"

namespace {

using std::chrono::milliseconds;

TEST(ChildLines, AWaitEndsInTimeAndSaysWhatHadArrived) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  simchild::LineReader reader{ends[0], {}};
  ASSERT_TRUE(simchild::writeAll(ends[1], "first\nhalf a li"));

  std::string why;
  EXPECT_EQ(simchild::readLine(reader, milliseconds(200), &why), "first");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(simchild::readLine(reader, milliseconds(200), &why), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_NE(why.find("within the time allowed"), std::string::npos) << why;
  EXPECT_NE(why.find("\"half a li\""), std::string::npos) << why;

  // What had arrived is kept for the next read.
  ASSERT_TRUE(simchild::writeAll(ends[1], "ne\nlast"));
  EXPECT_EQ(simchild::readLine(reader, milliseconds(200), &why), "half a line");
  close(ends[1]);
  EXPECT_EQ(simchild::readLine(reader, milliseconds(200), &why), std::nullopt);
  EXPECT_NE(why.find("ended first"), std::string::npos) << why;
  EXPECT_NE(why.find("\"last\""), std::string::npos) << why;
  EXPECT_EQ(simchild::readToEnd(reader, milliseconds(200), &why), "last");
  close(ends[0]);
}

TEST(ChildLines, ReadingToTheEndGivesUpOnAStreamThatStaysOpen) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  simchild::LineReader reader{ends[0], {}};
  ASSERT_TRUE(simchild::writeAll(ends[1], "a\nb"));
  std::string why;
  EXPECT_EQ(simchild::readToEnd(reader, milliseconds(200), &why), std::nullopt);
  EXPECT_NE(why.find("\"a\nb\""), std::string::npos) << why;
  EXPECT_EQ(simchild::availableLines(reader), std::vector<std::string>{"a"});
  close(ends[1]);
  close(ends[0]);
}

}  // namespace
