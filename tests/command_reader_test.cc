#include "app/command_reader.h"

#include <gtest/gtest.h>

namespace {

using qavex::trimCommand;

TEST(TrimCommand, RemovesSpaceSeparatorsAndTabsOnly) {
  struct Case {
    std::string line;
    std::optional<std::string> trimmed;
  } cases[] = {
      {"focus", "focus"},
      {" focus\t", "focus"},
      {"\t\t focus  \t", "focus"},
      {"\xC2\xA0" "focus" "\xC2\xA0", "focus"},                 // no-break space
      {"\xE3\x80\x80" "focus" "\xE2\x80\x8A", "focus"},         // ideographic, hair space
      {"\xE2\x80\xAF" "focus" "\xE1\x9A\x80", "focus"},         // narrow no-break, ogham
      {"focus\r", "focus\r"},                                   // a carriage return stays
      {"\x0C" "focus", "\x0C" "focus"},                         // form feed stays
      {"focus\x0B", "focus\x0B"},                               // vertical tab stays
      {"\xE2\x80\xA8" "focus", "\xE2\x80\xA8" "focus"},         // line separator is no Zs
      {"\xE2\x80\x8B" "focus", "\xE2\x80\x8B" "focus"},         // zero width space is no Zs
      {"focus now", "focus now"},
      {"   ", ""},
      {"", ""},
      {"\xA0" "focus", std::nullopt},                           // a lone byte is no text
      {"focus\xFF", std::nullopt},
      {"\xC0\xA0" "focus", std::nullopt},                       // overlong
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got = trimCommand(c.line);
    ASSERT_EQ(got.has_value(), c.trimmed.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(*got, *c.trimmed) << c.line;
    }
  }
}

}  // namespace
