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

// Key codes reported "down" and not yet "up", each once, in no order, except
// those a modifier change found released whose "up" waits for listen access
// to be confirmed (see tapCallback). Room is reserved at start-up so that the
// handler does not allocate while fewer keys than that are down. Tap thread
// only; other modules read it at most (tests and benchmarks empty it with
// clear(), which keeps the room). Never destroyed, like the taps that feed it.
extern std::vector<int64_t>& reportedDown;

// The modifier state last reported in a "flags" message. Tap thread only;
// written here alone (tests and benchmarks aside).
extern Flags lastFlags;

// The handler, handed to creation of the main tap. Answers the event to pass it
// on unchanged or nullptr to drop it (as shouldSwallowFn says). The
// tap-disabled notices are logged and the current main tap enabled again.
// Writes its lines synchronously and allocates nothing on the way (unless
// reportedDown outgrows its room, or a prune finds stale keys). Tap thread
// only.
//
// Pruning: at a modifier change, keys reported down that the system's key
// state reads as released are stale, but only while this process has listen
// access (Input Monitoring): without it the system reads every key as up. The
// grants record says so (capture/grants.h) and is skipped when it says no;
// when it says yes it may be a watchdog interval old, so the stale keys wait
// for a fresh reading asked of the main thread. If it says listen access is
// granted they are reported "up" and counted in "tap: pruned N stale key(s)";
// if not, they are held again. Either way their "up" comes after the "flags"
// line of the change that found them, and before any later line of the same
// key: a key down of a waiting key sends its "up" (and the count) first, a key
// up of one is its only "up".
platform::Event* tapCallback(platform::TapProxy* proxy, platform::EventType type,
                             platform::Event* event, void* userInfo);

// A first install (at start-up, or after a stretch without a main tap) or a
// re-install (fresh taps replacing the ones in place).
enum class InstallKind { first, reinstall };

// Starts the stream anew once the taps are in place. First install: lastFlags
// becomes the modifier state the system reports now (logged when any is held),
// then "ready" and "flags". Re-install: the snapshot is logged as ignored,
// reportedDown and lastFlags are cleared, then "reset", "ready" and "flags"
// with nothing held (keys waiting for a prune's confirmation are forgotten
// too). Either way the Fn record is reconciled with the modifiers
// held (reconcileFnRecord). Tap thread only, from the installation of the taps.
void announceInstall(InstallKind kind);

}  // namespace qavex
