// Reading the words of one world command.
//
// A reader that meets a word it cannot take throws BadCommand; the reason is
// built from the words and numbers the reader accepts, so a command's grammar
// and its error texts are written once. The dispatcher (world_commands.cc)
// answers it as "error: <why>". Commands read all their words before they
// change anything, so a throw leaves the world as it was.
//
// Used on the thread that runs the command; nothing here touches the world.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/world_parse.h"

namespace platform::sim {

// Longest real-time wait the world accepts (sleep, delays, tap timeout): a day.
constexpr uint64_t kMaxMilliseconds = 86'400'000;

struct BadCommand : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A keyword a command accepts and what it stands for.
template <class T>
struct Choice {
  std::string_view word;
  T value;
};

// An optional part of a command: its keyword and what reads the words after it.
struct Option {
  std::string_view word;
  std::function<void()> read;
};

// The words of one command, read front to back.
class Args {
 public:
  explicit Args(std::vector<Word> words) : words_(std::move(words)) {}

  bool atEnd() const { return next_ >= words_.size(); }
  // Takes the next word if it is the unquoted keyword.
  bool take(std::string_view keyword);
  // Takes one of the keywords and answers its index; otherwise throws
  // "expected a, b or c, got 'x'" (or "missing a, b or c" at the end).
  size_t oneOf(std::initializer_list<std::string_view> keywords);
  template <class T>
  T oneOf(std::initializer_list<Choice<T>> choices) {
    std::vector<std::string_view> keywords;
    for (const Choice<T>& choice : choices) keywords.push_back(choice.word);
    return choices.begin()[takeOneOf(keywords)].value;
  }
  // Takes the optional parts up to the end of the command, in any order, each
  // at most once; an unknown word throws "expected a or b, got 'x'".
  void options(std::initializer_list<Option> options);
  // Takes the next word, whatever it is; what names it when missing.
  const Word& value(std::string_view what);
  // Takes the next word, quoted or not, as text.
  std::string text(std::string_view what) { return value(what).text; }
  // Takes a number (decimal or 0x…) of at most max.
  uint64_t number(std::string_view what, uint64_t max);
  int64_t signedNumber(std::string_view what, int64_t min, int64_t max);
  // Takes seconds: decimal with an optional fraction, or 0x….
  double seconds();
  // Throws "unexpected 'x'" unless every word was taken.
  void end() const;

 private:
  size_t takeOneOf(const std::vector<std::string_view>& keywords);

  std::vector<Word> words_;
  size_t next_ = 0;
};

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string_view>& words);
// A word as an error text quotes it: control bytes written as \xHH, so a
// reply is always one line.
std::string quoteWord(std::string_view text);

// The world's typed values, each with the name its errors use.
KeyCode keyCodeArg(Args& args);                    // 0 to 0xFFFF
EventFlags flagWordArg(Args& args);                // any 64-bit word
ProcessId processIdArg(Args& args, int64_t min);   // min to 2^31-1
uint64_t millisecondsArg(Args& args);              // up to a day
bool onOffArg(Args& args);                         // on|off
TapLocation postLocationArg(Args& args);           // hid|session
TapLocation ownTapArg(Args& args);                 // main|globe: our HID or session tap

}  // namespace platform::sim
