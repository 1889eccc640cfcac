// Text from the frameworks' strings, as the UTF-8 the program works in.

#include <vector>

#include "platform/macos/bridge.h"

namespace platform {

namespace {

bool isHighSurrogate(UniChar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(UniChar unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A CFString is UTF-16 and may hold a surrogate without its partner (names
// and accessibility texts come from other processes, unchecked). UTF-8 cannot
// hold one, so each becomes U+FFFD; everything else is converted exactly.
std::string lossyUtf8(CFStringRef string, CFIndex length) {
  std::vector<UniChar> units(static_cast<size_t>(length));
  CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
  std::string text;
  text.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    UniChar unit = units[i];
    if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      appendUtf8(text, 0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(text, 0xFFFD);
    } else {
      appendUtf8(text, unit);
    }
  }
  return text;
}

}  // namespace

std::optional<std::string> utf8(CFStringRef string) {
  if (string == nullptr) return std::nullopt;
  // Most strings hold their bytes as UTF-8 or ASCII already.
  if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) {
    return std::string(direct);
  }
  const CFIndex length = CFStringGetLength(string);
  const CFRange all = CFRangeMake(0, length);
  CFIndex size = 0;
  // Without a loss byte the conversion stops at the first character UTF-8
  // cannot hold; it converts whole or tells by converting fewer characters.
  if (CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) != length) {
    return lossyUtf8(string, length);
  }
  std::string text(static_cast<size_t>(size), '\0');
  CFIndex converted = CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false,
                                       reinterpret_cast<UInt8*>(text.data()), size, &size);
  if (converted != length) return lossyUtf8(string, length);
  text.resize(static_cast<size_t>(size));
  return text;
}

}  // namespace platform
