// In-process access to the simulated world, for the simulation's own tests.
//
// The program never includes this: it reaches the world only through the
// world channel on descriptor 3, which runs the same commands.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::sim {

// Executes one world command line, exactly as the world channel would, and
// answers its reply without the line feed; blank and comment lines answer "".
// Call from a thread that serves no run loop holding a tap source (it waits
// for tap callbacks and for other loops). Never throws; bad input answers
// "error: <why>" and changes nothing.
std::string worldCommand(std::string_view line);

// Puts the world back to its default: both permissions on, real clock, tap
// timeout 1 s, no taps (every existing port is invalidated), empty process
// table, no frontmost application, no focused element, no workspace observers,
// accessibility counters and the default messaging time-out cleared, no key
// held, modifier word 0. Run loops and threads are left alone. Call while no
// callback is running.
void worldReset();

// Makes the calling thread the program's main thread, as beforeStartup does,
// and treats start-up as done (so `sync` and `wake` use the main loop). The
// thread must then call runLoopRun(), which never returns. Once per process.
void worldBecomeMainThread();

// Serves the calling thread's run loop like runLoopRun, but keeps serving
// while the loop is empty, until runLoopStop is called for it.
void runLoopRunUntilStopped();
// Makes runLoopRun / runLoopRunUntilStopped on loop return once the work in
// hand is done. Any thread.
void runLoopStop(RunLoop* loop);

}  // namespace platform::sim
