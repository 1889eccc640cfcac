// Accessibility of the simulated platform: answers as the world sets them up,
// messaging time-outs in real time, and the call and ownership counts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/sim/world.h"

namespace {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;
using platform::Ref;
using platform::sim::worldCommand;

// The world is reset before and after each test, so world commands in one test cannot affect
// another.
class SimAccessibility : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::worldReset(); }
  void TearDown() override { platform::sim::worldReset(); }

  // The focused element as the program reads it.
  static Ref<AXElement> focused(AXError* error = nullptr) {
    // A fresh system-wide element is read for AXFocusedUIElement, and the element is taken out of
    // the value. The result is empty when the read fails or the value is no element, and error
    // gets the read's result either way.
    auto systemWide = platform::axCreateSystemWide();
    Ref<AXValue> value;
    AXError result = platform::axCopyAttributeValue(systemWide.get(), "AXFocusedUIElement", &value);
    if (error) *error = result;
    return platform::axValueTakeElement(value);
  }

  static AXError copy(AXElement* element, const char* attribute, Ref<AXValue>* value) {
    return platform::axCopyAttributeValue(element, attribute, value);
  }
};

// Elapsed seconds as a double, for the timing bounds below.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(SimAccessibility, FocusedElementAnswersAsSetUp) {
  AXError error;
  // With "focus none" the read itself fails with kAXErrorNoValue, so no element comes back.
  ASSERT_EQ(worldCommand("focus none"), "ok");
  EXPECT_FALSE(focused(&error));
  EXPECT_EQ(error, platform::kAXErrorNoValue);
  // "focus error" makes the read fail with the given code, here coming back as
  // kAXErrorCannotComplete.
  ASSERT_EQ(worldCommand("focus error -25204"), "ok");
  EXPECT_FALSE(focused(&error));
  EXPECT_EQ(error, platform::kAXErrorCannotComplete);

  ASSERT_EQ(worldCommand("focus notelement"), "ok");
  {
    auto systemWide = platform::axCreateSystemWide();
    Ref<AXValue> value;
    ASSERT_EQ(copy(systemWide.get(), "AXFocusedUIElement", &value), platform::kAXErrorSuccess);
    ASSERT_TRUE(value);
    // The read succeeds, but the value holds no element. Taking one out refuses and leaves
    // ownership with the caller.
    EXPECT_FALSE(platform::axValueIsElement(value.get()));
    EXPECT_FALSE(platform::axValueTakeElement(value));
    EXPECT_TRUE(value);  // left as it was
  }

  // Role, editability and settability all answer exactly as the command set them.
  ASSERT_EQ(worldCommand("focus element role \"AXSearchField\" editable true settable true"), "ok");
  auto element = focused(&error);
  ASSERT_TRUE(element);
  Ref<AXValue> value;
  ASSERT_EQ(copy(element.get(), "AXRole", &value), platform::kAXErrorSuccess);
  EXPECT_EQ(platform::axValueString(value.get()), "AXSearchField");
  ASSERT_EQ(copy(element.get(), "AXEditable", &value), platform::kAXErrorSuccess);
  EXPECT_EQ(platform::axValueBool(value.get()), true);
  bool settable = false;
  EXPECT_EQ(platform::axIsAttributeSettable(element.get(), "AXValue", &settable),
            platform::kAXErrorSuccess);
  EXPECT_TRUE(settable);

  // The defaults: no role, no editable value, settability unknown.
  ASSERT_EQ(worldCommand("focus element"), "ok");
  element = focused();
  ASSERT_TRUE(element);
  // With nothing set, the role is unsupported, AXEditable has no value, and settability cannot be
  // determined.
  EXPECT_EQ(copy(element.get(), "AXRole", &value), platform::kAXErrorAttributeUnsupported);
  EXPECT_EQ(copy(element.get(), "AXEditable", &value), platform::kAXErrorNoValue);
  EXPECT_EQ(platform::axIsAttributeSettable(element.get(), "AXValue", &settable),
            platform::kAXErrorCannotComplete);

  // notext and notbool give values of the wrong kind, so the copies succeed while the typed
  // readers return empty.
  ASSERT_EQ(worldCommand("focus element notext editable notbool settable false"), "ok");
  element = focused();
  ASSERT_EQ(copy(element.get(), "AXRole", &value), platform::kAXErrorSuccess);
  EXPECT_FALSE(platform::axValueString(value.get()));
  ASSERT_EQ(copy(element.get(), "AXEditable", &value), platform::kAXErrorSuccess);
  EXPECT_FALSE(platform::axValueBool(value.get()));
  // Primed to true so that the false written by the call is visible.
  settable = true;
  EXPECT_EQ(platform::axIsAttributeSettable(element.get(), "AXValue", &settable),
            platform::kAXErrorSuccess);
  EXPECT_FALSE(settable);

  // Turning accessibility off denies trust, and even an element obtained earlier now gets
  // kAXErrorAPIDisabled.
  ASSERT_EQ(worldCommand("permission accessibility off"), "ok");
  EXPECT_FALSE(platform::axIsProcessTrusted());
  EXPECT_EQ(copy(element.get(), "AXRole", &value), platform::kAXErrorAPIDisabled);
}

TEST_F(SimAccessibility, CountsCallsOwnedReferencesAndReleases) {
  // "query ax" reports counts since the previous query and then zeroes them, as the repeated query
  // after the block shows.
  ASSERT_EQ(worldCommand("query ax"), "ax calls=0 created=0 released=0");
  ASSERT_EQ(worldCommand("focus element role AXGroup editable false settable true"), "ok");
  {
    auto systemWide = platform::axCreateSystemWide();                // created 1
    platform::axSetMessagingTimeout(systemWide.get(), 0.25f);        // not a call
    Ref<AXValue> value;
    copy(systemWide.get(), "AXFocusedUIElement", &value);            // call 1, created 2
    auto element = platform::axValueTakeElement(value);             // moved, not counted
    Ref<AXValue> role;
    copy(element.get(), "AXRole", &role);                            // call 2, created 3
    Ref<AXValue> editable;
    copy(element.get(), "AXEditable", &editable);                    // call 3, created 4
    bool settable = false;
    platform::axIsAttributeSettable(element.get(), "AXValue", &settable);  // call 4
    Ref<AXValue> missing;
    // kAXErrorNoValue or similar leaves missing empty. When the block ends, its four owned
    // references (system-wide, element, role, editable) are all released.
    copy(element.get(), "AXTitle", &missing);                        // call 5, nothing owned
  }
  EXPECT_EQ(worldCommand("query ax"), "ax calls=5 created=4 released=4");
  EXPECT_EQ(worldCommand("query ax"), "ax calls=0 created=0 released=0");

  // A reference kept shows as fewer releases until it is given back.
  AXElement* kept = platform::axCreateSystemWide().leak();
  EXPECT_EQ(worldCommand("query ax"), "ax calls=0 created=1 released=0");
  platform::release(kept);
  EXPECT_EQ(worldCommand("query ax"), "ax calls=0 created=0 released=1");
}

TEST_F(SimAccessibility, SlowCallsEndAtTheApplicableTimeout) {
  using Clock = std::chrono::steady_clock;
  // The focused element is slow; its own time-out decides.
  ASSERT_EQ(worldCommand("focus element role AXTextField delay 5000"), "ok");
  auto element = focused();
  ASSERT_TRUE(element);
  // The element's own 0.05 s time-out ends the 5000 ms delay. The bounds allow for scheduling but
  // rule out waiting the whole delay.
  platform::axSetMessagingTimeout(element.get(), 0.05f);
  Ref<AXValue> value;
  auto start = Clock::now();
  EXPECT_EQ(copy(element.get(), "AXRole", &value), platform::kAXErrorCannotComplete);
  double waited = secondsSince(start);
  EXPECT_GE(waited, 0.049);
  EXPECT_LT(waited, 2.0);
  // A timed-out copy leaves the value empty.
  EXPECT_FALSE(value);
  bool settable = false;
  EXPECT_EQ(platform::axIsAttributeSettable(element.get(), "AXValue", &settable),
            platform::kAXErrorCannotComplete);

  // Without a time-out of its own an element falls back to the process-wide
  // default, which only the system-wide element sets.
  ASSERT_EQ(worldCommand("focus element role AXTextField delay 30"), "ok");
  auto other = focused();
  ASSERT_TRUE(other);
  // The new element gets no time-out from this call. Only the system-wide element's 0.01 s process
  // default applies to it, which the 30 ms delay exceeds.
  platform::axSetMessagingTimeout(element.get(), 1.0f);  // not this element's
  auto systemWide = platform::axCreateSystemWide();
  platform::axSetMessagingTimeout(systemWide.get(), 0.01f);
  start = Clock::now();
  EXPECT_EQ(copy(other.get(), "AXRole", &value), platform::kAXErrorCannotComplete);
  EXPECT_GE(secondsSince(start), 0.009);  // 0.01f is a hair under 0.01
  // With its own 1 s time-out the 30 ms delay fits, so the copy succeeds.
  platform::axSetMessagingTimeout(other.get(), 1.0f);
  start = Clock::now();
  ASSERT_EQ(copy(other.get(), "AXRole", &value), platform::kAXErrorSuccess);
  EXPECT_GE(secondsSince(start), 0.029);  // a slow answer in time still takes its time
  EXPECT_EQ(platform::axValueString(value.get()), "AXTextField");

  // Reading the focused element itself is slow under `focus slow`.
  ASSERT_EQ(worldCommand("focus slow 5000"), "ok");
  AXError error;
  start = Clock::now();
  EXPECT_FALSE(focused(&error));
  EXPECT_EQ(error, platform::kAXErrorCannotComplete);
  // The 0.009 bound follows from the 0.01 s process default set above, which also governs this
  // system-wide read.
  EXPECT_GE(secondsSince(start), 0.009);
  EXPECT_LT(secondsSince(start), 2.0);
}

// The role of the focused element as the program would read it now.
std::string focusedRole() {
  auto systemWide = platform::axCreateSystemWide();
  Ref<AXValue> value;
  platform::axCopyAttributeValue(systemWide.get(), "AXFocusedUIElement", &value);
  auto element = platform::axValueTakeElement(value);
  if (!element) return "-";
  Ref<AXValue> role;
  platform::axCopyAttributeValue(element.get(), "AXRole", &role);
  return platform::axValueString(role.get()).value_or("-");
}

TEST_F(SimAccessibility, AChromiumStyleTreeOpensForItsAttributeAfterItsBuild) {
  using Clock = std::chrono::steady_clock;
  // Process 600 becomes a named application marked with build 100. The later check that opening
  // takes at least 0.099 s rests on that build value.
  ASSERT_EQ(worldCommand("process 600 app name Slack"), "ok");
  ASSERT_EQ(worldCommand("process 600 chromium build 100"), "ok");
  ASSERT_EQ(worldCommand("focus element role AXTextArea editable true settable true"), "ok");
  // Only while it is frontmost does it stand in front of the focused element.
  EXPECT_EQ(focusedRole(), "AXTextArea");
  ASSERT_EQ(worldCommand("frontmost 600"), "ok");
  // The reply is dropped. The query only zeroes the counts, so the next one covers the block
  // alone.
  worldCommand("query ax");
  {
    auto systemWide = platform::axCreateSystemWide();
    Ref<AXValue> value;
    ASSERT_EQ(copy(systemWide.get(), "AXFocusedUIElement", &value), platform::kAXErrorSuccess);
    auto bare = platform::axValueTakeElement(value);
    ASSERT_TRUE(bare);
    ASSERT_EQ(copy(bare.get(), "AXRole", &value), platform::kAXErrorSuccess);
    // While the tree is closed, the frontmost marked process puts a bare element in front:
    // AXWebArea, no editable value, value not settable.
    EXPECT_EQ(platform::axValueString(value.get()), "AXWebArea");
    EXPECT_EQ(copy(bare.get(), "AXEditable", &value), platform::kAXErrorNoValue);
    bool settable = true;
    EXPECT_EQ(platform::axIsAttributeSettable(bare.get(), "AXValue", &settable),
              platform::kAXErrorSuccess);
    EXPECT_FALSE(settable);
  }
  // Four calls (focused, role, editable, settable). Three references were created (system-wide,
  // focused value, role value) and all were released.
  EXPECT_EQ(worldCommand("query ax"), "ax calls=4 created=3 released=3");

  auto application = platform::axCreateApplication(600);
  ASSERT_TRUE(application);
  // Nothing is read from an application element, and only its attribute
  // opens the tree; false and the other attribute count and change nothing.
  Ref<AXValue> value;
  EXPECT_EQ(copy(application.get(), "AXRole", &value), platform::kAXErrorAttributeUnsupported);
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXEnhancedUserInterface", true),
            platform::kAXErrorAttributeUnsupported);
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXManualAccessibility", false),
            platform::kAXErrorSuccess);
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXTitle", true),
            platform::kAXErrorAttributeUnsupported);
  // The false set is counted in manual and the unsupported set in enhanced, while AXTitle changes
  // nothing.
  EXPECT_EQ(worldCommand("query chromium 600"), "chromium manual=1 enhanced=1 open=no");
  EXPECT_EQ(focusedRole(), "AXWebArea");

  auto opened = Clock::now();
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXManualAccessibility", true),
            platform::kAXErrorSuccess);
  // Two true sets bring manual from 1 to 3.
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXManualAccessibility", true),
            platform::kAXErrorSuccess);  // does not start the build again
  // Polls for up to 5 s until the tree opens. The time is measured from the first true set.
  while (worldCommand("query chromium 600") != "chromium manual=3 enhanced=1 open=yes" &&
         secondsSince(opened) < 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(secondsSince(opened), 0.099);
  EXPECT_EQ(focusedRole(), "AXTextArea");
  EXPECT_EQ(worldCommand("query chromium 600"), "chromium manual=3 enhanced=1 open=yes");

  // Marked again, it is closed again, and the counts stay; as a new process
  // it is an ordinary application, open, counts at 0.
  ASSERT_EQ(worldCommand("process 600 chromium enhanced unsupported build 0"), "ok");
  // Re-marking closes the tree but keeps the counts. The enhanced attribute still answers
  // unsupported, yet with build 0 it opens the tree at once and raises enhanced to 2.
  EXPECT_EQ(worldCommand("query chromium 600"), "chromium manual=3 enhanced=1 open=no");
  EXPECT_EQ(focusedRole(), "AXWebArea");
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXEnhancedUserInterface", true),
            platform::kAXErrorAttributeUnsupported);  // and it works
  EXPECT_EQ(worldCommand("query chromium 600"), "chromium manual=3 enhanced=2 open=yes");
  EXPECT_EQ(focusedRole(), "AXTextArea");
  // Declared again as a plain app, process 600 starts over: counts at 0, tree open. The manual
  // attribute now answers unsupported but is still counted.
  ASSERT_EQ(worldCommand("process 600 app"), "ok");
  EXPECT_EQ(worldCommand("query chromium 600"), "chromium manual=0 enhanced=0 open=yes");
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXManualAccessibility", true),
            platform::kAXErrorAttributeUnsupported);
  EXPECT_EQ(worldCommand("query chromium 600"), "chromium manual=1 enhanced=0 open=yes");

  // Gone: the element stands for no application any more.
  ASSERT_EQ(worldCommand("process 600 gone"), "ok");
  // The element made for 600 outlives the process, so its set cannot complete. With accessibility
  // off, the permission error is returned instead.
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXManualAccessibility", true),
            platform::kAXErrorCannotComplete);
  EXPECT_EQ(worldCommand("query chromium 600"), "error: not a running application");
  ASSERT_EQ(worldCommand("permission accessibility off"), "ok");
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXManualAccessibility", true),
            platform::kAXErrorAPIDisabled);
}

TEST_F(SimAccessibility, AHungChromiumStyleApplicationIsSlowInEveryElement) {
  using Clock = std::chrono::steady_clock;
  ASSERT_EQ(worldCommand("process 600 app"), "ok");
  ASSERT_EQ(worldCommand("process 600 chromium"), "ok");
  ASSERT_EQ(worldCommand("process 601 app"), "ok");
  ASSERT_EQ(worldCommand("process 601 chromium"), "ok");
  ASSERT_EQ(worldCommand("frontmost 600"), "ok");
  // Process 600 is frontmost, and its focused element has a 5000 ms delay, which makes the whole
  // application hang.
  ASSERT_EQ(worldCommand("focus element role AXTextArea delay 5000"), "ok");
  auto element = focused();
  ASSERT_TRUE(element);
  platform::axSetMessagingTimeout(element.get(), 0.05f);
  Ref<AXValue> value;
  auto start = Clock::now();
  EXPECT_EQ(copy(element.get(), "AXRole", &value), platform::kAXErrorCannotComplete);
  EXPECT_GE(secondsSince(start), 0.049);

  auto application = platform::axCreateApplication(600);
  // The application element shares that hang, so its set also runs into its own 0.05 s time-out.
  platform::axSetMessagingTimeout(application.get(), 0.05f);
  start = Clock::now();
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AXManualAccessibility", true),
            platform::kAXErrorCannotComplete);
  EXPECT_GE(secondsSince(start), 0.049);
  EXPECT_LT(secondsSince(start), 2.0);
  // It took the set, all the same, when it got to it.
  EXPECT_EQ(worldCommand("query chromium 600"), "chromium manual=1 enhanced=0 open=no");

  // Another application, not frontmost, answers at once.
  auto other = platform::axCreateApplication(601);
  platform::axSetMessagingTimeout(other.get(), 0.05f);
  // Process 601 is marked the same way, but the hang belongs only to the frontmost process.
  EXPECT_EQ(platform::axSetAttributeValue(other.get(), "AXManualAccessibility", true),
            platform::kAXErrorSuccess);
}

}  // namespace
