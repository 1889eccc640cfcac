// The main tap's handler: key downs, key ups and modifier changes become the
// "down", "up" and "flags" lines of the event stream. It also owns the lines
// that start the stream after each install ("reset", "ready", "flags").
//
// Everything here runs on the tap thread and its state is confined there,
// file-local: the handler is called from the main tap's callback on the run
// loop that holds the tap's source, and the installation of the taps
// (capture/taps.h), which asks for the announcement, runs there too. Only
// this module writes its state; it knows nothing of the taps.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/flags.h"
#include "platform/platform.h"

namespace qavex {

// The handler of the main tap's key events (its callback, mainTapCallback in
// capture/taps.h, hands them on): a key down, key up or modifier change
// becomes its line, and the event is answered as the suppression policy says:
// itself to pass it on unchanged, nullptr to drop it. Any other type is
// answered as received. Reads the key code and flags once each. Writes its
// lines synchronously and allocates nothing on the way (unless the keys
// reported down outgrow the room reserved for them, or a prune finds stale
// keys). Tap thread only.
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
platform::Event* handleKeyEvent(platform::EventType type, platform::Event* event);

// Start the stream anew once the taps are in place, from the installation of
// the taps. Either way the Fn record is first reconciled with the modifiers
// held (reconcileFnRecord). Tap thread only.
//
// A first install (at start-up, or after a stretch without a main tap): the
// last modifier state becomes the one the system reports now (logged when any
// is held), then "ready" and "flags".
void announceFirstInstall();
// A re-install (fresh taps replacing the ones in place): the system's
// modifier state is logged as ignored, the keys reported down and the last
// modifier state are cleared (keys waiting for a prune's confirmation are
// forgotten too), then "reset", "ready" and "flags" with nothing held.
void announceReinstall();

// Key codes reported "down" and not yet "up", each once, in no order, except
// those a modifier change found released whose "up" waits for listen access
// to be confirmed. For tests. Tap thread only.
const std::vector<int64_t>& keysReportedDown();

// The modifier state last reported in a "flags" message. For tests. Tap
// thread only.
const Flags& reportedFlags();

// Forgets every key reported down (keeping the room reserved), the last
// modifier state and any prune awaiting confirmation, writing nothing: the
// state of a fresh start. For tests and the benchmark, on the thread that
// feeds the handler, while no tap callback runs.
void resetKeyHandler();

}  // namespace qavex
