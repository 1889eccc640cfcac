// Plain-text scenarios: each file in tests/scenarios drives one qavex-keys-sim
// through its world channel and standard input and states every line it must
// write. The format is described in tests/scenarios/README.
#include <dirent.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;
using testing_support::unescape;

// Only names longer than the nine-character ".scenario" suffix count. Sorting keeps test order and
// generated names the same from run to run.
std::vector<std::string> scenarioFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(QAVEX_SCENARIOS)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 9 && name.substr(name.size() - 9) == ".scenario") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class Scenario : public testing::TestWithParam<std::string> {};

TEST_P(Scenario, Runs) {
  std::ifstream file(std::string(QAVEX_SCENARIOS) + "/" + GetParam());
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());

  // A line reading just "merged" anywhere in the file puts the helper's errors on its output
  // stream. The main loop skips that line.
  bool merged = std::find(lines.begin(), lines.end(), "merged") != lines.end();
  SimProcess helper(merged);
  // Every scenario starts with this world command. A reply other than "ok" fails the test, but the
  // scenario still runs.
  EXPECT_EQ(helper.world("clock manual"), "ok");

  // $PID in world commands and expected texts stands for the helper's process
  // id.
  auto expand = [&](std::string text) {
    for (size_t at; (at = text.find("$PID")) != std::string::npos;) {
      text.replace(at, 4, std::to_string(helper.pid()));
    }
    return text;
  };
  std::deque<std::string> out, err;
  bool exited = false;
  // After "exit:", outNow is read instead of out, and stderr is no longer read. Under merged, err
  // stays empty and "err:" lines are matched against out.
  auto fetch = [&] {
    for (std::string& l : exited ? helper.outNow() : helper.out()) out.push_back(std::move(l));
    if (!merged && !exited) {
      for (std::string& l : helper.err()) err.push_back(std::move(l));
    }
  };
  // New lines are fetched only when the wanted queue is empty. If none come, the failure lists
  // whatever is unread on the other stream, which shows a line written to the wrong one.
  auto expectLine = [&](std::deque<std::string>& stream, const std::string& want, size_t at) {
    if (stream.empty()) fetch();
    if (stream.empty()) {
      // Every line the helper wrote has been read by now (the world's sync);
      // the other stream may show where it went.
      const std::deque<std::string>& other = &stream == &out ? err : out;
      std::string seen;
      for (const std::string& l : other) seen += "\n  " + l;
      ADD_FAILURE() << GetParam() << ":" << at << ": expected a line: " << want
                    << "\nnothing more came; unread on the other stream:"
                    << (seen.empty() ? " nothing" : seen);
      return;
    }
    EXPECT_EQ(stream.front(), want) << GetParam() << ":" << at;
    stream.pop_front();
  };
  // Every line still queued or newly fetched is a failure. Both queues are then cleared, so each
  // "--" section is checked on its own.
  auto expectNothingMore = [&](size_t at) {
    fetch();
    for (const std::string& l : out) ADD_FAILURE() << GetParam() << ":" << at << ": unexpected: " << l;
    for (const std::string& l : err) ADD_FAILURE() << GetParam() << ":" << at << ": unexpected on stderr: " << l;
    out.clear();
    err.clear();
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The 1-based line number used in every failure message.
    size_t at = i + 1;
    if (line.empty() || line[0] == '#' || line == "merged") continue;
    if (startsWith(line, "> ")) {
      std::string reply = helper.world(expand(line.substr(2)));
      // A "< " line right after a world command states its exact reply and is consumed here.
      // Without one, only a reply starting with "error" fails.
      if (i + 1 < lines.size() && startsWith(lines[i + 1], "< ")) {
        EXPECT_EQ(reply, expand(lines[i + 1].substr(2))) << GetParam() << ":" << at;
        ++i;
      } else {
        EXPECT_FALSE(startsWith(reply, "error")) << GetParam() << ":" << at << ": " << reply;
      }
    } else if (startsWith(line, "in: ") || startsWith(line, "raw: ")) {
      // "raw: " text goes in exactly as unescaped, while "in: " adds a newline. The prefixes are 5
      // and 4 characters long.
      bool raw = line[0] == 'r';
      helper.input(unescape(line.substr(raw ? 5 : 4)) + (raw ? "" : "\n"));
      // The world's sync waits for the helper to take in what was written, so
      // a world command that follows sees the command's effect.
      if (i + 1 < lines.size() && startsWith(lines[i + 1], "> ")) {
        EXPECT_EQ(helper.world("sync"), "ok") << GetParam() << ":" << at;
      }
    } else if (line == "eof") {
      helper.closeInput();
    } else if (startsWith(line, "out: ")) {
      expectLine(out, expand(unescape(line.substr(5))), at);
    } else if (startsWith(line, "err: ")) {
      // Under merged, expected stderr lines are looked for among the output lines, in order.
      expectLine(merged ? out : err, expand(unescape(line.substr(5))), at);
    } else if (line == "--") {
      expectNothingMore(at);
    } else if (startsWith(line, "exit: ")) {
      // The number after "exit: " is the expected exit status, e.g. "exit: 0" waits for the helper
      // and requires status 0.
      EXPECT_EQ(helper.waitExit(), std::stoi(line.substr(6))) << GetParam() << ":" << at;
      exited = true;
    } else {
      ADD_FAILURE() << GetParam() << ":" << at << ": unknown line: " << line;
    }
  }
  // Lines still unread at the end of the file fail even without a closing "--".
  expectNothingMore(lines.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Scenario, testing::ValuesIn(scenarioFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Drops the nine-character suffix and turns each non-alphanumeric
                           // character into "_", because parameterized test names allow only
                           // those. For example, "eof-early.scenario" becomes "eof_early".
                           std::string name = info.param.substr(0, info.param.size() - 9);
                           std::replace_if(name.begin(), name.end(),
                                           [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

}  // namespace
