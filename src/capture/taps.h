// The two event taps, the tap thread that serves them, and the one way other
// threads get work done there.
//
// The main tap (HID level: key down, key up, flags changed) feeds tapCallback;
// the Globe tap (session level: key down, key up) feeds globeTapCallback. Both
// are active filters at the head of their chains. Every install, re-install and
// removal, both callbacks and the watchdog run on the tap thread, one at a
// time, so the state below needs no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qavex {

// Ports of the two taps and their run-loop sources; a port and its source are
// set and cleared together, and globeTap only while tap is set. Each holds its
// own reference. Tap thread only. Never destroyed: the process ends with its
// taps in place, and no exit-time destructor may give up a port a callback is
// still using.
extern platform::Ref<platform::TapPort>& tap;
extern platform::Ref<platform::RunLoopSource>& tapSource;
extern platform::Ref<platform::TapPort>& globeTap;
extern platform::Ref<platform::RunLoopSource>& globeSource;

// The tap thread's run loop, holding a reference for the life of the process.
// Written once by the tap thread before startTapThread() returns and never
// again; any thread may read it after that return.
extern platform::RunLoop* tapRunLoop;

// Events of the main tap: key down, key up, flags changed.
constexpr platform::EventMask keyMask = 0x1C00;
// Events of the Globe tap: key down, key up.
constexpr platform::EventMask globeMask = 0xC00;

// Whether the failure to create the main tap has been reported since the last
// time it was created. Tap thread only.
extern bool reportedNoPermission;

// Delay of the first watchdog run after the first install attempt, and the
// watchdog's period, in seconds.
constexpr double watchdogInterval = 2.0;

// Creates the main tap at the head of the HID chain, puts it on tapRunLoop,
// then the Globe tap beside it. Expects all four tap globals empty. On success
// sends "ready" and "flags" (a first install: lastFlags from the system's
// modifier state, which noteModifiersBeforeTaps also gets) or "reset", "ready" and "flags" all false (a re-install:
// reportedDown emptied, lastFlags cleared) and answers true. When the main tap
// cannot be created (no permission yet), or comes back receiving fewer event
// types than keyMask by the system's tap list (it is then taken down at once),
// reports that once per stretch of failures ("error" with "no-permission") and
// answers false, changing nothing else. Tap thread only.
bool installTap(bool reinstall = false);

// Creates the Globe tap and puts it on tapRunLoop; when it cannot be created
// the main tap works alone until the next install, silently. Tap thread only,
// from installTap.
void installGlobeTap();

// Disables and invalidates each present port, then takes each present source
// off tapRunLoop, in list order; absent entries are skipped without a platform
// call. The references in the lists are given up on return. Tap thread only.
void removeTaps(std::vector<platform::Ref<platform::TapPort>> ports,
                std::vector<platform::Ref<platform::RunLoopSource>> sources);

// Logs the reason, installs fresh taps at the head of their chains, and only
// then takes the old ones down, so the keyboard is never untapped. If the new
// main tap cannot be created the old taps still go and tap stays empty for the
// watchdog to retry. Tap thread only.
void reinstallTaps(const std::string& reason);

// Starts the tap thread "qavex-keys.tap" at user-interactive quality of
// service and returns once it has recorded tapRunLoop, made the first install
// attempt (its lines are written by then) and armed the watchdog timer, whose
// first run comes watchdogInterval later. Waits without a time limit. Main
// thread, once, at start-up.
void startTapThread();

// Queues block to run once on the tap thread, between two other pieces of its
// work, in the order handed in, and wakes that thread. Does not wait. Any
// thread, after startTapThread() has returned.
void onTapThread(std::function<void()> block);

}  // namespace qavex
