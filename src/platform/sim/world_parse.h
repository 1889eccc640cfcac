// Lines, words and numbers of the world channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim {

// Cuts the bytes of the world channel into lines, in time linear in the bytes
// however the reads split them (a line is searched for its end only once).
class LineSplitter {
 public:
  void append(std::string_view bytes);
  // The next whole line, without its line feed; none until one is complete.
  std::optional<std::string> nextLine();
  // Once the input has ended and nextLine has given every whole line: the
  // last line, which lacked its line feed; none when nothing is left.
  std::optional<std::string> rest();

 private:
  std::string buffer_;
  size_t start_ = 0;    // where the next line begins
  size_t scanned_ = 0;  // [start_, scanned_) holds no line feed
};

struct Word {
  std::string text;
  bool quoted = false;  // written in double quotes: never a keyword
};

// Splits a line into words separated by blanks (spaces, tabs). A word in double
// quotes may hold blanks and the escapes \" \\ and \xHH (any byte). Answers the
// words, or stores why the line cannot be split in *error.
std::vector<Word> splitWords(std::string_view line, std::string* error);

// Whether text is well-formed UTF-8: no overlong forms, surrogates, values
// past U+10FFFF or cut sequences. Every text macOS hands out is.
bool isUtf8(std::string_view text);

// Decimal, or hexadecimal after 0x. No sign, no blanks. Nothing when malformed
// or greater than max.
std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max);
// As parseUnsigned with an optional leading '-', within [min, max].
std::optional<int64_t> parseSigned(std::string_view text, int64_t min, int64_t max);
// Non-negative seconds: decimal with an optional fraction ("0.25", "2"; not
// ".5" or "3."), or a 0x integer.
std::optional<double> parseSeconds(std::string_view text);

}  // namespace platform::sim
