// Runs qavex-keys-sim as a child process, the way a host does, with its world
// channel on descriptor 3, for black-box tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim_child.h"

namespace testing_support {

class SimProcess {
 public:
  // merged: standard error shares standard output's pipe, so the order of
  // lines across the two streams can be checked. nonBlockingOutput: the
  // helper's standard output is non-blocking (O_NONBLOCK on the pipe's
  // writing end, as a host that shares a non-blocking descriptor hands it).
  explicit SimProcess(bool merged = false, bool nonBlockingOutput = false);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Sends one world command and returns its reply line. A missing reply within
  // a generous limit (20 s, for the sanitizer builds) fails the test with what
  // the helper wrote meanwhile, and returns "".
  std::string world(std::string_view command);
  // clock manual, then the setup commands, then start.
  void start(const std::vector<std::string>& setup = {});

  // Writes bytes to the helper's standard input as they are.
  void input(std::string_view bytes);
  void closeInput();
  // Closes the reading ends of standard output and standard error.
  void closeOutput();
  // Closes the reading end of standard output only.
  void closeStandardOutput();
  // The room of the standard output pipe, in bytes (Linux rounds it up to
  // whole pages); false where the system cannot set it.
  bool setOutputPipeSize(int bytes);

  // World "sync", then every complete line written since the last call. Each
  // event line must be one that docs/protocol.schema.json allows; any other
  // fails the test.
  std::vector<std::string> out();
  std::vector<std::string> err();
  // Without a sync: what has arrived so far (for use after the process ended).
  std::vector<std::string> outNow();

  // Waits for the process to end: its exit status, or 128 + signal.
  int waitExit();
  pid_t pid() const { return child_.pid; }

 private:
  std::vector<std::string> drainEvents();
  // For a failure message: what the helper wrote that no check has taken yet.
  std::string seenSoFar();

  simchild::Child child_;
  simchild::LineReader out_, err_, world_;
  bool merged_;
  int status_ = -1;
};

// C-style escapes in test texts: \t \r \n \f \v \\ \xHH.
std::string unescape(std::string_view text);

}  // namespace testing_support
