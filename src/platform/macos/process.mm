// The process frame: start-up hooks, the process id and executable paths.

#include <libproc.h>
#include <unistd.h>

#include "platform/macos/bridge.h"

namespace platform {

// macOS needs no preparation before start-up and no notice after it: the
// services are there from the first instruction.
void beforeStartup() {}

// The helper takes no arguments; any it is given are ignored, as ever.
int takeArguments(int, char**) { return -1; }
void afterStartup() {}

ProcessId currentProcessId() { return getpid(); }

int procPidPath(ProcessId pid, char* buffer, uint32_t bufferSize) {
  if (buffer == nullptr || bufferSize == 0) return 0;
  return proc_pidpath(pid, buffer, bufferSize);
}

}  // namespace platform
