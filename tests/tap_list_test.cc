// Reading the system's tap list while taps come and go between the count and
// the fill, on a scripted query with the platform's calling convention.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/taps.h"
#include "platform/platform.h"

namespace qavex {
namespace {

// The scripted system: how many taps exist at each call, in call order.
struct Script {
  std::vector<uint32_t> present;
  // Whether a fill answers with every tap present, even beyond the room
  // given, instead of the number written.
  bool countsBeyondRoom = false;
  // The call that fails, if any.
  int failingCall = -1;
  int calls = 0;
};
Script script;

int32_t scriptedQuery(uint32_t room, platform::TapInformation* list, uint32_t* count) {
  int call = script.calls++;
  if (call == script.failingCall) return 1000;
  uint32_t present = script.present.at(static_cast<size_t>(call));
  if (room == 0 || !list) {
    *count = present;
    return 0;
  }
  uint32_t written = present < room ? present : room;
  for (uint32_t i = 0; i < written; ++i) {
    list[i] = platform::TapInformation{};
    list[i].eventTapID = i + 1;
  }
  *count = script.countsBeyondRoom ? present : written;
  return 0;
}

TEST(TapList, TapsThatComeBetweenCountAndFillAreRead) {
  struct Case {
    const char* name;
    Script script;
    uint32_t entries;
    int calls;
  };
  const Case cases[] = {
      {"steady", {{3, 3}}, 3, 2},
      {"none", {{0}}, 0, 1},
      {"a few more by the fill", {{3, 6}}, 6, 2},
      {"fewer by the fill: no zeroed tail", {{5, 2}}, 2, 2},
      {"more than the room: counted again", {{3, 20, 20, 20}}, 20, 4},
      {"the count beyond the room: counted again", {{3, 30, 30, 30}, true}, 30, 4},
      {"still growing on the second try: what fits", {{3, 20, 40, 60}}, 48, 4},
      {"the count fails", {{3}, false, 0}, 0, 1},
      {"the fill fails", {{3, 3}, false, 1}, 0, 2},
      {"the second try fails", {{3, 20, 20, 20}, false, 3}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = c.script;
    std::vector<platform::TapInformation> list = readEventTapList(scriptedQuery);
    ASSERT_EQ(list.size(), c.entries);
    for (uint32_t i = 0; i < c.entries; ++i) EXPECT_EQ(list[i].eventTapID, i + 1);
    EXPECT_EQ(script.calls, c.calls);
  }
}

}  // namespace
}  // namespace qavex
