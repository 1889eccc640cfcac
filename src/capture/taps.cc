#include "capture/taps.h"

#include <memory>
#include <semaphore>
#include <utility>

#include "capture/flags.h"
#include "capture/key_handler.h"
#include "capture/suppression.h"
#include "io/output.h"
#include "supervision/rivals.h"
#include "supervision/watchdog.h"

namespace qavex {

static_assert(fnKeyCode == platform::kVirtualKeyFunction, "the Fn key's code is the platform's");

namespace {

// A global that no exit-time destructor gives up (see taps.h).
template <class T>
platform::Ref<T>& immortalRef() {
  return *new platform::Ref<T>();
}

void emitKind(std::string_view kind) { emit(message(kind)); }

// Puts a freshly created port on the tap thread's run loop and switches it on.
platform::Ref<platform::RunLoopSource> attach(platform::TapPort* port) {
  platform::Ref<platform::RunLoopSource> source = platform::machPortCreateRunLoopSource(port, 0);
  platform::runLoopAddSource(tapRunLoop, source.get());
  platform::eventTapEnable(port, true);
  return source;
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

void tapThreadBody(std::counting_semaphore<>& ready) {
  tapRunLoop = platform::Ref<platform::RunLoop>::retain(platform::runLoopGetCurrent()).leak();
  installTap(false);
  // Read after the install: the first watchdog run comes a full interval
  // after the first attempt has finished, however long it took.
  double firstFire = platform::absoluteTimeGetCurrent() + watchdogInterval;
  platform::Ref<platform::RunLoopTimer> timer =
      platform::runLoopTimerCreateWithHandler(firstFire, watchdogInterval, [] { watchdog(); });
  platform::runLoopAddTimer(tapRunLoop, timer.get());
  ready.release();
  // Does not return while the timer is attached: for the life of the process.
  platform::runLoopRun();
}

}  // namespace

platform::Ref<platform::TapPort>& tap = immortalRef<platform::TapPort>();
platform::Ref<platform::RunLoopSource>& tapSource = immortalRef<platform::RunLoopSource>();
platform::Ref<platform::TapPort>& globeTap = immortalRef<platform::TapPort>();
platform::Ref<platform::RunLoopSource>& globeSource = immortalRef<platform::RunLoopSource>();
platform::RunLoop* tapRunLoop = nullptr;
bool reportedNoPermission = false;

bool installTap(bool reinstall) {
  platform::Ref<platform::TapPort> port =
      platform::eventTapCreate(platform::kHIDEventTap, platform::kHeadInsertEventTap,
                               platform::kEventTapOptionDefault, keyMask, tapCallback, nullptr);
  if (port && !listedInFull(platform::kHIDEventTap, keyMask)) {
    // A tap that would never see a key must not be announced as "ready", nor
    // stay in the chain: it is missing permission by another name.
    removeTaps({std::move(port)}, {});
    port = nullptr;
  }
  if (!port) {
    // The system gives no reason; missing permission to monitor input is the
    // one cause a user can fix, and it lasts, so it is said once per stretch.
    if (!reportedNoPermission) {
      reportedNoPermission = true;
      log("tap: cannot create (no permission yet)");
      Message m = message("error");
      setText(m, "reason", "no-permission");
      emit(m);
    }
    return false;
  }
  tap = std::move(port);
  tapSource = attach(tap.get());
  installGlobeTap();
  reportedNoPermission = false;

  Flags snapshot(platform::eventSourceFlagsState(platform::kEventSourceStateCombinedSessionState));
  if (reinstall) {
    // Keys and modifiers held across a re-install are not reported: the host
    // starts again from nothing held and hears of each key as it changes.
    log("tap: reinstall snapshot mods " + std::string(snapshot.summary().view()) + " (ignored)");
    reportedDown.clear();
    lastFlags = Flags();
    emitKind("reset");
    emitKind("ready");
  } else {
    if (snapshot != Flags()) {
      log("tap: start snapshot mods " + std::string(snapshot.summary().view()));
    }
    lastFlags = snapshot;
    noteModifiersBeforeTaps(snapshot);
    emitKind("ready");
  }
  emit(lastFlags.json());
  return true;
}

void installGlobeTap() {
  platform::Ref<platform::TapPort> port = platform::eventTapCreate(
      platform::kSessionEventTap, platform::kHeadInsertEventTap, platform::kEventTapOptionDefault,
      globeMask, globeTapCallback, nullptr);
  if (!port) return;
  globeTap = std::move(port);
  globeSource = attach(globeTap.get());
}

void removeTaps(std::vector<platform::Ref<platform::TapPort>> ports,
                std::vector<platform::Ref<platform::RunLoopSource>> sources) {
  // Disabling alone would leave the tap in the system's chain; only
  // invalidation takes it out.
  for (const platform::Ref<platform::TapPort>& port : ports) {
    if (!port) continue;
    platform::eventTapEnable(port.get(), false);
    platform::machPortInvalidate(port.get());
  }
  for (const platform::Ref<platform::RunLoopSource>& source : sources) {
    if (source) platform::runLoopRemoveSource(tapRunLoop, source.get());
  }
}

void reinstallTaps(const std::string& reason) {
  log("tap: reinstall (" + reason + ")");
  std::vector<platform::Ref<platform::TapPort>> ports;
  ports.push_back(std::move(tap));
  ports.push_back(std::move(globeTap));
  std::vector<platform::Ref<platform::RunLoopSource>> sources;
  sources.push_back(std::move(tapSource));
  sources.push_back(std::move(globeSource));
  tap = nullptr;
  globeTap = nullptr;
  tapSource = nullptr;
  globeSource = nullptr;
  // The new taps go in front of the old ones before those are taken down, so
  // no key passes untapped during the swap.
  installTap(true);
  removeTaps(std::move(ports), std::move(sources));
}

void startTapThread() {
  auto ready = std::make_shared<std::counting_semaphore<>>(0);
  platform::Ref<platform::Thread> thread =
      platform::threadCreate([ready] { tapThreadBody(*ready); });
  platform::threadSetName(thread.get(), "qavex-keys.tap");
  platform::threadSetQualityOfService(thread.get(), platform::kQualityOfServiceUserInteractive);
  platform::threadStart(thread.get());
  ready->acquire();
}

void onTapThread(std::function<void()> block) {
  platform::runLoopPerformBlock(tapRunLoop, std::move(block));
  platform::runLoopWakeUp(tapRunLoop);
}

}  // namespace qavex
