// The world language's index: one row per command word, with what runs it
// and its forms. docs/simulation.md lists the same forms; a test holds the
// two together, and another sends every form listed here.

#include "platform/sim/world_commands.h"

#include "platform/sim/world_handlers.h"

namespace platform::sim {

namespace {

// Rows are tried in this order by runWorldCommand and listed in this order by worldCommands and
// the grammar JSON. A usage holds one form per line, separated by '\n', and worldGrammarJson
// prints each form as its own entry.
constexpr WorldCommand kCommands[] = {
    {"start", startCommand, "start"},
    {"sync", syncCommand, "sync"},
    {"clock", clockCommand, "clock manual|real"},
    {"advance", advanceCommand, "advance SECONDS"},
    {"sleep", sleepCommand, "sleep MS"},
    {"permission", permissionCommand,
     "permission input on|off|reduced\n"
     "permission accessibility on|off\n"
     "permission listen on|off"},
    {"secure-input", secureInputCommand, "secure-input on|off"},
    {"key", keyCommand,
     "key down CODE [repeat] [at hid|session]\n"
     "key up CODE [at hid|session]"},
    {"flags", flagsCommand, "flags WORD [key CODE] [at hid|session]"},
    {"keystate", keystateCommand, "keystate CODE up|down"},
    {"modstate", modstateCommand, "modstate WORD"},
    {"tap", tapCommand,
     "tap disable main|globe timeout|user|silent\n"
     "tap stuck main|globe on|off\n"
     "tap kill main|globe\n"
     "tap timeout SECONDS"},
    {"taplist", taplistCommand, "taplist ok|fail"},
    {"rival", rivalCommand,
     "rival add pid PID [at hid|session|annotated] [listen] [mask WORD] [target PID] "
     "[disabled] [tail] [drop CODE[,CODE…]]\n"
     "rival remove ID\n"
     "rival front ID"},
    {"process", processCommand,
     "process PID [app] [name TEXT] [bundle TEXT] [path TEXT]\n"
     "process PID gone\n"
     "process PID chromium [manual|enhanced] [build MS] [unsupported]"},
    {"frontmost", frontmostCommand, "frontmost PID|none"},
    {"focus", focusCommand,
     "focus none\n"
     "focus error CODE\n"
     "focus notelement\n"
     "focus element [role TEXT|norole|notext] [editable true|false|none|notbool] "
     "[settable true|false|error] [delay MS]\n"
     "focus slow MS"},
    {"wake", wakeCommand, "wake did|screens|session"},
    {"query", queryCommand,
     "query taps\n"
     "query ax\n"
     "query chromium PID\n"
     "query prompts"},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole process.
std::span<const WorldCommand> worldCommands() { return kCommands; }

std::string runWorldCommand(std::vector<Word> words) {
  // Args owns the words from here on. Every handler reads its words through it.
  Args args(std::move(words));
  try {
    for (const WorldCommand& command : kCommands) {
      // The first row whose word args.take accepts runs the command, and its reply is returned as
      // is.
      if (args.take(command.word)) return command.run(args);
    }
    // Reached when no row matched. The error reply quotes the first word through quoteWord.
    throw BadCommand("unknown command " + quoteWord(args.text("command")));
  } catch (const BadCommand& bad) {
    return std::string("error: ") + bad.what();
  }
}

}  // namespace platform::sim
