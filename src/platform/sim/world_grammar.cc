// The world grammar printed from the command table itself, so a client's test
// can hold its world API to the simulator it runs against.

#include "platform/sim/world_grammar.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "platform/sim/world_commands.h"

namespace platform::sim {

namespace {

// The forms are ASCII and UTF-8 text of our own; quotes, backslashes and
// control bytes are escaped all the same, so the document stays JSON whatever
// a form holds.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string worldGrammarJson() {
  std::string out = "{\"commands\":[";
  bool first = true;
  for (const WorldCommand& command : worldCommands()) {
    std::string_view forms = command.usage;
    while (!forms.empty()) {
      size_t end = forms.find('\n');
      std::string_view form = forms.substr(0, end);
      forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
      if (!first) out += ',';
      first = false;
      out += "{\"word\":";
      appendJsonString(out, command.word);
      out += ",\"usage\":";
      appendJsonString(out, form);
      out += '}';
    }
  }
  out += "]}\n";
  return out;
}

}  // namespace platform::sim

namespace platform {

// Main thread, before start-up: nothing else runs yet.
int takeArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--world-grammar") == 0) {
      std::string text = sim::worldGrammarJson();
      bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
      return std::fflush(stdout) == 0 && written ? 0 : 1;
    }
  }
  return -1;
}

}  // namespace platform
