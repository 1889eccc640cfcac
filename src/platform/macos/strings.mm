// Text from the frameworks' strings, as the UTF-8 the program works in.

#include "platform/macos/bridge.h"

namespace platform {

std::optional<std::string> utf8(CFStringRef string) {
  if (string == nullptr) return std::nullopt;
  // Most strings hold their bytes as UTF-8 or ASCII already.
  if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) {
    return std::string(direct);
  }
  const CFRange all = CFRangeMake(0, CFStringGetLength(string));
  CFIndex size = 0;
  CFStringGetBytes(string, all, kCFStringEncodingUTF8, '?', false, nullptr, 0, &size);
  std::string text(static_cast<size_t>(size), '\0');
  CFStringGetBytes(string, all, kCFStringEncodingUTF8, '?', false,
                   reinterpret_cast<UInt8*>(text.data()), size, &size);
  text.resize(static_cast<size_t>(size));
  return text;
}

}  // namespace platform
