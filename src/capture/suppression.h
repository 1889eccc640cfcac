// Consume mode and the Fn/Globe suppression policy: in consume mode the Fn key
// and the Globe key are taken out of the event stream by the two taps. The
// policy decides on key codes and modifier records alone; it never sees an
// event. A
// release goes where the applications last saw the key: on when they saw it
// go down, swallowed when they did not, so that no other application is left
// with Fn or Globe held, or hears a release whose press it never saw.
#pragma once

#include <cstdint>

#include "capture/flags.h"

namespace qavex {

// Consume mode is off at start-up and never stored. The command thread
// switches it, both tap callbacks read it; each access is one load or store
// under a lock of its own, with nothing else called under it.

// Any thread. One locked load.
bool isConsumeFnEnabled();
// Any thread (the command thread in practice). One locked store; writes no
// line. Setting the mode already in force changes nothing. Presses decided
// after the store follow the new mode; releases follow their presses.
void setConsumeFnEnabled(bool enabled);

// What became of the last press of a key that no release has followed yet.
enum class PressFate : uint8_t { none, passed, swallowed };

// One record per way Fn and Globe travel, each kept by the tap that decides
// it: an event the main tap passes on reaches the Globe tap, which decides
// again for itself. A press takes the fate the mode gives it, except that a
// press (or auto-repeat) swallowed while an earlier one was passed leaves the
// record passed: the applications have seen the key go down. A release takes
// the fate recorded and clears it; with nothing recorded (its press came
// before the taps saw it, or it repeats a release) it follows the mode.
//
// The records are this module's alone. Tap thread only, like every other
// piece of tap state. Kept across re-installs: replacing the taps changes
// nothing of what the applications saw, and a key held across a re-install
// is released after it. The Fn modifier record is checked against the system
// whenever the main tap may have missed events (reconcileFnRecord).
struct PressFates {
  // Fn as a modifier change: a flags-changed event with the Fn key code, or
  // one that changes fn alone. Every other modifier change goes on and shows
  // the applications whether Fn is held, so it sets this record too: passed
  // when its fn is set, none when clear.
  PressFate fnModifier = PressFate::none;
  // Key downs and ups at the main tap with the Fn and the Globe key code.
  PressFate fnKey = PressFate::none;
  PressFate globeKey = PressFate::none;
  // Key downs and ups of the Globe key at the Globe tap.
  PressFate globeSession = PressFate::none;
};

// The policy, asked with what the tap's callback has already read of the
// event; true means the callback answers with no event, dropping it. Each
// takes consumeFnLock only for Fn and Globe, keeps the records, and is
// allocation-free. Tap thread only.

// A key down (press) or key up at the main tap: presses and releases of the
// Fn and the Globe key code, decided as above; every other key goes on.
bool swallowKey(int64_t code, bool press);

// A modifier change at the main tap, from previous (the modifiers last
// reported) to next (the event's): with the Fn key code, or when
// onlyFnChanged(previous, next), a press of Fn when next.fn is set and a
// release when it is clear; every other modifier change goes on.
bool swallowModifierChange(int64_t code, const Flags& previous, const Flags& next);

// A key down (press) or key up at the Globe tap: presses of the Globe key
// code in consume mode, and releases of the presses it dropped in either
// mode; every other key (the Fn key too) goes on.
bool swallowAtGlobeTap(int64_t code, bool press);

// Makes the Fn modifier record agree with the modifiers the system reports
// held now, after a stretch in which the main tap may have missed Fn events
// (before an install, or while it was disabled). Fn not held: the record is
// cleared, since any release in the stretch went by unseen. Fn held with a
// press recorded: the record stands, a swallowed press included (the
// applications still have not seen it). Fn held with nothing recorded: the
// press went by untapped, so the applications saw it, and it counts as passed.
// Tap thread only.
void reconcileFnRecord(const Flags& held);

// The records as they stand, for tests. Tap thread only.
const PressFates& pressFates();

// Clears the records, as at start-up; the mode is left as it is. For tests
// and the benchmark, on the thread that feeds the policy, while no tap
// callback runs.
void resetSuppression();

}  // namespace qavex
