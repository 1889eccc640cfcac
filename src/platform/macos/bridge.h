// How the opaque types of platform.h map onto the macOS frameworks' own types,
// and the conversions between them. Private to platform/macos.
//
// Every platform object is the framework object itself, never a wrapper: a
// platform pointer is the framework reference reinterpreted, so passing one
// across the seam costs nothing and allocates nothing (tap callbacks depend on
// that). Thread and RunningApplication are Objective-C objects; a Ref owns
// them through a CoreFoundation reference (CFRetain/CFRelease work on every
// Objective-C object), so crossing into ARC code needs a __bridge cast that
// neither takes nor gives up a reference.
#pragma once

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include <optional>
#include <string>

#include "platform/platform.h"

// The ownership casts below mean what they say only under ARC.
#if !__has_feature(objc_arc)
#error "platform/macos is compiled with -fobjc-arc"
#endif

namespace platform {

// Constants and scalar types are checked against the SDK in constants.mm.

inline CGEventRef cf(Event* event) { return reinterpret_cast<CGEventRef>(event); }
inline Event* wrap(CGEventRef event) { return reinterpret_cast<Event*>(event); }

inline CFMachPortRef cf(TapPort* port) { return reinterpret_cast<CFMachPortRef>(port); }
inline TapPort* wrap(CFMachPortRef port) { return reinterpret_cast<TapPort*>(port); }

inline CFRunLoopSourceRef cf(RunLoopSource* source) {
  return reinterpret_cast<CFRunLoopSourceRef>(source);
}
inline RunLoopSource* wrap(CFRunLoopSourceRef source) {
  return reinterpret_cast<RunLoopSource*>(source);
}

inline CFRunLoopRef cf(RunLoop* loop) { return reinterpret_cast<CFRunLoopRef>(loop); }
inline RunLoop* wrap(CFRunLoopRef loop) { return reinterpret_cast<RunLoop*>(loop); }

inline CFRunLoopTimerRef cf(RunLoopTimer* timer) {
  return reinterpret_cast<CFRunLoopTimerRef>(timer);
}
inline RunLoopTimer* wrap(CFRunLoopTimerRef timer) {
  return reinterpret_cast<RunLoopTimer*>(timer);
}

inline AXUIElementRef cf(AXElement* element) {
  return reinterpret_cast<AXUIElementRef>(element);
}
inline AXElement* wrap(AXUIElementRef element) {
  return reinterpret_cast<AXElement*>(const_cast<__AXUIElement*>(element));
}

inline CFTypeRef cf(AXValue* value) { return value; }
inline AXValue* wrapValue(CFTypeRef value) {
  return static_cast<AXValue*>(const_cast<void*>(value));
}

// Borrowed views of the Objective-C objects; no reference changes hands.
inline NSThread* objc(Thread* thread) { return (__bridge NSThread*)static_cast<void*>(thread); }
inline NSRunningApplication* objc(RunningApplication* app) {
  return (__bridge NSRunningApplication*)static_cast<void*>(app);
}

// The object's reference, taken from ARC's strong one: the caller owns it and
// gives it up with release().
inline Ref<Thread> adopt(NSThread* thread) {
  return Ref<Thread>::adopt(static_cast<Thread*>((__bridge_retained void*)thread));
}
inline Ref<RunningApplication> adopt(NSRunningApplication* app) {
  return Ref<RunningApplication>::adopt(
      static_cast<RunningApplication*>((__bridge_retained void*)app));
}

// UTF-8 text of a string, none for no string. A character UTF-8 cannot hold
// (an unpaired surrogate) comes out as U+FFFD, so text is never lost whole.
std::optional<std::string> utf8(CFStringRef string);
inline std::optional<std::string> utf8(NSString* string) {
  return utf8((__bridge CFStringRef)string);
}

}  // namespace platform
