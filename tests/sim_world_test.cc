// The world channel's command language: words, quoting, numbers, and errors
// that change nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/world.h"
#include "platform/sim/world_parse.h"

namespace {

using platform::sim::parseSeconds;
using platform::sim::parseSigned;
using platform::sim::parseUnsigned;
using platform::sim::splitWords;
using platform::sim::worldCommand;

// Each test starts from a world reset by worldReset and leaves one behind, so processes, modifier
// state and taps never carry over.
class SimWorld : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::worldReset(); }
  void TearDown() override { platform::sim::worldReset(); }
};

// Error cases are written with an empty word list; the pair {""} is not empty, so a quoted empty
// text counts as one valid word. Hex escapes take exactly two digits of either case, a quote may
// neither end inside a word nor begin inside one, and unknown or unfinished escapes are errors.
TEST(SimWorldWords, QuotedTextsAndEscapes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;  // empty with an error
  };
  const Case cases[] = {
      {"  a\tb  c ", {"a", "b", "c"}},
      {R"(name "Some Tool")", {"name", "Some Tool"}},
      {R"("a \"q\" \\ b")", {"a \"q\" \\ b"}},
      {R"("\x41\xfF\x00z")", {std::string("A\xff\0z", 4)}},
      {R"("")", {""}},
      {R"("open)", {}},
      {R"("bad \q")", {}},
      {R"("\x4")", {}},
      {R"("ends\)", {}},
      {R"("a"b)", {}},
      {R"(a"b")", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto words = splitWords(c.line, &error);
    std::vector<std::string> texts;
    for (const auto& word : words) texts.push_back(word.text);
    EXPECT_EQ(texts, c.words) << c.line;
    // The error text is set exactly when the case expects an error.
    EXPECT_EQ(error.empty(), !c.words.empty()) << c.line;
  }
  std::string error;
  // quoted tells a word written in quotes from the same bare word, so a quoted "start" is not
  // taken as the command.
  auto words = splitWords(R"(role "start" start)", &error);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_TRUE(words[1].quoted);
  EXPECT_FALSE(words[2].quoted);
}

// The same input is fed in pieces of 1, 2, 5 and 4096 bytes and in one piece, and must split into
// the same lines. Only newline cuts a line, so "bb\r" keeps its carriage return and an empty line
// gives "".
TEST(SimWorldWords, LinesComeWholeHoweverTheReadsCutThem) {
  const std::string longLine(1 << 20, 'x');
  struct Case {
    std::string input;
    std::vector<std::string> lines;
    std::optional<std::string> rest;
  } cases[] = {
      {"a\nbb\r\n\nccc", {"a", "bb\r", ""}, "ccc"},
      {"one\ntwo\n", {"one", "two"}, std::nullopt},
      {"", {}, std::nullopt},
      {longLine + "\n" + longLine, {longLine}, longLine},
  };
  for (const Case& c : cases) {
    for (size_t pieceSize : {size_t{1}, size_t{2}, size_t{5}, size_t{4096}, c.input.size() + 1}) {
      // Feeding the two-mebibyte case one byte at a time is skipped; the other piece sizes still
      // cover it.
      if (pieceSize == 1 && c.input.size() > 100) continue;
      platform::sim::LineSplitter splitter;
      std::vector<std::string> lines;
      for (size_t at = 0; at < c.input.size(); at += pieceSize) {
        splitter.append(std::string_view(c.input).substr(at, pieceSize));
        while (std::optional<std::string> line = splitter.nextLine()) lines.push_back(*line);
      }
      EXPECT_EQ(lines, c.lines) << pieceSize;
      // The first rest() hands over the unfinished tail and the second finds nothing left, so rest
      // gives the tail once.
      EXPECT_EQ(splitter.rest(), c.rest) << pieceSize;
      EXPECT_EQ(splitter.rest(), std::nullopt);
    }
  }
}

// parseUnsigned takes decimal or lowercase "0x" hex with digits of either case, no sign, spaces or
// trailing junk, and refuses values above its limit, including those past 2^64 - 1 rather than
// wrapping them.
TEST(SimWorldWords, Numbers) {
  EXPECT_EQ(parseUnsigned("0x1C00", UINT64_MAX), 0x1C00u);
  EXPECT_EQ(parseUnsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(parseUnsigned("0xFFFFFFFFFFFFFFFF", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(parseUnsigned("65535", 0xFFFF), 65535u);
  for (const char* bad : {"", "0x", "18446744073709551616", "0x10000000000000000", "12a", "-1",
                          "+1", " 1", "0x1G", "65536", "0X1C"}) {
    EXPECT_FALSE(parseUnsigned(bad, 0xFFFF)) << bad;
  }
  // parseSigned allows one leading minus, also before hex: "-0x10" gives -16, and "-2147483649",
  // one below INT32_MIN, is refused.
  EXPECT_EQ(parseSigned("-25204", INT32_MIN, INT32_MAX), -25204);
  EXPECT_EQ(parseSigned("-0x10", -100, 100), -16);
  EXPECT_FALSE(parseSigned("-2147483649", INT32_MIN, INT32_MAX));
  EXPECT_FALSE(parseSigned("--1", INT32_MIN, INT32_MAX));

  // parseSeconds wants digits on both sides of a decimal point, or a plain "0x" hex integer
  // ("0x3C" is 60); leading zeros pass, while exponents, signs, nan, inf and hex fractions do not.
  EXPECT_EQ(parseSeconds("0.25"), 0.25);
  EXPECT_EQ(parseSeconds("2"), 2.0);
  EXPECT_EQ(parseSeconds("007.50"), 7.5);
  EXPECT_EQ(parseSeconds("0x3C"), 60.0);
  for (const char* bad : {"", ".", ".5", "3.", "-1", "1e3", "1.2.3", "nan", "inf", "0x1.8", "0X3C",
                          "1,5", " 1"}) {
    EXPECT_FALSE(parseSeconds(bad)) << bad;
  }
}

// Blank lines, whitespace, comments (indented ones too) and a lone carriage return answer with an
// empty string.
TEST_F(SimWorld, BlankAndCommentLinesGetNoReply) {
  for (const char* line : {"", "   ", "\t", "# a comment", "  # indented", "\r"}) {
    EXPECT_EQ(worldCommand(line), "") << line;
  }
  // A trailing carriage return is dropped before parsing, so lines with CRLF endings work.
  EXPECT_EQ(worldCommand("modstate 0x10\r"), "ok");  // CRLF lines
}

TEST_F(SimWorld, TextsAndNumbersReachTheWorld) {
  // The pid is given in hex (0x2A is 42); the quoted name and path keep their escaped bytes and
  // spaces.
  ASSERT_EQ(worldCommand(R"(process 0x2A app name "Caf\xc3\xa9 \"Pro\"" bundle com.x.y path "/A B/\xc3\xa9")"),
            "ok");
  auto app = platform::runningApplicationWithProcessIdentifier(42);
  ASSERT_TRUE(app);
  EXPECT_EQ(platform::applicationLocalizedName(app.get()), "Caf\xc3\xa9 \"Pro\"");
  EXPECT_EQ(platform::applicationBundleIdentifier(app.get()), "com.x.y");
  char path[8];
  // The path is 7 bytes because the last character is two UTF-8 bytes; procPidPath answers the
  // bytes written, and the 4-byte buffer gets the first 3 and a terminator.
  EXPECT_EQ(platform::procPidPath(42, path, sizeof path), 7);
  EXPECT_EQ(std::string(path), "/A B/\xc3\xa9");
  char small[4];
  EXPECT_EQ(platform::procPidPath(42, small, sizeof small), 3);
  EXPECT_EQ(std::string(small), "/A ");

  ASSERT_EQ(worldCommand("frontmost 42"), "ok");
  EXPECT_TRUE(platform::frontmostApplication());
  // A process with only a path is not a running application, so frontmost refuses it.
  ASSERT_EQ(worldCommand("process 43 path /usr/bin/tool"), "ok");
  EXPECT_FALSE(platform::runningApplicationWithProcessIdentifier(43));
  EXPECT_EQ(worldCommand("frontmost 43"), "error: not a running application");
  // Removing the frontmost process also clears the frontmost application, and its path lookup then
  // answers 0.
  ASSERT_EQ(worldCommand("process 42 gone"), "ok");
  EXPECT_FALSE(platform::frontmostApplication());
  EXPECT_EQ(platform::procPidPath(42, path, sizeof path), 0);
  // An app given without name or bundle answers neither.
  ASSERT_EQ(worldCommand("process 44 app"), "ok");
  app = platform::runningApplicationWithProcessIdentifier(44);
  ASSERT_TRUE(app);
  EXPECT_FALSE(platform::applicationLocalizedName(app.get()));
  EXPECT_FALSE(platform::applicationBundleIdentifier(app.get()));

  ASSERT_EQ(worldCommand("modstate 0x100108"), "ok");
  EXPECT_EQ(platform::eventSourceFlagsState(0), 0x100108u);
  // Flags of 2^64 - 1 written in decimal reach the modifier state whole.
  ASSERT_EQ(worldCommand("flags 18446744073709551615 key 0x3f"), "pass");
  EXPECT_EQ(platform::eventSourceFlagsState(0), UINT64_MAX);
}

// Every line must answer with an "error: " prefix, and afterwards the modifiers, the tap list,
// process 9, the frontmost application and trust must be as they were before, so a refused line
// applies none of its parts.
TEST_F(SimWorld, MalformedCommandsAnswerAnErrorAndChangeNothing) {
  ASSERT_EQ(worldCommand("modstate 7"), "ok");
  ASSERT_EQ(worldCommand("process 9 app name nine"), "ok");
  const std::string tapsBefore = worldCommand("query taps");
  // Covers unknown words, quoted command words, missing or extra arguments, numbers out of range,
  // and texts that are not valid UTF-8: lone or cut-off sequences, a surrogate, an overlong form
  // and code points past the Unicode maximum.
  const char* bad[] = {
      "bogus",
      "\"start\"",
      "start now",
      "sync 1",
      "clock fast",
      "advance",
      "advance -1",
      "advance 1s",
      "sleep 0.5",
      "permission input maybe",
      "permission camera on",
      "key sideways 1",
      "key down",
      "key down 65536",
      "key up 1 repeat",
      "key down 1 at nowhere",
      "flags",
      "flags 0x1 key",
      "keystate 1 held",
      "modstate 0x1G",
      "modstate 1 2",
      "tap disable main",
      "tap disable other timeout",
      "tap stuck main maybe",
      "tap timeout",
      "tap timeout x",
      "tap explode main",
      "taplist maybe",
      "rival add 5",
      "rival add pid",
      "rival add pid 0",
      "rival add pid 5 mask",
      "rival add pid 5 at nowhere",
      "rival add pid 5 drop 1,,2",
      "rival add pid 5 drop 70000",
      "rival add pid 5 sideways",
      "rival remove x",
      "process 9 app name",
      "process 9 colour blue",
      "process 9 gone now",
      "process x",
      "process 9 app name \"unterminated",
      "process 9 name \"bad \\q\"",
      "process 9 app name \"nine\\xff\"",
      "process 9 app name nine bundle \"\\xc3\"",
      "process 9 app name nine path \"/\\xed\\xa0\\x80\"",  // a surrogate
      "process 9 app name \"\\xc0\\xae\"",                   // overlong
      "process 9 app name \"\\xf4\\x90\\x80\\x80\"",     // past U+10FFFF
      "process 9 app name caf\xc3",
      "focus element role \"AX\\xe2\\x80\"",
      "advance 99999999999999999999",
      "tap timeout 86400.001",
      "frontmost",
      "frontmost 12345",
      "focus",
      "focus error",
      "focus error 0x80000000",
      "focus element editable maybe",
      "focus element settable maybe",
      "focus element delay -5",
      "focus element role",
      "focus slow",
      "wake up",
      "query",
      "query everything",
  };
  for (const char* line : bad) {
    std::string reply = worldCommand(line);
    EXPECT_EQ(reply.rfind("error: ", 0), 0u) << line << " -> " << reply;
  }
  // Still the 7 set above, though "modstate" and "flags" lines in the list were refused.
  EXPECT_EQ(platform::eventSourceFlagsState(0), 7u);
  EXPECT_EQ(worldCommand("query taps"), tapsBefore);
  auto app = platform::runningApplicationWithProcessIdentifier(9);
  ASSERT_TRUE(app);
  EXPECT_EQ(platform::applicationLocalizedName(app.get()), "nine");
  EXPECT_FALSE(platform::frontmostApplication());
  EXPECT_TRUE(platform::axIsProcessTrusted());
}

}  // namespace
