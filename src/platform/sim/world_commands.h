// The commands of the world channel.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/world_parse.h"

namespace platform::sim {

// Runs one command, given as its words (at least one), on the calling thread
// and answers its reply: "ok", a query's answer, or "error: <why>" with
// nothing changed. Commands that wait (sync, advance, key, tap disable, wake,
// start) block the caller until their effect is complete.
std::string runWorldCommand(std::vector<Word> words);

}  // namespace platform::sim
