// Quartz event taps, the system's tap list, and the mach ports taps live on.

#include <vector>

#include "platform/macos/bridge.h"

namespace platform {

// TapCallback has CGEventTapCallBack's shape exactly: every platform pointer
// is the framework pointer itself and EventType is CGEventType's uint32_t. So
// the program's callback is handed to the system as it is, and an event goes
// from the system to the callback with no trampoline in between.
static_assert(std::is_same_v<CGEventTapCallBack,
                             CGEventRef (*)(CGEventTapProxy, CGEventType, CGEventRef, void*)>);
static_assert(std::is_same_v<TapCallback, Event* (*)(TapProxy*, EventType, Event*, void*)>);

Ref<TapPort> eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                            EventMask eventsOfInterest, TapCallback callback, void* userInfo) {
  CFMachPortRef port = CGEventTapCreate(
      static_cast<CGEventTapLocation>(location), static_cast<CGEventTapPlacement>(placement),
      static_cast<CGEventTapOptions>(options), static_cast<CGEventMask>(eventsOfInterest),
      reinterpret_cast<CGEventTapCallBack>(callback), userInfo);
  return Ref<TapPort>::adopt(wrap(port));
}

void eventTapEnable(TapPort* tap, bool enable) { CGEventTapEnable(cf(tap), enable); }

bool eventTapIsEnabled(TapPort* tap) { return CGEventTapIsEnabled(cf(tap)); }

int32_t getEventTapList(uint32_t maxNumberOfTaps, TapInformation* tapList,
                        uint32_t* eventTapCount) {
  uint32_t count = 0;
  if (tapList == nullptr) {
    const CGError error = CGGetEventTapList(0, nullptr, &count);
    if (eventTapCount != nullptr) *eventTapCount = count;
    return error;
  }
  // The system's records are copied field by field rather than written into
  // the caller's buffer: the two layouts are alike but not the same type.
  std::vector<CGEventTapInformation> entries(maxNumberOfTaps);
  const CGError error = CGGetEventTapList(maxNumberOfTaps, entries.data(), &count);
  if (error != kCGErrorSuccess) return error;
  if (count > maxNumberOfTaps) count = maxNumberOfTaps;
  for (uint32_t i = 0; i < count; ++i) {
    const CGEventTapInformation& from = entries[i];
    TapInformation& to = tapList[i];
    to.eventTapID = from.eventTapID;
    to.tapPoint = from.tapPoint;
    to.options = from.options;
    to.eventsOfInterest = from.eventsOfInterest;
    to.tappingProcess = from.tappingProcess;
    to.processBeingTapped = from.processBeingTapped;
    to.enabled = from.enabled;
    to.minUsecLatency = from.minUsecLatency;
    to.avgUsecLatency = from.avgUsecLatency;
    to.maxUsecLatency = from.maxUsecLatency;
  }
  if (eventTapCount != nullptr) *eventTapCount = count;
  return kCGErrorSuccess;
}

Ref<RunLoopSource> machPortCreateRunLoopSource(TapPort* tap, long order) {
  return Ref<RunLoopSource>::adopt(
      wrap(CFMachPortCreateRunLoopSource(kCFAllocatorDefault, cf(tap), order)));
}

bool machPortIsValid(TapPort* tap) { return CFMachPortIsValid(cf(tap)); }

// Only this takes a tap out of the system's chain; releasing the last
// reference to its port leaves the tap registered and slowing every event.
void machPortInvalidate(TapPort* tap) { CFMachPortInvalidate(cf(tap)); }

}  // namespace platform
