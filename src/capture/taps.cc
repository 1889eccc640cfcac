#include "capture/taps.h"

#include <algorithm>
#include <cstdint>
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

// Whether each of our taps at location receives every event type of mask, as
// the system's tap list shows them. A process without permission may be handed
// a tap that receives fewer types than it asked for; our taps made earlier were
// checked the same way, so a short mask is the new tap's. A list that cannot
// be read, or that does not show our tap, tells nothing, and the tap is taken
// as it came: a failed query must not drop a working tap and send the host to
// ask for a permission that is there.
bool listedInFull(platform::TapLocation location, platform::EventMask mask) {
  const platform::ProcessId self = platform::currentProcessId();
  for (const platform::TapInformation& entry : eventTapList()) {
    if (entry.tapPoint == location && entry.tappingProcess == self &&
        (entry.eventsOfInterest & mask) != mask) {
      return false;
    }
  }
  return true;
}

// The system gives no reason for a tap it refuses; missing permission to
// monitor input is the one cause a user can fix, and it lasts, so it is said
// once per stretch of failures.
void reportNoPermission() {
  if (reportedNoPermission) return;
  reportedNoPermission = true;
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
  if (port && !listedInFull(platform::kHIDEventTap, keyMask)) {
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
  announceInstall(kind);
  return true;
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

std::vector<platform::TapInformation> eventTapList() {
  uint32_t count = 0;
  if (platform::getEventTapList(0, nullptr, &count) != 0 || count == 0) return {};
  std::vector<platform::TapInformation> list(count);
  uint32_t capacity = count;
  if (platform::getEventTapList(capacity, list.data(), &count) != 0) return {};
  // Taps may come or go between the two calls: never trust more than was asked
  // for, and drop the zeroed tail when fewer were written.
  list.resize(std::min(count, capacity));
  return list;
}

}  // namespace qavex
