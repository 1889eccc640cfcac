// The real platform's Accessibility calls. Whether this process is trusted
// depends on the machine; the tests hold either way. macOS only.
#include <gtest/gtest.h>

#include <optional>

#include "platform/platform.h"

namespace {

TEST(MacosAccessibility, FocusedElementReadFollowsTrust) {
  platform::Ref<platform::AXElement> systemWide = platform::axCreateSystemWide();
  ASSERT_TRUE(systemWide);
  platform::axSetMessagingTimeout(systemWide.get(), 0.25f);
  platform::Ref<platform::AXValue> value;
  const platform::AXError error =
      platform::axCopyAttributeValue(systemWide.get(), "AXFocusedUIElement", &value);
  if (!platform::axIsProcessTrusted()) {
    // What the focus report relies on: no value, and a code that says so.
    // macOS is expected to answer kAXErrorAPIDisabled; any error will do.
    EXPECT_NE(error, platform::kAXErrorSuccess);
    EXPECT_FALSE(value);
    return;
  }
  if (error != platform::kAXErrorSuccess) return;  // nothing focused on this machine
  ASSERT_TRUE(value);
  EXPECT_TRUE(platform::axValueIsElement(value.get()));
  EXPECT_FALSE(platform::axValueString(value.get()));
  EXPECT_FALSE(platform::axValueBool(value.get()));
  platform::Ref<platform::AXElement> element = platform::axValueTakeElement(value);
  EXPECT_TRUE(element);
  EXPECT_FALSE(value);
  // Whether the focused element's value is settable depends on what is
  // focused; the call must take a well-formed attribute name all the same.
  bool settable = false;
  EXPECT_NE(platform::axIsAttributeSettable(element.get(), "AXValue", &settable),
            platform::kAXErrorIllegalArgument);
}

TEST(MacosAccessibility, AttributeNameThatIsNotUtf8IsRefused) {
  platform::Ref<platform::AXElement> systemWide = platform::axCreateSystemWide();
  platform::Ref<platform::AXValue> value;
  EXPECT_EQ(platform::axCopyAttributeValue(systemWide.get(), "AX\xff", &value),
            platform::kAXErrorIllegalArgument);
  EXPECT_FALSE(value);
  bool settable = true;
  EXPECT_EQ(platform::axIsAttributeSettable(systemWide.get(), "AX\xff", &settable),
            platform::kAXErrorIllegalArgument);
}

// The tree mode's two calls. A made-up attribute on this test process itself
// changes nothing anywhere; whatever macOS answers (no trust, no such
// attribute, or a time-out, since this process does not serve accessibility
// requests while it waits), the call must take a well-formed name.
TEST(MacosAccessibility, ApplicationElementTakesABooleanSet) {
  platform::Ref<platform::AXElement> application =
      platform::axCreateApplication(platform::currentProcessId());
  ASSERT_TRUE(application);
  platform::axSetMessagingTimeout(application.get(), 0.25f);
  EXPECT_NE(platform::axSetAttributeValue(application.get(), "AXQavexKeysTestFlag", true),
            platform::kAXErrorIllegalArgument);
  EXPECT_EQ(platform::axSetAttributeValue(application.get(), "AX\xff", true),
            platform::kAXErrorIllegalArgument);
}

TEST(MacosAccessibility, FrontmostApplicationHasAProcess) {
  platform::Ref<platform::RunningApplication> front = platform::frontmostApplication();
  if (!front) return;  // nothing is frontmost on this machine
  std::optional<platform::ProcessId> pid = platform::applicationProcessIdentifier(front.get());
  ASSERT_TRUE(pid);
  EXPECT_GT(*pid, 0);
  EXPECT_FALSE(platform::applicationProcessIdentifier(nullptr));
}

TEST(MacosAccessibility, ValueHelpersAnswerNothingForNoValue) {
  EXPECT_FALSE(platform::axValueIsElement(nullptr));
  EXPECT_FALSE(platform::axValueString(nullptr));
  EXPECT_FALSE(platform::axValueBool(nullptr));
  platform::Ref<platform::AXValue> empty;
  EXPECT_FALSE(platform::axValueTakeElement(empty));
}

}  // namespace
