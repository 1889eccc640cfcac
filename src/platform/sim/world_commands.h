// The commands of the world channel: the world language's index.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/world_parse.h"
#include "platform/sim/world_words.h"

namespace platform::sim {

// One command word: what reads the words after it and carries the command
// out, answering its reply; and its forms as docs/simulation.md lists them,
// one per line ("a|b" one of the words, "[…]" an optional part, upper case a
// value). Optional parts may come in any order, each at most once.
struct WorldCommand {
  std::string_view word;
  std::string (*run)(Args& args);
  std::string_view usage;
};

// Every command word, in the order docs/simulation.md lists them.
std::span<const WorldCommand> worldCommands();

// Runs one command, given as its words (at least one), on the calling thread
// and answers its reply: "ok", a query's answer, or "error: <why>" with
// nothing changed. Commands that wait (sync, advance, key, tap disable, wake,
// start) block the caller until their effect is complete.
std::string runWorldCommand(std::vector<Word> words);

}  // namespace platform::sim
