// The main tap's handler: key downs, key ups and modifier changes become the
// "down", "up" and "flags" lines of the event stream.
//
// Everything here runs on the tap thread and its state is confined there:
// the handler is called by the system on the run loop that holds the main
// tap's source, and the tap installation (capture/taps.h), which also runs
// there, is the only other writer.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/flags.h"
#include "platform/platform.h"

namespace qavex {

// Key codes reported "down" and not yet "up", each once, in no order. Room is
// reserved at start-up so that the handler does not allocate while fewer keys
// than that are down; empty it with clear(), which keeps the room. Tap thread
// only. Never destroyed, like the taps that feed it.
extern std::vector<int64_t>& reportedDown;

// The modifier state last reported in a "flags" message. Tap thread only.
extern Flags lastFlags;

// The handler, handed to creation of the main tap. Answers the event to pass it
// on unchanged or nullptr to drop it (as shouldSwallowFn says). The
// tap-disabled notices are logged and the current main tap enabled again.
// Writes its lines synchronously and allocates nothing on the way (unless
// reportedDown outgrows its room). Tap thread only.
platform::Event* tapCallback(platform::TapProxy* proxy, platform::EventType type,
                             platform::Event* event, void* userInfo);

// Reports "up" for every key in reportedDown that the system says is no longer
// held, then logs how many. Asks the system nothing when reportedDown is
// empty. Called by the handler at every modifier change. Tap thread only.
void pruneStaleKeys();

}  // namespace qavex
