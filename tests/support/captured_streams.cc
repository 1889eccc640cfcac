/*
 * Points the chosen descriptors at one temporary file until text, lines or the destructor restores
 * them, then reads the file back from its start and splits it into lines. Restoring first matters:
 * it puts the saved descriptors back and closes their copies, and restore is safe to repeat
 * because saved_ is emptied.
 */
#include "support/captured_streams.h"

#include <unistd.h>

namespace testing_support {

CapturedStreams::CapturedStreams(std::initializer_list<int> fds) : file_(std::tmpfile()) {
  // Flushes every open stdio stream first, so output buffered before the capture is not written
  // into the file.
  std::fflush(nullptr);
  for (int fd : fds) {
    saved_.emplace_back(fd, dup(fd));
    dup2(fileno(file_), fd);
  }
}

CapturedStreams::~CapturedStreams() {
  restore();
  std::fclose(file_);
}

void CapturedStreams::restore() {
  for (auto [fd, copy] : saved_) {
    dup2(copy, fd);
    close(copy);
  }
  saved_.clear();
}

std::string CapturedStreams::text() {
  restore();
  std::string all;
  char chunk[4096];
  ssize_t n;
  // pread reads at an explicit offset, so the file position left by the writes does not matter.
  for (off_t at = 0; (n = pread(fileno(file_), chunk, sizeof chunk, at)) > 0; at += n) {
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

std::vector<std::string> CapturedStreams::lines() {
  std::string all = text();
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t feed; (feed = all.find('\n', start)) != std::string::npos; start = feed + 1) {
    std::string line = all.substr(start, feed - start);
    result.push_back(line.starts_with("{") ? line : "err: " + line);
  }
  return result;
}

}  // namespace testing_support
