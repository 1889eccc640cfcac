// Words and numbers of world command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim {

struct Word {
  std::string text;
  bool quoted = false;  // written in double quotes: never a keyword
};

// Splits a line into words separated by blanks (spaces, tabs). A word in double
// quotes may hold blanks and the escapes \" \\ and \xHH (any byte). Answers the
// words, or stores why the line cannot be split in *error.
std::vector<Word> splitWords(std::string_view line, std::string* error);

// Decimal, or hexadecimal after 0x. No sign, no blanks. Nothing when malformed
// or greater than max.
std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max);
// As parseUnsigned with an optional leading '-', within [min, max].
std::optional<int64_t> parseSigned(std::string_view text, int64_t min, int64_t max);
// Non-negative seconds: decimal with an optional fraction ("0.25", "2", ".5"),
// or a 0x integer.
std::optional<double> parseSeconds(std::string_view text);

}  // namespace platform::sim
