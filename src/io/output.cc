#include "io/output.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/utf8.h"
#include "io/json.h"

namespace qavex {

namespace {

// Held only around the write of one line to standard output, so lines from
// the tap thread and the main thread never mix. The innermost lock.
std::mutex outputLock;

// Most lines are a few dozen bytes; only a long application name in a focus
// or conflict line needs the heap.
constexpr size_t kStackLine = 1024;

// Hands all of bytes to fd. A pipe may take part of a line (a signal arriving
// mid-write, a line longer than the pipe's room) or none of it (EINTR); the
// rest follows, or the host would read a torn line. A host may also hand us a
// non-blocking descriptor (O_NONBLOCK on a file description it shares with
// us): a full pipe then answers EAGAIN, and we wait until it can take more,
// as a blocking write would. Any other error (the host closed its end) drops
// the remainder: nobody is left to tell.
void writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room = {fd, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

// The most bytes putPrintable writes for a text of size bytes: each byte it
// replaces becomes at most the three of U+FFFD.
size_t printableBound(size_t size) { return 3 * size; }

// Writes text into out (room for printableBound(text.size()) bytes) with
// every character that could end or break a line for some reader, and every
// ill-formed sequence, replaced by U+FFFD: the C0 controls, DEL, the C1
// controls (U+0085 is a line break to some) and the line and paragraph
// separators U+2028 and U+2029. Answers the size written.
size_t putPrintable(std::string_view text, char* out) {
  char* at = out;
  while (!text.empty()) {
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead >= 0x20 && lead < 0x7F) {  // most of every log line
      *at++ = text[0];
      text.remove_prefix(1);
      continue;
    }
    char32_t c = 0;
    size_t n = decodeUtf8(text, &c);
    bool replace = n == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    if (n == 0) n = illFormedUtf8Length(text);
    std::string_view put = replace ? kReplacementCharacter : text.substr(0, n);
    std::memcpy(at, put.data(), put.size());
    at += put.size();
    text.remove_prefix(n);
  }
  return static_cast<size_t>(at - out);
}

}  // namespace

void emit(const Message& message) {
  char stackLine[kStackLine];
  char* line = stackLine;
  std::unique_ptr<char[]> heapLine;
  // One byte is kept back for the line feed.
  JsonResult json = writeJson(message, line, sizeof stackLine - 1);
  if (!json.ok) return;
  if (json.size > sizeof stackLine - 1) {
    heapLine.reset(new (std::nothrow) char[json.size + 1]);
    if (!heapLine) return;
    line = heapLine.get();
    writeJson(message, line, json.size);
  }
  line[json.size] = '\n';
  std::lock_guard<std::mutex> lock(outputLock);
  writeAll(1, line, json.size + 1);
}

void emitLine(std::string_view line) {
  if (line.empty()) return;
  std::lock_guard<std::mutex> lock(outputLock);
  writeAll(1, line.data(), line.size());
}

void log(std::string_view text) {
  char stackLine[512];
  char* line = stackLine;
  std::unique_ptr<char[]> heapLine;
  size_t room = printableBound(text.size()) + 1;
  if (room > sizeof stackLine) {
    heapLine.reset(new (std::nothrow) char[room]);
    if (!heapLine) return;
    line = heapLine.get();
  }
  size_t size = putPrintable(text, line);
  line[size] = '\n';
  writeAll(2, line, size + 1);
}

std::string printable(std::string_view text) {
  std::string out(printableBound(text.size()), '\0');
  out.resize(putPrintable(text, out.data()));
  return out;
}

}  // namespace qavex
