// The process frame: our process id, executable paths from the world's process
// table, and standard input.

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sim/state.h"

namespace platform::sim {

bool inputTakenInLocked(const State& s) {
  if (s.stdinEnded) return true;
  if (s.stdinWaiting == 0) return false;
  int pending = 0;
  // Descriptors without a count (e.g. /dev/null) hold nothing pending.
  if (ioctl(0, FIONREAD, &pending) != 0) return true;
  return pending == 0;
}

}  // namespace platform::sim

namespace platform {

ProcessId currentProcessId() { return getpid(); }

int procPidPath(ProcessId pid, char* buffer, uint32_t bufferSize) {
  sim::State& s = sim::state();
  std::lock_guard lock(s.mutex);
  auto it = s.processes.find(pid);
  if (it == s.processes.end() || !it->second.path || !buffer || bufferSize == 0) return 0;
  const std::string& path = *it->second.path;
  size_t length = std::min<size_t>(path.size(), bufferSize - 1);
  std::memcpy(buffer, path.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

long readStandardInput(char* buffer, unsigned long size) {
  // The world's sync needs to know when everything written to us has been
  // handled. The reader counts as idle only while it waits for input to
  // arrive; bytes are consumed by read() after it stops counting, so an idle
  // reader with nothing pending has taken in all there was.
  sim::State& s = sim::state();
  long got;
  int error;
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      ++s.stdinWaiting;
      s.progress.notify_all();
    }
    pollfd readable{0, POLLIN, 0};
    while (poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(s.mutex);
      --s.stdinWaiting;
      s.progress.notify_all();
    }
    got = read(0, buffer, size);
    error = errno;
    // A host may share a non-blocking pipe with us: another reader can take
    // the bytes poll saw, and the read then fails with EAGAIN. That is no end
    // of input; wait for more, as a blocking read would.
    if (!(got < 0 && (error == EAGAIN || error == EWOULDBLOCK))) break;
  }
  if (got == 0 || (got < 0 && error != EINTR)) {
    std::lock_guard lock(s.mutex);
    s.stdinEnded = true;
    s.progress.notify_all();
  }
  errno = error;
  return got;
}

}  // namespace platform
