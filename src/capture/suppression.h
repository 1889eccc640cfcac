// Consume mode and the Fn/Globe suppression policy: in consume mode the Fn key
// and the Globe key are taken out of the event stream by the two taps.
#pragma once

#include <cstdint>
#include <mutex>

#include "capture/flags.h"
#include "platform/platform.h"

namespace qavex {

constexpr int64_t fnKeyCode = 63;
constexpr int64_t globeKeyCode = 179;

// Consume mode; off at start-up and never stored. Written by the command
// thread, read by both tap callbacks on the tap thread. Every single load or
// store holds consumeFnLock for that access alone, with nothing else called
// and no other lock taken under it; prefer the two accessors below.
extern bool consumeFn;
extern std::mutex consumeFnLock;

// Any thread. One locked load.
bool isConsumeFnEnabled();
// Any thread (the command thread in practice). One locked store; writes no
// line. Setting the mode already in force changes nothing.
void setConsumeFnEnabled(bool enabled);

// The policy the main tap's handler asks for each event it handles; true means
// the handler answers with no event, dropping it. Outside consume mode always
// false. Key down and key up: true for the Fn and Globe key codes (previous
// and next are not looked at). Flags changed: true for the Fn key code, or
// when onlyFnChanged(previous, next). Any other type: false.
// Tap thread (it reads the event); allocation-free.
bool shouldSwallowFn(platform::EventType type, platform::Event* event, const Flags& previous,
                     const Flags& next);

// The Globe tap's callback, handed to tap creation. In consume mode drops key
// downs and key ups of the Globe key (never the Fn key); re-enables globeTap,
// silently, when the system reports it disabled; passes everything else
// unchanged. Runs on the tap thread, where the Globe tap's source is.
platform::Event* globeTapCallback(platform::TapProxy* proxy, platform::EventType type,
                                  platform::Event* event, void* userInfo);

}  // namespace qavex
