// Quartz event taps, the system's tap list, and the mach ports taps live on.

#include <deque>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/macos/bridge.h"

namespace platform {

namespace {

// What the system's callback of a tap forwards to.
struct Binding {
  TapCallback callback;
  void* userInfo;
};

// One Binding per distinct pair, never freed: the system may call a tap's
// callback until its port is invalidated, and nothing says when the last call
// has returned. The program makes two pairs, so the table stays tiny. Elements
// of a deque keep their address as it grows; the lock covers lookups and
// additions at tap creation only, never a callback.
Binding* bindingFor(TapCallback callback, void* userInfo) {
  static std::mutex& lock = *new std::mutex;
  static std::deque<Binding>& bindings = *new std::deque<Binding>;
  std::lock_guard hold(lock);
  for (Binding& binding : bindings) {
    if (binding.callback == callback && binding.userInfo == userInfo) return &binding;
  }
  bindings.push_back(Binding{callback, userInfo});
  return &bindings.back();
}

// The function the system calls, of exactly its callback type: calling the
// program's callback through a cast function pointer would be undefined
// behaviour. Inside every keyboard event's delivery: one load and a call,
// nothing allocated.
CGEventRef forwardToBinding(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                            void* userInfo) {
  const Binding* binding = static_cast<const Binding*>(userInfo);
  return cf(binding->callback(reinterpret_cast<TapProxy*>(proxy), type, wrap(event),
                              binding->userInfo));
}
static_assert(std::is_same_v<decltype(&forwardToBinding), CGEventTapCallBack>);

}  // namespace

Ref<TapPort> eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                            EventMask eventsOfInterest, TapCallback callback, void* userInfo) {
  if (callback == nullptr) return nullptr;
  CFMachPortRef port = CGEventTapCreate(
      static_cast<CGEventTapLocation>(location), static_cast<CGEventTapPlacement>(placement),
      static_cast<CGEventTapOptions>(options), static_cast<CGEventMask>(eventsOfInterest),
      forwardToBinding, bindingFor(callback, userInfo));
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

// CGEvent.h says that releasing a tap's port releases the tap too. Callers
// still disable and then invalidate it first: invalidation ends the tap at a
// moment of their choosing, while other references to the port (a run-loop
// source holds one) may keep it alive long after the caller's is gone, and a
// tap left in the chain slows every event of the machine.
void machPortInvalidate(TapPort* tap) { CFMachPortInvalidate(cf(tap)); }

}  // namespace platform
