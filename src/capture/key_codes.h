// The key codes the capture layer singles out, and the one way it reads a
// keyboard event's key code.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace qavex {

// The Fn key: a modifier whose presses arrive as flags-changed events, now and
// then as key downs and ups too.
constexpr int64_t fnKeyCode = platform::kVirtualKeyFunction;
// The Globe key of recent keyboards (no named code on the platform).
constexpr int64_t globeKeyCode = 179;

// The event's key code as the system hands it out, a signed 64-bit value.
// Allocation-free; any thread that holds the event (a tap callback in practice).
inline int64_t keyCodeOf(platform::Event* event) {
  return platform::eventGetIntegerValueField(event, platform::kKeyboardEventKeycode);
}

}  // namespace qavex
