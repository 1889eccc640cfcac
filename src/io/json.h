// The JSON form of an event message: one compact object, keys in byte order,
// "/" written as \/, other characters as JSON requires, non-ASCII raw UTF-8.
// Own writer rather than a library so that a line is built without allocating,
// inside the tap callback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/message.h"

namespace qavex {

struct JsonResult {
  // False when the message cannot be written: a key or text that is not valid
  // UTF-8, a key that occurs twice, or more fields than a message holds.
  bool ok = false;
  // When ok, the length of the whole object, whether or not it fitted.
  size_t size = 0;
};

// Writes message into out[0, capacity). When the result is ok and its size is
// at most capacity, out holds the whole object (no terminator, no line feed);
// when it is larger, out holds nothing of use and the caller retries with room
// for size bytes. Allocation-free. Any thread.
JsonResult writeJson(const Message& message, char* out, size_t capacity);

// The object as a string, or none when it cannot be written. Allocates; for
// code off the key path and for tests.
std::optional<std::string> toJson(const Message& message);

// Lines prepared ahead for the kinds written inside the tap callback, so that
// an event copies bytes instead of running the writer. They are made by
// writeJson itself, so this writer stays the one place that knows a line's
// form. Each holds its line feed. Prepare them at start-up (all 128 lines of
// seven booleans take about a tenth of a millisecond); use them from any
// thread.

// Room for one prepared line, line feed included.
constexpr size_t kPreparedLineRoom = 128;

// The lines of the messages that differ only in one integer field: the line
// with the integer left out, and where it goes. Empty (size 0) when the
// message cannot be written or a line with the longest integer would outgrow
// kPreparedLineRoom.
struct IntegerLine {
  std::array<char, kPreparedLineRoom> text{};
  uint8_t size = 0;
  uint8_t at = 0;  // the integer goes in front of text[at]
};

// The lines of message with key set to any integer.
IntegerLine prepareIntegerLine(Message message, std::string_view key);

// The line of value into out, which has room for kPreparedLineRoom bytes; its
// size, or 0 for an empty IntegerLine. Allocation-free.
size_t writeIntegerLine(const IntegerLine& line, int64_t value, char* out);

// The lines of the messages that differ only in up to seven boolean fields:
// entry i has keys[k] true exactly when bit k of i is set. An entry of size
// 0 could not be written or outgrew its room.
constexpr size_t kMaxBooleanKeys = 7;
struct BooleanLines {
  struct Line {
    std::array<char, kPreparedLineRoom> text{};
    size_t size = 0;
    std::string_view view() const { return {text.data(), size}; }
  };
  std::array<Line, size_t{1} << kMaxBooleanKeys> lines{};
};

// The lines of message with keys set to every combination of values; keys
// beyond kMaxBooleanKeys are left as they are in message.
BooleanLines prepareBooleanLines(Message message, std::span<const std::string_view> keys);

}  // namespace qavex
