// The two channels to the host: the event stream on standard output and the
// diagnostic log on standard error.
#pragma once

#include <string>
#include <string_view>

#include "io/message.h"

namespace qavex {

// Writes one message as one JSON line on standard output, in one write under
// the output lock, keys sorted; serialised before the lock is taken, so lines
// of one thread keep their order and lines of two threads never mix. A write
// that comes back short or interrupted is finished, and one that finds a
// non-blocking standard output full waits until it takes more (as a blocking
// write would); any other write error drops the rest of the line. A message
// that cannot be written as valid UTF-8 JSON is dropped silently.
// Allocation-free unless a text is long (over about 1 KiB). Any thread. No
// failure reaches the caller.
void emit(const Message& message);

// Writes a line already in its written form, line feed included (a prepared
// line of io/json.h), the way emit writes one: one write under the output
// lock. An empty line writes nothing. Allocation-free. Any thread.
void emitLine(std::string_view line);

// Writes text plus a line feed on standard error in one write (finished the
// same way), with no lock. What could split the line for a reader is shown as
// U+FFFD (see printable), so a name taken from another program cannot end the
// line early and forge the next one; the program's own texts pass unchanged.
// Allocation-free for texts of up to about 170 bytes. Any thread, but every
// log line of the program comes from the tap thread. No failure reaches the
// caller.
void log(std::string_view text);

// text with each control character (C0 U+0000 to U+001F, DEL U+007F, C1
// U+0080 to U+009F), each line or paragraph separator (U+2028, U+2029) and
// each ill-formed UTF-8 sequence replaced by U+FFFD: the form log gives it.
// Allocates; any thread.
std::string printable(std::string_view text);

}  // namespace qavex
