// The real platform's keyboard events: the fields and flags the tap handlers
// read, and the reference counting every platform object shares. macOS only.
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(MacosEvents, KeyboardEventCarriesItsKeyCode) {
  platform::Ref<platform::Event> event = platform::eventCreateKeyboardEvent(12, true);
  ASSERT_TRUE(event);
  EXPECT_EQ(platform::eventGetIntegerValueField(event.get(), platform::kKeyboardEventKeycode), 12);
  EXPECT_EQ(platform::eventGetIntegerValueField(event.get(), platform::kKeyboardEventAutorepeat),
            0);
}

TEST(MacosEvents, FieldsAndFlagsReadBackAsWritten) {
  platform::Ref<platform::Event> event = platform::eventCreateKeyboardEvent(0, false);
  ASSERT_TRUE(event);
  struct Case {
    platform::EventField field;
    int64_t value;
  };
  for (const Case& c : {Case{platform::kKeyboardEventKeycode, 63},
                        Case{platform::kKeyboardEventKeycode, 179},
                        Case{platform::kKeyboardEventAutorepeat, 1}}) {
    platform::eventSetIntegerValueField(event.get(), c.field, c.value);
    EXPECT_EQ(platform::eventGetIntegerValueField(event.get(), c.field), c.value)
        << "field " << c.field;
  }
  // Left Option and right Command: the device-dependent bits must survive.
  const platform::EventFlags flags = 0x80000 | 0x20 | 0x100000 | 0x10;
  platform::eventSetType(event.get(), platform::kEventFlagsChanged);
  platform::eventSetFlags(event.get(), flags);
  EXPECT_EQ(platform::eventGetFlags(event.get()) & flags, flags);
}

TEST(MacosEvents, CopiedRefKeepsTheObjectAlive) {
  platform::Ref<platform::Event> kept;
  {
    platform::Ref<platform::Event> made = platform::eventCreateKeyboardEvent(7, true);
    kept = made;  // a second reference; `made` gives up its own at scope end
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(platform::eventGetIntegerValueField(kept.get(), platform::kKeyboardEventKeycode), 7);
  platform::Ref<platform::Event> again = platform::Ref<platform::Event>::retain(kept.get());
  kept = nullptr;
  EXPECT_EQ(platform::eventGetIntegerValueField(again.get(), platform::kKeyboardEventKeycode), 7);
}

}  // namespace
