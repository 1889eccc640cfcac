#include "app/command_scanner.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace qavex {

namespace {

using Phase = CommandScanner::Phase;

bool isTrimmed(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x0020:
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

struct Named {
  std::string_view name;
  Command command;
};

constexpr Named kCommands[] = {
    {"focus", Command::focus},
    {"consume-fn", Command::consumeFn},
    {"pass-fn", Command::passFn},
    {"reinstall", Command::reinstall},
    {"quit", Command::quit},
    {"open-trees", Command::openTrees},
    {"leave-trees", Command::leaveTrees},
    {"ask-accessibility", Command::askAccessibility},
    {"ask-input-monitoring", Command::askInputMonitoring},
};

constexpr size_t longestName() {
  size_t longest = 0;
  for (const Named& named : kCommands) longest = std::max(longest, named.name.size());
  return longest;
}
static_assert(longestName() == kLongestCommand, "kLongestCommand is the longest command name");

void reject(CommandScanner& s) {
  s.phase = Phase::rejected;
  s.partialSize = 0;
}

// One whole character of the line, given as its code point and its bytes.
void takeCharacter(CommandScanner& s, char32_t c, const char* bytes, size_t size) {
  if (isTrimmed(c)) {
    if (s.phase == Phase::word) s.phase = Phase::trailing;
    return;
  }
  // No command holds white space, so content after trailing space rejects.
  if (s.phase == Phase::trailing || s.wordSize + size > kLongestCommand) {
    reject(s);
    return;
  }
  s.phase = Phase::word;
  std::memcpy(s.word + s.wordSize, bytes, size);
  s.wordSize = static_cast<uint8_t>(s.wordSize + size);
}

// One byte of the line that is neither a line feed nor a carriage return
// still waiting for its verdict.
void takeByte(CommandScanner& s, char byte) {
  if (s.phase == Phase::rejected) return;
  auto b = static_cast<unsigned char>(byte);
  if (s.partialSize == 0 && utf8SequenceLength(b) == 1) {
    takeCharacter(s, b, &byte, 1);
    return;
  }
  s.partial[s.partialSize++] = byte;
  size_t need = utf8SequenceLength(static_cast<unsigned char>(s.partial[0]));
  if (need == 0) {
    reject(s);
    return;
  }
  if (s.partialSize < need) return;
  char32_t c;
  if (decodeUtf8(std::string_view(s.partial, need), &c) != need) {
    reject(s);
    return;
  }
  s.partialSize = 0;
  takeCharacter(s, c, s.partial, need);
}

std::optional<Command> endLine(CommandScanner& s) {
  std::optional<Command> command;
  // A sequence still open at the end makes the line no UTF-8.
  bool content = s.phase == Phase::word || s.phase == Phase::trailing;
  if (content && s.partialSize == 0) command = commandOfLine(std::string_view(s.word, s.wordSize));
  s = CommandScanner{};
  return command;
}

}  // namespace

std::optional<std::string_view> trimCommand(std::string_view line) {
  if (!isValidUtf8(line)) return std::nullopt;
  // Leading end: decode forward.
  while (!line.empty()) {
    char32_t c = 0;
    size_t n = decodeUtf8(line, &c);
    if (!isTrimmed(c)) break;
    line.remove_prefix(n);
  }
  // Trailing end: step back over continuation bytes to the last code point.
  while (!line.empty()) {
    size_t start = line.size() - 1;
    while (start > 0 && isUtf8Continuation(static_cast<unsigned char>(line[start]))) --start;
    char32_t c = 0;
    decodeUtf8(line.substr(start), &c);
    if (!isTrimmed(c)) break;
    line.remove_suffix(line.size() - start);
  }
  return line;
}

std::optional<Command> commandOfLine(std::string_view line) {
  std::optional<std::string_view> trimmed = trimCommand(line);
  if (!trimmed) return std::nullopt;
  for (const Named& named : kCommands) {
    if (*trimmed == named.name) return named.command;
  }
  return std::nullopt;
}

CommandScan scanCommands(CommandScanner& scanner, std::string_view bytes) {
  const char* data = bytes.data();
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    if (scanner.phase == Phase::rejected) {
      // Nothing but the line's end matters any more.
      const void* feed = std::memchr(data + i, '\n', size - i);
      if (!feed) return {size, std::nullopt};
      i = static_cast<size_t>(static_cast<const char*>(feed) - data);
    } else if (scanner.phase != Phase::word && scanner.partialSize == 0 &&
               !scanner.carriageReturn) {
      // Long runs of white space are mostly plain spaces or tabs: pass them
      // by without decoding. What they end in is taken as always below.
      while (i < size && (data[i] == ' ' || data[i] == '\t')) ++i;
      if (i == size) break;
    }
    char byte = data[i++];
    if (byte == '\n') {
      // A carriage return right in front of the line feed goes with it.
      if (std::optional<Command> command = endLine(scanner)) return {i, command};
      continue;
    }
    if (scanner.carriageReturn) {
      scanner.carriageReturn = false;
      takeByte(scanner, '\r');
    }
    if (byte == '\r') {
      scanner.carriageReturn = true;
    } else {
      takeByte(scanner, byte);
    }
  }
  return {size, std::nullopt};
}

std::optional<Command> endCommands(CommandScanner& scanner) {
  // Without a line feed after it, a carriage return stays in the line.
  if (scanner.carriageReturn) takeByte(scanner, '\r');
  return endLine(scanner);
}

}  // namespace qavex
