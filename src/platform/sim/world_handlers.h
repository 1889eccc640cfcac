// The handlers of the world's command words, one file per concern. Each reads
// the words after its command word through Args (which throws BadCommand on a
// malformed one, before anything changed) and answers the reply. They run on
// the thread that runs the command, take State::mutex themselves and may wait
// for the program's threads, as their commands say.
#pragma once

#include <mutex>
#include <string>

#include "platform/sim/state.h"
#include "platform/sim/world_words.h"

namespace platform::sim {

// Sets one field of the world: the end of most commands that set something.
template <class T>
std::string setInWorld(T State::*field, T value) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.*field = std::move(value);
  return "ok";
}

// world_clock.cc: start-up, synchronising, the clock.
std::string startCommand(Args& args);
std::string syncCommand(Args& args);
std::string clockCommand(Args& args);
std::string advanceCommand(Args& args);
std::string sleepCommand(Args& args);

// world_keys.cc: keys, modifiers, and what the session lets reach the taps.
std::string permissionCommand(Args& args);
std::string secureInputCommand(Args& args);
std::string keyCommand(Args& args);
std::string flagsCommand(Args& args);
std::string keystateCommand(Args& args);
std::string modstateCommand(Args& args);

// world_taps.cc: our taps, the tap list, other programs' taps, the queries.
std::string tapCommand(Args& args);
std::string taplistCommand(Args& args);
std::string rivalCommand(Args& args);
std::string queryCommand(Args& args);

// world_desktop.cc: processes, the workspace and the focused element.
// The running application of pid, with State::mutex held; the command fails
// without one.
Process& runningApplicationOrFail(State& s, ProcessId pid);
std::string processCommand(Args& args);
std::string frontmostCommand(Args& args);
std::string focusCommand(Args& args);
std::string wakeCommand(Args& args);

}  // namespace platform::sim
