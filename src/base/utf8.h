// The one set of UTF-8 rules of the program: which bytes lead a sequence, how
// long it is, which continuations are allowed. Every reader and writer of
// text the program does not control (host commands, application names,
// executable paths, world texts of the simulation) checks it here.
//
// The ground floor: every floor may use it, the platform layer and the
// simulation's parser included. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavex {

// U+FFFD REPLACEMENT CHARACTER, encoded.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Bytes in the well-formed sequence that lead starts: 1 to 4, or 0 when no
// sequence starts with it (a continuation byte, C0, C1, F5 to FF).
constexpr size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// A byte that continues a sequence rather than starting one.
constexpr bool isUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length in bytes of the well-formed UTF-8 sequence at the start of text, or 0
// when it starts with an ill-formed one (overlong, surrogate, beyond U+10FFFF,
// truncated) or text is empty. The code point is stored in *codePoint.
constexpr size_t decodeUtf8(std::string_view text, char32_t* codePoint) {
  if (text.empty()) return 0;
  auto lead = static_cast<unsigned char>(text[0]);
  size_t length = utf8SequenceLength(lead);
  if (length == 0 || text.size() < length) return 0;
  if (length == 1) {
    *codePoint = lead;
    return 1;
  }
  // The second byte's range depends on the lead: this rules out overlongs,
  // surrogates and code points beyond U+10FFFF without decoding them first.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *codePoint = value;
  return length;
}

constexpr bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t c = 0;
    size_t n = decodeUtf8(text, &c);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

// Bytes of the maximal ill-formed subsequence at the start of text, which is
// not empty and starts with an ill-formed sequence: the lead and every
// continuation byte that could still have completed it. Each such run stands
// for one U+FFFD when the text is repaired.
size_t illFormedUtf8Length(std::string_view text);

// text with each maximal ill-formed subsequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

}  // namespace qavex
