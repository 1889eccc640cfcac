#include "capture/taps.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "capture/suppression.h"
#include "io/output.h"

namespace qavex {

namespace {

// Whether the failure to create the main tap has been reported since the last
// time it was created.
bool reportedNoPermission = false;

// Puts a freshly created port on the tap thread's run loop and switches it on.
InstalledTap attach(platform::Ref<platform::TapPort> port) {
  platform::Ref<platform::RunLoopSource> source =
      platform::machPortCreateRunLoopSource(port.get(), 0);
  platform::runLoopAddSource(tapRunLoop, source.get());
  platform::eventTapEnable(port.get(), true);
  return {std::move(port), std::move(source)};
}

// The id of the main tap in the system's tap list, once a list has shown it;
// none until then for each new main tap.
std::optional<platform::TapId> mainTapId;

// Asks for this many entries more than counted, so that taps added between
// counting and filling still fit.
constexpr uint32_t kTapListHeadroom = 8;

// The main tap's entry in list. Once its id is known, the entry with that id;
// before, our own first entry in the HID chain, which is the main tap while it
// is the newest tap of ours there (made at the head), and whose id is then
// kept. Other entries of our process (an old main tap during a re-install, a
// tap some library of ours made) are never taken for it.
const platform::TapInformation* findMainTap(const std::vector<platform::TapInformation>& list) {
  const platform::ProcessId self = platform::currentProcessId();
  for (const platform::TapInformation& entry : list) {
    if (entry.tapPoint != platform::kHIDEventTap || entry.tappingProcess != self) continue;
    if (!mainTapId) mainTapId = entry.eventTapID;
    if (entry.eventTapID == *mainTapId) return &entry;
  }
  return nullptr;
}

const char* yesNo(bool granted) { return granted ? "yes" : "no"; }

// Says what the system grants this process, with every install and every
// report of a failed one: the two permissions a host must ask for.
void logPermissions() {
  bool listen = refreshListenAccess();
  log(std::string("tap: permissions: accessibility ") + yesNo(platform::axIsProcessTrusted()) +
      ", input monitoring " + yesNo(listen));
}

// The system gives no reason for a tap it refuses; missing permission to
// monitor input is the one cause a user can fix, and it lasts, so it is said
// once per stretch of failures.
void reportNoPermission() {
  if (reportedNoPermission) return;
  reportedNoPermission = true;
  logPermissions();
  log("tap: cannot create (no permission yet)");
  Message m = message("error");
  setText(m, "reason", "no-permission");
  emit(m);
}

void installGlobeTap() {
  platform::Ref<platform::TapPort> port = platform::eventTapCreate(
      platform::kSessionEventTap, platform::kHeadInsertEventTap, platform::kEventTapOptionDefault,
      globeMask, globeTapCallback, nullptr);
  if (port) globeTap = attach(std::move(port));
}

}  // namespace

InstalledTap& tap = *new InstalledTap();
InstalledTap& globeTap = *new InstalledTap();
platform::RunLoop* tapRunLoop = nullptr;

bool installTap(InstallKind kind) {
  platform::Ref<platform::TapPort> port =
      platform::eventTapCreate(platform::kHIDEventTap, platform::kHeadInsertEventTap,
                               platform::kEventTapOptionDefault, keyMask, tapCallback, nullptr);
  mainTapId.reset();
  if (port && mainTapListedReduced(eventTapList())) {
    // A tap that would never see a key must not be announced as "ready", nor
    // stay in the chain: it is missing permission by another name.
    removeTaps({{std::exchange(port, nullptr), nullptr}});
  }
  if (!port) {
    reportNoPermission();
    return false;
  }
  tap = attach(std::move(port));
  installGlobeTap();
  reportedNoPermission = false;
  logPermissions();
  announceInstall(kind);
  return true;
}

bool mainTapListedReduced(const std::vector<platform::TapInformation>& list) {
  const platform::TapInformation* entry = findMainTap(list);
  return entry && (entry->eventsOfInterest & keyMask) != keyMask;
}

void dropTapsWithoutPermission() {
  removeTaps({std::exchange(tap, {}), std::exchange(globeTap, {})});
  reportNoPermission();
}

void removeTaps(std::vector<InstalledTap> taps) {
  // Disabling alone would leave the tap in the system's chain; only
  // invalidation takes it out.
  for (const InstalledTap& old : taps) {
    if (!old.port) continue;
    platform::eventTapEnable(old.port.get(), false);
    platform::machPortInvalidate(old.port.get());
  }
  for (const InstalledTap& old : taps) {
    if (old.source) platform::runLoopRemoveSource(tapRunLoop, old.source.get());
  }
}

void reinstallTaps(const std::string& reason) {
  log("tap: reinstall (" + reason + ")");
  std::vector<InstalledTap> old;
  old.push_back(std::exchange(tap, {}));
  old.push_back(std::exchange(globeTap, {}));
  // The new taps go in front of the old ones before those are taken down, so
  // no key passes untapped during the swap.
  installTap(InstallKind::reinstall);
  removeTaps(std::move(old));
}

std::vector<platform::TapInformation> readEventTapList(TapListQuery query) {
  std::vector<platform::TapInformation> list;
  // Taps may come or go between counting and filling. A list that fills the
  // room given may have been cut short: count again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t count = 0;
    if (query(0, nullptr, &count) != 0 || count == 0) return {};
    uint32_t capacity = count + kTapListHeadroom;
    list.assign(capacity, platform::TapInformation{});
    uint32_t written = 0;
    if (query(capacity, list.data(), &written) != 0) return {};
    // Never trust more than was asked for; drop the zeroed tail.
    list.resize(std::min(written, capacity));
    if (written < capacity) break;
  }
  return list;
}

std::vector<platform::TapInformation> eventTapList() {
  return readEventTapList(platform::getEventTapList);
}

}  // namespace qavex
