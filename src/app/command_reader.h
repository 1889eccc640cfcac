// The host's commands on standard input, one per line.
#pragma once

namespace qavex {

// Body of the command thread: reads standard input until "quit" or its end,
// then ends the process with status 0 without waiting for other threads. Never
// returns. Command thread only.
[[noreturn]] void readCommands();

}  // namespace qavex
