#include "base/utf8.h"

namespace qavex {

size_t illFormedUtf8Length(std::string_view text) {
  for (size_t length = text.size() < 4 ? text.size() : 3; length > 1; --length) {
    // A prefix is "maximal" when it is the start of some well-formed sequence;
    // test that by completing it with the smallest continuation bytes.
    std::string probe(text.substr(0, length));
    unsigned char lead = static_cast<unsigned char>(probe[0]);
    size_t need = utf8SequenceLength(lead);
    if (need == 0) return 1;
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

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c;
    size_t n = decodeUtf8(text, &c);
    if (n == 0) {
      out += kReplacementCharacter;
      n = illFormedUtf8Length(text);
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace qavex
