// The commands of a whole input read line by line, each line judged whole: the
// reference the streaming command reader must agree with.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/command_scanner.h"

namespace testing_support {

inline std::vector<qavex::Command> commandsLineByLine(std::string_view input) {
  std::vector<qavex::Command> commands;
  while (!input.empty()) {
    size_t feed = input.find('\n');
    std::string_view line = input.substr(0, feed);
    // A carriage return goes with the line feed right behind it.
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (std::optional<qavex::Command> command = qavex::commandOfLine(line)) {
      commands.push_back(*command);
    }
    if (feed == std::string_view::npos) break;
    input.remove_prefix(feed + 1);
  }
  return commands;
}

}  // namespace testing_support
