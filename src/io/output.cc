#include "io/output.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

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
// rest follows, or the host would read a torn line. Any other error (the host
// closed its end) drops the remainder: nobody is left to tell.
void writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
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
  if (text.size() + 1 > sizeof stackLine) {
    heapLine.reset(new (std::nothrow) char[text.size() + 1]);
    if (!heapLine) return;
    line = heapLine.get();
  }
  if (!text.empty()) std::memcpy(line, text.data(), text.size());
  line[text.size()] = '\n';
  writeAll(2, line, text.size() + 1);
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qavex
