// Reading the words of one world command.

#include "platform/sim/world_words.h"

#include <cstdio>

namespace platform::sim {

std::string alternatives(const std::vector<std::string_view>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

std::string quoteWord(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool Args::take(std::string_view keyword) {
  if (atEnd() || words_[next_].quoted || words_[next_].text != keyword) return false;
  ++next_;
  return true;
}

size_t Args::oneOf(std::initializer_list<std::string_view> keywords) {
  return takeOneOf(std::vector<std::string_view>(keywords));
}

size_t Args::takeOneOf(const std::vector<std::string_view>& keywords) {
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (take(keywords[i])) return i;
  }
  if (atEnd()) throw BadCommand("missing " + alternatives(keywords));
  throw BadCommand("expected " + alternatives(keywords) + ", got " +
                   quoteWord(words_[next_].text));
}

void Args::options(std::initializer_list<Option> options) {
  std::vector<std::string_view> keywords;
  for (const Option& option : options) keywords.push_back(option.word);
  std::vector<bool> seen(keywords.size());
  while (!atEnd()) {
    size_t i = takeOneOf(keywords);
    if (seen[i]) throw BadCommand("'" + std::string(keywords[i]) + "' given twice");
    seen[i] = true;
    options.begin()[i].read();
  }
}

const Word& Args::value(std::string_view what) {
  if (atEnd()) throw BadCommand("missing " + std::string(what));
  return words_[next_++];
}

uint64_t Args::number(std::string_view what, uint64_t max) {
  const Word& word = value(what);
  auto value = word.quoted ? std::nullopt : parseUnsigned(word.text, max);
  if (!value) throw BadCommand("bad " + std::string(what) + " " + quoteWord(word.text));
  return *value;
}

int64_t Args::signedNumber(std::string_view what, int64_t min, int64_t max) {
  const Word& word = value(what);
  auto value = word.quoted ? std::nullopt : parseSigned(word.text, min, max);
  if (!value) throw BadCommand("bad " + std::string(what) + " " + quoteWord(word.text));
  return *value;
}

double Args::seconds() {
  const Word& word = value("seconds");
  auto value = word.quoted ? std::nullopt : parseSeconds(word.text);
  if (!value) throw BadCommand("bad seconds " + quoteWord(word.text));
  return *value;
}

void Args::end() const {
  if (!atEnd()) throw BadCommand("unexpected " + quoteWord(words_[next_].text));
}

KeyCode keyCodeArg(Args& args) { return static_cast<KeyCode>(args.number("key code", 0xFFFF)); }

EventFlags flagWordArg(Args& args) { return args.number("flag word", UINT64_MAX); }

ProcessId processIdArg(Args& args, int64_t min) {
  return static_cast<ProcessId>(args.signedNumber("process id", min, INT32_MAX));
}

uint64_t millisecondsArg(Args& args) { return args.number("milliseconds", kMaxMilliseconds); }

bool onOffArg(Args& args) { return args.oneOf<bool>({{"on", true}, {"off", false}}); }

TapLocation postLocationArg(Args& args) {
  return args.oneOf<TapLocation>({{"hid", kHIDEventTap}, {"session", kSessionEventTap}});
}

TapLocation ownTapArg(Args& args) {
  return args.oneOf<TapLocation>({{"main", kHIDEventTap}, {"globe", kSessionEventTap}});
}

}  // namespace platform::sim
