// Rival keyboard taps: another process's active filter ahead of ours at the HID
// location. Its head is reclaimed once; a process that pushes a new tap in front
// again within a minute is reported as a conflict and no longer fought.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qavex {

// A rival tap found ahead of ours.
struct ForeignTap {
  platform::TapId id = 0;
  platform::ProcessId pid = 0;
};

// The first active, all-process, key-watching tap of another process that is
// served before ours at location in list (the system's tap list); none when
// ours comes first or none exists. Any thread.
std::optional<ForeignTap> foreignTapAhead(platform::TapLocation location,
                                          const std::vector<platform::TapInformation>& list);

// One look at the HID chain in list (the system's tap list, read by the
// watchdog for this run): reclaims the head from a first rival, or reports or
// clears a conflict. Its state (reclaims, ignored taps, the conflict reported)
// is its own. Tap thread only, from the watchdog.
void checkRivals(const std::vector<platform::TapInformation>& list);

// A name for people: the application's name, else from its executable path,
// else "pid N". Any thread.
std::string processName(platform::ProcessId pid);
// The naming rule on an executable path already read; none when it has no
// pieces. Any thread.
std::optional<std::string> nameFromPath(std::string_view path);

}  // namespace qavex
