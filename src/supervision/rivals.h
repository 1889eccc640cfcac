// Rival keyboard taps: another process's active filter ahead of ours at the HID
// location. Its head is reclaimed once; a process that pushes a new tap in front
// again within rivalWindow is reported as a conflict and no longer fought.
//
// All state here is confined to the tap thread; every function runs there,
// from the watchdog.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qavex {

// A rival tap found ahead of ours.
struct ForeignTap {
  platform::TapId id = 0;
  platform::ProcessId pid = 0;
  platform::TapLocation location = platform::kHIDEventTap;
};

struct Reclaim {
  double time = 0;                  // absolute seconds of the reclaim
  std::set<platform::TapId> taps;   // the one tap the head was reclaimed from
};

constexpr double rivalWindow = 60.0;
extern std::map<platform::ProcessId, Reclaim> reclaimedAt;
extern std::set<platform::TapId> ignoredTaps;
extern std::optional<platform::ProcessId> conflictPid;

// The system's tap list; empty when the query fails.
std::vector<platform::TapInformation> eventTapList();
// The first active, all-process, key-watching tap of another process that is
// served before ours at location; none when ours comes first or none exists.
std::optional<ForeignTap> foreignTapAhead(platform::TapLocation location,
                                          const std::vector<platform::TapInformation>& list);
void checkRivals();
// Reports the start of a conflict with pid, or its end when pid is none; once
// per change.
void reportConflict(std::optional<platform::ProcessId> pid);
// A name for people: the application's name, else from its executable path,
// else "pid N". Any thread.
std::string processName(platform::ProcessId pid);
// The naming rule on an executable path already read; none when it has no
// pieces.
std::optional<std::string> nameFromPath(std::string_view path);

}  // namespace qavex
