// Consume mode and the Fn/Globe suppression policy: in consume mode the Fn key
// and the Globe key are taken out of the event stream by the two taps. A
// release goes where the applications last saw the key: on when they saw it
// go down, swallowed when they did not, so that no other application is left
// with Fn or Globe held, or hears a release whose press it never saw.
#pragma once

#include <cstdint>

#include "capture/flags.h"
#include "platform/platform.h"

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
// Tap thread only, like every other piece of tap state. Kept across
// re-installs: replacing the taps changes nothing of what the applications
// saw, and a key held across a re-install is released after it. The Fn
// modifier record is checked against the system whenever the main tap may
// have missed events (reconcileFnRecord).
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
extern PressFates pressFates;

// The policy the main tap's handler asks for each event it handles; true means
// the handler answers with no event, dropping it. Key down and key up: presses
// and releases of the Fn and Globe key codes, decided as above (previous and
// next are not looked at); every other key goes on. Flags changed: with the
// Fn key code, or when onlyFnChanged(previous, next), a press of Fn when
// next.fn is set and a release when it is clear; every other modifier change
// goes on. Any other type: false. Takes consumeFnLock only for Fn and Globe.
// Tap thread only (it reads the event and keeps pressFates); allocation-free.
bool shouldSwallowFn(platform::EventType type, platform::Event* event, const Flags& previous,
                     const Flags& next);

// The Globe tap's callback, handed to tap creation. Drops presses of the Globe
// key in consume mode, and releases of the presses it dropped in either mode
// (never the Fn key); re-enables globeTap, silently, when the system reports
// it disabled; passes everything else unchanged. Runs on the tap thread, where
// the Globe tap's source is.
platform::Event* globeTapCallback(platform::TapProxy* proxy, platform::EventType type,
                                  platform::Event* event, void* userInfo);

// Makes the Fn modifier record agree with the modifiers the system reports
// held now, after a stretch in which the main tap may have missed Fn events
// (before an install, or while it was disabled). Fn not held: the record is
// cleared, since any release in the stretch went by unseen. Fn held with a
// press recorded: the record stands, a swallowed press included (the
// applications still have not seen it). Fn held with nothing recorded: the
// press went by untapped, so the applications saw it, and it counts as passed.
// Tap thread only.
void reconcileFnRecord(const Flags& held);

}  // namespace qavex
