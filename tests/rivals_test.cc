/*
 * Tests qavex::foreignTapAhead, which takes a tap location and a list of TapInformation entries
 * and reports the first qualifying tap of another process that comes before this process's own tap
 * at that location. The entry helper builds a tap that qualifies whenever its pid is not ours.
 * Each variant changes one field to show which kinds are passed over. The found tap carries both
 * its id and its owning pid.
 */
#include "supervision/rivals.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using platform::TapInformation;
using qavex::foreignTapAhead;

// The defaults (enabled, default options, untargeted, mask 0x1C00, location 0) make up a tap that
// counts as a rival whenever pid is another process.
TapInformation entry(platform::TapId id, platform::ProcessId pid, platform::TapLocation at = 0) {
  TapInformation t;
  t.eventTapID = id;
  t.tapPoint = at;
  t.options = platform::kEventTapOptionDefault;
  t.eventsOfInterest = 0x1C00;
  t.tappingProcess = pid;
  t.processBeingTapped = 0;
  t.enabled = true;
  return t;
}

TEST(ForeignTapAhead, FirstQualifyingTapBeforeOursAtTheLocation) {
  const platform::ProcessId self = getpid();
  // Copies the entry, applies one change and returns the copy, so each variant differs from
  // entry() only where its lambda says.
  auto with = [](TapInformation t, auto change) {
    change(t);
    return t;
  };
  TapInformation listen = with(entry(10, 500), [](TapInformation& t) { t.options = 1; });
  TapInformation disabled = with(entry(11, 501), [](TapInformation& t) { t.enabled = false; });
  TapInformation targeted = with(entry(12, 502), [](TapInformation& t) { t.processBeingTapped = 9; });
  TapInformation mouse = with(entry(13, 503), [](TapInformation& t) { t.eventsOfInterest = 0x6; });
  TapInformation flagsOnly = with(entry(14, 504), [](TapInformation& t) { t.eventsOfInterest = 1 << 12; });
  // Disabled and with options 1, yet the "ours first though disabled" case shows that our own tap
  // still ends the search. The rival filters are not applied to it.
  TapInformation ownDisabled = with(entry(1, self), [](TapInformation& t) {
    t.enabled = false;
    t.options = 1;
  });

  struct Case {
    const char* what;
    std::vector<TapInformation> list;
    std::optional<platform::TapId> rival;
  } cases[] = {
      {"empty list", {}, std::nullopt},
      {"ours first", {entry(1, self), entry(20, 600)}, std::nullopt},
      {"ours first though disabled and listening", {ownDisabled, entry(20, 600)}, std::nullopt},
      {"rival before ours", {entry(20, 600), entry(1, self)}, 20},
      {"first of two rivals", {entry(21, 601), entry(20, 600), entry(1, self)}, 21},
      {"no rival kinds", {listen, disabled, targeted, mouse, entry(1, self)}, std::nullopt},
      {"flags changed alone is a key bit", {flagsOnly, entry(1, self)}, 14},
      {"skips non-rivals to the first rival", {listen, mouse, entry(22, 602), entry(1, self)}, 22},
      {"other locations never count",
       {entry(30, 700, 1), entry(31, 701, 2), entry(1, self)}, std::nullopt},
      {"no own tap at all", {entry(23, 603)}, 23},
  };
  // found->id is compared only when both sides agree that a rival exists. The ASSERT stops at the
  // first case whose presence differs.
  for (const Case& c : cases) {
    std::optional<qavex::ForeignTap> found = foreignTapAhead(platform::kHIDEventTap, c.list);
    ASSERT_EQ(found.has_value(), c.rival.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(found->id, *c.rival) << c.what;
    }
  }
  // At location 1 the location-0 list rules apply unchanged, and the rival's pid, 700, comes back
  // along with its id.
  std::optional<qavex::ForeignTap> session =
      foreignTapAhead(platform::kSessionEventTap, {entry(30, 700, 1), entry(2, self, 1)});
  ASSERT_TRUE(session);
  EXPECT_EQ(session->pid, 700);
}

}  // namespace
