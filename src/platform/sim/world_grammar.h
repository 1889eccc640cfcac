// The world language as data, for clients that build world commands: printed
// by `qavex-keys-sim --world-grammar` (docs/simulation.md).
#pragma once

#include <string>

namespace platform::sim {

// {"commands":[{"word":W,"usage":FORM}, ...]}: one entry per form of the
// command table, in its order, with the form as docs/simulation.md writes it.
// Any thread; reads only the constant table.
std::string worldGrammarJson();

}  // namespace platform::sim
