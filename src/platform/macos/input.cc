// Standard input for the command thread.

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

long readStandardInput(char* buffer, unsigned long size) {
  // A host may hand us a pipe whose file description is non-blocking, shared
  // with a process that set O_NONBLOCK on it. A read then fails with EAGAIN
  // whenever nothing is pending, which is no end of input: wait until the
  // descriptor is readable and read again. poll reports a hang-up or a bad
  // descriptor as readable, so those still end in read's own answer.
  for (;;) {
    pollfd readable{0, POLLIN, 0};
    while (poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
    long got = read(0, buffer, size);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return got;
  }
}

}  // namespace platform
