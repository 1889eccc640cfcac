// In-process capture of what the program writes on its standard streams.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

// Points the given descriptors (standard output and standard error unless
// told otherwise) at one temporary file while it lives, so the order of lines
// across both streams shows.
class CapturedStreams {
 public:
  explicit CapturedStreams(std::initializer_list<int> fds = {1, 2});
  ~CapturedStreams();
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  // Stops capturing; everything written.
  std::string text();
  // Stops capturing; every whole line, those that are no JSON object (log
  // lines) as "err: " + line.
  std::vector<std::string> lines();

 private:
  void restore();
  FILE* file_;
  std::vector<std::pair<int, int>> saved_;  // descriptor, its saved copy
};

}  // namespace testing_support
