// The JSON form of an event message: one compact object, keys in byte order,
// "/" written as \/, other characters as JSON requires, non-ASCII raw UTF-8.
// Own writer rather than a library so that a line is built without allocating,
// inside the tap callback.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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

}  // namespace qavex
