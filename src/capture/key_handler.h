// The main tap's handler: key downs, key ups and modifier changes become the
// "down", "up" and "flags" lines of the event stream. It also owns the lines
// that start the stream after each install ("reset", "ready", "flags").
//
// Everything here runs on the tap thread and its state is confined there: the
// handler is called by the system on the run loop that holds the main tap's
// source, and the installation of the taps (capture/taps.h), which asks for
// the announcement, runs there too. Only this module writes its state.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/flags.h"
#include "platform/platform.h"

namespace qavex {

// Key codes reported "down" and not yet "up", each once, in no order. Room is
// reserved at start-up so that the handler does not allocate while fewer keys
// than that are down. Tap thread only; other modules read it at most (tests
// and benchmarks empty it with clear(), which keeps the room). Never
// destroyed, like the taps that feed it.
extern std::vector<int64_t>& reportedDown;

// The modifier state last reported in a "flags" message. Tap thread only;
// written here alone (tests and benchmarks aside).
extern Flags lastFlags;

// The handler, handed to creation of the main tap. Answers the event to pass it
// on unchanged or nullptr to drop it (as shouldSwallowFn says). The
// tap-disabled notices are logged and the current main tap enabled again.
// Writes its lines synchronously and allocates nothing on the way (unless
// reportedDown outgrows its room). Tap thread only.
platform::Event* tapCallback(platform::TapProxy* proxy, platform::EventType type,
                             platform::Event* event, void* userInfo);

// Reads whether this process may listen to keyboard events (Input Monitoring)
// and keeps the answer: without it the system reads every key as up, so keys
// reported down are then never pruned, only released by their own key ups.
// Answers what it read. Tap thread only: at each install and each watchdog
// run, never per event.
bool refreshListenAccess();

// A first install (at start-up, or after a stretch without a main tap) or a
// re-install (fresh taps replacing the ones in place).
enum class InstallKind { first, reinstall };

// Starts the stream anew once the taps are in place. First install: lastFlags
// becomes the modifier state the system reports now (logged when any is held),
// then "ready" and "flags". Re-install: the snapshot is logged as ignored,
// reportedDown and lastFlags are cleared, then "reset", "ready" and "flags"
// with nothing held. Either way the Fn record is reconciled with the modifiers
// held (reconcileFnRecord). Tap thread only, from the installation of the taps.
void announceInstall(InstallKind kind);

}  // namespace qavex
