// Every constant and type of platform.h, checked against the SDK's own at
// compile time: the program outside platform/ uses platform.h's copies, and a
// value that drifted from the system's would be read or passed wrongly
// without a word.

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>
#include <IOKit/hidsystem/IOLLEvent.h>
#include <sys/types.h>

#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

namespace platform {
namespace {

template <class A, class B>
constexpr bool sameType = std::is_same_v<A, B>;

// Types. The callbacks, events and ports cross the seam as the framework
// pointers themselves, so the scalar types must be the framework's too.
static_assert(sameType<std::underlying_type_t<CGEventType>, EventType>);
static_assert(sameType<CGEventMask, EventMask>);
static_assert(sameType<CGEventFlags, EventFlags>);
static_assert(sameType<std::underlying_type_t<CGEventField>, EventField>);
static_assert(sameType<std::underlying_type_t<CGEventTapLocation>, TapLocation>);
static_assert(sameType<std::underlying_type_t<CGEventTapPlacement>, TapPlacement>);
static_assert(sameType<std::underlying_type_t<CGEventTapOptions>, TapOptions>);
static_assert(sameType<std::underlying_type_t<CGEventSourceStateID>, EventSourceState>);
static_assert(sameType<CGKeyCode, KeyCode>);
static_assert(sameType<pid_t, ProcessId>);
static_assert(sameType<std::underlying_type_t<::AXError>, AXError>);
static_assert(std::is_pointer_v<CGEventRef> && std::is_pointer_v<CGEventTapProxy>);

// The tap list's entries, copied field by field into TapInformation.
static_assert(sameType<decltype(CGEventTapInformation::eventTapID), TapId>);
static_assert(sameType<decltype(CGEventTapInformation::tapPoint), CGEventTapLocation>);
static_assert(sameType<decltype(CGEventTapInformation::options), CGEventTapOptions>);
static_assert(sameType<decltype(CGEventTapInformation::eventsOfInterest), CGEventMask>);
static_assert(sameType<decltype(CGEventTapInformation::tappingProcess), pid_t>);
static_assert(sameType<decltype(CGEventTapInformation::processBeingTapped), pid_t>);
static_assert(sameType<decltype(CGEventTapInformation::enabled), bool>);
static_assert(sameType<decltype(CGEventTapInformation::avgUsecLatency), float>);

// Event types.
static_assert(kEventKeyDown == kCGEventKeyDown);
static_assert(kEventKeyUp == kCGEventKeyUp);
static_assert(kEventFlagsChanged == kCGEventFlagsChanged);
static_assert(kEventTapDisabledByTimeout == kCGEventTapDisabledByTimeout);
static_assert(kEventTapDisabledByUserInput == kCGEventTapDisabledByUserInput);

// Flag bits the modifier decoding reads.
static_assert(kEventFlagMaskShift == kCGEventFlagMaskShift);
static_assert(kEventFlagMaskControl == kCGEventFlagMaskControl);
static_assert(kEventFlagMaskAlternate == kCGEventFlagMaskAlternate);
static_assert(kEventFlagMaskCommand == kCGEventFlagMaskCommand);
static_assert(kEventFlagMaskSecondaryFn == kCGEventFlagMaskSecondaryFn);
static_assert(kEventFlagMaskDeviceLeftCommand == NX_DEVICELCMDKEYMASK);
static_assert(kEventFlagMaskDeviceRightCommand == NX_DEVICERCMDKEYMASK);
static_assert(kEventFlagMaskDeviceLeftAlternate == NX_DEVICELALTKEYMASK);
static_assert(kEventFlagMaskDeviceRightAlternate == NX_DEVICERALTKEYMASK);

// Event fields, tap locations, placement and options, event-source state.
static_assert(kKeyboardEventAutorepeat == kCGKeyboardEventAutorepeat);
static_assert(kKeyboardEventKeycode == kCGKeyboardEventKeycode);
static_assert(kHIDEventTap == kCGHIDEventTap);
static_assert(kSessionEventTap == kCGSessionEventTap);
static_assert(kAnnotatedSessionEventTap == kCGAnnotatedSessionEventTap);
static_assert(kHeadInsertEventTap == kCGHeadInsertEventTap);
static_assert(kTailAppendEventTap == kCGTailAppendEventTap);
static_assert(kEventTapOptionDefault == kCGEventTapOptionDefault);
static_assert(kEventTapOptionListenOnly == kCGEventTapOptionListenOnly);
static_assert(kEventSourceStateCombinedSessionState == kCGEventSourceStateCombinedSessionState);

// Key codes.
static_assert(kVirtualKeyFunction == kVK_Function);

// Accessibility errors.
static_assert(kAXErrorSuccess == ::kAXErrorSuccess);
static_assert(kAXErrorFailure == ::kAXErrorFailure);
static_assert(kAXErrorIllegalArgument == ::kAXErrorIllegalArgument);
static_assert(kAXErrorInvalidUIElement == ::kAXErrorInvalidUIElement);
static_assert(kAXErrorCannotComplete == ::kAXErrorCannotComplete);
static_assert(kAXErrorAttributeUnsupported == ::kAXErrorAttributeUnsupported);
static_assert(kAXErrorNotImplemented == ::kAXErrorNotImplemented);
static_assert(kAXErrorAPIDisabled == ::kAXErrorAPIDisabled);
static_assert(kAXErrorNoValue == ::kAXErrorNoValue);

// Quality of service.
static_assert(kQualityOfServiceUserInteractive == NSQualityOfServiceUserInteractive);

}  // namespace
}  // namespace platform
