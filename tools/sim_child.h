// Starting qavex-keys-sim as a child process the way a host does, with its
// world channel on descriptor 3, and reading the lines it writes with a bound
// on every wait: a line that never comes fails in seconds, saying what had
// arrived. The one way the tests (tests/support/sim_process.h), the benchmark
// (bench/helper_process_bench.cc) and qavex-keys-play start the simulator.
//
// POSIX and the C++ library only. Not thread-safe as a whole: one thread
// reads a given LineReader at a time (other readers and writers may each use
// a descriptor of their own).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simchild {

// Where one of the child's output streams goes.
enum class Sink {
  pipe,     // a pipe whose reading end the parent gets
  merged,   // standard error only: into standard output's pipe, so that the
            // order of lines across the two streams shows
  null,     // /dev/null
  inherit,  // the parent's own descriptor
};

struct Launch {
  std::string path;  // the simulator's executable
  // A socket pair on descriptor 3: the simulator then waits for the world's
  // "start". Without it descriptor 3 is closed, and the simulator starts at
  // once in its default world.
  bool worldChannel = true;
  Sink output = Sink::pipe;  // pipe, null or inherit
  Sink error = Sink::pipe;
  // O_NONBLOCK on the writing end of standard output, as a host that shares
  // a non-blocking descriptor hands it.
  bool nonBlockingOutput = false;
  // A descriptor to hand over as standard input instead of a new pipe (the
  // parent keeps its own copy open); -1 for a pipe.
  int input = -1;
};

// A started child and the parent's ends of its descriptors, each -1 where
// there is none. The parent's ends are close-on-exec.
struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  int error = -1;
  int world = -1;
};

// Starts the simulator. From then on this process ignores SIGPIPE: writing
// to a child that has ended must fail, not end the parent. Answers pid -1
// when a pipe or the fork fails (errno tells why); a child whose exec fails
// writes why on its standard error and exits with 127.
Child startSim(const Launch& launch);

// Closes every descriptor of child the parent still holds.
void closeAll(Child& child);

// Writes all of bytes, going on after interruptions; false when a write fails
// (the reader has gone).
bool writeAll(int fd, std::string_view bytes);

// The lines of one descriptor, and the start of a line still to be completed.
struct LineReader {
  int fd = -1;
  std::string pending;
};

// How long a line may take before a wait gives up: enough for a child under
// sanitizers on a loaded machine, short enough to fail a run in seconds.
constexpr std::chrono::milliseconds kLineLimit{20000};

// The next whole line, without its line feed, waiting at most limit for it.
// None when it does not come in time or the stream ends first; *why (when
// given) then says which, and what had arrived of the line.
std::optional<std::string> readLine(LineReader& reader,
                                    std::chrono::milliseconds limit = kLineLimit,
                                    std::string* why = nullptr);

// Everything up to the stream's end, waiting at most limit for it; none when
// the end does not come in time (*why then says what had arrived).
std::optional<std::string> readToEnd(LineReader& reader,
                                     std::chrono::milliseconds limit = kLineLimit,
                                     std::string* why = nullptr);

// Appends to pending whatever has arrived, without waiting and without
// taking lines out: for a failure message that shows what was there, leaving
// it for the checks after it.
void readAvailable(LineReader& reader);

// Every whole line that has arrived, without waiting.
std::vector<std::string> availableLines(LineReader& reader);

// One read of what is there into pending (waits for it when the descriptor
// blocks); false at the stream's end or on a failure.
bool readSome(LineReader& reader);

// The first whole line of pending, taken out of it; none when there is none.
std::optional<std::string> takeLine(LineReader& reader);

// Waits at most limit for the child to end: its exit status, or 128 + the
// signal that ended it; none while it still runs.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit = kLineLimit);

// Kills the child and waits for it: for a child that must not outlive a
// failed wait.
void killChild(pid_t pid);

}  // namespace simchild
