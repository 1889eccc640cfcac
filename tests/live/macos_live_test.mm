// qavex-keys-live-test: runs the real qavex-keys on this Mac against keyboard
// events posted through the system, and says what it found.
//
//   qavex-keys-live-test [--helper PATH] [--keys] [--expect-permissions]
//                        [--output FILE] [--status-file FILE]
//   qavex-keys-live-test --list-taps
//   qavex-keys-live-test --late-grant GRANT-SCRIPT [--helper PATH] [...]
//
// It opens a window, starts the helper as a host would, posts key events
// (a letter, Shift with it, left and right Option and Command, Fn) and checks
// the exact lines; checks that consume mode keeps Fn from a tap of its own
// behind the helper's; re-installs; stops the helper while a key waits on its
// tap, for longer than the system waits, and checks that it recovers; asks
// for the focus on a text field, on an element that takes no text and while
// another application is in front; turns Secure Event Input on and off and
// looks at what the helper says; and plays a rival process that puts a key
// tap in front of the helper's twice within a minute. What the helper relies
// on from the system is checked where the outcome is known; the rest is
// reported as it is found (lines starting with "fact:").
//
// With --keys a person at the Mac presses real keys when asked: a letter; a
// letter held while Shift is pressed and released; the Globe key, passed and
// then consumed, to see whether it changes the input source.
//
// It types into its own window, which must stay in front: leave the keyboard
// and the mouse alone while it runs (about a minute). Without the
// permissions it needs it says which to grant and exits with status 77;
// with --expect-permissions (a machine set up to grant them, such as CI) a
// missing permission is a failure instead. Otherwise 0 when every check
// passed, 1 when one failed, and 3 when its window could not come to the
// front although it asked every way there is: macOS 14 and later may refuse
// activation to a process a shell started. Run then as the application
// beside it (qavex-keys-live-test.app, through LaunchServices: open -W -n;
// scripts/live-test does so on its own), which has no terminal: --output
// sends its lines to a file and --status-file writes its exit status there.
//
// --list-taps prints the system's event-tap list and exits: an active key
// tap of another process at HID would change what the exact-line checks see.
//
// --late-grant settles whether a grant given while the helper runs is taken:
// it runs GRANT-SCRIPT (scripts/grant-macos-permissions) to withdraw
// Accessibility, starts the helper, grants Accessibility again with the
// script while the helper runs, and reports whether "ready" follows without a
// restart. It reports facts and checks nothing; it exits 0 once it could run.
//
// Run as `qavex-keys-live-test --rival` it is the rival: an active key tap at
// the head of the HID chain, one more for each line "again" on its standard
// input, until that input ends.

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <libproc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr CGEventMask kKeyMask = CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) |
                                 CGEventMaskBit(kCGEventFlagsChanged);
constexpr int kSkipped = 77;
constexpr int kNotActive = 3;

// ---------------------------------------------------------------------------
// Reporting.

int okCount = 0;
int failedCount = 0;
int uncheckedCount = 0;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void check(const std::string& what, bool ok, const std::string& detail = "") {
  (ok ? okCount : failedCount)++;
  say(std::string(ok ? "ok   " : "FAIL ") + what + (detail.empty() ? "" : ": " + detail));
}

// On a machine set up to grant every permission (--expect-permissions) a
// check that could not be made is a failure: only the checks that need a
// person at the keyboard, or an application this Mac may lack, may be left
// out there (optional).
bool everyCheckExpected = false;

void notChecked(const std::string& what, const std::string& why, bool optional = false) {
  if (everyCheckExpected && !optional) {
    check(what, false, "could not be checked: " + why);
    return;
  }
  ++uncheckedCount;
  say("---  " + what + ": not checked, " + why);
}

void fact(const std::string& text) { say("fact: " + text); }

std::string hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// ---------------------------------------------------------------------------
// A thread that serves a run loop for the taps this test makes. Taps whose
// source no run loop serves would hold up the keyboard.

CFRunLoopRef tapLoop = nullptr;

void startTapLoop() {
  std::promise<CFRunLoopRef> ready;
  std::future<CFRunLoopRef> loop = ready.get_future();
  std::thread([ready = std::move(ready)]() mutable {
    // A timer far off keeps the loop from running out of work.
    CFRunLoopTimerRef keepAlive = CFRunLoopTimerCreateWithHandler(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 1e9, 1e9, 0, 0,
        ^(CFRunLoopTimerRef){
        });
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), keepAlive, kCFRunLoopCommonModes);
    ready.set_value(CFRunLoopGetCurrent());
    CFRunLoopRun();
  }).detach();
  tapLoop = loop.get();
}

// What a tap of this test saw.
struct Seen {
  CGEventType type;
  int64_t code;
  CGEventFlags flags;
};

struct Recorder {
  explicit Recorder(std::string name) : name(std::move(name)) {}
  std::string name;
  std::mutex mutex;
  std::vector<Seen> seen;
  std::vector<std::string>* order = nullptr;  // shared by taps compared for order
  std::mutex* orderMutex = nullptr;
  CFMachPortRef port = nullptr;  // set before the tap is served
};

CGEventRef record(CGEventTapProxy, CGEventType type, CGEventRef event, void* userInfo) {
  auto* recorder = static_cast<Recorder*>(userInfo);
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    // A tap that stayed off would make a check miss events it should see.
    say("note: the system disabled the test's " + recorder->name + " tap; enabling it again");
    CGEventTapEnable(recorder->port, true);
    return event;
  }
  Seen seen{type, CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode),
            CGEventGetFlags(event)};
  {
    std::lock_guard lock(recorder->mutex);
    recorder->seen.push_back(seen);
  }
  if (recorder->order != nullptr) {
    std::lock_guard lock(*recorder->orderMutex);
    recorder->order->push_back(recorder->name);
  }
  return event;
}

// A tap of this test, served on tapLoop; taken down when it goes.
class TestTap {
 public:
  TestTap(CGEventTapLocation location, CGEventTapPlacement placement, CGEventTapOptions options,
          CGEventMask mask, Recorder* recorder) {
    port_ = CGEventTapCreate(location, placement, options, mask, record, recorder);
    if (port_ == nullptr) return;
    recorder->port = port_;
    source_ = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port_, 0);
    CFRunLoopAddSource(tapLoop, source_, kCFRunLoopCommonModes);
    CFRunLoopWakeUp(tapLoop);
  }
  ~TestTap() {
    if (port_ == nullptr) return;
    CGEventTapEnable(port_, false);
    CFMachPortInvalidate(port_);
    CFRunLoopRemoveSource(tapLoop, source_, kCFRunLoopCommonModes);
    // A callback already under way on tapLoop ends before this returns, so
    // its recorder may go after.
    dispatch_semaphore_t served = dispatch_semaphore_create(0);
    CFRunLoopPerformBlock(tapLoop, kCFRunLoopCommonModes, ^{
      dispatch_semaphore_signal(served);
    });
    CFRunLoopWakeUp(tapLoop);
    dispatch_semaphore_wait(served, DISPATCH_TIME_FOREVER);
    CFRelease(source_);
    CFRelease(port_);
  }
  TestTap(const TestTap&) = delete;
  TestTap& operator=(const TestTap&) = delete;
  explicit operator bool() const { return port_ != nullptr; }

 private:
  CFMachPortRef port_ = nullptr;
  CFRunLoopSourceRef source_ = nullptr;
};

std::vector<CGEventTapInformation> tapList() {
  uint32_t count = 0;
  if (CGGetEventTapList(0, nullptr, &count) != kCGErrorSuccess || count == 0) return {};
  std::vector<CGEventTapInformation> list(count);
  uint32_t written = 0;
  if (CGGetEventTapList(count, list.data(), &written) != kCGErrorSuccess) return {};
  list.resize(std::min(written, count));
  return list;
}

// The entries of one process at one location, in list order.
std::vector<CGEventTapInformation> tapsOf(pid_t pid, CGEventTapLocation location) {
  std::vector<CGEventTapInformation> taps;
  for (const CGEventTapInformation& tap : tapList()) {
    if (tap.tappingProcess == pid && tap.tapPoint == location) taps.push_back(tap);
  }
  return taps;
}

// ---------------------------------------------------------------------------
// Posting events as the keyboard would.

CGEventSourceRef eventSource = nullptr;

void post(CGEventType type, CGKeyCode code, CGEventFlags flags) {
  CGEventRef event = CGEventCreateKeyboardEvent(eventSource, code, type == kCGEventKeyDown);
  if (type == kCGEventFlagsChanged) CGEventSetType(event, kCGEventFlagsChanged);
  CGEventSetFlags(event, flags);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
  std::this_thread::sleep_for(milliseconds(30));
}

void tapKey(CGKeyCode code, CGEventFlags flags = 0) {
  post(kCGEventKeyDown, code, flags);
  post(kCGEventKeyUp, code, flags);
}

// A modifier pressed and released: its flag word while held, then none.
void pressModifier(CGKeyCode code, CGEventFlags held) {
  post(kCGEventFlagsChanged, code, held);
  post(kCGEventFlagsChanged, code, 0);
}

// ---------------------------------------------------------------------------
// Lines from a child process.

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {
    std::thread([this] { run(); }).detach();
  }
  // The next line within the time limit, or none.
  std::optional<std::string> next(milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !lines_.empty() || ended_; })) {
      return std::nullopt;
    }
    if (lines_.empty()) return std::nullopt;
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
  }
  // Every line that has come so far.
  std::vector<std::string> drain() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines(lines_.begin(), lines_.end());
    lines_.clear();
    return lines;
  }

 private:
  void run() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, feed));
        pending.erase(0, feed + 1);
        arrived_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

struct Child {
  pid_t pid = -1;
  int in = -1;
  LineReader* out = nullptr;
  LineReader* err = nullptr;

  void send(const std::string& line) {
    std::string text = line + "\n";
    if (write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      say("note: could not write to process " + std::to_string(pid));
    }
  }
  // The exit status once it ended within the limit, else none.
  std::optional<int> waitExit(milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

// Starts a program with its three standard streams on pipes.
std::optional<Child> spawnChild(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  Child child;
  int failed = posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (failed != 0) {
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return std::nullopt;
  }
  fcntl(in[1], F_SETFD, FD_CLOEXEC);
  child.in = in[1];
  child.out = new LineReader(out[0]);  // lives as long as the process
  child.err = new LineReader(err[0]);
  return child;
}

// Whether the next lines are exactly these, each within a time limit, with
// nothing more right after; on a mismatch says what came instead. With
// `plus`, that one line must come too, once, anywhere among them (the
// "permissions" event of an install, whose place among the install's lines
// the tests do not fix).
bool expectLines(LineReader* reader, const std::vector<std::string>& want, std::string* detail,
                 milliseconds limit = milliseconds(3000), const std::string& plus = "") {
  const size_t count = want.size() + (plus.empty() ? 0 : 1);
  std::vector<std::string> got;
  size_t matched = 0;
  bool plusSeen = false;
  for (size_t i = 0; i < count; ++i) {
    std::optional<std::string> line = reader->next(limit);
    if (!line) break;
    got.push_back(*line);
    if (!plus.empty() && !plusSeen && *line == plus) {
      plusSeen = true;
    } else if (matched < want.size() && *line == want[matched]) {
      ++matched;
    } else {
      break;
    }
  }
  bool whole = matched == want.size() && plusSeen == !plus.empty() && got.size() == count;
  if (whole) {
    for (const std::string& extra : reader->drain()) got.push_back(extra);
    std::optional<std::string> late = reader->next(milliseconds(150));
    if (late) got.push_back(*late);
    if (got.size() == count) return true;
  }
  std::string text = "expected";
  for (const std::string& line : want) text += " " + line;
  if (!plus.empty()) text += ", and " + plus + " among them";
  text += "; got";
  for (const std::string& line : got) text += " " + line;
  if (got.empty()) text += " nothing";
  *detail = text;
  return false;
}

// Lines from a reader for a while, or until one satisfies done.
std::vector<std::string> linesFrom(LineReader* reader, milliseconds limit,
                                   const std::function<bool(const std::string&)>& done) {
  std::vector<std::string> lines;
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return lines;
    std::optional<std::string> line = reader->next(left);
    if (!line) return lines;
    lines.push_back(*line);
    if (done(*line)) return lines;
  }
}

// Waits for one line among the next ones; what came before it goes to before.
bool awaitLine(LineReader* reader, const std::string& want, milliseconds limit,
               std::vector<std::string>* before) {
  std::vector<std::string> lines =
      linesFrom(reader, limit, [&](const std::string& line) { return line == want; });
  const bool found = !lines.empty() && lines.back() == want;
  if (found) lines.pop_back();
  before->insert(before->end(), lines.begin(), lines.end());
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += " " + line;
  return text;
}

std::string flagsLine(bool fn, bool ctrl, bool alt, bool ralt, bool shift, bool cmd, bool rcmd) {
  auto b = [](bool value) { return value ? "true" : "false"; };
  return std::string("{\"alt\":") + b(alt) + ",\"cmd\":" + b(cmd) + ",\"ctrl\":" + b(ctrl) +
         ",\"fn\":" + b(fn) + ",\"ralt\":" + b(ralt) + ",\"rcmd\":" + b(rcmd) +
         ",\"shift\":" + b(shift) + ",\"t\":\"flags\"}";
}

const std::string noFlags = flagsLine(false, false, false, false, false, false, false);

std::string keyLine(const char* kind, int64_t code) {
  return "{\"key\":" + std::to_string(code) + ",\"t\":\"" + kind + "\"}";
}

// A text as the helper writes it in JSON.
std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '/') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The name the helper gives a process that is no application: the outermost
// ".app" folder of its executable's path, else the executable's name.
std::string nameFromPath(const std::string& path) {
  size_t start = 0;
  std::string last;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string piece =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece.size() >= 4 && piece.compare(piece.size() - 4, 4, ".app") == 0) {
      return piece.substr(0, piece.size() - 4);
    }
    if (!piece.empty()) last = piece;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return last;
}

std::string ownExecutablePath() {
  char path[PROC_PIDPATHINFO_MAXSIZE] = {};
  return proc_pidpath(getpid(), path, sizeof path) > 0 ? path : "";
}

// ---------------------------------------------------------------------------
// The window: a text field and an element that takes focus but no text.

}  // namespace

@interface QKNotTextView : NSView
@end

@implementation QKNotTextView
- (BOOL)acceptsFirstResponder {
  return YES;
}
- (BOOL)isAccessibilityElement {
  return YES;
}
- (NSAccessibilityRole)accessibilityRole {
  return NSAccessibilityButtonRole;
}
- (NSString*)accessibilityLabel {
  return @"no text here";
}
- (BOOL)accessibilityPerformPress {
  return YES;
}
- (void)drawRect:(NSRect)dirty {
  [(self.window.firstResponder == self ? NSColor.selectedControlColor : NSColor.gridColor) setFill];
  NSRectFill(dirty);
}
@end

namespace {

NSWindow* window = nil;
NSTextField* textField = nil;
QKNotTextView* notTextView = nil;

void onMain(void (^block)(void)) { dispatch_sync(dispatch_get_main_queue(), block); }

// Whether this process is the application of a bundle, which is how
// LaunchServices (open) starts it; a shell starts the bare executable.
bool launchedAsApplication() { return [NSBundle.mainBundle.bundlePath hasSuffix:@".app"]; }

std::string describeApplication(NSRunningApplication* app) {
  if (app == nil) return "none";
  return std::string(app.localizedName != nil ? app.localizedName.UTF8String : "?") + " (pid " +
         std::to_string(app.processIdentifier) + ")";
}

// What macOS answered the last time this process asked to become active:
// the failure that says the window never came to the front shows it.
// Main thread only.
std::string activationAnswer = "activation not asked for yet";

// Asks for this application to be the active one. macOS 14 brought
// cooperative activation, under which a request can be refused, and a
// process a shell started (not LaunchServices) commonly is: [NSApp activate]
// has "no effect" then. Activation taken from the frontmost application
// (activateFromApplication:options:, macOS 14, looked up at run time) is
// reported to work from an inactive application, and says whether the
// system allowed it; the older call is the last try. Activation is not
// immediate: callers ask again and wait for the outcome rather than assume
// it. Main thread only.
void activateSelf() {
  NSRunningApplication* front = NSWorkspace.sharedWorkspace.frontmostApplication;
  std::string answer = std::string("macOS ") +
                       NSProcessInfo.processInfo.operatingSystemVersionString.UTF8String +
                       "; started through LaunchServices: " + yesNo(launchedAsApplication()) +
                       "; frontmost: " + describeApplication(front);
  if (@available(macOS 14, *)) {
    [NSApp activate];
    answer += std::string("; [NSApp activate]: active ") + yesNo(NSApp.isActive);
    NSRunningApplication* me = NSRunningApplication.currentApplication;
    if (!NSApp.isActive && front != nil && front.processIdentifier != getpid() &&
        [me respondsToSelector:@selector(activateFromApplication:options:)]) {
      const BOOL allowed = [me activateFromApplication:front options:0];
      answer += std::string("; activateFromApplication:") + describeApplication(front) +
                " options:0 returned " + (allowed ? "YES" : "NO") + ", active " +
                yesNo(NSApp.isActive);
    }
  }
  if (!NSApp.isActive) {
    [NSApp activateIgnoringOtherApps:YES];
    answer += std::string("; activateIgnoringOtherApps:YES: active ") + yesNo(NSApp.isActive);
  }
  activationAnswer = answer;
}

std::string lastActivationAnswer() {
  __block std::string answer;
  dispatch_sync(dispatch_get_main_queue(), ^{
    answer = activationAnswer;
  });
  return answer;
}

pid_t frontmostPid() {
  __block pid_t pid = 0;
  onMain(^{
    pid = NSWorkspace.sharedWorkspace.frontmostApplication.processIdentifier;
  });
  return pid;
}

// Whether the frontmost application becomes the one with this process id
// within the limit.
bool waitForFront(pid_t pid, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (frontmostPid() != pid) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

void openWindow() {
  onMain(^{
    window = [[NSWindow alloc] initWithContentRect:NSMakeRect(200, 200, 420, 160)
                                         styleMask:NSWindowStyleMaskTitled
                                           backing:NSBackingStoreBuffered
                                             defer:NO];
    window.title = @"qavex-keys live test: leave the keyboard alone";
    textField = [[NSTextField alloc] initWithFrame:NSMakeRect(20, 100, 380, 24)];
    notTextView = [[QKNotTextView alloc] initWithFrame:NSMakeRect(20, 20, 380, 60)];
    [window.contentView addSubview:textField];
    [window.contentView addSubview:notTextView];
    [window makeKeyAndOrderFront:nil];
    activateSelf();
  });
}

// Brings the window to the front and focuses view; answers whether this
// process is the frontmost application with view focused, within a while.
bool focus(NSView* view, seconds limit) {
  auto deadline = Clock::now() + limit;
  bool asked = false;
  for (;;) {
    __block bool ready = false;
    onMain(^{
      activateSelf();
      [window makeKeyAndOrderFront:nil];
      [window makeFirstResponder:view];
      // A text field edits through the window's field editor, which then
      // holds the focus on its behalf.
      NSResponder* responder = window.firstResponder;
      bool focused =
          responder == view || (view == textField && responder == textField.currentEditor);
      ready = focused && window.isKeyWindow &&
              NSWorkspace.sharedWorkspace.frontmostApplication.processIdentifier == getpid();
      [notTextView setNeedsDisplay:YES];
    });
    if (ready) return true;
    if (Clock::now() > deadline) return false;
    if (!asked) {
      say("note: waiting for the test window to come to the front; click it if it does not");
      asked = true;
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
}

// ---------------------------------------------------------------------------
// Facts about the platform.

// What creating a tap gave: none, or a tap with the mask the list shows, and
// whether the list showed it right after creation (the helper judges its new
// tap by the list at once) or only a little later.
struct Probe {
  bool created = false;
  std::optional<CGEventMask> listedMask;
  bool listedAtOnce = false;
};

Probe probeTap(CGEventTapLocation location, CGEventTapOptions options, CGEventMask mask) {
  Recorder recorder{"probe"};
  Probe probe;
  TestTap tap(location, kCGHeadInsertEventTap, options, mask, &recorder);
  probe.created = static_cast<bool>(tap);
  if (!probe.created) return probe;
  auto deadline = Clock::now() + seconds(2);
  for (bool first = true;; first = false) {
    for (const CGEventTapInformation& entry : tapsOf(getpid(), location)) {
      if (entry.options == options) probe.listedMask = entry.eventsOfInterest;
    }
    if (probe.listedMask) {
      probe.listedAtOnce = first;
      return probe;
    }
    if (Clock::now() > deadline) return probe;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

std::string describe(const Probe& probe, CGEventMask asked) {
  if (!probe.created) return "no tap";
  if (!probe.listedMask) return "a tap the list does not show within 2 s";
  std::string listed = probe.listedAtOnce ? "" : ", listed only after a while";
  if ((*probe.listedMask & asked) == asked)
    return "a tap that receives all (" + hex(*probe.listedMask) + ")" + listed;
  return "a tap that receives less: " + hex(*probe.listedMask) + " of " + hex(asked) + listed;
}

void factsWithoutPermission(bool trusted, bool listen) {
  if (trusted && listen) {
    fact("what a process without permission gets from tap creation: not seen here, this "
         "process has both permissions; run it again with one of them off");
  }
  if (!trusted) {
    fact("active HID tap without Accessibility: " +
         describe(probeTap(kCGHIDEventTap, kCGEventTapOptionDefault, kKeyMask), kKeyMask));
  }
  if (!listen) {
    fact("listen-only HID tap without Input Monitoring: " +
         describe(probeTap(kCGHIDEventTap, kCGEventTapOptionListenOnly, kKeyMask), kKeyMask));
  }
}

// The helper's taps are active HID taps: with both permissions the system
// must make one that receives everything asked for. With Accessibility alone
// nobody knows yet, so that is reported.
void checkActiveTap(bool listen) {
  Probe probe = probeTap(kCGHIDEventTap, kCGEventTapOptionDefault, kKeyMask);
  std::string what = describe(probe, kKeyMask);
  if (listen) {
    check("with Accessibility and Input Monitoring an active HID tap is made with its whole mask",
          probe.created && probe.listedMask && (*probe.listedMask & kKeyMask) == kKeyMask, what);
    if (probe.listedMask) {
      fact(std::string("a new tap is in the system's tap list at once: ") +
           yesNo(probe.listedAtOnce));
    }
    return;
  }
  fact(std::string("active HID tap with Accessibility but without Input Monitoring (root: ") +
       yesNo(geteuid() == 0) + "): " + what);
}

bool sawKeyDown(Recorder& recorder, int64_t code);

// The two queries the helper now asks of the platform layer, against what
// the system shows: a listen-only tap that receives a posted key down proves
// listen access, and Secure Event Input follows this process's own request.
void checkPlatformQueries() {
  Recorder listener{"listen-only"};
  bool received = false;
  {
    TestTap tap(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly, kKeyMask,
                &listener);
    if (tap) {
      tapKey(kVK_ANSI_A);
      std::this_thread::sleep_for(milliseconds(200));
      received = sawKeyDown(listener, kVK_ANSI_A);
    }
  }
  const bool listen = platform::preflightListenEventAccess();
  if (received) {
    check("listen access query says yes while a listen-only tap receives key downs", listen);
  } else {
    fact(std::string("a listen-only tap received no key down here; the listen access query says ") +
         yesNo(listen));
  }

  __block bool before = false, on = false, off = false;
  onMain(^{
    before = platform::isSecureEventInputEnabled();
  });
  check("Secure Event Input is off while the test's own plain text field has the focus", !before,
        before ? "it is on: a password field or Terminal's Secure Keyboard Entry holds it, and "
                 "keys reach no tap while it does"
               : "");
  onMain(^{
    EnableSecureEventInput();
    on = platform::isSecureEventInputEnabled();
    DisableSecureEventInput();
    off = !platform::isSecureEventInputEnabled();
  });
  check("Secure Event Input query follows this process's own request: on, then off",
        on && (before || off), std::string("on: ") + yesNo(on) + ", off again: " + yesNo(off));
}

// Two active taps made one after the other at the head of the HID chain. The
// helper relies on both: a tap inserted at the head is served before the taps
// already there, and the list names first the tap served first.
void checkTapOrder() {
  std::mutex orderMutex;
  std::vector<std::string> order;
  Recorder first{"first"}, second{"second"};
  for (Recorder* recorder : {&first, &second}) {
    recorder->order = &order;
    recorder->orderMutex = &orderMutex;
  }
  const CGEventMask flagsOnly = CGEventMaskBit(kCGEventFlagsChanged);
  // Each tap's id is the entry that appears in the list when it is made; the
  // list is read until it shows as many of ours as there should be.
  auto ids = [](size_t expected) {
    std::vector<uint32_t> listed;
    auto deadline = Clock::now() + seconds(2);
    for (;;) {
      listed.clear();
      for (const CGEventTapInformation& entry : tapsOf(getpid(), kCGHIDEventTap)) {
        listed.push_back(entry.eventTapID);
      }
      if (listed.size() == expected || Clock::now() > deadline) return listed;
      std::this_thread::sleep_for(milliseconds(50));
    }
  };
  TestTap a(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, flagsOnly, &first);
  std::vector<uint32_t> afterFirst = ids(1);
  TestTap b(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, flagsOnly, &second);
  std::vector<uint32_t> listed = ids(2);
  if (!a || !b || afterFirst.size() != 1 || listed.size() != 2) {
    check("two taps of this test at the head of HID are made and listed", false,
          std::to_string(afterFirst.size()) + " listed after the first, " +
              std::to_string(listed.size()) + " after the second");
    return;
  }
  const char* listedFirst = listed[0] == afterFirst[0] ? "first" : "second";
  fact(std::string("head insertion at HID: the list shows the tap inserted last ") +
       (listedFirst == std::string("second") ? "first" : "last") + " (ids " +
       std::to_string(listed[0]) + ", " + std::to_string(listed[1]) + ")");
  pressModifier(kVK_Shift, kCGEventFlagMaskShift | NX_DEVICELSHIFTKEYMASK);
  std::this_thread::sleep_for(milliseconds(200));
  std::lock_guard lock(orderMutex);
  if (order.empty()) {
    check("head insertion at HID: the tap inserted last is served first", false,
          "no event reached either tap");
    return;
  }
  check("head insertion at HID: the tap inserted last is served first", order[0] == "second",
        "the " + order[0] + " tap was served first");
  check("the tap list names first the tap served first", order[0] == listedFirst,
        std::string("listed first: the ") + listedFirst + " tap; served first: the " + order[0]);
}

// Whether the key-state and modifier-state queries see keys posted as held.
// Answers whether a posted key down read as held.
bool factKeyState(bool listen) {
  post(kCGEventKeyDown, kVK_ANSI_A, 0);
  bool down = CGEventSourceKeyState(kCGEventSourceStateCombinedSessionState, kVK_ANSI_A);
  post(kCGEventKeyUp, kVK_ANSI_A, 0);
  bool up = !CGEventSourceKeyState(kCGEventSourceStateCombinedSessionState, kVK_ANSI_A);
  post(kCGEventFlagsChanged, kVK_Shift, kCGEventFlagMaskShift | NX_DEVICELSHIFTKEYMASK);
  bool shift = (CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState) &
                kCGEventFlagMaskShift) != 0;
  post(kCGEventFlagsChanged, kVK_Shift, 0);
  fact(std::string("key-state query with Accessibility (Input Monitoring: ") + yesNo(listen) +
       "): a posted key down reads as held: " + yesNo(down) + ", its key up as released: " +
       yesNo(up) + "; a posted Shift reads in the modifier state: " + yesNo(shift) +
       (listen ? " (Input Monitoring is granted too: run again without it to learn whether "
                 "Accessibility alone is enough)"
               : ""));
  return down;
}

// Asks for the Globe key and shows everything it sends at HID and session.
void factGlobeKey() {
  Recorder hid{"HID"}, session{"session"};
  const CGEventMask all = kKeyMask;
  TestTap a(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly, all, &hid);
  TestTap b(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly, all, &session);
  if (!a || !b) {
    notChecked("the Globe key's code", "no listen-only taps (grant Input Monitoring)", true);
    return;
  }
  say("press and release the Globe key (the fn key on other keyboards) once, within 10 s");
  std::this_thread::sleep_for(seconds(10));
  for (auto [where, recorder] : {std::pair{"HID", &hid}, std::pair{"session", &session}}) {
    std::lock_guard lock(recorder->mutex);
    std::string text;
    for (const Seen& seen : recorder->seen) {
      const char* type = seen.type == kCGEventKeyDown        ? "down"
                         : seen.type == kCGEventKeyUp        ? "up"
                         : seen.type == kCGEventFlagsChanged ? "flags"
                                                             : "other";
      text += std::string(" ") + type + " code " + std::to_string(seen.code) + " flags " +
              hex(seen.flags) + ";";
    }
    fact(std::string("the Globe key at ") + where + ":" + (text.empty() ? " nothing" : text) +
         " (the helper takes 179 for Globe and 63 for Fn)");
  }
}

// ---------------------------------------------------------------------------
// The helper, checked.

std::string helperPath = QAVEX_KEYS;
Child helper;
Child rival;

// The line the helper logs at every install: what the system grants it. The
// helper is this test's child, so macOS judges both by the same responsible
// process and they must read the same.
std::string permissionsLine;
// The event the helper writes at every install with the same facts, for the
// host: {"accessibility":BOOL,"inputMonitoring":BOOL,"t":"permissions"}.
std::string permissionsEvent;

std::string permissionsEventFor(bool accessibility, bool inputMonitoring) {
  auto b = [](bool value) { return value ? "true" : "false"; };
  return std::string("{\"accessibility\":") + b(accessibility) + ",\"inputMonitoring\":" +
         b(inputMonitoring) + ",\"t\":\"permissions\"}";
}

bool isPermissionsEvent(const std::string& line) {
  return line.rfind("{\"accessibility\":", 0) == 0;
}

void endChildren() {
  helper.kill();
  rival.kill();
}

bool startHelper() {
  std::optional<Child> started = spawnChild({helperPath});
  if (!started) {
    check("start " + helperPath, false, std::strerror(errno));
    return false;
  }
  helper = *started;
  // The start's lines: up to the flags line (or an error), and whatever
  // follows at once.
  std::vector<std::string> lines = linesFrom(helper.out, seconds(5), [](const std::string& line) {
    return line.rfind("{\"alt\":", 0) == 0 || line.rfind("{\"reason\":", 0) == 0;
  });
  std::vector<std::string> late = linesFrom(helper.out, milliseconds(300), [](const std::string&) {
    return false;
  });
  lines.insert(lines.end(), late.begin(), late.end());
  std::vector<std::string> events, permissions;
  for (const std::string& line : lines) {
    (isPermissionsEvent(line) ? permissions : events).push_back(line);
  }
  if (std::find(events.begin(), events.end(), "{\"reason\":\"no-permission\",\"t\":\"error\"}") !=
      events.end()) {
    check("helper creates its taps", false,
          "it says no-permission although this process could make an active tap; stdout:" +
              joined(lines) + "; stderr:" + joined(helper.err->drain()));
    return false;
  }
  bool ready = events.size() == 2 && events[0] == "{\"t\":\"ready\"}" &&
               events[1].rfind("{\"alt\":", 0) == 0;
  check("helper starts: ready and flags", ready, "got" + joined(lines));
  check("the helper's permissions event at start matches what this test reads "
        "(AXIsProcessTrusted, CGPreflightListenEventAccess)",
        permissions == std::vector<std::string>{permissionsEvent},
        "expected " + permissionsEvent + " once; got" +
            (permissions.empty() ? std::string(" none") : joined(permissions)));
  std::vector<std::string> log;
  check("the helper's log at start names the permissions this test has",
        awaitLine(helper.err, permissionsLine, seconds(2), &log),
        "expected \"" + permissionsLine + "\"; got" + joined(log) + joined(helper.err->drain()));
  helper.err->drain();  // a start snapshot line, if some modifier is held
  return ready;
}

void checkKeys() {
  std::string detail;
  tapKey(kVK_ANSI_A);
  check("letter: down and up",
        expectLines(helper.out, {keyLine("down", 0), keyLine("up", 0)}, &detail), detail);

  const CGEventFlags shift = kCGEventFlagMaskShift | NX_DEVICELSHIFTKEYMASK;
  post(kCGEventFlagsChanged, kVK_Shift, shift);
  tapKey(kVK_ANSI_A, shift);
  post(kCGEventFlagsChanged, kVK_Shift, 0);
  check("Shift with a letter",
        expectLines(helper.out,
                    {flagsLine(false, false, false, false, true, false, false), keyLine("down", 0),
                     keyLine("up", 0), noFlags},
                    &detail),
        detail);

  struct Modifier {
    const char* name;
    CGKeyCode code;
    CGEventFlags held;
    std::string line;
  };
  const Modifier modifiers[] = {
      {"left Option", kVK_Option, kCGEventFlagMaskAlternate | NX_DEVICELALTKEYMASK,
       flagsLine(false, false, true, false, false, false, false)},
      {"right Option", kVK_RightOption, kCGEventFlagMaskAlternate | NX_DEVICERALTKEYMASK,
       flagsLine(false, false, false, true, false, false, false)},
      {"left Command", kVK_Command, kCGEventFlagMaskCommand | NX_DEVICELCMDKEYMASK,
       flagsLine(false, false, false, false, false, true, false)},
      {"right Command", kVK_RightCommand, kCGEventFlagMaskCommand | NX_DEVICERCMDKEYMASK,
       flagsLine(false, false, false, false, false, false, true)},
  };
  for (const Modifier& modifier : modifiers) {
    pressModifier(modifier.code, modifier.held);
    check(modifier.name, expectLines(helper.out, {modifier.line, noFlags}, &detail), detail);
  }

  pressModifier(kVK_Function, kCGEventFlagMaskSecondaryFn);
  bool out = expectLines(
      helper.out, {flagsLine(true, false, false, false, false, false, false), noFlags}, &detail);
  std::string errDetail;
  bool err = expectLines(helper.err, {"fn down (mods fn)", "fn up (mods none)"}, &errDetail);
  check("Fn", out && err, detail + (detail.empty() || errDetail.empty() ? "" : "; ") + errDetail);
}

// A key posted as held, then a modifier change. With listen access the
// helper asks the system whether the key is still down and reports it
// released if not; without, it leaves it alone, since the query is then said
// to read every key as up. The test's own reading of the same query, taken
// before (keyStateSeesPosted), says which outcome is right here.
void checkPruning(bool listen, bool keyStateSeesPosted) {
  std::string detail;
  post(kCGEventKeyDown, kVK_ANSI_A, 0);
  expectLines(helper.out, {keyLine("down", 0)}, &detail);
  const CGEventFlags shift = kCGEventFlagMaskShift | NX_DEVICELSHIFTKEYMASK;
  post(kCGEventFlagsChanged, kVK_Shift, shift);
  std::this_thread::sleep_for(milliseconds(300));
  std::vector<std::string> out = helper.out->drain();
  std::vector<std::string> err = helper.err->drain();
  post(kCGEventFlagsChanged, kVK_Shift, 0);
  post(kCGEventKeyUp, kVK_ANSI_A, 0);
  std::this_thread::sleep_for(milliseconds(300));
  std::vector<std::string> after = helper.out->drain();
  helper.err->drain();
  const std::string shiftLine = flagsLine(false, false, false, false, true, false, false);
  const bool pruneExpected = listen && !keyStateSeesPosted;
  const std::vector<std::string> want = pruneExpected
                                            ? std::vector<std::string>{keyLine("up", 0), shiftLine}
                                            : std::vector<std::string>{shiftLine};
  // Its own key up is reported in either case.
  const std::vector<std::string> wantAfter{noFlags, keyLine("up", 0)};
  check(std::string("a letter posted down, then Shift: ") +
            (pruneExpected ? "reported up at once (listen access, and the key-state query reads "
                             "the posted key as up)"
                           : "kept as held until its own up"),
        out == want && after == wantAfter,
        "at Shift:" + joined(out) + "; log:" + joined(err) + "; after:" + joined(after));
}

bool sawKeyDown(Recorder& recorder, int64_t code) {
  std::lock_guard lock(recorder.mutex);
  for (const Seen& seen : recorder.seen) {
    if (seen.type == kCGEventKeyDown && seen.code == code) return true;
  }
  return false;
}

bool sawCode(Recorder& recorder, int64_t code) {
  std::lock_guard lock(recorder.mutex);
  for (const Seen& seen : recorder.seen) {
    if (seen.code == code) return true;
  }
  return false;
}

void clear(Recorder& recorder) {
  std::lock_guard lock(recorder.mutex);
  recorder.seen.clear();
}

void checkConsumeMode() {
  Recorder behind{"behind"};
  const char* kind = "listen-only";
  auto tap = std::make_unique<TestTap>(kCGHIDEventTap, kCGTailAppendEventTap,
                                       kCGEventTapOptionListenOnly, kKeyMask, &behind);
  if (!*tap) {
    // Without Input Monitoring: an active tap that passes everything serves too.
    kind = "active";
    tap = std::make_unique<TestTap>(kCGHIDEventTap, kCGTailAppendEventTap, kCGEventTapOptionDefault,
                                    kKeyMask, &behind);
  }
  if (!*tap) {
    notChecked("consume mode", "this test could not make a tap of its own behind the helper's");
    return;
  }
  // The list may show a new tap only a little after it was made.
  int helperAt = -1, oursAt = -1;
  for (auto deadline = Clock::now() + seconds(2); oursAt < 0 && Clock::now() < deadline;) {
    std::vector<CGEventTapInformation> hid;
    for (const CGEventTapInformation& entry : tapList()) {
      if (entry.tapPoint == kCGHIDEventTap) hid.push_back(entry);
    }
    helperAt = oursAt = -1;
    for (size_t i = 0; i < hid.size(); ++i) {
      if (hid[i].tappingProcess == helper.pid && helperAt < 0) helperAt = static_cast<int>(i);
      if (hid[i].tappingProcess == getpid()) oursAt = static_cast<int>(i);
    }
    if (oursAt < 0) std::this_thread::sleep_for(milliseconds(50));
  }
  check(std::string("a ") + kind +
            " tap appended at the tail of HID is listed after the "
            "helper's head tap",
        helperAt >= 0 && oursAt > helperAt,
        "helper at " + std::to_string(helperAt) + ", ours at " + std::to_string(oursAt));

  std::string detail;
  // A letter first: the tap behind sees what the helper passes on.
  tapKey(kVK_ANSI_A);
  expectLines(helper.out, {keyLine("down", 0), keyLine("up", 0)}, &detail);
  std::this_thread::sleep_for(milliseconds(100));
  if (!sawCode(behind, kVK_ANSI_A)) {
    notChecked("consume mode", std::string("the ") + kind + " tap behind the helper saw no letter");
    return;
  }

  helper.send("consume-fn");
  std::this_thread::sleep_for(milliseconds(300));
  clear(behind);
  pressModifier(kVK_Function, kCGEventFlagMaskSecondaryFn);
  tapKey(179);  // the Globe key's code, which consume mode swallows too
  tapKey(kVK_ANSI_A);
  bool out = expectLines(helper.out,
                         {flagsLine(true, false, false, false, false, false, false), noFlags,
                          keyLine("down", 0), keyLine("up", 0)},
                         &detail);
  helper.err->drain();
  std::this_thread::sleep_for(milliseconds(100));
  bool fenced = sawCode(behind, kVK_ANSI_A);
  bool fnKept = !sawCode(behind, kVK_Function) && !sawCode(behind, 179);
  check("consume-fn: Fn and Globe reported as usual, kept from the tap behind",
        out && fenced && fnKept,
        !out      ? detail
        : !fenced ? "the letter after them never reached the tap behind"
                  : "the tap behind saw Fn or Globe");

  helper.send("pass-fn");
  std::this_thread::sleep_for(milliseconds(300));
  clear(behind);
  pressModifier(kVK_Function, kCGEventFlagMaskSecondaryFn);
  tapKey(kVK_ANSI_A);
  expectLines(helper.out,
              {flagsLine(true, false, false, false, false, false, false), noFlags,
               keyLine("down", 0), keyLine("up", 0)},
              &detail);
  helper.err->drain();
  std::this_thread::sleep_for(milliseconds(100));
  check("pass-fn: Fn reaches the tap behind again", sawCode(behind, kVK_Function));
}

void checkReinstall() {
  helper.send("reinstall");
  std::string detail, errDetail;
  bool out = expectLines(helper.out, {"{\"t\":\"reset\"}", "{\"t\":\"ready\"}", noFlags}, &detail,
                         milliseconds(3000), permissionsEvent);
  bool err = expectLines(helper.err,
                         {"tap: reinstall (requested)", permissionsLine,
                          "tap: reinstall snapshot mods none (ignored)"},
                         &errDetail);
  check("reinstall: reset, ready, flags", out && err, detail + errDetail);
  size_t hid = tapsOf(helper.pid, kCGHIDEventTap).size();
  size_t session = tapsOf(helper.pid, kCGSessionEventTap).size();
  check("reinstall leaves one tap at HID and one at session", hid == 1 && session == 1,
        std::to_string(hid) + " at HID, " + std::to_string(session) + " at session");
  tapKey(kVK_ANSI_A);
  check("the new tap reports keys",
        expectLines(helper.out, {keyLine("down", 0), keyLine("up", 0)}, &detail), detail);
}

// The system waits only so long for an active tap's answer, then disables
// the tap and tells it so. A helper stopped (SIGSTOP) while a key waits on
// its tap, for longer than any reported time-out, must say so once it runs
// again, and report keys after.
void checkTapTimeout() {
  helper.out->drain();
  helper.err->drain();
  ::kill(helper.pid, SIGSTOP);
  std::this_thread::sleep_for(milliseconds(200));
  tapKey(kVK_ANSI_S);
  std::this_thread::sleep_for(seconds(6));
  ::kill(helper.pid, SIGCONT);
  std::vector<std::string> before;
  bool told = awaitLine(helper.err, "tap: disabled by timeout", seconds(5), &before);
  check("a key held up by the stopped helper: \"tap: disabled by timeout\" once it runs again",
        told, "log:" + joined(before) + (before.empty() ? " nothing" : ""));
  // What the stopped helper still owed for the key above may come now.
  std::this_thread::sleep_for(milliseconds(500));
  std::vector<std::string> late = helper.out->drain();
  helper.err->drain();
  fact("the key posted while the helper was stopped was reported afterwards as:" +
       (late.empty() ? std::string(" nothing") : joined(late)));
  std::string detail;
  tapKey(kVK_ANSI_D);
  check("after the time-out the helper reports keys again",
        expectLines(helper.out, {keyLine("down", kVK_ANSI_D), keyLine("up", kVK_ANSI_D)}, &detail),
        detail);
}

// Another application in front: the focus report must name it. Finder runs
// in every login session. The test comes back to the front afterwards.
void checkOtherApplication() {
  __block NSRunningApplication* other = nil;
  __block pid_t otherPid = 0;
  __block std::string name;
  onMain(^{
    other = [NSRunningApplication runningApplicationsWithBundleIdentifier:@"com.apple.finder"]
                .firstObject;
    otherPid = other.processIdentifier;
    if (other.localizedName != nil) name = other.localizedName.UTF8String;
  });
  if (other == nil) {
    check("focus while another application is in front", false, "Finder is not running");
    return;
  }
  onMain(^{
    if (@available(macOS 14, *)) {
      [NSApp yieldActivationToApplication:other];
      [other activateFromApplication:NSRunningApplication.currentApplication options:0];
    } else {
      [other activateWithOptions:NSApplicationActivateIgnoringOtherApps];
    }
  });
  bool front = waitForFront(otherPid, milliseconds(5000));
  if (!front) {
    // Opening a running application activates it too.
    onMain(^{
      NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
      configuration.activates = YES;
      [NSWorkspace.sharedWorkspace openApplicationAtURL:other.bundleURL
                                          configuration:configuration
                                      completionHandler:nil];
    });
    front = waitForFront(otherPid, milliseconds(5000));
  }
  if (!front) {
    check("focus while another application is in front", false,
          "Finder never came to the front (frontmost: process " + std::to_string(frontmostPid()) +
              ")");
  } else {
    std::this_thread::sleep_for(milliseconds(300));
    helper.out->drain();
    helper.send("focus");
    std::optional<std::string> line = helper.out->next(seconds(3));
    const std::string head = "{\"app\":" + jsonText(name) + ",\"id\":\"com.apple.finder\"," +
                             "\"t\":\"focus\",\"textField\":";
    std::string textField;
    if (line && line->rfind(head, 0) == 0) textField = line->substr(head.size());
    const bool named = textField == "true}" || textField == "false}" || textField == "null}";
    check("focus while Finder is in front names Finder", named, line.value_or("nothing"));
    if (named) {
      fact("Finder's focused element, as the helper judges it: textField " +
           textField.substr(0, textField.size() - 1));
    }
  }
  onMain(^{
    activateSelf();
    [window makeKeyAndOrderFront:nil];
  });
  fact(std::string("the test came back to the front by asking for it: ") +
       yesNo(waitForFront(getpid(), milliseconds(5000))));
}

// Secure Event Input, turned on by this process while its window is in
// front: the helper must say so in its log, once on and once off, in words
// that name it. What reaches its taps meanwhile is reported.
void checkSecureInput(bool person) {
  auto collect = [](seconds length) {
    std::vector<std::string> lines;
    auto deadline = Clock::now() + length;
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return lines;
      if (std::optional<std::string> line = helper.err->next(left)) lines.push_back(*line);
    }
  };
  auto namesIt = [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](std::string line) {
      std::transform(line.begin(), line.end(), line.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return line.find("secure") != std::string::npos;
    });
  };
  helper.out->drain();
  helper.err->drain();
  __block bool on = false;
  onMain(^{
    EnableSecureEventInput();
    on = platform::isSecureEventInputEnabled();
  });
  // Two watchdog periods and some.
  std::vector<std::string> onLines = collect(seconds(5));
  tapKey(kVK_ANSI_A);
  pressModifier(kVK_Shift, kCGEventFlagMaskShift | NX_DEVICELSHIFTKEYMASK);
  std::this_thread::sleep_for(milliseconds(500));
  std::vector<std::string> posted = helper.out->drain();
  fact("with Secure Event Input on, a posted letter and Shift reached the helper as:" +
       (posted.empty() ? std::string(" nothing") : joined(posted)));
  if (person) {
    say("Secure Event Input is on: press and release any letter key once, within 8 s");
    std::this_thread::sleep_for(seconds(8));
    std::vector<std::string> real = helper.out->drain();
    fact("with Secure Event Input on, a real key press reached the helper as:" +
         (real.empty() ? std::string(" nothing") : joined(real)));
  }
  onMain(^{
    DisableSecureEventInput();
  });
  std::vector<std::string> offLines = collect(seconds(5));
  helper.out->drain();
  fact("the helper's log while Secure Event Input went on:" + joined(onLines) +
       "; and off:" + joined(offLines));
  if (!on) {
    notChecked("the helper's log of Secure Event Input", "the system never showed it on");
    return;
  }
  check("the helper logs Secure Event Input going on, and going off",
        namesIt(onLines) && namesIt(offLines),
        "on:" + joined(onLines) + "; off:" + joined(offLines));
}

// A key line's code and kind ("down" or "up"), if the line is one.
std::optional<std::pair<int64_t, std::string>> keyEvent(const std::string& line) {
  long long code = 0;
  char kind[8] = {};
  if (std::sscanf(line.c_str(), "{\"key\":%lld,\"t\":\"%7[a-z]\"}", &code, kind) != 2) {
    return std::nullopt;
  }
  if (line != keyLine(kind, code)) return std::nullopt;
  return std::pair<int64_t, std::string>{code, kind};
}

std::vector<std::string> linesUntil(seconds limit,
                                    const std::function<bool(const std::string&)>& done) {
  return linesFrom(helper.out, limit, done);
}

// Real keys, pressed by a person: no posted event stands in for them.
void checkRealKeys() {
  helper.out->drain();
  helper.err->drain();
  say("press and release any letter key once, within 15 s");
  std::optional<int64_t> pressed;
  linesUntil(seconds(15), [&](const std::string& line) {
    auto key = keyEvent(line);
    if (key && key->second == "down") pressed = key->first;
    return pressed.has_value();
  });
  bool released = false;
  if (pressed) {
    linesUntil(seconds(5), [&](const std::string& line) {
      released = line == keyLine("up", *pressed);
      return released;
    });
  }
  check("a real key: its down and its up arrive", pressed && released,
        pressed ? "no up for key " + std::to_string(*pressed) : "no key down within 15 s");

  std::this_thread::sleep_for(seconds(1));
  helper.out->drain();
  helper.err->drain();
  say("hold down any letter key; while holding it press and release Shift; then release the "
      "letter (within 20 s)");
  // Lines until the held key's up comes after Shift went down and up again,
  // or the time is over; then one more second, in which a second up would
  // show.
  std::optional<int64_t> held;
  bool shiftDown = false, shiftUp = false;
  std::vector<std::string> lines = linesUntil(seconds(20), [&](const std::string& line) {
    auto key = keyEvent(line);
    if (!held) {
      if (key && key->second == "down") held = key->first;
      return false;
    }
    if (line.rfind("{\"alt\":", 0) == 0) {
      const bool shift = line.find("\"shift\":true") != std::string::npos;
      shiftDown = shiftDown || shift;
      shiftUp = shiftUp || (shiftDown && !shift);
    }
    return shiftUp && key && key->first == *held && key->second == "up";
  });
  std::vector<std::string> rest = linesUntil(seconds(1), [](const std::string&) { return false; });
  lines.insert(lines.end(), rest.begin(), rest.end());
  std::vector<std::string> log = helper.err->drain();
  const std::string details = "lines:" + joined(lines) + "; log:" + joined(log);
  if (!held) {
    notChecked("a real key held while Shift is tapped", "no key down within 20 s", true);
    return;
  }
  const std::string up = keyLine("up", *held);
  auto downAt = std::find(lines.begin(), lines.end(), keyLine("down", *held));
  auto shiftAt = std::find_if(downAt, lines.end(), [](const std::string& line) {
    return line.rfind("{\"alt\":", 0) == 0 && line.find("\"shift\":true") != std::string::npos;
  });
  auto firstUp = std::find(downAt, lines.end(), up);
  const bool pruned = std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.rfind("tap: pruned", 0) == 0;
  });
  // Pruning reports the key up just before the Shift line of the same event;
  // a person who let go of the key before pressing Shift leaves no such pair.
  const bool upAtShift = firstUp != lines.end() && firstUp + 1 == shiftAt;
  if (shiftAt == lines.end() || (firstUp < shiftAt && !upAtShift && !pruned)) {
    notChecked("a real key held while Shift is tapped",
               "Shift was not pressed and released while the key was held", true);
    return;
  }
  if (firstUp == lines.end()) {
    notChecked("a real key held while Shift is tapped", "the key was not released within 20 s",
               true);
    return;
  }
  const long ups = std::count(downAt, lines.end(), up);
  check("a real key held while Shift is tapped: no up before its release, one up in all",
        firstUp > shiftAt && ups == 1 && !pruned, details);
}

// The identifier of the keyboard input source in use. Text Input Sources
// want the main thread.
std::string currentInputSource() {
  __block std::string id;
  onMain(^{
    TISInputSourceRef source = TISCopyCurrentKeyboardInputSource();
    if (source == nullptr) return;
    auto name =
        static_cast<CFStringRef>(TISGetInputSourceProperty(source, kTISPropertyInputSourceID));
    if (name != nullptr) id = [(__bridge NSString*)name UTF8String];
    CFRelease(source);
  });
  return id;
}

// Puts back the input source in use when the test began.
void selectInputSource(TISInputSourceRef source) {
  onMain(^{
    TISSelectInputSource(source);
  });
}

// A real Globe press, passed and then consumed. Passed, it may change the
// input source (Keyboard settings: "Press Globe key to: Change Input
// Source"); consumed, it must not. The passed press shows whether this Mac
// can tell at all.
void checkGlobeInputSource() {
  __block TISInputSourceRef original = nullptr;
  onMain(^{
    original = TISCopyCurrentKeyboardInputSource();
  });
  const std::string start = currentInputSource();
  auto pressGlobe = [](const char* mode) {
    helper.send(mode);
    std::this_thread::sleep_for(milliseconds(300));
    helper.out->drain();
    helper.err->drain();
    say(std::string("press and release the Globe key once, within 10 s (") + mode + ")");
    std::this_thread::sleep_for(seconds(10));
    std::vector<std::string> log = helper.err->drain();
    helper.out->drain();
    return std::any_of(log.begin(), log.end(),
                       [](const std::string& line) { return line.rfind("fn down", 0) == 0; });
  };
  const bool passedSeen = pressGlobe("pass-fn");
  const std::string afterPassed = currentInputSource();
  if (original != nullptr) selectInputSource(original);
  std::this_thread::sleep_for(milliseconds(500));
  const bool consumedSeen = pressGlobe("consume-fn");
  const std::string afterConsumed = currentInputSource();
  if (original != nullptr) {
    selectInputSource(original);
    CFRelease(original);
  }
  helper.send("pass-fn");
  fact("a passed Globe press changed the input source: " + start + " -> " + afterPassed);
  if (!passedSeen || !consumedSeen) {
    notChecked("a consumed Globe press leaves the input source",
               "the helper saw no Fn press in one of the two rounds", true);
  } else if (afterPassed == start) {
    notChecked("a consumed Globe press leaves the input source",
               "a passed press did not change it either: set Keyboard > Press Globe key to "
               "Change Input Source, with two input sources, and run again",
               true);
  } else {
    check("consume-fn: a real Globe press leaves the input source unchanged",
          afterConsumed == start, start + " -> " + afterConsumed);
  }
}

void checkFocus() {
  NSRunningApplication* me = NSRunningApplication.currentApplication;
  std::string app = me.localizedName ? jsonText(me.localizedName.UTF8String) : "null";
  std::string id = me.bundleIdentifier ? jsonText(me.bundleIdentifier.UTF8String) : "null";
  struct Case {
    const char* what;
    NSView* view;
    const char* textField;
  };
  for (const Case& c : {Case{"focus on a text field", textField, "true"},
                        Case{"focus on an element that takes no text", notTextView, "false"}}) {
    if (!focus(c.view, seconds(10))) {
      notChecked(c.what, "the test window could not be brought to the front; what macOS answered: " +
                             lastActivationAnswer());
      continue;
    }
    std::this_thread::sleep_for(milliseconds(300));
    helper.send("focus");
    std::string detail;
    check(c.what,
          expectLines(helper.out,
                      {"{\"app\":" + app + ",\"id\":" + id +
                       ",\"t\":\"focus\",\"textField\":" + c.textField + "}"},
                      &detail),
          detail);
  }
}

void checkRival() {
  std::optional<Child> started = spawnChild({ownExecutablePath(), "--rival"});
  std::optional<std::string> made = started ? started->out->next(seconds(5)) : std::nullopt;
  if (!made || *made != "tap") {
    if (started) {
      rival = *started;
      rival.kill();
    }
    notChecked("rival taps", "the rival process could not make its tap");
    return;
  }
  rival = *started;
  const std::string name = nameFromPath(ownExecutablePath());
  std::vector<std::string> before;
  bool reclaimed =
      awaitLine(helper.err, "tap: reinstall (" + name + " put a key tap in front of ours)",
                seconds(6), &before);
  std::string detail;
  if (reclaimed) {
    reclaimed = expectLines(helper.out, {"{\"t\":\"reset\"}", "{\"t\":\"ready\"}", noFlags},
                            &detail, milliseconds(3000), permissionsEvent);
  } else {
    detail = "no re-install within 6 s";
    for (const std::string& line : before) detail += "; " + line;
  }
  helper.err->drain();
  check("a rival's tap in front: the head is taken back once", reclaimed, detail);

  rival.send("again");
  std::optional<std::string> again = rival.out->next(seconds(5));
  std::string conflict = "{\"app\":" + jsonText(name) + ",\"t\":\"conflict\"}";
  before.clear();
  bool reported = again && *again == "tap" && awaitLine(helper.out, conflict, seconds(6), &before);
  std::vector<std::string> err = helper.err->drain();
  bool logged =
      !err.empty() &&
      err.back() == "conflict: " + name + " keeps a key tap in front of ours; not fighting it";
  detail = reported ? "" : "no conflict line within 6 s";
  for (const std::string& line : before) detail += "; out " + line;
  for (const std::string& line : err) detail += "; err " + line;
  check("the rival in front again within a minute: conflict", reported && logged, detail);

  rival.send("quit");
  rival.waitExit(seconds(2));
  rival.kill();
  before.clear();
  bool cleared = awaitLine(helper.out, "{\"app\":null,\"t\":\"conflict\"}", seconds(6), &before);
  err = helper.err->drain();
  check("the rival gone: conflict cleared",
        cleared && !err.empty() && err.back() == "conflict: cleared");
}

// Waits for an application to end, asking it to quit first and forcing it
// after a while.
void endApplication(NSRunningApplication* app) {
  onMain(^{
    [app terminate];
  });
  for (auto deadline = Clock::now() + seconds(5); !app.terminated && Clock::now() < deadline;) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  if (!app.terminated) {
    onMain(^{
      [app forceTerminate];
    });
  }
}

// A focused <textarea> in Google Chrome, the browser GitHub's macOS images
// carry. Chromium builds its accessibility tree only for an assistive client
// that asks for it, so with the tree mode off the focused element is
// expected to be a bare web area (textField null; what comes is reported).
// With "open-trees" the helper sets AXManualAccessibility, which Electron
// honours; whether the browser does is what this settles: the answer must
// come within the helper's time budget and name Chrome, and textField true
// passes, while any other value is reported as what the browser did (the
// helper promises null for a browser that ignores the attribute). Chrome
// runs as a new instance with a profile of its own in a scratch folder, and
// is closed afterwards.
void checkChromium() {
  const std::string what = "open-trees: focus on a <textarea> focused in Google Chrome says "
                           "\"textField\":true";
  __block NSURL* chromeURL = nil;
  onMain(^{
    chromeURL = [NSWorkspace.sharedWorkspace URLForApplicationWithBundleIdentifier:@"com.google.Chrome"];
  });
  if (chromeURL == nil) {
    notChecked(what, "Google Chrome is not installed on this Mac", /*optional=*/true);
    return;
  }
  char scratch[] = "/tmp/qavex-keys-live-chrome.XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    check(what, false, std::string("no scratch folder: ") + std::strerror(errno));
    return;
  }
  const std::string folder = scratch;
  const std::string page = folder + "/textarea.html";
  if (FILE* file = std::fopen(page.c_str(), "w")) {
    std::fputs("<!doctype html><title>qavex-keys live test</title>\n"
               "<textarea id=\"text\" rows=\"4\" cols=\"40\" autofocus></textarea>\n"
               "<script>document.getElementById('text').focus()</script>\n",
               file);
    std::fclose(file);
  }
  NSString* pageURL = [NSURL fileURLWithPath:@(page.c_str())].absoluteString;
  NSString* profile = @((folder + "/profile").c_str());
  __block NSRunningApplication* chrome = nil;
  __block std::string openError;
  dispatch_semaphore_t opened = dispatch_semaphore_create(0);
  onMain(^{
    NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
    configuration.activates = YES;
    configuration.createsNewApplicationInstance = YES;
    configuration.arguments = @[
      [@"--user-data-dir=" stringByAppendingString:profile], @"--no-first-run",
      @"--no-default-browser-check", @"--new-window", pageURL
    ];
    [NSWorkspace.sharedWorkspace
        openApplicationAtURL:chromeURL
               configuration:configuration
           completionHandler:^(NSRunningApplication* app, NSError* error) {
             chrome = app;
             if (error != nil) openError = error.localizedDescription.UTF8String;
             dispatch_semaphore_signal(opened);
           }];
  });
  auto cleanUp = [&](NSRunningApplication* app) {
    if (app != nil) endApplication(app);
    [NSFileManager.defaultManager removeItemAtPath:@(folder.c_str()) error:nil];
    focus(textField, seconds(10));
  };
  if (dispatch_semaphore_wait(opened, dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC)) != 0 ||
      chrome == nil) {
    check(what, false, "Google Chrome did not start: " + (openError.empty() ? "no answer within 30 s" : openError));
    cleanUp(chrome);
    return;
  }
  const pid_t pid = chrome.processIdentifier;
  bool front = waitForFront(pid, milliseconds(15000));
  if (!front) {
    onMain(^{
      [chrome activateWithOptions:0];
    });
    front = waitForFront(pid, milliseconds(5000));
  }
  if (!front) {
    check(what, false, "Google Chrome (pid " + std::to_string(pid) +
                           ") never came to the front; frontmost: process " +
                           std::to_string(frontmostPid()));
    cleanUp(chrome);
    return;
  }
  // The page loads and focuses its text area.
  std::this_thread::sleep_for(seconds(3));
  const std::string name = chrome.localizedName != nil ? chrome.localizedName.UTF8String : "";
  const std::string head = "{\"app\":" + jsonText(name) +
                           ",\"id\":\"com.google.Chrome\",\"t\":\"focus\",\"textField\":";
  helper.out->drain();
  helper.err->drain();
  helper.send("focus");
  std::optional<std::string> off = helper.out->next(seconds(3));
  check("focus while Google Chrome is in front names it", off && off->rfind(head, 0) == 0,
        off.value_or("no answer within 3 s"));
  fact("Google Chrome's focused <textarea> with the tree mode off: " +
       off.value_or("no answer within 3 s"));

  helper.send("open-trees");
  const auto asked = Clock::now();
  helper.send("focus");
  std::optional<std::string> on = helper.out->next(seconds(3));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked).count();
  std::this_thread::sleep_for(milliseconds(200));
  std::vector<std::string> log = helper.err->drain();
  // The helper's budget for a focus answer is about a second, a hung
  // application included; two leave room for a loaded runner.
  check("open-trees: focus in Google Chrome is answered within the time budget and names it",
        on && on->rfind(head, 0) == 0 && took <= 2000,
        on.value_or("no answer within 3 s") + " after " + std::to_string(took) + " ms");
  const bool answered = on && *on == head + "true}";
  if (answered) {
    check(what, true);
  } else {
    notChecked(what,
               "Chrome's text area stayed unknown to the helper (the facts below say what the "
               "browser did)",
               /*optional=*/true);
  }
  fact("Google Chrome with open-trees: the first focus answer came after " + std::to_string(took) +
       " ms: " + on.value_or("none") + "; the helper's log:" +
       (log.empty() ? std::string(" nothing") : joined(log)));
  if (!answered) {
    // Whether the tree comes later, and what the browser shows meanwhile.
    std::vector<std::string> later;
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(seconds(1));
      helper.send("focus");
      later.push_back(helper.out->next(seconds(3)).value_or("no answer"));
    }
    fact("Google Chrome with open-trees: focus asked again once a second:" + joined(later) +
         "; log:" + joined(helper.err->drain()));
  }
  helper.send("leave-trees");
  cleanUp(chrome);
  helper.out->drain();
  helper.err->drain();
}

// The owners of the windows on screen (names need no permission; titles
// would). A dialog the system shows belongs to a process of its own.
std::vector<std::pair<pid_t, std::string>> windowOwners() {
  std::vector<std::pair<pid_t, std::string>> owners;
  CFArrayRef windows = CGWindowListCopyWindowInfo(
      kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID);
  if (windows == nullptr) return owners;
  for (CFIndex i = 0; i < CFArrayGetCount(windows); ++i) {
    auto window = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(windows, i));
    auto pid = static_cast<CFNumberRef>(CFDictionaryGetValue(window, kCGWindowOwnerPID));
    auto name = static_cast<CFStringRef>(CFDictionaryGetValue(window, kCGWindowOwnerName));
    int value = 0;
    if (pid == nullptr || !CFNumberGetValue(pid, kCFNumberIntType, &value)) continue;
    std::string owner = name != nullptr ? [(__bridge NSString*)name UTF8String] : "?";
    if (std::find(owners.begin(), owners.end(), std::pair<pid_t, std::string>{value, owner}) ==
        owners.end()) {
      owners.emplace_back(value, owner);
    }
  }
  CFRelease(windows);
  return owners;
}

// The commands that ask for a permission, with both already granted: each
// is answered by a "permissions" event that says what this test reads, and
// no dialog should show. The test cannot see a dialog as such, only the
// windows that appear meanwhile: those are reported.
void checkAskCommands() {
  for (const char* command : {"ask-accessibility", "ask-input-monitoring"}) {
    std::vector<std::pair<pid_t, std::string>> before = windowOwners();
    helper.out->drain();
    helper.err->drain();
    helper.send(command);
    std::optional<std::string> line = helper.out->next(seconds(3));
    check(std::string(command) + ": answered by a permissions event that says what this test reads",
          line && *line == permissionsEvent,
          "expected " + permissionsEvent + "; got " + line.value_or("nothing within 3 s"));
    std::this_thread::sleep_for(milliseconds(1500));
    std::string appeared;
    for (const auto& owner : windowOwners()) {
      if (std::find(before.begin(), before.end(), owner) == before.end()) {
        appeared += " " + owner.second + " (pid " + std::to_string(owner.first) + ")";
      }
    }
    std::vector<std::string> log = helper.err->drain();
    fact(std::string(command) + " with the permission granted: windows that appeared on screen:" +
         (appeared.empty() ? std::string(" none") : appeared) + "; the helper's log:" +
         (log.empty() ? std::string(" nothing") : joined(log)) +
         "; more lines:" + joined(helper.out->drain()));
    if (!appeared.empty()) focus(textField, seconds(10));
  }
}

void checkQuit() {
  helper.send("quit");
  std::optional<int> status = helper.waitExit(seconds(3));
  check("quit ends the helper with status 0", status && *status == 0,
        status ? "status " + std::to_string(*status) : "still running");
  helper.kill();
}

int runChecks(bool person, bool expectPermissions) {
  bool trusted = AXIsProcessTrusted();
  bool listen = CGPreflightListenEventAccess();
  bool posting = CGPreflightPostEventAccess();
  say("qavex-keys live test of " + helperPath);
  say(std::string("permissions of the app this runs in: Accessibility ") + yesNo(trusted) +
      ", Input Monitoring " + yesNo(listen) + ", posting events " + yesNo(posting));
  permissionsLine = std::string("tap: permissions: accessibility ") + yesNo(trusted) +
                    ", input monitoring " + yesNo(listen);
  permissionsEvent = permissionsEventFor(trusted, listen);
  startTapLoop();
  factsWithoutPermission(trusted, listen);
  everyCheckExpected = expectPermissions;
  if (expectPermissions) {
    check("this machine grants Accessibility, Input Monitoring and posting events",
          trusted && listen && posting,
          "the grants did not take; see what granted them and which process macOS judges");
  }
  if (!trusted || !posting) {
    if (expectPermissions) return 1;
    say("skipped: grant Accessibility to the app you run this from (System Settings > Privacy & "
        "Security > Accessibility; Input Monitoring too for every check), then run it again");
    return kSkipped;
  }
  eventSource = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  checkActiveTap(listen);

  openWindow();
  if (!focus(textField, seconds(10))) {
    // Not a permission: events posted now would go to another application.
    check("the test window comes to the front (this process becomes the active application)",
          false, "what macOS answered: " + lastActivationAnswer());
    endChildren();
    if (!launchedAsApplication()) {
      say("note: run it as an application through LaunchServices: open -W -n "
          "qavex-keys-live-test.app --args ... (scripts/live-test does so on its own)");
      return kNotActive;
    }
    return 1;
  }
  say("note: the test window is in front; " + lastActivationAnswer());
  checkPlatformQueries();
  checkTapOrder();
  const bool keyStateSeesPosted = factKeyState(listen);
  if (person) {
    factGlobeKey();
  } else {
    notChecked("the Globe key's code and real key presses", "run with --keys and press when asked",
               /*optional=*/true);
  }

  if (startHelper()) {
    focus(textField, seconds(10));
    checkKeys();
    checkPruning(listen, keyStateSeesPosted);
    if (person) checkRealKeys();
    checkConsumeMode();
    if (person) checkGlobeInputSource();
    checkReinstall();
    focus(textField, seconds(10));
    checkTapTimeout();
    checkFocus();
    checkSecureInput(person);
    checkOtherApplication();
    checkChromium();
    checkRival();
    checkAskCommands();
    checkQuit();
  }
  endChildren();
  say("summary: " + std::to_string(okCount) + " ok, " + std::to_string(failedCount) + " failed, " +
      std::to_string(uncheckedCount) + " not checked");
  return failedCount == 0 ? 0 : 1;
}

// --list-taps: the system's event-tap list, one line a tap.
int listTaps() {
  std::vector<CGEventTapInformation> list = tapList();
  say("event taps in the system's list: " + std::to_string(list.size()));
  bool keyTapInFront = false;
  for (const CGEventTapInformation& tap : list) {
    char name[2 * MAXCOMLEN + 1] = {};
    if (proc_name(tap.tappingProcess, name, sizeof name) <= 0) std::strcpy(name, "?");
    const char* location = tap.tapPoint == kCGHIDEventTap       ? "HID"
                           : tap.tapPoint == kCGSessionEventTap ? "session"
                                                                : "annotated session";
    const bool active = tap.options != kCGEventTapOptionListenOnly;
    say(std::string("  tap ") + std::to_string(tap.eventTapID) + " at " + location + ", " +
        (active ? "active" : "listen-only") + ", " + (tap.enabled ? "enabled" : "disabled") +
        ", events " + hex(tap.eventsOfInterest) + ", of " + name + " (pid " +
        std::to_string(tap.tappingProcess) + ")" +
        (tap.processBeingTapped != 0
             ? ", on pid " + std::to_string(tap.processBeingTapped)
             : std::string()));
    keyTapInFront = keyTapInFront || (tap.tapPoint == kCGHIDEventTap && active && tap.enabled &&
                                      (tap.eventsOfInterest & kKeyMask) != 0);
  }
  if (keyTapInFront) {
    say("note: an active key tap of another program is at HID: it sees the posted keys before "
        "the helper or after it, and may change or swallow them, so exact-line checks may fail "
        "for its sake");
  }
  return 0;
}

// Runs a program to its end (at most limit), its output shown line by line
// after prefix; its exit status, or none.
std::optional<int> runShown(const std::vector<std::string>& argv, const std::string& prefix,
                            seconds limit) {
  std::optional<Child> child = spawnChild(argv);
  if (!child) {
    say(prefix + "cannot start " + argv[0] + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::optional<int> status = child->waitExit(limit);
  if (!status) child->kill();
  // The readers have what the program wrote once its pipes ended.
  std::this_thread::sleep_for(milliseconds(100));
  for (const std::string& line : child->out->drain()) say(prefix + line);
  for (const std::string& line : child->err->drain()) say(prefix + line);
  if (!status) say(prefix + "still running after " + std::to_string(limit.count()) + " s");
  return status;
}

// --late-grant: is a grant of Accessibility given while the helper runs taken
// without a restart? Reports facts only. The grant script is handed this
// process as a client to withdraw from and grant to, by path and, for the
// application, by bundle identifier; it adds the processes above it.
int runLateGrant(const std::string& script) {
  say("qavex-keys live test, grant while running, of " + helperPath);
  const bool trusted = AXIsProcessTrusted();
  const bool listen = CGPreflightListenEventAccess();
  say(std::string("permissions of the app this runs in: Accessibility ") + yesNo(trusted) +
      ", Input Monitoring " + yesNo(listen));
  const char* unsettled = "fact: a grant given while the helper runs is taken without a restart: "
                          "not settled, ";
  if (!trusted) {
    say(std::string(unsettled) + "this process lacks Accessibility to begin with");
    return 0;
  }
  std::vector<std::string> clients{"--poster", ownExecutablePath()};
  if (NSString* id = NSBundle.mainBundle.bundleIdentifier; id != nil && launchedAsApplication()) {
    clients.insert(clients.end(), {"--poster-id", id.UTF8String});
  }
  std::vector<std::string> withdraw{script, "--withdraw", "accessibility"};
  withdraw.insert(withdraw.end(), clients.begin(), clients.end());
  std::vector<std::string> grant{script};
  grant.insert(grant.end(), clients.begin(), clients.end());

  say("withdrawing Accessibility:");
  std::optional<int> status = runShown(withdraw, "  withdraw: ", seconds(120));
  if (!status || *status != 0) {
    say(std::string(unsettled) + "the withdrawal failed");
    runShown(grant, "  grant: ", seconds(120));
    return 0;
  }
  fact(std::string("after the withdrawal this running process reads Accessibility: ") +
       yesNo(AXIsProcessTrusted()));

  std::optional<Child> started = spawnChild({helperPath});
  if (!started) {
    say(std::string(unsettled) + "cannot start " + helperPath);
    runShown(grant, "  grant: ", seconds(120));
    return 0;
  }
  helper = *started;
  std::vector<std::string> atStart =
      linesFrom(helper.out, seconds(6), [](const std::string&) { return false; });
  const bool refused =
      std::find(atStart.begin(), atStart.end(), "{\"reason\":\"no-permission\",\"t\":\"error\"}") !=
      atStart.end();
  fact("the helper started without Accessibility wrote:" +
       (atStart.empty() ? std::string(" nothing") : joined(atStart)) + "; log:" +
       joined(helper.err->drain()));

  say("granting Accessibility again while the helper runs:");
  const auto granted = Clock::now();
  status = runShown(grant, "  grant: ", seconds(120));
  if (!refused) {
    say(std::string(unsettled) +
        "the helper started with its taps although Accessibility was withdrawn");
  } else {
    // The watchdog tries every two seconds: five tries and some.
    std::vector<std::string> after = linesFrom(
        helper.out, seconds(12), [](const std::string& line) { return line == "{\"t\":\"ready\"}"; });
    const bool taken = !after.empty() && after.back() == "{\"t\":\"ready\"}";
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - granted).count();
    std::this_thread::sleep_for(milliseconds(300));
    std::vector<std::string> more = helper.out->drain();
    after.insert(after.end(), more.begin(), more.end());
    fact(std::string("a grant given while the helper runs is taken without a restart: ") +
         yesNo(taken) +
         (taken ? " (ready " + std::to_string(took) + " ms after the grant script began)"
                : " (nothing like ready within 12 s of the grant)") +
         "; the helper wrote:" + (after.empty() ? std::string(" nothing") : joined(after)) +
         "; log:" + joined(helper.err->drain()));
    fact(std::string("after the grant this running process reads Accessibility: ") +
         yesNo(AXIsProcessTrusted()));
    if (!taken) {
      // Whether the grant itself took: a helper started now.
      if (std::optional<Child> fresh = spawnChild({helperPath})) {
        std::vector<std::string> lines =
            linesFrom(fresh->out, seconds(6),
                      [](const std::string& line) { return line == "{\"t\":\"ready\"}"; });
        fact("a helper started after the grant wrote:" +
             (lines.empty() ? std::string(" nothing") : joined(lines)));
        fresh->send("quit");
        if (!fresh->waitExit(seconds(3))) fresh->kill();
      }
    }
  }
  helper.send("quit");
  if (!helper.waitExit(seconds(3))) helper.kill();
  return 0;
}

// The rival: active key taps at the head of the HID chain, served on the
// main run loop, passing everything.
int runRival() {
  CFRunLoopRef loop = CFRunLoopGetMain();
  auto addTap = [loop] {
    CFMachPortRef port = CGEventTapCreate(
        kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, kKeyMask,
        [](CGEventTapProxy, CGEventType, CGEventRef event, void*) { return event; }, nullptr);
    if (port == nullptr) {
      say("no tap");
      return;
    }
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
    CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
    say("tap");  // the taps stay until the process ends
  };
  addTap();
  std::thread([loop, addTap] {
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr && std::strcmp(line, "again\n") == 0) {
      CFRunLoopPerformBlock(loop, kCFRunLoopCommonModes, ^{
        addTap();
      });
      CFRunLoopWakeUp(loop);
    }
    _exit(0);
  }).detach();
  CFRunLoopRun();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  @autoreleasepool {
    bool person = false;
    bool expectPermissions = false;
    std::string output, statusFile, grantScript;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--rival") return runRival();
      if (arg == "--list-taps") return listTaps();
      if (arg == "--keys") {
        person = true;
      } else if (arg == "--expect-permissions") {
        expectPermissions = true;
      } else if (arg == "--helper" && i + 1 < argc) {
        helperPath = argv[++i];
      } else if (arg == "--output" && i + 1 < argc) {
        output = argv[++i];
      } else if (arg == "--status-file" && i + 1 < argc) {
        statusFile = argv[++i];
      } else if (arg == "--late-grant" && i + 1 < argc) {
        grantScript = argv[++i];
      } else {
        std::fprintf(stderr,
                     "usage: %s [--helper PATH] [--keys] [--expect-permissions] [--output FILE] "
                     "[--status-file FILE] [--late-grant GRANT-SCRIPT] | --list-taps\n",
                     argv[0]);
        return 2;
      }
    }
    // Started by LaunchServices the test has no terminal: its lines go to a
    // file whoever started it reads.
    if (!output.empty()) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) return 2;
      close(fd);
    }
    signal(SIGPIPE, SIG_IGN);
    [NSApplication sharedApplication];
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
    std::thread([person, expectPermissions, statusFile, grantScript] {
      int status = grantScript.empty() ? runChecks(person, expectPermissions)
                                       : runLateGrant(grantScript);
      endChildren();
      std::fflush(stdout);
      std::fflush(stderr);
      // open -W passes on no exit status: the status goes to a file too.
      if (!statusFile.empty()) {
        if (FILE* file = std::fopen(statusFile.c_str(), "w")) {
          std::fprintf(file, "%d\n", status);
          std::fclose(file);
        }
      }
      // Without exit-time destructors: the reader threads still run.
      _exit(status);
    }).detach();
    [NSApp run];
  }
  return 0;
}
