#include "io/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "io/message.h"

namespace qavex {
namespace {

std::string json(const Message& m) { return toJson(m).value_or("<dropped>"); }

Message textMessage(std::string_view text) {
  Message m = message("conflict");
  setText(m, "app", text);
  return m;
}

TEST(JsonTest, WritesTheLineFormsOfTheEventStream) {
  Message down = message("down");
  setInt(down, "key", 0);
  Message conflict = message("conflict");
  setNull(conflict, "app");
  Message focus = message("focus");
  setOptionalBool(focus, "textField", std::nullopt);
  setOptionalText(focus, "id", std::nullopt);
  setOptionalText(focus, "app", std::nullopt);
  Message error = message("error");
  setText(error, "reason", "no-permission");
  Message booleans = message("x");
  setBool(booleans, "b", false);
  setBool(booleans, "a", true);

  EXPECT_EQ(json(message("ready")), R"({"t":"ready"})");
  EXPECT_EQ(json(down), R"({"key":0,"t":"down"})");
  EXPECT_EQ(json(conflict), R"({"app":null,"t":"conflict"})");
  EXPECT_EQ(json(focus), R"({"app":null,"id":null,"t":"focus","textField":null})");
  EXPECT_EQ(json(error), R"({"reason":"no-permission","t":"error"})");
  EXPECT_EQ(json(booleans), R"({"a":true,"b":false,"t":"x"})");
}

TEST(JsonTest, EscapesAsTheStreamRequires) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a/b", R"("a\/b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},                        // DEL stays raw
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", // é € 😀 raw
       "\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},       // U+2028 raw as well
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(textMessage(c.text)), R"({"app":)" + c.written + R"(,"t":"conflict"})")
        << c.text;
  }
}

TEST(JsonTest, EveryByteValueRoundTripsThroughAParser) {
  std::string text;
  for (int b = 0; b < 0x80; ++b) text.push_back(static_cast<char>(b));
  text += "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80"
          "\xf4\x8f\xbf\xbf";  // the edges of each well-formed range
  std::string line = json(textMessage(text));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  nlohmann::json parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["app"].get<std::string>(), text);
  EXPECT_EQ(parsed["t"], "conflict");
}

TEST(JsonTest, IntegersAreWrittenInFullDecimal) {
  for (int64_t value : {int64_t{0}, int64_t{-1}, int64_t{179},
                        std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    Message m = message("down");
    setInt(m, "key", value);
    std::string line = json(m);
    EXPECT_EQ(line, R"({"key":)" + std::to_string(value) + R"(,"t":"down"})");
    EXPECT_EQ(nlohmann::json::parse(line)["key"].get<int64_t>(), value);
  }
}

TEST(JsonTest, KeysComeInByteOrderWhateverTheOrderSet) {
  Message m;
  for (std::string_view key : {"\xc3\xa9", "z", "t", "Z", "alt", "al", "_", "0"}) setBool(m, key, true);
  EXPECT_EQ(json(m),
            "{\"0\":true,\"Z\":true,\"_\":true,\"al\":true,\"alt\":true,\"t\":true,\"z\":true,"
            "\"\xc3\xa9\":true}");
}

TEST(JsonTest, TextThatIsNotUtf8DropsTheMessage) {
  const std::string invalid[] = {
      "\x80",              // continuation without a lead
      "\xc0\xaf",          // overlong "/"
      "\xc1\xbf",          // overlong
      "\xe0\x80\xaf",      // overlong, three bytes
      "\xf0\x80\x80\xaf",  // overlong, four bytes
      "\xed\xa0\x80",      // high surrogate
      "\xed\xbf\xbf",      // low surrogate
      "\xf4\x90\x80\x80",  // beyond U+10FFFF
      "\xf5\x80\x80\x80",  // lead that no sequence has
      "\xff",
      "ok\xe2\x82",        // truncated at the end
      "\xe2\x82ok",        // truncated in the middle
      "\xf0\x9f\x98",      // truncated four-byte sequence
      std::string(2000, 'a') + "\xff",  // past what is written without measuring first
  };
  for (const std::string& text : invalid) {
    EXPECT_FALSE(toJson(textMessage(text))) << "text of " << text.size() << " bytes";
    Message badKey = message("down");
    setInt(badKey, text, 1);
    EXPECT_FALSE(toJson(badKey));
  }
}

TEST(JsonTest, AMessageNoMapCouldHoldIsDropped) {
  Message twice = message("down");
  setInt(twice, "key", 1);
  twice.fields[twice.count++] = twice.fields[1];
  EXPECT_FALSE(toJson(twice));

  Message overfull = message("down");
  overfull.count = Message::kMaxFields + 1;
  EXPECT_FALSE(toJson(overfull));
}

TEST(JsonTest, SettingAKeyAgainReplacesItAndAFullMessageIgnoresNewKeys) {
  Message m = message("down");
  setInt(m, "key", 1);
  setText(m, "key", "one");
  setText(m, "t", "up");
  EXPECT_EQ(json(m), R"({"key":"one","t":"up"})");

  Message full = message("x");
  const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const char* key : keys) setInt(full, key, 1);
  EXPECT_EQ(full.count, Message::kMaxFields);
  EXPECT_EQ(json(full), R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"t":"x"})");
}

TEST(JsonTest, ABufferTooSmallIsToldTheSizeNeeded) {
  const std::string text = std::string(300, 'x') + "/\"\n\xc3\xa9";
  Message m = textMessage(text);
  std::string expected = json(m);
  for (size_t capacity : {size_t{0}, size_t{8}, expected.size() - 1, expected.size()}) {
    std::vector<char> out(capacity, '?');  // exactly the room given, for ASan to guard
    JsonResult result = writeJson(m, out.data(), capacity);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.size, expected.size());
    EXPECT_EQ(std::string(out.begin(), out.end()) == expected, capacity == expected.size());
  }
}

// The key path writes prepared lines instead of running the writer: for every
// code a key can carry they must be the writer's own line.
TEST(JsonTest, PreparedIntegerLinesAreTheWritersLines) {
  std::vector<int64_t> codes;
  for (int64_t code = 0; code <= 0xFFFF; ++code) codes.push_back(code);
  for (int64_t code : {int64_t{-1}, int64_t{-10}, int64_t{65536}, int64_t{999999999999},
                       std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                       std::numeric_limits<int64_t>::min() + 1}) {
    codes.push_back(code);
  }
  for (std::string_view kind : {"down", "up"}) {
    IntegerLine prepared = prepareIntegerLine(message(kind), "key");
    for (int64_t code : codes) {
      Message m = message(kind);
      setInt(m, "key", code);
      char out[kPreparedLineRoom];
      std::string_view line(out, writeIntegerLine(prepared, code, out));
      if (line != json(m) + "\n") {
        ADD_FAILURE() << kind << " " << code << ": " << line;
        break;
      }
    }
  }
  // The integer need not come first, nor be the only field.
  Message other = message("x");
  setText(other, "b", "\xc3\xa9/");
  setBool(other, "a", true);
  IntegerLine prepared = prepareIntegerLine(other, "n");
  setInt(other, "n", -42);
  char out[kPreparedLineRoom];
  EXPECT_EQ(std::string_view(out, writeIntegerLine(prepared, -42, out)), json(other) + "\n");
}

TEST(JsonTest, PreparedBooleanLinesAreTheWritersLines) {
  const std::string_view keys[] = {"fn", "ctrl", "alt", "ralt", "shift", "cmd", "rcmd"};
  BooleanLines prepared = prepareBooleanLines(message("flags"), keys);
  for (size_t i = 0; i < prepared.lines.size(); ++i) {
    Message m = message("flags");
    for (size_t k = 0; k < std::size(keys); ++k) setBool(m, keys[k], (i >> k) & 1);
    EXPECT_EQ(prepared.lines[i].view(), json(m) + "\n") << i;
  }
  // Fewer keys fill fewer lines; another field stays as it is.
  Message base = message("x");
  setNull(base, "z");
  const std::string_view two[] = {"b", "a"};
  BooleanLines few = prepareBooleanLines(base, two);
  EXPECT_EQ(few.lines[1].view(), "{\"a\":false,\"b\":true,\"t\":\"x\",\"z\":null}\n");
  EXPECT_EQ(few.lines[2].view(), "{\"a\":true,\"b\":false,\"t\":\"x\",\"z\":null}\n");
  EXPECT_EQ(few.lines[4].view(), "");
}

// A message that cannot be written, or whose line outgrows the room, prepares
// nothing, and nothing is written from it.
TEST(JsonTest, WhatCannotBePreparedWritesNothing) {
  char out[kPreparedLineRoom];
  const std::string_view flag[] = {"f"};
  const std::string tooLong(120, 'x');  // the message borrows it
  for (const Message& base : {textMessage("\xff"), textMessage(tooLong)}) {
    IntegerLine integer = prepareIntegerLine(base, "key");
    EXPECT_EQ(writeIntegerLine(integer, 7, out), 0u);
    EXPECT_EQ(prepareBooleanLines(base, flag).lines[0].view(), "");
  }
  // The line fits with one digit but not with the longest integer.
  const std::string tightText(kPreparedLineRoom - 40, 'x');
  Message tight = textMessage(tightText);
  setInt(tight, "key", 0);
  ASSERT_LT(json(tight).size() + 1, kPreparedLineRoom);
  EXPECT_EQ(writeIntegerLine(prepareIntegerLine(tight, "key"), 0, out), 0u);
}

}  // namespace
}  // namespace qavex
