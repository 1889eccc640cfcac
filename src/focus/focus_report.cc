#include "focus/focus_report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/platform.h"

namespace qavex {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Roles that take text, and roles that take text only when editable.
constexpr std::array<std::string_view, 4> textRoles = {"AXTextField", "AXTextArea", "AXComboBox",
                                                       "AXSearchField"};
constexpr std::array<std::string_view, 4> containerRoles = {"AXWebArea", "AXGroup",
                                                            "AXScrollArea", "AXUnknown"};

// Bounds every accessibility call of a request, so a hung application costs a
// fraction of a second instead of the system's default of about 6 s.
constexpr float focusMessagingTimeout = 0.25f;
constexpr Clock::duration callBound = 250ms;  // the same, as a duration

// A request that asks for a tree ends within this time from its start: what
// four unanswered questions already cost, so opening a tree never makes a
// request slower than a hung application does.
constexpr Clock::duration treeBudget = 1s;
// While a tree is being built, the focused element is looked at again this
// often: the application is busy building, so it is asked gently.
constexpr Clock::duration treePoll = 100ms;

// The application attribute Electron documents for assistive clients: set
// true, the application builds its tree. Chromium browsers are reported to
// respond to AXEnhancedUserInterface instead, which also changes how their
// windows animate and how window managers can move them; that one is never
// set here.
constexpr const char* manualAccessibility = "AXManualAccessibility";

// The processes whose tree a request has asked to open: each is asked once
// for the life of the helper, whatever it answered. Main thread only.
std::unordered_set<platform::ProcessId> treesAsked;

bool contains(const std::array<std::string_view, 4>& roles, std::string_view role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// The questions put to one element. An element that answered none of them in
// time (each ended in the messaging time-out, which the system reports as
// kAXErrorCannotComplete) cannot be judged: its silence says nothing about
// whether it takes text. With a deadline, a question that could run past it
// is not asked, and counts as not answered.
struct Questions {
  std::optional<Clock::time_point> deadline;
  bool answered = false;
  bool mayAsk() const { return !deadline || Clock::now() + callBound <= *deadline; }
  void note(platform::AXError result) {
    if (result != platform::kAXErrorCannotComplete) answered = true;
  }
};

// The attribute's value when the call succeeds; none for any error or no value.
platform::Ref<platform::AXValue> attribute(platform::AXElement* element, const char* name,
                                           Questions& questions) {
  if (!questions.mayAsk()) return nullptr;
  platform::Ref<platform::AXValue> value;
  platform::AXError result = platform::axCopyAttributeValue(element, name, &value);
  questions.note(result);
  if (result != platform::kAXErrorSuccess) {
    return nullptr;  // a value handed back with the error goes with `value`
  }
  return value;
}

// "AXEditable" true, or else a settable "AXValue".
bool isEditable(platform::AXElement* element, Questions& questions) {
  platform::Ref<platform::AXValue> editable = attribute(element, "AXEditable", questions);
  if (editable && platform::axValueBool(editable.get()) == true) return true;
  if (!questions.mayAsk()) return false;
  bool settable = false;
  platform::AXError result = platform::axIsAttributeSettable(element, "AXValue", &settable);
  questions.note(result);
  return result == platform::kAXErrorSuccess && settable;
}

// One look at the focused element, judged.
struct Look {
  std::optional<bool> textField;
  // A container role that is not editable: the text may sit inside it, and
  // for an application whose tree is closed that is all it shows.
  bool closedContainer = false;
};

Look lookAtFocus(platform::AXElement* systemWide, std::optional<Clock::time_point> deadline) {
  // Every reference below is owned by a Ref, so whichever step answers, the
  // focused element and each value read are released.
  Questions system{deadline};
  platform::Ref<platform::AXValue> focused = attribute(systemWide, "AXFocusedUIElement", system);
  if (!focused) return {};
  platform::Ref<platform::AXElement> element = platform::axValueTakeElement(focused);
  if (!element) return {};
  platform::axSetMessagingTimeout(element.get(), focusMessagingTimeout);

  Questions questions{deadline};
  std::string role;
  if (platform::Ref<platform::AXValue> value = attribute(element.get(), "AXRole", questions)) {
    role = platform::axValueString(value.get()).value_or("");
  }
  if (contains(textRoles, role)) return {true};
  if (contains(containerRoles, role)) {
    if (isEditable(element.get(), questions)) return {true};
    return {std::nullopt, true};
  }
  bool editable = isEditable(element.get(), questions);
  if (!questions.answered) return {};
  return {editable};
}

// Asks the application of pid to build its tree. Its answer is not looked
// at: Electron is reported to answer kAXErrorAttributeUnsupported to a set
// that works, and whether the tree came shows in the looks that follow.
void askToOpenTree(platform::ProcessId pid) {
  platform::Ref<platform::AXElement> application = platform::axCreateApplication(pid);
  if (!application) return;
  platform::axSetMessagingTimeout(application.get(), focusMessagingTimeout);
  platform::axSetAttributeValue(application.get(), manualAccessibility, true);
}

// Looks again until the focused element is more than a closed container, or
// until another look could run past the deadline.
Look waitForTree(platform::AXElement* systemWide, Clock::time_point deadline) {
  for (;;) {
    Look look = lookAtFocus(systemWide, deadline);
    if (!look.closedContainer || Clock::now() + treePoll + callBound > deadline) return look;
    std::this_thread::sleep_for(treePoll);
  }
}

// frontmost: the process of the frontmost application, the one whose tree a
// request may ask to open. askedToOpen is set when this request asked.
std::optional<bool> focusedTextField(TreeMode trees, std::optional<platform::ProcessId> frontmost,
                                     bool& askedToOpen) {
  if (!platform::axIsProcessTrusted()) return std::nullopt;
  const Clock::time_point start = Clock::now();
  platform::Ref<platform::AXElement> systemWide = platform::axCreateSystemWide();
  if (!systemWide) return std::nullopt;
  platform::axSetMessagingTimeout(systemWide.get(), focusMessagingTimeout);

  Look look = lookAtFocus(systemWide.get(), std::nullopt);
  if (trees != TreeMode::open || !look.closedContainer || !frontmost ||
      treesAsked.count(*frontmost) != 0) {
    return look.textField;
  }
  // When the first look already took the time, asking waits for a later
  // request: the set itself may take a whole time-out.
  const Clock::time_point deadline = start + treeBudget;
  if (Clock::now() + callBound > deadline) return look.textField;
  treesAsked.insert(*frontmost);
  askedToOpen = true;
  askToOpenTree(*frontmost);
  return waitForTree(systemWide.get(), deadline).textField;
}

}  // namespace

FocusInfo focusInfo(TreeMode trees) {
  FocusInfo info;
  std::optional<platform::ProcessId> pid;
  // The application is read before the element query; the two are separate
  // questions to the system and are not cross-checked.
  if (platform::Ref<platform::RunningApplication> app = platform::frontmostApplication()) {
    info.app = platform::applicationLocalizedName(app.get());
    info.id = platform::applicationBundleIdentifier(app.get());
    pid = platform::applicationProcessIdentifier(app.get());
  }
  bool askedToOpen = false;
  info.textField = focusedTextField(trees, pid, askedToOpen);
  if (askedToOpen) {
    std::string process = "pid " + std::to_string(*pid);
    info.openedTree = "focus: opened the accessibility tree of " +
                      (info.app && !info.app->empty() ? *info.app + " (" + process + ")" : process);
  }
  return info;
}

Message focusMessage(const FocusInfo& info) {
  Message m = message("focus");
  setOptionalText(m, "app", info.app);
  setOptionalText(m, "id", info.id);
  setOptionalBool(m, "textField", info.textField);
  return m;
}

}  // namespace qavex
