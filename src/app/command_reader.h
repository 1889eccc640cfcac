// The host's commands on standard input, one per line.
#pragma once

#include <optional>
#include <string_view>

namespace qavex {

// Body of the command thread: reads standard input until "quit" or its end,
// then ends the process with status 0 without waiting for other threads. Never
// returns. Command thread only.
[[noreturn]] void readCommands();

// The line with every space separator (Unicode Zs) and horizontal tab removed
// from both ends; line breaks stay. None when the line is not valid UTF-8.
std::optional<std::string_view> trimCommand(std::string_view line);

// Lines longer than this are no command; they are discarded as they stream in
// so that a host writing without line feeds cannot grow the helper's memory.
constexpr size_t kMaxCommandLine = 4096;

}  // namespace qavex
