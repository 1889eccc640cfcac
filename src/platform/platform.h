// The operating-system services qavex-keys uses, and nothing else.
//
// Two implementations exist and the build links exactly one of them:
// platform/macos (Quartz event taps, CoreFoundation run loops, AppKit workspace,
// Accessibility) and platform/sim (a simulated macOS driven through a world
// channel). Code outside platform/ includes only this header and must not be able
// to tell which implementation it runs on.
//
// Conventions, as in CoreFoundation:
// - Platform objects are reference counted. A function named *Create* or *Copy*
//   hands the caller a reference, returned as a Ref<T> that gives it up when it
//   goes. A function named *Get* returns a borrowed pointer: valid while the
//   object it came from lives; wrap it with Ref<T>::retain to keep it.
// - Unless a function says otherwise it may be called from any thread.
// - Nothing here throws. Failure is reported only where a result says so; every
//   other operation is taken to succeed.
// - Every text handed out as std::string (application names, bundle
//   identifiers, accessibility strings, notification names) is valid UTF-8, so
//   it can always be written to the host. Where the system's string cannot be
//   converted whole (UTF-16 holding a surrogate without its partner), each
//   character that cannot be comes out as U+FFFD; a text is never dropped or
//   cut for it. procPidPath alone gives bytes as the system has them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// ---------------------------------------------------------------------------
// Constants, with the values the real platform uses.

using EventType = uint32_t;
constexpr EventType kEventKeyDown = 10;
constexpr EventType kEventKeyUp = 11;
constexpr EventType kEventFlagsChanged = 12;
constexpr EventType kEventTapDisabledByTimeout = 0xFFFFFFFE;
constexpr EventType kEventTapDisabledByUserInput = 0xFFFFFFFF;

using EventMask = uint64_t;  // bit (1 << type) per event type of interest

// The flag word of an event. Device-independent bits say that a modifier is
// held, on either side; the device-dependent ones say which key of a pair.
using EventFlags = uint64_t;
constexpr EventFlags kEventFlagMaskShift = 0x20000;
constexpr EventFlags kEventFlagMaskControl = 0x40000;
constexpr EventFlags kEventFlagMaskAlternate = 0x80000;
constexpr EventFlags kEventFlagMaskCommand = 0x100000;
constexpr EventFlags kEventFlagMaskSecondaryFn = 0x800000;
constexpr EventFlags kEventFlagMaskDeviceLeftCommand = 0x08;
constexpr EventFlags kEventFlagMaskDeviceRightCommand = 0x10;
constexpr EventFlags kEventFlagMaskDeviceLeftAlternate = 0x20;
constexpr EventFlags kEventFlagMaskDeviceRightAlternate = 0x40;

using EventField = uint32_t;
constexpr EventField kKeyboardEventAutorepeat = 8;
constexpr EventField kKeyboardEventKeycode = 9;

using TapLocation = uint32_t;
constexpr TapLocation kHIDEventTap = 0;
constexpr TapLocation kSessionEventTap = 1;
constexpr TapLocation kAnnotatedSessionEventTap = 2;

using TapPlacement = uint32_t;
constexpr TapPlacement kHeadInsertEventTap = 0;
constexpr TapPlacement kTailAppendEventTap = 1;

using TapOptions = uint32_t;
constexpr TapOptions kEventTapOptionDefault = 0;  // active filter, may drop
constexpr TapOptions kEventTapOptionListenOnly = 1;

using EventSourceState = int32_t;
constexpr EventSourceState kEventSourceStateCombinedSessionState = 0;

using KeyCode = uint16_t;  // the platform's key code type for key-state queries
// The Fn key's virtual key code. The Globe key of recent keyboards has no
// named code.
constexpr KeyCode kVirtualKeyFunction = 0x3F;
using ProcessId = int32_t;
using TapId = uint32_t;

using AXError = int32_t;
constexpr AXError kAXErrorSuccess = 0;
constexpr AXError kAXErrorFailure = -25200;
constexpr AXError kAXErrorIllegalArgument = -25201;
constexpr AXError kAXErrorInvalidUIElement = -25202;
constexpr AXError kAXErrorCannotComplete = -25204;  // also a messaging time-out
constexpr AXError kAXErrorAttributeUnsupported = -25205;
constexpr AXError kAXErrorNotImplemented = -25208;
constexpr AXError kAXErrorAPIDisabled = -25211;
constexpr AXError kAXErrorNoValue = -25212;

constexpr int kQualityOfServiceUserInteractive = 0x21;

// One entry of the system's tap list, field for field as the platform lists it.
struct TapInformation {
  TapId eventTapID = 0;
  TapLocation tapPoint = 0;
  TapOptions options = 0;
  EventMask eventsOfInterest = 0;
  ProcessId tappingProcess = 0;
  ProcessId processBeingTapped = 0;  // 0: all processes
  bool enabled = false;
  float minUsecLatency = 0;  // latency figures are unreliable: never read them
  float avgUsecLatency = 0;
  float maxUsecLatency = 0;
};

// ---------------------------------------------------------------------------
// Objects and their ownership.

struct Event;      // a keyboard event; borrowed for the length of a tap callback
struct TapProxy;   // opaque, handed to tap callbacks, unused by the program
struct TapPort;    // the mach port of an event tap
struct RunLoopSource;
struct RunLoop;
struct RunLoopTimer;
struct Thread;
struct RunningApplication;
struct AXElement;  // an accessibility element
struct AXValue;    // any value an accessibility attribute gives

void retain(Event*);
void release(Event*);
void retain(TapPort*);
void release(TapPort*);
void retain(RunLoopSource*);
void release(RunLoopSource*);
void retain(RunLoop*);
void release(RunLoop*);
void retain(RunLoopTimer*);
void release(RunLoopTimer*);
void retain(Thread*);
void release(Thread*);
void retain(RunningApplication*);
void release(RunningApplication*);
void retain(AXElement*);
void release(AXElement*);
void retain(AXValue*);
void release(AXValue*);

// One owned reference to a platform object, or none. Copying takes another
// reference; destruction and reassignment give up the held one.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a reference the caller already owns (a Create or Copy result).
  static Ref adopt(T* object) { return Ref(object); }
  // Takes a new reference to a borrowed object.
  static Ref retain(T* object) {
    if (object) platform::retain(object);
    return Ref(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_) platform::retain(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) platform::release(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller, who must release it.
  T* leak() { return std::exchange(object_, nullptr); }

 private:
  explicit Ref(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// ---------------------------------------------------------------------------
// Process frame.

// Called by main on the main thread first of all, with the process's
// arguments. Returns -1 to go on with start-up, or the status to end the
// process with at once. The real platform takes no arguments and ignores any
// it is given; the simulation answers `--world-grammar` (docs/simulation.md).
int takeArguments(int argc, char** argv);

// Called by main on the main thread before anything else. May block until the
// platform is ready to run the program (the simulation waits for its world here).
void beforeStartup();
// Called by main on the main thread once start-up is complete: the tap thread
// has made its first install attempt, wake observers are registered and the
// command thread runs. Returns at once.
void afterStartup();

// One blocking read of standard input (file descriptor 0): the bytes read, 0 at
// its end, negative on failure with errno set. Command thread only.
long readStandardInput(char* buffer, unsigned long size);

ProcessId currentProcessId();
// Writes the executable path of a process into buffer (NUL-terminated when it
// fits). Returns its length in bytes, or 0 or less when it cannot be read. The
// bytes are the file system's, not checked as UTF-8: the caller repairs them.
int procPidPath(ProcessId pid, char* buffer, uint32_t bufferSize);

// ---------------------------------------------------------------------------
// Threads and the main queue.

// A thread whose body runs once it is started; it is not started yet.
Ref<Thread> threadCreate(std::function<void()> body);
// Before threadStart only. The name is what system tools show for the thread.
void threadSetName(Thread* thread, const char* name);
void threadSetQualityOfService(Thread* thread, int qualityOfService);
void threadStart(Thread* thread);

// Queues a job for the main thread's run loop. Jobs run one at a time, in the
// order queued, never inside another main-thread job.
void dispatchMainAsync(std::function<void()> job);

// ---------------------------------------------------------------------------
// Run loops (CoreFoundation). Every source, timer and performed block is
// scheduled in the common modes.

// The calling thread's run loop, created on first use. Borrowed.
RunLoop* runLoopGetCurrent();
void runLoopAddSource(RunLoop* loop, RunLoopSource* source);
void runLoopRemoveSource(RunLoop* loop, RunLoopSource* source);
// A repeating timer: first fire at absolute time fireDate, then every interval
// seconds. Fire dates missed while the loop was busy coalesce into one fire.
// The handler runs on the thread of the run loop the timer is added to.
Ref<RunLoopTimer> runLoopTimerCreateWithHandler(double fireDate, double interval,
                                                std::function<void()> handler);
void runLoopAddTimer(RunLoop* loop, RunLoopTimer* timer);
// How late, in seconds, the timer may fire so the system can batch its
// wake-ups with other work. 0 (the default) asks for none.
void runLoopTimerSetTolerance(RunLoopTimer* timer, double tolerance);
// Queues a block on the loop; blocks run once, first in first out, between two
// other pieces of that loop's work. Pair with runLoopWakeUp so a sleeping loop
// serves it at once.
void runLoopPerformBlock(RunLoop* loop, std::function<void()> block);
void runLoopWakeUp(RunLoop* loop);
// Serves the calling thread's run loop; does not return while it has sources or
// timers. On the main thread it also serves dispatchMainAsync jobs and workspace
// notifications, and does not return.
void runLoopRun();

// Seconds on the system's absolute-time clock. Only differences and sums mean
// anything.
double absoluteTimeGetCurrent();

// ---------------------------------------------------------------------------
// Event taps (Quartz Event Services).

// Called on the thread whose run loop holds the tap's source. Return event to
// pass it on unchanged, nullptr to drop it. The tap-disabled notices arrive here
// too, as event types kEventTapDisabledBy*.
using TapCallback = Event* (*)(TapProxy* proxy, EventType type, Event* event, void* userInfo);

// A new tap at location, placed ahead of (head) or behind (tail) every tap
// already there, enabled. Returns no port when the process may not monitor
// input; a process without permission may instead get a tap that receives
// fewer event types than asked for, and the tap list then shows the mask the
// tap really has. The tap is served once its source
// (machPortCreateRunLoopSource) is on a run loop: until then an enabled
// active tap holds up the events it would see. callback must not be null.
Ref<TapPort> eventTapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                            EventMask eventsOfInterest, TapCallback callback, void* userInfo);
void eventTapEnable(TapPort* tap, bool enable);
bool eventTapIsEnabled(TapPort* tap);

// With maxNumberOfTaps 0 and no buffer, stores the number of installed taps in
// *eventTapCount; otherwise fills up to maxNumberOfTaps entries and stores the
// number written. Lists the HID chain first, then session, then annotated
// session; within a location, the tap served first comes first. Returns 0 on
// success, nonzero on failure.
int32_t getEventTapList(uint32_t maxNumberOfTaps, TapInformation* tapList, uint32_t* eventTapCount);

// Event accessors: allocation-free, for use inside a tap callback.
int64_t eventGetIntegerValueField(Event* event, EventField field);
EventFlags eventGetFlags(Event* event);

// A new keyboard event (key down or key up) that has not been posted: for
// benchmarks and tests that hand events to a callback directly.
Ref<Event> eventCreateKeyboardEvent(KeyCode key, bool keyDown);
void eventSetType(Event* event, EventType type);
void eventSetFlags(Event* event, EventFlags flags);
void eventSetIntegerValueField(Event* event, EventField field, int64_t value);

// The current modifier flags, and whether a key is physically down now. A
// process without listen access (preflightListenEventAccess() false) is
// reported to read every key as up here, so only ask while that access is
// granted; the flag word is not known to be affected.
EventFlags eventSourceFlagsState(EventSourceState state);
bool eventSourceKeyState(EventSourceState state, KeyCode key);

// Whether this process may listen to keyboard events (Input Monitoring, granted
// to the host application that started it). Never prompts; the answer can
// change while the process runs, as the user grants or withdraws the
// permission. An active tap may still be created without it. Main thread
// only: it asks a system service, which may be slow to answer, so it must
// never run on a thread that serves active taps.
bool preflightListenEventAccess();

// Whether this process may listen to keyboard events, asking the user for
// Input Monitoring when it may not (CGRequestListenEventAccess). macOS shows
// its dialog, naming the responsible process, at most once per application;
// later calls show nothing. Returns with the access as it stands: the user's
// answer comes later, if at all. Main thread only.
bool requestListenEventAccess();

// Whether Secure Event Input is on anywhere in the login session (a password
// field has the focus, or a program asked for it). While it is on, key downs
// and key ups reach no event tap; modifier changes still do. Main thread
// only: the system marks it not thread safe (IsSecureEventInputEnabled,
// CarbonEventsCore.h).
bool isSecureEventInputEnabled();

// Mach ports and their run-loop sources (CoreFoundation).
Ref<RunLoopSource> machPortCreateRunLoopSource(TapPort* tap, long order);
bool machPortIsValid(TapPort* tap);
// Stops the port for good; its tap leaves the system's chain.
void machPortInvalidate(TapPort* tap);

// ---------------------------------------------------------------------------
// Workspace (AppKit).

// Main thread only.
Ref<RunningApplication> frontmostApplication();
// None for a process that is not a running application.
Ref<RunningApplication> runningApplicationWithProcessIdentifier(ProcessId pid);
// UTF-8 text, or none when the application has none.
std::optional<std::string> applicationLocalizedName(RunningApplication* app);
std::optional<std::string> applicationBundleIdentifier(RunningApplication* app);
// The application's process id; none when it has no process (not launched
// yet, or ended).
std::optional<ProcessId> applicationProcessIdentifier(RunningApplication* app);

enum class WorkspaceNotification { didWake, screensDidWake, sessionDidBecomeActive };
// Observes one workspace notification for the life of the process. The handler
// runs on the main thread, once per posted notification, with the notification's
// name as delivered ("NSWorkspaceDidWakeNotification", ...).
void addWorkspaceObserver(WorkspaceNotification notification,
                          std::function<void(const std::string& name)> handler);

// ---------------------------------------------------------------------------
// Accessibility (ApplicationServices). Calls may block while the application
// behind an element is slow to answer, up to the element's messaging time-out.

// Whether this process is trusted; never prompts. Main thread only: it asks a
// system service, which may be slow to answer, so it must never run on a
// thread that serves active taps.
bool axIsProcessTrusted();
// Whether this process is trusted, asking the user to trust it when it is not
// (AXIsProcessTrustedWithOptions with kAXTrustedCheckOptionPrompt). macOS
// shows its dialog, naming the responsible process (the host application),
// at most once per application; later calls show nothing. Returns at once with
// the trust as it stands: the user's answer comes later, if at all. Main
// thread only.
bool axIsProcessTrustedWithPrompt();
Ref<AXElement> axCreateSystemWide();
// On the system-wide element it sets the process-wide default; on any other
// element, that element object only.
AXError axSetMessagingTimeout(AXElement* element, float seconds);
// On success the value is stored in *value, owned by the caller. A value handed
// back together with an error code is owned too, and dropped by the Ref.
AXError axCopyAttributeValue(AXElement* element, const char* attribute, Ref<AXValue>* value);
AXError axIsAttributeSettable(AXElement* element, const char* attribute, bool* settable);

// The element that stands for the whole application of process pid, owned by
// the caller. Creating it asks nothing of the application, so it comes back
// for any pid; a call on it fails later if no application has that pid. Its
// messaging time-out is the process-wide default until one is set on it.
Ref<AXElement> axCreateApplication(ProcessId pid);
// Sets a boolean attribute of element to value. Blocks like the other calls,
// up to the element's messaging time-out. Answers the application's result
// code: kAXErrorSuccess when it took the value; an application may also
// answer an error (kAXErrorAttributeUnsupported, say) for a value it took
// all the same, so the code alone does not tell whether the set had an
// effect.
AXError axSetAttributeValue(AXElement* element, const char* attribute, bool value);

// Whether a value is an accessibility element.
bool axValueIsElement(AXValue* value);
// If value is an accessibility element, moves its reference out as an element
// (value becomes empty); otherwise returns none and leaves value as it was.
Ref<AXElement> axValueTakeElement(Ref<AXValue>& value);
// The value as UTF-8 text when it is a string, as a boolean when it is one.
std::optional<std::string> axValueString(AXValue* value);
std::optional<bool> axValueBool(AXValue* value);

}  // namespace platform
