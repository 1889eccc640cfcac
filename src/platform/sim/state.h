// The simulated macOS: the platform objects and the one world they live in.
//
// Private to src/platform/sim. Everything here is guarded by State::mutex
// unless a field says otherwise. Reference counts are atomic and no destructor
// of a platform object takes the mutex, so references to ports, sources and
// events may be dropped with the mutex held. Objects that carry program code
// (blocks, timer handlers, thread bodies) are destroyed with the mutex released,
// since their captures may call back into the platform.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace sim {

template <class T>
void ref(T* object) {
  if (object) object->refs.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
void unref(T* object) {
  if (object && object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

struct Delivery;

}  // namespace sim

constexpr size_t kEventFieldSlots = 64;  // fields past this read as 0

struct Event {
  std::atomic<int32_t> refs{1};
  EventType type = 0;
  EventFlags flags = 0;
  std::array<int64_t, kEventFieldSlots> fields{};
};

struct TapProxy {};

// A tap of the system's chains. Rival taps (made through the world) have no
// callback. A port is valid exactly while its tap is in its chain.
struct TapPort {
  std::atomic<int32_t> refs{1};
  TapId id = 0;
  TapLocation location = kHIDEventTap;
  TapOptions options = kEventTapOptionDefault;
  EventMask mask = 0;
  ProcessId owner = 0;
  ProcessId target = 0;
  bool enabled = true;
  bool valid = true;
  bool stuck = false;  // enabling has no effect
  TapCallback callback = nullptr;
  void* userInfo = nullptr;
  std::vector<int64_t> dropCodes;  // rivals: key codes they swallow
  // Callback calls waiting for the run loop that holds one of this port's sources.
  std::deque<std::shared_ptr<sim::Delivery>> pending;
};

struct RunLoopSource {
  ~RunLoopSource() { sim::unref(port); }
  std::atomic<int32_t> refs{1};
  TapPort* port = nullptr;  // one reference
};

struct RunLoopTimer {
  std::atomic<int32_t> refs{1};
  double nextFire = 0;
  double interval = 0;
  double tolerance = 0;  // recorded only: the manual clock fires on the dot
  std::function<void()> handler;  // immutable after creation
  RunLoop* loop = nullptr;        // the loop it was added to; loops live for ever
  bool valid = true;
  bool firing = false;
};

struct RunLoop {
  std::atomic<int32_t> refs{1};
  std::condition_variable wake;
  std::deque<std::function<void()>> blocks;
  std::vector<RunLoopSource*> sources;  // one reference each
  std::vector<RunLoopTimer*> timers;    // one reference each
  bool isMain = false;
  bool ownerAlive = false;  // the thread it belongs to exists
  int running = 0;          // nesting depth of runLoopRun on it
  bool wakePending = false;
  bool stopRequested = false;
};

struct Thread {
  std::atomic<int32_t> refs{1};
  std::function<void()> body;
  std::string name;
  std::atomic<bool> started{false};
};

struct RunningApplication {
  std::atomic<int32_t> refs{1};
  ProcessId pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundle;
};

namespace sim {

enum class RoleKind { text, none, notText };
enum class EditableKind { yes, no, none, notBool };
enum class SettableKind { yes, no, error };
enum class FocusKind { none, error, notElement, element };

// How the focused element answers. Each element object copied out keeps the
// setup that was current when it was read.
struct FocusedSetup {
  RoleKind roleKind = RoleKind::none;
  std::string role;
  EditableKind editable = EditableKind::none;
  SettableKind settable = SettableKind::error;
  int64_t delayMs = 0;
};

}  // namespace sim

struct AXElement {
  std::atomic<int32_t> refs{1};
  bool systemWide = false;
  std::optional<ProcessId> application;  // an application element: its process
  std::optional<double> timeout;  // seconds; not for the system-wide element
  sim::FocusedSetup setup;        // focused elements only
};

struct AXValue {
  enum class Kind { element, text, boolean, number };
  ~AXValue() { sim::unref(element); }
  std::atomic<int32_t> refs{1};
  Kind kind = Kind::number;
  AXElement* element = nullptr;  // one reference, Kind::element only
  std::string text;
  bool flag = false;
  double number = 0;
};

namespace sim {

// One callback call (an event or a tap-disabled notice) handed to the run loop
// that serves a port. The poster waits on State::progress for done.
struct Delivery {
  Delivery(EventType type, Event* event) : type(type), event(event) {}
  ~Delivery() { unref(event); }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  EventType type;
  Event* event;  // one reference
  bool started = false;
  bool done = false;
  Event* result = nullptr;
  // The callback queued work for the main thread (dispatchMainAsync).
  bool handedToMain = false;
};

// A Chromium-style application: its accessibility tree stays closed until an
// assistive client sets the attribute that opens it on its application
// element; the tree is there buildMs of real time after the application took
// the set.
struct Chromium {
  enum class Attribute { manual, enhanced };  // AXManualAccessibility, AXEnhancedUserInterface
  Attribute opensWith = Attribute::manual;
  int64_t buildMs = 150;
  bool unsupported = false;          // the set answers kAXErrorAttributeUnsupported, and works
  std::optional<double> opensAt;     // steadySeconds(); from the first set that opens it
};

struct Process {
  bool app = false;
  std::optional<std::string> name;
  std::optional<std::string> bundle;
  std::optional<std::string> path;
  std::optional<Chromium> chromium;
  // Sets of each attribute on its application element, whatever their value
  // and answer.
  uint64_t manualSets = 0;
  uint64_t enhancedSets = 0;
};

struct Observer {
  WorkspaceNotification notification;
  std::function<void(const std::string&)> handler;
};

// Where start-up stands. The program goes notBegun -> awaitingStart (only
// with the world channel open) -> startingUp -> running. The simulation's own
// tests, with no program in the process, end in one of the last two instead.
enum class Startup {
  notBegun,
  awaitingStart,   // beforeStartup: the world sets up until `start` or its end
  startingUp,      // the program starts up; `start` answers once it is done
  running,         // afterStartup: the main loop is served, standard input read
  worldOnly,       // no program: `start` found nothing to start
  mainThreadOnly,  // no program: a test thread serves the main loop
};

struct State {
  State();

  std::mutex mutex;
  // Notified whenever a waited-for piece of work completes: a callback
  // answered, a timer fired, a marker block ran, a loop's thread ended.
  std::condition_variable progress;

  // Clock (clock.cc). Real time is the steady clock plus realOffset.
  bool manualClock = false;
  double manualNow = 0;
  double realOffset = 0;

  // Run loops (runloop.cc). Loops are never freed: `loops` holds one
  // reference to each loop ever made.
  std::vector<RunLoop*> loops;
  RunLoop* mainLoop = nullptr;

  // Start-up (world.cc).
  Startup startup = Startup::notBegun;

  // Standard input (process.cc): readers waiting for input to arrive, and
  // whether a read has reported its end or a failure.
  int stdinWaiting = 0;
  bool stdinEnded = false;

  // Event taps (taps.cc). Each chain holds one reference per tap.
  std::array<std::vector<TapPort*>, 3> chains;
  TapId lastTapId = 0;
  // on: taps are created as asked; off: no tap; reduced: a tap comes back,
  // but without the key events a process without permission is not given.
  enum class InputPermission { on, off, reduced };
  InputPermission inputPermission = InputPermission::on;
  // Input Monitoring: while off, key-state queries read every key as up.
  bool listenAccess = true;
  // Secure Event Input: while on, key downs and ups reach no tap.
  bool secureInput = false;
  // How often the program asked for Accessibility and for Input Monitoring
  // with the prompting calls. A request changes no permission: the user's
  // answer is a later world command.
  uint64_t accessibilityPrompts = 0;
  uint64_t inputPrompts = 0;
  bool tapListFails = false;
  double tapTimeout = 1.0;
  std::bitset<65536> keysDown;
  EventFlags modifierFlags = 0;

  // Workspace (workspace.cc).
  std::map<ProcessId, Process> processes;
  std::optional<ProcessId> frontmost;
  std::vector<Observer> observers;

  // Accessibility (accessibility.cc).
  bool axTrusted = true;
  FocusKind focusKind = FocusKind::none;
  AXError focusError = kAXErrorNoValue;
  FocusedSetup focused;
  int64_t focusSlowMs = 0;
  std::optional<double> axDefaultTimeout;  // seconds
  // Counted outside the mutex, since release() must not lock.
  std::atomic<uint64_t> axCalls{0};
  std::atomic<uint64_t> axCreated{0};
  std::atomic<uint64_t> axReleased{0};
};

// The one world. Never destroyed: detached threads may still use it while the
// process exits.
State& state();

// Whether start-up's main thread serves the main loop (or will, once it runs
// it): main-queue work and workspace notifications can be waited for.
inline bool mainLoopServedLocked(const State& s) {
  return s.startup == Startup::running || s.startup == Startup::mainThreadOnly;
}

// clock.cc
// The finest step the world speaks in. The clock never goes where adding it
// would no longer change the reading (from about 2^44 seconds on, some
// 500,000 years), so the program's timers keep moving.
constexpr double kClockResolution = 0.001;
double nowLocked(const State& s);
void setManualClockLocked(State& s, bool manual);
// Whether moving the clock forward by seconds keeps it where it still counts
// kClockResolution.
bool clockCanMoveLocked(const State& s, double seconds);
void moveClockLocked(State& s, double seconds);
double steadySeconds();

// runloop.cc
// Makes the calling thread the main thread: its run loop is the main loop.
void becomeMainThread();
// Queues a block on a loop and wakes it.
void postLocked(RunLoop* loop, std::function<void()> block);
// Runs fn on loop and waits until it has run (or the loop's thread ended).
void runOnLoopAndWaitLocked(std::unique_lock<std::mutex>& lock, RunLoop* loop,
                            std::function<void()> fn);
// Waits until the program has taken in what was written to its standard input
// (when beforeStartup started it), then until the work queued so far on the
// main loop, then on every other served loop, has run.
void syncLoops();
// Waits until the work queued so far on the main loop, then on every other
// served loop, has run: what a callback handed on (main, then back to the tap
// thread) is done by then.
void waitForQueuedWorkLocked(std::unique_lock<std::mutex>& lock);
// Moves the clock and waits until every timer that is now due has fired.
// False, with nothing changed, when the clock cannot move that far
// (clockCanMoveLocked).
bool advanceAndFire(double seconds);
// The loop serving a port (the first loop holding one of its sources), if any.
RunLoop* loopServingPortLocked(const TapPort* port);
// Ends the process, saying why on standard error, when the calling thread
// serves an active tap of ours: query names a system query that macOS does
// not allow there (not thread safe, or a wait on a system service while every
// keystroke waits on that thread). The program must never do it, so the
// simulation makes it loud instead of answering.
void refuseOnTapThreadLocked(const char* query);
// Takes every source of port off every loop (the port died).
void detachSourcesLocked(const TapPort* port);
void wakeAllLoopsLocked(State& s);
// runLoopRun, but returns only once runLoopStop was called for the loop.
void serveLoop(RunLoop* loop, bool untilStopped);

// process.cc
// Whether the standard input reader has taken in every byte written so far: it
// waits for input with nothing pending, or input has ended.
bool inputTakenInLocked(const State& s);

// taps.cc
// Posts one keyboard event from location `from` on; answers the world reply
// ("pass" or "drop <location>"). flagsWord is used by flags-changed events
// only; key events carry the current modifier word.
std::string postEvent(EventType type, int64_t keyCode, bool autorepeat, EventFlags flagsWord,
                      TapLocation from);
// A new tap with the next id, at the head or the tail of its chain, which
// holds its one reference; the caller fills in the rest before unlocking.
TapPort* addTapLocked(State& s, TapLocation location, bool atHead);
// Our own tap of that chain (the first), if any.
TapPort* ownTapLocked(const State& s, TapLocation location);
// Marks the port dead, takes it out of its chain and off every loop.
void invalidateTapLocked(State& s, TapPort* port);
// Queues a tap-disabled notice (or any out-of-band type) for the port's callback.
std::shared_ptr<Delivery> queueNoticeLocked(TapPort* port, EventType type);
std::string tapListText();
void resetTapsLocked(State& s);
// The reply to "query prompts".
std::string promptsText();

// workspace.cc
const char* notificationName(WorkspaceNotification notification);
// Delivers the notification to its observers on the main thread and waits.
void postWorkspaceNotification(WorkspaceNotification notification);
void resetWorkspaceLocked(State& s);

// accessibility.cc
// Begins one attribute call (a read, a settable test or a set) on element:
// counts it; answers kAXErrorAPIDisabled while the process is not trusted,
// else success and the time-out that applies to element in *timeout.
AXError beginCallLocked(State& s, const AXElement* element, double* timeout);
std::string axCountsText();
// `chromium manual=N enhanced=N open=yes|no` for a running application; an
// application not marked Chromium-style has its tree open.
std::string chromiumText(const Process& process);
void resetAccessibilityLocked(State& s);

}  // namespace sim
}  // namespace platform
