#include "capture/taps.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "capture/flags.h"
#include "capture/grants.h"
#include "capture/key_codes.h"
#include "capture/key_handler.h"
#include "capture/suppression.h"
#include "io/output.h"

namespace qavex {

namespace {

// Whether the failure to create the main tap has been reported since the last
// time it was created.
bool reportedNoPermission = false;

// Puts a freshly created port on the tap thread's run loop (the caller's)
// and switches it on.
InstalledTap attach(platform::Ref<platform::TapPort> port) {
  platform::Ref<platform::RunLoopSource> source =
      platform::machPortCreateRunLoopSource(port.get(), 0);
  platform::runLoopAddSource(platform::runLoopGetCurrent(), source.get());
  platform::eventTapEnable(port.get(), true);
  return {std::move(port), std::move(source)};
}

// The record a tap's callback was handed at the tap's creation.
InstalledTap& recordOf(void* userInfo) { return *static_cast<InstalledTap*>(userInfo); }

// Switches a tap that the system disabled on again. The system leaves it off
// until then.
void enableAgain(const InstalledTap& installed) {
  if (installed.port) platform::eventTapEnable(installed.port.get(), true);
}

// Events went by untapped while the main tap was off: the Fn record is made
// to agree with what the system holds now.
void reconcileAfterGap() { reconcileFnRecord(heldModifiers()); }

platform::Event* mainTapDisabled(void* userInfo, platform::Event* event, std::string_view text) {
  log(text);
  enableAgain(recordOf(userInfo));
  reconcileAfterGap();
  return event;
}

// The id of the main tap in the system's tap list, as the list read right
// after its creation showed it; none when that list could not be read. Never
// learnt later: by then another tap of ours may stand first in the chain.
std::optional<platform::TapId> mainTapId;

// Asks for this many entries more than counted, so that taps added between
// counting and filling still fit.
constexpr uint32_t kTapListHeadroom = 8;

bool ownHidEntry(const platform::TapInformation& entry) {
  return entry.tapPoint == platform::kHIDEventTap &&
         entry.tappingProcess == platform::currentProcessId();
}

bool reduced(const platform::TapInformation& entry) {
  return (entry.eventsOfInterest & keyMask) != keyMask;
}

// The id of a main tap just created at the head of the HID chain: our first
// entry there, since nothing of ours can have come in front of it yet. None
// when the list shows no entry of ours (it could not be read).
std::optional<platform::TapId> newMainTapId(const std::vector<platform::TapInformation>& list) {
  for (const platform::TapInformation& entry : list) {
    if (ownHidEntry(entry)) return entry.eventTapID;
  }
  return std::nullopt;
}

// The system gives no reason for a tap it refuses or hands out reduced;
// missing permission to monitor input is the one cause a user can fix, and
// it lasts, so it is said once per stretch of failures, with what happened.
void reportNoPermission(std::string_view what) {
  if (reportedNoPermission) return;
  reportedNoPermission = true;
  tellPermissions();
  log(what);
  Message m = message("error");
  setText(m, "reason", "no-permission");
  emit(m);
}

constexpr std::string_view kCannotCreate = "tap: cannot create (no permission yet)";
constexpr std::string_view kTakenDown =
    "tap: receives no key presses (no permission yet); taken down";

void installGlobeTap() {
  platform::Ref<platform::TapPort> port = platform::eventTapCreate(
      platform::kSessionEventTap, platform::kHeadInsertEventTap, platform::kEventTapOptionDefault,
      globeMask, globeTapCallback, &globeTap);
  if (port) globeTap = attach(std::move(port));
}

bool portValid(const InstalledTap& installed) {
  return platform::machPortIsValid(installed.port.get());
}

bool enabled(const InstalledTap& installed) {
  return platform::eventTapIsEnabled(installed.port.get());
}

}  // namespace

InstalledTap& tap = *new InstalledTap();
InstalledTap& globeTap = *new InstalledTap();

platform::Event* mainTapCallback(platform::TapProxy*, platform::EventType type,
                                 platform::Event* event, void* userInfo) {
  switch (type) {
    case platform::kEventTapDisabledByTimeout:
      return mainTapDisabled(userInfo, event, "tap: disabled by timeout");
    case platform::kEventTapDisabledByUserInput:
      return mainTapDisabled(userInfo, event, "tap: disabled by user input");
    default:
      return handleKeyEvent(type, event);
  }
}

platform::Event* globeTapCallback(platform::TapProxy*, platform::EventType type,
                                  platform::Event* event, void* userInfo) {
  switch (type) {
    case platform::kEventKeyDown:
    case platform::kEventKeyUp:
      return swallowAtGlobeTap(keyCodeOf(event), type == platform::kEventKeyDown) ? nullptr
                                                                                   : event;
    case platform::kEventTapDisabledByTimeout:
    case platform::kEventTapDisabledByUserInput:
      // Unlike the main tap, nothing is logged: the Globe tap only matters in
      // consume mode and the host has nothing to act on.
      enableAgain(recordOf(userInfo));
      return event;
    default:
      return event;
  }
}

bool installTap(InstallKind kind) {
  platform::Ref<platform::TapPort> port =
      platform::eventTapCreate(platform::kHIDEventTap, platform::kHeadInsertEventTap,
                               platform::kEventTapOptionDefault, keyMask, mainTapCallback, &tap);
  mainTapId.reset();
  if (!port) {
    reportNoPermission(kCannotCreate);
    return false;
  }
  std::vector<platform::TapInformation> list = eventTapList();
  mainTapId = newMainTapId(list);
  if (mainTapListedReduced(list)) {
    // A tap that would never see a key must not be announced as "ready", nor
    // stay in the chain: it is missing permission by another name.
    removeTaps({{std::move(port), nullptr}});
    mainTapId.reset();
    reportNoPermission(kTakenDown);
    return false;
  }
  tap = attach(std::move(port));
  installGlobeTap();
  reportedNoPermission = false;
  tellPermissions();
  if (kind == InstallKind::first) {
    announceFirstInstall();
  } else {
    announceReinstall();
  }
  return true;
}

bool checkTaps() {
  if (!tap.port) {
    installTap(InstallKind::first);
    return false;
  }
  if (!portValid(tap) || (globeTap.port && !portValid(globeTap))) {
    reinstallTaps("port invalidated");
    return false;
  }
  if (!enabled(tap)) {
    enableAgain(tap);
    if (!enabled(tap)) {
      reinstallTaps("tap stayed disabled");
      return false;
    }
    log("tap: re-enabled");
    reconcileAfterGap();
  }
  // The Globe tap only swallows Globe in consume mode; nothing the host must
  // hear about, so it is enabled without a word or a second look.
  if (globeTap.port && !enabled(globeTap)) enableAgain(globeTap);
  return true;
}

bool mainTapListedReduced(const std::vector<platform::TapInformation>& list) {
  bool anyOwn = false;
  for (const platform::TapInformation& entry : list) {
    if (!ownHidEntry(entry)) continue;
    if (mainTapId) {
      if (entry.eventTapID == *mainTapId) return reduced(entry);
      continue;
    }
    // Which of ours is the main tap cannot be told: only when all of them
    // are reduced is it surely reduced too.
    if (!reduced(entry)) return false;
    anyOwn = true;
  }
  return anyOwn;
}

void dropTapsWithoutPermission() {
  removeTaps({std::exchange(tap, {}), std::exchange(globeTap, {})});
  mainTapId.reset();
  reportNoPermission(kTakenDown);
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
    if (old.source) platform::runLoopRemoveSource(platform::runLoopGetCurrent(), old.source.get());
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
