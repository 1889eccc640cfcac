// Event taps: the three chains, tap ports and their sources, the tap list, and
// the delivery of posted keyboard events through the chains.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/sim/state.h"

namespace platform::sim {

namespace {

const char* locationName(TapLocation location) {
  switch (location) {
    case kHIDEventTap:
      return "hid";
    case kSessionEventTap:
      return "session";
    default:
      return "annotated";
  }
}

bool sees(const TapPort* port, EventType type) {
  return port->valid && port->enabled && type < 64 && (port->mask & (EventMask{1} << type)) != 0;
}

// Hands the event to one of our taps and waits for the callback's answer, in
// real time, up to the tap timeout. Answers whether the callback dropped it;
// sets *handedToMain when the callback queued work for the main thread.
bool deliverToOwnTap(std::unique_lock<std::mutex>& lock, TapPort* port, EventType type,
                     Event* event, bool* handedToMain) {
  State& s = state();
  ref(event);
  auto delivery = std::make_shared<Delivery>(type, event);
  port->pending.push_back(delivery);
  if (RunLoop* loop = loopServingPortLocked(port)) loop->wake.notify_all();
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(s.tapTimeout));
  if (s.progress.wait_until(lock, deadline, [&] { return delivery->done; })) {
    if (delivery->handedToMain) *handedToMain = true;
    return delivery->result == nullptr;
  }
  // Too slow, or nobody serves the port: the system gives up on the tap, the
  // event goes on, and the callback hears of it once its loop gets to it.
  auto& pending = port->pending;
  pending.erase(std::remove(pending.begin(), pending.end(), delivery), pending.end());
  if (port->valid) {
    port->enabled = false;
    queueNoticeLocked(port, kEventTapDisabledByTimeout);
  }
  return false;
}

void removeFromChainLocked(State& s, TapPort* port) {
  auto& chain = s.chains[port->location];
  auto it = std::find(chain.begin(), chain.end(), port);
  if (it == chain.end()) return;
  chain.erase(it);
  unref(port);
}

}  // namespace

std::shared_ptr<Delivery> queueNoticeLocked(TapPort* port, EventType type) {
  auto* event = new Event;
  event->type = type;
  auto delivery = std::make_shared<Delivery>(type, event);
  port->pending.push_back(delivery);
  if (RunLoop* loop = loopServingPortLocked(port)) loop->wake.notify_all();
  return delivery;
}

std::string postEvent(EventType type, int64_t keyCode, bool autorepeat, EventFlags flagsWord,
                      TapLocation from) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  auto code = static_cast<size_t>(keyCode) & 0xFFFF;
  if (type == kEventKeyDown) s.keysDown.set(code);
  if (type == kEventKeyUp) s.keysDown.reset(code);
  if (type == kEventFlagsChanged) s.modifierFlags = flagsWord;

  auto* event = new Event;
  event->type = type;
  event->flags = s.modifierFlags;
  event->fields[kKeyboardEventKeycode] = keyCode;
  event->fields[kKeyboardEventAutorepeat] = autorepeat ? 1 : 0;

  std::string verdict = "pass";
  bool handedToMain = false;
  // Secure Event Input keeps key downs and ups from every tap; they still
  // reach the applications.
  bool hidden = s.secureInput && (type == kEventKeyDown || type == kEventKeyUp);
  for (TapLocation location = from; !hidden && location <= kAnnotatedSessionEventTap; ++location) {
    // Callbacks may change the chain while the event walks it; every tap is
    // looked at again just before it is served.
    std::vector<TapPort*> chain = s.chains[location];
    for (TapPort* port : chain) ref(port);
    bool dropped = false;
    for (TapPort* port : chain) {
      if (!sees(port, type)) continue;
      bool mayDrop = port->options == kEventTapOptionDefault;
      if (port->callback) {
        dropped = deliverToOwnTap(lock, port, type, event, &handedToMain) && mayDrop;
      } else {
        auto& codes = port->dropCodes;
        dropped = mayDrop && std::find(codes.begin(), codes.end(), keyCode) != codes.end();
      }
      if (dropped) break;
    }
    for (TapPort* port : chain) unref(port);
    if (dropped) {
      verdict = std::string("drop ") + locationName(location);
      break;
    }
  }
  unref(event);
  // The program handed part of its answer on (a prune waiting for a fresh
  // reading of listen access): the event has taken full effect once that work
  // has run, on the main thread and then back on the tap thread.
  if (handedToMain) waitForQueuedWorkLocked(lock);
  return verdict;
}

TapPort* addTapLocked(State& s, TapLocation location, bool atHead) {
  auto* port = new TapPort;  // the chain's reference
  port->id = ++s.lastTapId;
  port->location = location;
  auto& chain = s.chains[location];
  chain.insert(atHead ? chain.begin() : chain.end(), port);
  return port;
}

TapPort* ownTapLocked(const State& s, TapLocation location) {
  ProcessId self = getpid();
  for (TapPort* port : s.chains[location]) {
    if (port->callback && port->owner == self) return port;
  }
  return nullptr;
}

void invalidateTapLocked(State& s, TapPort* port) {
  port->valid = false;
  // Calls still waiting to be served are answered as passed.
  for (auto& delivery : port->pending) {
    delivery->result = delivery->event;
    delivery->done = true;
  }
  port->pending.clear();
  detachSourcesLocked(port);
  s.progress.notify_all();
  removeFromChainLocked(s, port);  // may drop the last reference: do it last
}

std::string tapListText() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string text = "taps";
  for (const auto& chain : s.chains) {
    for (const TapPort* port : chain) {
      char entry[128];
      std::snprintf(entry, sizeof entry, " %u:%u:%u:0x%llx:%d:%d:%d", port->id, port->location,
                    port->options, static_cast<unsigned long long>(port->mask), port->owner,
                    port->target, port->enabled ? 1 : 0);
      text += entry;
    }
  }
  return text;
}

std::string promptsText() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return "prompts accessibility=" + std::to_string(s.accessibilityPrompts) +
         " input=" + std::to_string(s.inputPrompts);
}

void resetTapsLocked(State& s) {
  for (auto& chain : s.chains) {
    while (!chain.empty()) invalidateTapLocked(s, chain.front());
  }
  s.inputPermission = State::InputPermission::on;
  s.listenAccess = true;
  s.secureInput = false;
  s.accessibilityPrompts = 0;
  s.inputPrompts = 0;
  s.tapListFails = false;
  s.tapTimeout = 1.0;
  s.keysDown.reset();
  s.modifierFlags = 0;
}

}  // namespace platform::sim

namespace platform {

using sim::ref;
using sim::State;
using sim::state;
using sim::unref;

Ref<TapPort> eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                            EventMask eventsOfInterest, TapCallback callback, void* userInfo) {
  if (location > kAnnotatedSessionEventTap || !callback) return nullptr;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.inputPermission == State::InputPermission::off) return nullptr;
  // What macOS leaves to a process without permission: modifier changes, not
  // key downs or ups. The tap list shows the mask the tap really has.
  constexpr EventMask kKeyEvents = (EventMask{1} << kEventKeyDown) | (EventMask{1} << kEventKeyUp);
  TapPort* port = sim::addTapLocked(s, location, placement != kTailAppendEventTap);
  port->options = options;
  port->mask = s.inputPermission == State::InputPermission::reduced
                   ? eventsOfInterest & ~kKeyEvents
                   : eventsOfInterest;
  port->owner = getpid();
  port->callback = callback;
  port->userInfo = userInfo;
  ref(port);
  return Ref<TapPort>::adopt(port);
}

void eventTapEnable(TapPort* tap, bool enable) {
  if (!tap) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!tap->valid || (enable && tap->stuck)) return;
  tap->enabled = enable;
}

bool eventTapIsEnabled(TapPort* tap) {
  if (!tap) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return tap->valid && tap->enabled;
}

int32_t getEventTapList(uint32_t maxNumberOfTaps, TapInformation* tapList,
                        uint32_t* eventTapCount) {
  constexpr int32_t kErrorFailure = 1000;  // kCGErrorFailure
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.tapListFails) return kErrorFailure;
  uint32_t written = 0;
  if (maxNumberOfTaps == 0 || !tapList) {
    for (const auto& chain : s.chains) written += static_cast<uint32_t>(chain.size());
  } else {
    for (const auto& chain : s.chains) {
      for (const TapPort* port : chain) {
        if (written == maxNumberOfTaps) break;
        TapInformation& entry = tapList[written++];
        entry = TapInformation{};
        entry.eventTapID = port->id;
        entry.tapPoint = port->location;
        entry.options = port->options;
        entry.eventsOfInterest = port->mask;
        entry.tappingProcess = port->owner;
        entry.processBeingTapped = port->target;
        entry.enabled = port->enabled;
      }
    }
  }
  if (eventTapCount) *eventTapCount = written;
  return 0;
}

Ref<RunLoopSource> machPortCreateRunLoopSource(TapPort* tap, long) {
  if (!tap) return nullptr;
  auto* source = new RunLoopSource;
  ref(tap);
  source->port = tap;
  return Ref<RunLoopSource>::adopt(source);
}

bool machPortIsValid(TapPort* tap) {
  if (!tap) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return tap->valid;
}

void machPortInvalidate(TapPort* tap) {
  if (!tap) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  invalidateTapLocked(s, tap);
}

}  // namespace platform
