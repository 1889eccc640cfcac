// The two channels to the host: the event stream on standard output and the
// diagnostic log on standard error.
#pragma once

#include <string_view>

#include "io/message.h"

namespace qavex {

// Writes one message as one JSON line on standard output, in one write under
// the output lock, keys sorted. A message that cannot be written as valid UTF-8
// JSON is dropped silently. Any thread. No failure reaches the caller.
void emit(const Message& message);

// Writes text plus a line feed on standard error in one write. Any thread, but
// every log line of the program comes from the tap thread. No failure reaches
// the caller.
void log(std::string_view text);

}  // namespace qavex
