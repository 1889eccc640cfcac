#include "io/utf8.h"

namespace qavex {

size_t decodeUtf8(std::string_view text, char32_t* codePoint) {
  if (text.empty()) return 0;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  size_t length;
  char32_t value;
  // The second byte's range depends on the lead: this rules out overlongs,
  // surrogates and code points beyond U+10FFFF without decoding them first.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *codePoint = value;
  return length;
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t c;
    size_t n = decodeUtf8(text, &c);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

namespace {

// Bytes that belong to the ill-formed sequence at the start of text: the lead
// and every continuation byte that could still have completed it.
size_t maximalIllFormedPrefix(std::string_view text) {
  for (size_t length = text.size() < 4 ? text.size() : 3; length > 1; --length) {
    // A prefix is "maximal" when it is the start of some well-formed sequence;
    // test that by completing it with the smallest continuation bytes.
    std::string probe(text.substr(0, length));
    unsigned char lead = static_cast<unsigned char>(probe[0]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (length >= need) continue;
    while (probe.size() < need) probe.push_back(static_cast<char>(0x80));
    // The smallest continuation may be out of range for E0/F0 leads; try the
    // largest too.
    std::string probeHigh(text.substr(0, length));
    while (probeHigh.size() < need) probeHigh.push_back(static_cast<char>(0xBF));
    char32_t c;
    if (decodeUtf8(probe, &c) == need || decodeUtf8(probeHigh, &c) == need) return length;
  }
  return 1;
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c;
    size_t n = decodeUtf8(text, &c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = maximalIllFormedPrefix(text);
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace qavex
