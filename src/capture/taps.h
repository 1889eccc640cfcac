// The two event taps: creating, checking and attaching them, their
// callbacks, replacing them without a gap, taking them down, and reading the
// system's tap list. The top of the capture floor: it stands on the key
// handler, the suppression policy and the grants record, and none of them
// knows of it.
//
// The main tap (HID level: key down, key up, flags changed) feeds
// mainTapCallback, which hands key events to the key handler; the Globe tap
// (session level: key down, key up) feeds globeTapCallback. Both are active
// filters at the head of their chains. Every function and global here
// belongs to the tap thread (app/tap_thread.h starts it), where both callbacks
// and the watchdog run too, one at a time, so nothing needs a lock; the taps'
// sources go on the run loop of the thread that installs them, the tap
// thread's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qavex {

// A first install (at start-up, or after a stretch without a main tap) or a
// re-install (fresh taps replacing the ones in place).
enum class InstallKind { first, reinstall };

// One installed tap: its port and the run-loop source that serves it, set and
// cleared together. The record holds a reference to each.
struct InstalledTap {
  platform::Ref<platform::TapPort> port;
  platform::Ref<platform::RunLoopSource> source;
};

// The taps in place; empty records when there is none. globeTap is set only
// while tap is. Tap thread only, written by the installation below alone;
// each tap's callback gets its record as userInfo, to enable its tap again.
// Never destroyed: the process ends with its taps in place, and no exit-time
// destructor may give up a port a callback is still using.
extern InstalledTap& tap;
extern InstalledTap& globeTap;

// Events of the main tap: key down, key up, flags changed.
constexpr platform::EventMask keyMask = 0x1C00;
// Events of the Globe tap: key down, key up.
constexpr platform::EventMask globeMask = 0xC00;

// The main tap's callback, handed to its creation with &tap as userInfo. Key
// downs, key ups and modifier changes go to the key handler
// (handleKeyEvent), which answers the event to pass it on or nullptr to drop
// it. A tap-disabled notice is logged ("tap: disabled by timeout", "tap:
// disabled by user input"), the record's tap enabled again (the system
// leaves it off until then; the watchdog looks again at its next run) and the
// Fn record reconciled with the modifiers held (events went by untapped);
// the notice is answered as received. Allocation-free for key events. Tap
// thread only.
platform::Event* mainTapCallback(platform::TapProxy* proxy, platform::EventType type,
                                 platform::Event* event, void* userInfo);

// The Globe tap's callback, handed to its creation with &globeTap as
// userInfo. Key downs and ups are dropped as the suppression policy says for
// the Globe tap (swallowAtGlobeTap); a tap-disabled notice enables the
// record's tap again, silently (the Globe tap only matters in consume mode
// and the host has nothing to act on); everything else passes unchanged. Tap
// thread only.
platform::Event* globeTapCallback(platform::TapProxy* proxy, platform::EventType type,
                                  platform::Event* event, void* userInfo);

// Creates the main tap at the head of the HID chain, checks it, puts it on
// the calling thread's run loop, then the Globe tap beside it, tells the
// permissions the grants record holds (tellPermissions: the "tap: permissions:
// ..." line and the "permissions" event) and has the key handler announce the
// install (announceFirstInstall or announceReinstall). Expects both records
// empty. The main tap's id is learnt from the system's tap list read right
// after creation, and only there. When the main tap cannot be created (no permission yet), or that list
// shows it receiving fewer event types than keyMask (it is then taken down at
// once), reports that once per stretch of failures (the permissions told,
// "tap: cannot create (no permission yet)" or "tap: receives no key presses
// (no permission yet); taken down", and "error" with "no-permission") and
// answers false, changing nothing else. A list that cannot be read tells
// nothing, and the tap is kept: a failed query must not drop a working tap
// and send the host to ask for a permission that is there. A Globe tap that
// cannot be created is left out silently until the next install. Answers true
// on success.
bool installTap(InstallKind kind);

// One look at the taps in place, for the watchdog: no main tap, a first
// install (quiet while permission is missing: only the first failure of a
// stretch is reported); a port no longer valid, a re-install ("port
// invalidated"); a main tap found disabled is enabled, and if it stays
// disabled re-installed ("tap stayed disabled"), else "tap: re-enabled" is
// logged and the Fn record reconciled with the modifiers held; a Globe tap
// found disabled is enabled without a word. Answers true when the taps it
// found stand, so the run may judge them on the tap list; false when it
// installed or re-installed.
bool checkTaps();

// Whether list (the system's tap list) shows the main tap receiving fewer
// event types than keyMask, as macOS may hand a process without permission.
// The main tap is the entry whose id the list read at its install showed.
// When that list could not be read the id is unknown, and since any other tap
// of our process (one some library of ours made, an old main tap) may stand
// first in the chain by now, the answer is yes only when every HID entry of
// our process is reduced. A list without such an entry says no.
bool mainTapListedReduced(const std::vector<platform::TapInformation>& list);

// Takes both taps down and reports missing permission as an install whose tap
// is listed reduced does (once per stretch); the watchdog's next run tries a
// first install.
void dropTapsWithoutPermission();

// Disables and invalidates each present port, then takes each present source
// off the calling thread's run loop (the one installTap put it on), in list
// order; absent entries are skipped without a platform
// call. The references are given up on return.
void removeTaps(std::vector<InstalledTap> taps);

// Logs the reason, installs fresh taps at the head of their chains, and only
// then takes the old ones down, so the keyboard is never untapped. If the new
// main tap cannot be created the old taps still go and tap stays empty for the
// watchdog to retry.
void reinstallTaps(const std::string& reason);

// The system's tap list: the HID chain first, then session, then annotated
// session, each from the tap served first. Empty when the query fails.
std::vector<platform::TapInformation> eventTapList();

// eventTapList on a given query with the platform's calling convention (count
// with no buffer, then fill): room for a few more entries than counted, and a
// second try when the list filled all of it. Any thread; eventTapList passes
// the system's query, tests a scripted one.
using TapListQuery = int32_t (*)(uint32_t maxNumberOfTaps, platform::TapInformation* tapList,
                                 uint32_t* eventTapCount);
std::vector<platform::TapInformation> readEventTapList(TapListQuery query);

}  // namespace qavex
