/*
 * Checks qavex::nameFromPath and qavex::repairUtf8 against tables of inputs and expected results,
 * and each failure reports the input that caused it.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "supervision/rivals.h"

namespace {

// The outermost component ending in lowercase ".app" wins, with the suffix cut off; otherwise the
// last component is used. Doubled slashes act as one. An empty path or "/" gives no name, and
// ill-formed bytes come back repaired.
TEST(NameFromPath, OutermostBundleElseExecutable) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"/Applications/Some Tool.app/Contents/MacOS/tool", "Some Tool"},
      {"/usr/local/bin/keyhook", "keyhook"},
      {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/inner", "Outer"},
      {"/Applications/Loud.APP/Contents/MacOS/loud", "loud"},  // case matters
      {"/Applications/.app/Contents/MacOS/x", ""},
      {"//Applications//Two  Spaces.app//x", "Two  Spaces"},
      {"relative/tool", "tool"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/opt/caf\xC3\xA9.app/x", "caf\xC3\xA9"},
      {"/opt/bad\xFF.app/x", "bad\xEF\xBF\xBD"},  // repaired, then cut
      {"/opt/tool\xE2\x82", "tool\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(qavex::nameFromPath(c.path), c.name) << c.path;
}

// A valid start cut short becomes one replacement. Overlong, surrogate, out-of-range and
// never-valid bytes give one replacement per byte.
TEST(RepairUtf8, ReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},        // truncated: one replacement
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: one per byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(qavex::repairUtf8(c.in), c.out);
}

}  // namespace
