#include "supervision/rivals.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "base/utf8.h"
#include "capture/taps.h"
#include "io/output.h"

namespace qavex {

namespace {

// How long after the head was reclaimed from a process a new tap of that
// process in front counts as a fight, in seconds.
constexpr double rivalWindow = 60.0;

// When the head was last reclaimed from a process, and from which of its taps.
struct Reclaim {
  double time = 0;  // absolute seconds
  platform::TapId tap = 0;
};

// All confined to the tap thread. Reclaims are replaced, never removed; the
// ignored taps (rivals that stayed in front after a reclaim) only grow.
std::map<platform::ProcessId, Reclaim> reclaimedAt;
std::set<platform::TapId> ignoredTaps;
// The process of the conflict last reported and not yet cleared.
std::optional<platform::ProcessId> conflictPid;

// Reports the start of a conflict with pid, or its end when pid is none; once
// per change.
void reportConflict(std::optional<platform::ProcessId> pid);

}  // namespace

std::optional<ForeignTap> foreignTapAhead(platform::TapLocation location,
                                          const std::vector<platform::TapInformation>& list) {
  platform::ProcessId self = platform::currentProcessId();
  for (const platform::TapInformation& entry : list) {
    if (entry.tapPoint != location) continue;
    if (entry.tappingProcess == self) return std::nullopt;
    if (!entry.enabled) continue;
    if (entry.options != platform::kEventTapOptionDefault) continue;
    if (entry.processBeingTapped != 0) continue;
    if ((entry.eventsOfInterest & keyMask) == 0) continue;
    return ForeignTap{entry.eventTapID, entry.tappingProcess};
  }
  return std::nullopt;
}

namespace {

void reportConflict(std::optional<platform::ProcessId> pid) {
  if (!pid) {
    if (!conflictPid) return;
    conflictPid.reset();
    log("conflict: cleared");
    Message m = message("conflict");
    setNull(m, "app");
    emit(m);
    return;
  }
  if (conflictPid == pid) return;
  conflictPid = pid;
  std::string name = processName(*pid);
  log("conflict: " + name + " keeps a key tap in front of ours; not fighting it");
  Message m = message("conflict");
  setText(m, "app", name);
  emit(m);
}

}  // namespace

void checkRivals(const std::vector<platform::TapInformation>& list) {
  std::optional<ForeignTap> rival = foreignTapAhead(platform::kHIDEventTap, list);
  if (!rival) {
    reportConflict(std::nullopt);
    return;
  }
  if (ignoredTaps.count(rival->id)) return;
  if (conflictPid == rival->pid) return;
  double now = platform::absoluteTimeGetCurrent();
  auto entry = reclaimedAt.find(rival->pid);
  if (entry != reclaimedAt.end() && now - entry->second.time < rivalWindow) {
    if (entry->second.tap == rival->id) {
      // Re-installing did not get ahead of this tap (the system keeps serving
      // it first); fighting on would re-install every two seconds.
      ignoredTaps.insert(rival->id);
    } else {
      reportConflict(rival->pid);
    }
    return;
  }
  reclaimedAt[rival->pid] = Reclaim{now, rival->id};
  reinstallTaps(processName(rival->pid) + " put a key tap in front of ours");
}

std::optional<std::string> nameFromPath(std::string_view path) {
  std::string text = repairUtf8(path);
  std::vector<std::string_view> pieces;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (pieces.empty()) return std::nullopt;
  // The outermost bundle names an application nested inside another's.
  for (std::string_view piece : pieces) {
    if (piece.size() >= 4 && piece.substr(piece.size() - 4) == ".app") {
      return std::string(piece.substr(0, piece.size() - 4));
    }
  }
  return std::string(pieces.back());
}

std::string processName(platform::ProcessId pid) {
  if (platform::Ref<platform::RunningApplication> app =
          platform::runningApplicationWithProcessIdentifier(pid)) {
    if (std::optional<std::string> name = platform::applicationLocalizedName(app.get())) {
      return *name;
    }
  }
  constexpr uint32_t pathBufferSize = 4096;
  char buffer[pathBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  std::string fallback = "pid " + std::to_string(pid);
  if (platform::procPidPath(pid, buffer, pathBufferSize) <= 0) return fallback;
  return nameFromPath(std::string_view(buffer, strnlen(buffer, sizeof buffer))).value_or(fallback);
}

}  // namespace qavex
