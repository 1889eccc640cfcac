// The process frame: our process id, executable paths from the world's process
// table, and standard input.

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/sim/state.h"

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

long readStandardInput(char* buffer, unsigned long size) { return read(0, buffer, size); }

}  // namespace platform
