// The world channel of qavex-keys-sim as a host drives it: long lines, cut
// into many reads, are taken whole; every command gets exactly one reply line;
// the session's listen access and Secure Event Input reach the helper as
// macOS's would. And the world language as hosts read it: the forms
// docs/simulation.md lists are exactly the forms of the simulation's command
// index, and the helper accepts each of them, every alternative and every
// optional part, in any order.
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/world_commands.h"
#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;

// A command and the reply it must get.
struct Exchange {
  const char* command;
  const char* reply;
};

template <size_t N>
void expectReplies(SimProcess& helper, const Exchange (&cases)[N]) {
  for (const Exchange& c : cases) EXPECT_EQ(helper.world(c.command), c.reply) << c.command;
}

const std::string kShiftDown =
    R"({"alt":false,"cmd":false,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":true,"t":"flags"})";

TEST(WorldChannel, ALongLineIsTakenWhole) {
  SimProcess helper;
  std::string name;
  while (name.size() < 16 * 1024) name += "Caf\xc3\xa9 ";
  std::string path = "/" + std::string(4 << 20, 'p');
  helper.start({"process 5 app name \"" + name + "\" path " + path, "frontmost 5"});
  EXPECT_EQ(helper.out().size(), 3u);  // permissions, ready, flags
  helper.input("focus\n");
  EXPECT_EQ(helper.out(), std::vector<std::string>{"{\"app\":\"" + name +
                                                   "\",\"id\":null,\"t\":\"focus\",\"textField\":null}"});
}

// A reply is one line whatever bytes the command quoted back: otherwise the
// host pairs every later reply with the wrong command.
TEST(WorldChannel, AnErrorQuotingControlBytesIsOneLine) {
  SimProcess helper;
  const Exchange cases[] = {
      {R"(clock "a\x0ab")", R"(error: expected manual or real, got 'a\x0ab')"},
      {R"("\x0d\x0a")", R"(error: unknown command '\x0d\x0a')"},
      {R"(process 5 app name x "\x7f")", R"(error: expected app, name, bundle or path, got '\x7f')"},
      {R"(rival add pid 5 drop "1\x0a2")", R"(error: bad key code list '1\x0a2')"},
  };
  for (const Exchange& c : cases) {
    EXPECT_EQ(helper.world(c.command), c.reply) << c.command;
    EXPECT_EQ(helper.world("modstate 0"), "ok") << "after " << c.command;
  }
}

TEST(WorldChannel, ListenAndSecureInputSwitchesAnswerLikeEveryOther) {
  SimProcess helper;
  const Exchange cases[] = {
      {"permission listen off", "ok"},
      {"permission listen on", "ok"},
      {"secure-input on", "ok"},
      {"secure-input off", "ok"},
      {"permission listen", "error: missing on or off"},
      {"permission listen reduced", "error: expected on or off, got 'reduced'"},
      {"permission listen on now", "error: unexpected 'now'"},
      {"permission hearing on", "error: expected input, accessibility or listen, got 'hearing'"},
      {"secure-input", "error: missing on or off"},
      {"secure-input \"on\"", "error: expected on or off, got 'on'"},
      {"secure-input on off", "error: unexpected 'off'"},
      {"query prompts", "prompts accessibility=0 input=0"},
      {"query prompts now", "error: unexpected 'now'"},
  };
  expectReplies(helper, cases);
}

TEST(WorldChannel, ChromiumStyleApplicationsAreMarkedAndQueriedByProcess) {
  SimProcess helper;
  helper.start({"process 501 app name Slack", "process 502 path /usr/bin/tool"});
  const Exchange cases[] = {
      {"process 501 chromium", "ok"},
      {"query chromium 501", "chromium manual=0 enhanced=0 open=no"},
      {"process 501 chromium enhanced build 0 unsupported", "ok"},
      {"process 501 chromium unsupported build 86400000 manual", "ok"},
      {"process 501 chromium manual enhanced", "error: attribute given twice"},
      {"process 501 chromium build", "error: missing milliseconds"},
      {"process 501 chromium build 86400001", "error: bad milliseconds '86400001'"},
      {"process 501 chromium unsupported unsupported", "error: 'unsupported' given twice"},
      {"process 501 chromium app",
       "error: expected manual, enhanced, build or unsupported, got 'app'"},
      {"process 502 chromium", "error: not a running application"},
      {"process 503 chromium", "error: not a running application"},
      {"query chromium", "error: missing process id"},
      {"query chromium 0", "error: bad process id '0'"},
      {"query chromium 502", "error: not a running application"},
      {"query chromium 501 now", "error: unexpected 'now'"},
      {"query chrome 501", "error: expected taps, ax, chromium or prompts, got 'chrome'"},
      // An application not marked has its tree open.
      {"process 501 app", "ok"},
      {"query chromium 501", "chromium manual=0 enhanced=0 open=yes"},
  };
  expectReplies(helper, cases);
}

// Without Input Monitoring the key-state query reads every key as up. The
// helper then prunes nothing at a modifier change, even when the permission
// went after its last reading: the stale keys wait for a fresh one.
TEST(WorldChannel, WithdrawnListenAccessKeepsHeldKeysHeld) {
  SimProcess helper;
  helper.start();
  helper.out();
  EXPECT_EQ(helper.world("key down 12"), "pass");
  EXPECT_EQ(helper.out(), std::vector<std::string>{R"({"key":12,"t":"down"})"});
  EXPECT_EQ(helper.world("permission listen off"), "ok");
  EXPECT_EQ(helper.world("flags 0x20000 key 56"), "pass");
  // The fresh reading finds the permission gone, and says so.
  EXPECT_EQ(helper.out(),
            (std::vector<std::string>{
                kShiftDown, R"({"accessibility":true,"inputMonitoring":false,"t":"permissions"})"}));
}

// A posted event has taken full effect once what the helper's callback handed
// on has run: the "up" of a pruned key, which waits for a reading of listen
// access made on the main thread, is in the pipe before the event's reply.
TEST(WorldChannel, APrunedKeysUpComesBeforeTheEventsReply) {
  SimProcess helper;
  helper.start();
  helper.out();
  EXPECT_EQ(helper.world("key down 12"), "pass");
  EXPECT_EQ(helper.world("keystate 12 up"), "ok");
  EXPECT_EQ(helper.world("flags 0x20000 key 56"), "pass");
  EXPECT_EQ(helper.outNow(),
            (std::vector<std::string>{R"({"key":12,"t":"down"})", kShiftDown,
                                      R"({"key":12,"t":"up"})"}));
}

// Secure Event Input hides key downs and ups from every tap (they still reach
// the applications: `pass`), but not modifier changes, which the helper can
// still swallow.
TEST(WorldChannel, SecureInputHidesKeysButNotModifiersFromTheTaps) {
  SimProcess helper;
  helper.start();
  helper.input("consume-fn\n");
  helper.out();
  EXPECT_EQ(helper.world("secure-input on"), "ok");
  EXPECT_EQ(helper.world("key down 12"), "pass");
  EXPECT_EQ(helper.world("key up 12"), "pass");
  EXPECT_EQ(helper.world("key down 179 at session"), "pass");
  EXPECT_EQ(helper.out(), std::vector<std::string>{});
  EXPECT_EQ(helper.world("flags 0x800000 key 63"), "drop hid");
  EXPECT_EQ(helper.world("flags 0x820000 key 56"), "pass");
  EXPECT_EQ(helper.out().size(), 2u);  // Fn down, Shift down

  EXPECT_EQ(helper.world("secure-input off"), "ok");
  EXPECT_EQ(helper.world("key down 13"), "pass");
  EXPECT_EQ(helper.out(), std::vector<std::string>{R"({"key":13,"t":"down"})"});
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Every form of the index, one per line of its usage texts.
std::set<std::string> indexForms() {
  std::set<std::string> forms;
  for (const auto& command : platform::sim::worldCommands()) {
    for (const std::string& form : split(command.usage, '\n')) forms.insert(form);
  }
  return forms;
}

// The code spans of the first cell of each row of the command table.
std::set<std::string> documentedForms() {
  std::string path = QAVEX_PROTOCOL_SCHEMA;
  path = path.substr(0, path.rfind('/')) + "/simulation.md";
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  std::set<std::string> forms;
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::string cell;
    for (size_t i = 2; i < line.size() && line[i] != '|'; ++i) {
      if (line.compare(i, 2, "\\|") == 0) ++i;  // an escaped bar belongs to the cell
      cell += line[i];
    }
    std::vector<std::string> parts = split(cell, '`');
    for (size_t i = 1; i < parts.size(); i += 2) forms.insert(parts[i]);
  }
  return forms;
}

TEST(WorldChannel, TheDocsListExactlyTheIndexedForms) {
  EXPECT_EQ(documentedForms(), indexForms());
}

// One value for each placeholder of the forms.
std::string sample(const std::string& word) {
  if (word == "CODE" || word == "ID") return "12";
  if (word == "CODE[,CODE…]") return "12,13";
  if (word == "WORD") return "0x20000";
  if (word == "PID") return "501";
  if (word == "MS") return "1";
  if (word == "SECONDS") return "0.25";
  if (word == "TEXT") return "\"Text Edit\"";
  return word;
}

// A form's words: each a list of alternatives; optional parts are groups.
struct Form {
  std::vector<std::vector<std::string>> required;
  std::vector<std::vector<std::vector<std::string>>> optional;
};

Form parseForm(const std::string& text) {
  Form form;
  std::vector<std::vector<std::string>>* group = nullptr;
  int depth = 0;
  for (std::string word : split(text, ' ')) {
    if (depth == 0 && word.front() == '[') {
      form.optional.emplace_back();
      group = &form.optional.back();
    }
    for (char c : word) depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    if (group) {
      if (word.front() == '[') word.erase(0, 1);
      if (depth == 0) word.pop_back();
    }
    (group ? *group : form.required).push_back(split(word, '|'));
    if (depth == 0) group = nullptr;
  }
  return form;
}

std::string join(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + sample(word);
  return line;
}

// Each alternative once, every optional part alone, and all of them in the
// order written and reversed.
std::vector<std::string> commandsOf(const Form& form) {
  std::vector<std::string> base;
  for (const auto& alternatives : form.required) base.push_back(alternatives[0]);
  auto firstOf = [](const std::vector<std::vector<std::string>>& group) {
    std::vector<std::string> words;
    for (const auto& alternatives : group) words.push_back(alternatives[0]);
    return words;
  };
  std::vector<std::string> commands = {join(base)};
  for (size_t i = 0; i < form.required.size(); ++i) {
    for (const std::string& alternative : form.required[i]) {
      std::vector<std::string> words = base;
      words[i] = alternative;
      commands.push_back(join(words));
    }
  }
  std::vector<std::string> all = base, reversed = base;
  for (const auto& group : form.optional) {
    for (size_t i = 0; i < group.size(); ++i) {
      for (const std::string& alternative : group[i]) {
        std::vector<std::string> words = firstOf(group);
        words[i] = alternative;
        commands.push_back(join(base) + " " + join(words));
      }
    }
    for (const std::string& word : firstOf(group)) all.push_back(word);
  }
  for (auto group = form.optional.rbegin(); group != form.optional.rend(); ++group) {
    for (const std::string& word : firstOf(*group)) reversed.push_back(word);
  }
  commands.push_back(join(all));
  commands.push_back(join(reversed));
  return commands;
}

TEST(WorldChannel, EveryIndexedFormIsAccepted) {
  // What a well-formed command may still meet in this world.
  const std::set<std::string> worldRefusals = {
      "error: no such tap", "error: not a running application", "error: already started"};
  SimProcess helper;
  helper.start({"process 501 app"});
  for (const std::string& text : indexForms()) {
    for (const std::string& command : commandsOf(parseForm(text))) {
      std::string reply = helper.world(command);
      EXPECT_TRUE(reply.rfind("error: ", 0) != 0 || worldRefusals.count(reply))
          << command << " -> " << reply;
    }
  }
}

TEST(WorldChannel, OptionalPartsComeOnceAndOnlyWhereListed) {
  SimProcess helper;
  helper.start();
  const Exchange cases[] = {
      {"key down 1 at hid at session", "error: 'at' given twice"},
      {"key down 1 repeat repeat", "error: 'repeat' given twice"},
      {"key down 1 at annotated", "error: expected hid or session, got 'annotated'"},
      {"key up 1 repeat", "error: expected at, got 'repeat'"},
      {"flags 0 at annotated", "error: expected hid or session, got 'annotated'"},
      {"flags 0 key 1 key 2", "error: 'key' given twice"},
      {"process 5 name a name b", "error: 'name' given twice"},
      {"rival add pid 5 tail tail", "error: 'tail' given twice"},
      {"focus element norole role X", "error: role given twice"},
      {"focus element role notext notext", "error: role given twice"},
      {"focus element delay 1 delay 2", "error: 'delay' given twice"},
      {"advance .5", "error: bad seconds '.5'"},
      {"advance 3.", "error: bad seconds '3.'"},
      {"modstate 0X20000", "error: bad flag word '0X20000'"},
  };
  expectReplies(helper, cases);
  EXPECT_EQ(helper.world("query taps").rfind("taps ", 0), 0u);
}

}  // namespace
