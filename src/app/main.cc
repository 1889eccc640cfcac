// qavex-keys: reports the keyboard to the host process that started it, one
// JSON line per event on standard output, and takes one-word commands on
// standard input. See docs/protocol.md.
#include <csignal>

#include "app/command_reader.h"
#include "app/tap_thread.h"
#include "capture/grants.h"
#include "platform/platform.h"
#include "supervision/watchdog.h"

namespace qavex {
namespace {

// The command thread, created first and started last: no command is read
// before the taps have had their first install attempt and the wake observers
// are in place.
platform::Ref<platform::Thread> commands;

}  // namespace
}  // namespace qavex

int main(int argc, char** argv) {
  using namespace qavex;
  if (int status = platform::takeArguments(argc, argv); status >= 0) return status;
  platform::beforeStartup();
  commands = platform::threadCreate([] { readCommands(); });
  // A host that closes its end must make writes fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The system is asked about the grants on this thread only; the tap thread
  // gets each reading as a value.
  routeGrants(platform::dispatchMainAsync, onTapThread);
  startTapThread(readGrants());
  observeWake(onTapThread);
  platform::threadStart(commands.get());
  platform::afterStartup();
  platform::runLoopRun();
  return 0;
}
