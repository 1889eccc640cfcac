// World commands of keys and modifiers, and of what the session lets reach
// the taps and the key-state queries.

#include "platform/sim/world_handlers.h"

namespace platform::sim {

// input takes three states. accessibility and listen take only on or off.
std::string permissionCommand(Args& args) {
  using Permission = State::InputPermission;
  enum class Kind { input, accessibility, listen };
  Kind kind = args.oneOf<Kind>(
      {{"input", Kind::input}, {"accessibility", Kind::accessibility}, {"listen", Kind::listen}});
  if (kind == Kind::input) {
    Permission permission = args.oneOf<Permission>(
        {{"on", Permission::on}, {"off", Permission::off}, {"reduced", Permission::reduced}});
    args.end();
    return setInWorld(&State::inputPermission, permission);
  }
  bool on = onOffArg(args);
  args.end();
  // A member pointer picks the field: listen sets listenAccess and accessibility sets axTrusted.
  // One setInWorld call then stores the value.
  return setInWorld(kind == Kind::listen ? &State::listenAccess : &State::axTrusted, on);
}

std::string secureInputCommand(Args& args) {
  bool on = onOffArg(args);
  args.end();
  return setInWorld(&State::secureInput, on);
}

std::string keyCommand(Args& args) {
  // down maps to kEventKeyDown and up to kEventKeyUp.
  EventType type = args.oneOf<EventType>({{"down", kEventKeyDown}, {"up", kEventKeyUp}});
  KeyCode code = keyCodeArg(args);
  bool repeat = false;
  // Without "at", the event is posted at the HID location.
  TapLocation from = kHIDEventTap;
  // A single Option object is shared by both forms. repeat is offered only for down.
  Option at{"at", [&] { from = postLocationArg(args); }};
  if (type == kEventKeyDown) {
    args.options({{"repeat", [&] { repeat = true; }}, at});
  } else {
    args.options({at});
  }
  // Key events carry a flags word of 0. The modifier word travels only through "flags".
  return postEvent(type, code, repeat, 0, from);
}

std::string flagsCommand(Args& args) {
  EventFlags word = flagWordArg(args);
  // Without "key CODE", the flags-changed event carries key code 0.
  KeyCode code = 0;
  TapLocation from = kHIDEventTap;
  args.options({{"key", [&] { code = keyCodeArg(args); }},
                {"at", [&] { from = postLocationArg(args); }}});
  return postEvent(kEventFlagsChanged, code, false, word, from);
}

std::string keystateCommand(Args& args) {
  KeyCode code = keyCodeArg(args);
  bool down = args.oneOf<bool>({{"up", false}, {"down", true}});
  args.end();
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Changes only what the key-state queries report. No event is posted.
  s.keysDown.set(code, down);
  return "ok";
}

std::string modstateCommand(Args& args) {
  EventFlags word = flagWordArg(args);
  args.end();
  // Unlike "flags", this stores the modifier word and posts no event.
  return setInWorld(&State::modifierFlags, word);
}

}  // namespace platform::sim
