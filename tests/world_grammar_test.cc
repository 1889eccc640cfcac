// `qavex-keys-sim --world-grammar`: the world language as one JSON document,
// printed from the command index, so clients can hold their world API to it.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/world_commands.h"

namespace {

struct SimRun {
  std::string out;
  int status = -1;
};

SimRun runSimulator(const std::string& arguments) {
  SimRun run;
  std::string command = std::string("'") + QAVEX_KEYS_SIM + "' " + arguments + " </dev/null 3<&-";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(WorldGrammar, PrintsEveryIndexedFormInOrderAndExits) {
  SimRun run = runSimulator("--world-grammar");
  ASSERT_EQ(run.status, 0);
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
  nlohmann::json grammar = nlohmann::json::parse(run.out);
  ASSERT_TRUE(grammar.is_object());
  EXPECT_EQ(grammar.size(), 1u);

  nlohmann::json expected = nlohmann::json::array();
  for (const auto& command : platform::sim::worldCommands()) {
    std::string usage(command.usage);
    size_t start = 0;
    for (;;) {
      size_t end = usage.find('\n', start);
      expected.push_back({{"word", std::string(command.word)}, {"usage", usage.substr(start, end - start)}});
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  EXPECT_EQ(grammar["commands"], expected);
  // Forms with a non-ASCII character ("CODE…") come through as UTF-8 text.
  EXPECT_NE(run.out.find("CODE[,CODE\xE2\x80\xA6]"), std::string::npos);
}

TEST(WorldGrammar, WithoutTheArgumentTheHelperStartsAsEver) {
  // No world channel: the default world starts at once; the end of input ends it.
  SimRun run = runSimulator("");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\n{\"t\":\"ready\"}\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("commands"), std::string::npos) << run.out;
}

}  // namespace
