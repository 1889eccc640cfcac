// World commands of start-up, synchronising and the clock.

#include <chrono>
#include <thread>

#include "platform/sim/world_handlers.h"

namespace platform::sim {

// Moves start-up on only from the two states where it can begin. From notBegun it records
// worldOnly, which beforeStartup later reads as a start already asked for, so the program starts
// without waiting. From awaitingStart it wakes the waiting beforeStartup. Any later state is an
// error.
std::string startCommand(Args& args) {
  args.end();
  State& s = state();
  std::unique_lock lock(s.mutex);
  switch (s.startup) {
    case Startup::notBegun:
      // Without a program waiting for the world there is nothing to start.
      s.startup = Startup::worldOnly;
      return "ok";
    case Startup::awaitingStart:
      s.startup = Startup::startingUp;
      s.progress.notify_all();
      // The reply waits until afterStartup has set running. "start" therefore answers ok only once
      // the program is fully up. The mutex is released while this thread waits.
      s.progress.wait(lock, [&] { return s.startup == Startup::running; });
      return "ok";
    default:
      throw BadCommand("already started");
  }
}

std::string syncCommand(Args& args) {
  args.end();
  syncLoops();
  return "ok";
}

std::string clockCommand(Args& args) {
  // "manual" maps to true and "real" to false. The clock is switched under the mutex.
  bool manual = args.oneOf<bool>({{"manual", true}, {"real", false}});
  args.end();
  State& s = state();
  std::lock_guard lock(s.mutex);
  setManualClockLocked(s, manual);
  return "ok";
}

std::string advanceCommand(Args& args) {
  double seconds = args.seconds();
  args.end();
  // A false result from advanceAndFire becomes a BadCommand, which runWorldCommand turns into an
  // "error:" reply.
  if (!advanceAndFire(seconds)) {
    throw BadCommand("advance too large: the clock would no longer count milliseconds");
  }
  return "ok";
}

std::string sleepCommand(Args& args) {
  uint64_t ms = millisecondsArg(args);
  args.end();
  // Blocks the thread running the command. On the world channel, no further line is read until the
  // sleep ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return "ok";
}

}  // namespace platform::sim
