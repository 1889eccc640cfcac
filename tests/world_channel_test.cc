// The world channel of qavex-keys-sim as a test drives it: long lines, cut
// into many reads, are taken whole.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sim_process.h"

namespace {

using testing_support::SimProcess;

TEST(WorldChannel, ALongLineIsTakenWhole) {
  SimProcess helper;
  std::string name;
  while (name.size() < 16 * 1024) name += "Caf\xc3\xa9 ";
  std::string path = "/" + std::string(4 << 20, 'p');
  helper.start({"process 5 app name \"" + name + "\" path " + path, "frontmost 5"});
  EXPECT_EQ(helper.out().size(), 2u);  // ready, flags
  helper.input("focus\n");
  EXPECT_EQ(helper.out(), std::vector<std::string>{"{\"app\":\"" + name +
                                                   "\",\"id\":null,\"t\":\"focus\",\"textField\":null}"});
}

}  // namespace
