// Lines, words and numbers of the world channel.

#include "platform/sim/world_parse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"

namespace platform::sim {

namespace {

// Only space and tab separate words.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Answers the digit's value, or -1 for anything else. parseUnsigned also uses it in base 10, where
// a value of 10 or more rejects the digit. For example, "1a" fails on 'a'.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void LineSplitter::append(std::string_view bytes) {
  // Lines already handed out are dropped once they make up half the buffer,
  // so each byte is moved a bounded number of times.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string> LineSplitter::nextLine() {
  // The search resumes at scanned_, so bytes already searched are never searched again.
  size_t feed = buffer_.find('\n', scanned_);
  if (feed == std::string::npos) {
    // The whole tail is known to hold no feed, so the next call starts after the bytes appended
    // since.
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  // The feed is left out. A trailing '\r' stays in the line for worldCommand to strip.
  std::string line = buffer_.substr(start_, feed - start_);
  start_ = scanned_ = feed + 1;
  return line;
}

std::optional<std::string> LineSplitter::rest() {
  // Empty when every byte ended in a feed. Otherwise the tail is handed out and the splitter
  // starts over empty.
  if (start_ >= buffer_.size()) return std::nullopt;
  std::string line = buffer_.substr(start_);
  buffer_.clear();
  start_ = scanned_ = 0;
  return line;
}

std::vector<Word> splitWords(std::string_view line, std::string* error) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size()) {
    if (isBlank(line[i])) {
      ++i;
      continue;
    }
    Word word;
    // A quote opens a word only at its start. A quote later in an unquoted word is an error.
    if (line[i] == '"') {
      word.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          word.text += c;
          continue;
        }
        // A backslash as the last byte ends the loop with closed still false, so the line is
        // reported as unterminated.
        if (i >= line.size()) break;
        char escape = line[i++];
        if (escape == '"' || escape == '\\') {
          word.text += escape;
        } else if (escape == 'x' && i + 1 < line.size() && hexDigit(line[i]) >= 0 &&
                   hexDigit(line[i + 1]) >= 0) {
          // Example: \x41 gives 4*16+1 = 65. Any byte may be produced, including 0; worldCommand
          // checks UTF-8 afterwards.
          word.text += static_cast<char>(hexDigit(line[i]) * 16 + hexDigit(line[i + 1]));
          i += 2;
        } else {
          *error = "bad escape in quoted text";
          // An empty vector also comes from a blank line, so callers must test *error rather than
          // emptiness.
          return {};
        }
      }
      if (!closed) {
        *error = "unterminated quoted text";
        return {};
      }
      // Rejects a line like "a"b, where a closing quote is followed by more text instead of a
      // blank.
      if (i < line.size() && !isBlank(line[i])) {
        *error = "quoted text runs into the next word";
        return {};
      }
    } else {
      while (i < line.size() && !isBlank(line[i])) {
        if (line[i] == '"') {
          *error = "quote inside a word";
          return {};
        }
        word.text += line[i++];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool isUtf8(std::string_view text) { return qavex::isValidUtf8(text); }

std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max) {
  int base = 10;
  // The size must be over 2, so "0x" alone is read as decimal and fails at 'x'. "0X" is not a
  // prefix.
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit = hexDigit(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    // value*base+digit stays within UINT64_MAX exactly when value <= (UINT64_MAX-digit)/base. This
    // is checked before multiplying, so the result never wraps.
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // The limit is checked only after the full value is read, so max may be any value up to
  // UINT64_MAX.
  if (value > max) return std::nullopt;
  return value;
}

std::optional<int64_t> parseSigned(std::string_view text, int64_t min, int64_t max) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // Allowing a magnitude of 2^63 lets "-9223372036854775808" reach INT64_MIN. "--1" fails, because
  // the second '-' is not a digit.
  std::optional<uint64_t> magnitude = parseUnsigned(text, uint64_t{1} << 63);
  if (!magnitude) return std::nullopt;
  int64_t value;
  if (negative) {
    // 2^63 cannot be negated as an int64_t, so it maps straight to INT64_MIN.
    value = *magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(*magnitude);
  } else {
    // A positive 2^63 is one past INT64_MAX and is rejected here.
    if (*magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    value = static_cast<int64_t>(*magnitude);
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> parseSeconds(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
    // Hex seconds are whole numbers only, converted to double.
    std::optional<uint64_t> whole = parseUnsigned(text, UINT64_MAX);
    if (!whole) return std::nullopt;
    return static_cast<double>(*whole);
  }
  // Digits, and if a point, digits on both sides of it.
  size_t point = text.find('.');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // With no point, substr(0, npos) is the whole text. "3." and ".5" fail on an empty side. "1.2.3"
  // fails because "2.3" holds a '.'.
  if (!digits(text.substr(0, point))) return std::nullopt;
  if (point != std::string_view::npos && !digits(text.substr(point + 1))) return std::nullopt;
  // strtod rather than from_chars: Apple's libc++ lacks the floating-point
  // from_chars for older deployment targets, and the simulation builds there
  // too. The text is digits and one point only, so the locale plays no part.
  std::string copy(text);
  char* end = nullptr;
  // strtod needs a NUL-terminated string, hence the copy.
  double value = std::strtod(copy.c_str(), &end);
  // isfinite rejects overflow: a value too large for a double comes back as infinity.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace platform::sim
