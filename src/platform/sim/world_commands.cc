// The commands of the world channel.
//
// Every command is checked in full before it changes anything, so a malformed
// one answers "error: <why>" and leaves the world as it was.

#include "platform/sim/world_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/state.h"

namespace platform::sim {

namespace {

constexpr uint64_t kMaxMilliseconds = 86'400'000;  // a day

using Reply = std::string;

const Reply kOk = "ok";

Reply fail(const std::string& why) { return "error: " + why; }

// The words of one command, read front to back.
class Args {
 public:
  explicit Args(std::vector<Word> words) : words_(std::move(words)) {}

  bool atEnd() const { return next_ >= words_.size(); }
  // Takes the next word if it is the unquoted keyword.
  bool take(std::string_view keyword) {
    if (atEnd() || words_[next_].quoted || words_[next_].text != keyword) return false;
    ++next_;
    return true;
  }
  // Takes the next word, whatever it is; nullptr at the end.
  const Word* takeAny() { return atEnd() ? nullptr : &words_[next_++]; }
  // The error for the word in hand, or for its absence.
  Reply unexpected(std::string_view what) const {
    if (atEnd()) return fail("missing " + std::string(what));
    return fail("expected " + std::string(what) + ", got '" + words_[next_].text + "'");
  }
  Reply extra() const { return fail("unexpected '" + words_[next_].text + "'"); }

 private:
  std::vector<Word> words_;
  size_t next_ = 0;
};

// Reads one number word; on failure stores the reply in *error.
std::optional<uint64_t> unsignedArg(Args& args, std::string_view what, uint64_t max,
                                    Reply* error) {
  const Word* word = args.takeAny();
  if (!word) {
    *error = fail("missing " + std::string(what));
    return std::nullopt;
  }
  auto value = word->quoted ? std::nullopt : parseUnsigned(word->text, max);
  if (!value) *error = fail("bad " + std::string(what) + " '" + word->text + "'");
  return value;
}

std::optional<int64_t> signedArg(Args& args, std::string_view what, int64_t min, int64_t max,
                                 Reply* error) {
  const Word* word = args.takeAny();
  if (!word) {
    *error = fail("missing " + std::string(what));
    return std::nullopt;
  }
  auto value = word->quoted ? std::nullopt : parseSigned(word->text, min, max);
  if (!value) *error = fail("bad " + std::string(what) + " '" + word->text + "'");
  return value;
}

std::optional<double> secondsArg(Args& args, Reply* error) {
  const Word* word = args.takeAny();
  if (!word) {
    *error = fail("missing seconds");
    return std::nullopt;
  }
  auto value = word->quoted ? std::nullopt : parseSeconds(word->text);
  if (!value) *error = fail("bad seconds '" + word->text + "'");
  return value;
}

std::optional<ProcessId> pidArg(Args& args, int64_t min, Reply* error) {
  auto pid = signedArg(args, "process id", min, INT32_MAX, error);
  if (!pid) return std::nullopt;
  return static_cast<ProcessId>(*pid);
}

std::optional<int64_t> keyCodeArg(Args& args, Reply* error) {
  auto code = unsignedArg(args, "key code", 0xFFFF, error);
  if (!code) return std::nullopt;
  return static_cast<int64_t>(*code);
}

// Reads "on" or "off".
std::optional<bool> switchArg(Args& args, Reply* error) {
  if (args.take("on")) return true;
  if (args.take("off")) return false;
  *error = args.unexpected("on or off");
  return std::nullopt;
}

std::optional<TapLocation> locationArg(Args& args, Reply* error) {
  if (args.take("hid")) return kHIDEventTap;
  if (args.take("session")) return kSessionEventTap;
  if (args.take("annotated")) return kAnnotatedSessionEventTap;
  *error = args.unexpected("hid, session or annotated");
  return std::nullopt;
}

// "main" or "globe": our own tap at HID or at session.
std::optional<TapLocation> ownTapArg(Args& args, Reply* error) {
  if (args.take("main")) return kHIDEventTap;
  if (args.take("globe")) return kSessionEventTap;
  *error = args.unexpected("main or globe");
  return std::nullopt;
}

#define QAVEX_SIM_TRY(var, expr) \
  auto var = (expr);             \
  if (!var) return error

Reply startCommand(Args& args) {
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (s.startRequested || s.started) return fail("already started");
  s.startRequested = true;
  s.progress.notify_all();
  // Without a program waiting for the world there is nothing to start.
  if (!s.startupBegun) s.started = true;
  s.progress.wait(lock, [&] { return s.started; });
  return kOk;
}

Reply syncCommand(Args& args) {
  if (!args.atEnd()) return args.extra();
  syncLoops();
  return kOk;
}

Reply clockCommand(Args& args) {
  bool manual;
  if (args.take("manual")) {
    manual = true;
  } else if (args.take("real")) {
    manual = false;
  } else {
    return args.unexpected("manual or real");
  }
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  setManualClockLocked(s, manual);
  return kOk;
}

Reply advanceCommand(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(seconds, secondsArg(args, &error));
  if (!args.atEnd()) return args.extra();
  if (!advanceAndFire(*seconds)) {
    return fail("advance too large: the clock would no longer count milliseconds");
  }
  return kOk;
}

Reply sleepCommand(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(ms, unsignedArg(args, "milliseconds", kMaxMilliseconds, &error));
  if (!args.atEnd()) return args.extra();
  std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
  return kOk;
}

Reply permissionCommand(Args& args) {
  State& s = state();
  if (args.take("input")) {
    State::InputPermission permission;
    if (args.take("on")) {
      permission = State::InputPermission::on;
    } else if (args.take("off")) {
      permission = State::InputPermission::off;
    } else if (args.take("reduced")) {
      permission = State::InputPermission::reduced;
    } else {
      return args.unexpected("on, off or reduced");
    }
    if (!args.atEnd()) return args.extra();
    std::lock_guard lock(s.mutex);
    s.inputPermission = permission;
    return kOk;
  }
  bool listen;
  if (args.take("listen")) {
    listen = true;
  } else if (args.take("accessibility")) {
    listen = false;
  } else {
    return args.unexpected("input, accessibility or listen");
  }
  Reply error;
  QAVEX_SIM_TRY(on, switchArg(args, &error));
  if (!args.atEnd()) return args.extra();
  std::lock_guard lock(s.mutex);
  (listen ? s.listenAccess : s.axTrusted) = *on;
  return kOk;
}

Reply secureInputCommand(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(on, switchArg(args, &error));
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.secureInput = *on;
  return kOk;
}

Reply keyCommand(Args& args) {
  EventType type;
  if (args.take("down")) {
    type = kEventKeyDown;
  } else if (args.take("up")) {
    type = kEventKeyUp;
  } else {
    return args.unexpected("down or up");
  }
  Reply error;
  QAVEX_SIM_TRY(code, keyCodeArg(args, &error));
  bool repeat = false;
  TapLocation from = kHIDEventTap;
  while (!args.atEnd()) {
    if (type == kEventKeyDown && args.take("repeat")) {
      repeat = true;
    } else if (args.take("at")) {
      QAVEX_SIM_TRY(location, locationArg(args, &error));
      from = *location;
    } else {
      return args.extra();
    }
  }
  return postEvent(type, *code, repeat, 0, from);
}

Reply flagsCommand(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(word, unsignedArg(args, "flag word", UINT64_MAX, &error));
  int64_t code = 0;
  TapLocation from = kHIDEventTap;
  while (!args.atEnd()) {
    if (args.take("key")) {
      QAVEX_SIM_TRY(key, keyCodeArg(args, &error));
      code = *key;
    } else if (args.take("at")) {
      QAVEX_SIM_TRY(location, locationArg(args, &error));
      from = *location;
    } else {
      return args.extra();
    }
  }
  return postEvent(kEventFlagsChanged, code, false, *word, from);
}

Reply keystateCommand(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(code, keyCodeArg(args, &error));
  bool down;
  if (args.take("down")) {
    down = true;
  } else if (args.take("up")) {
    down = false;
  } else {
    return args.unexpected("up or down");
  }
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.keysDown.set(static_cast<size_t>(*code), down);
  return kOk;
}

Reply modstateCommand(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(word, unsignedArg(args, "flag word", UINT64_MAX, &error));
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.modifierFlags = *word;
  return kOk;
}

Reply tapDisable(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(location, ownTapArg(args, &error));
  EventType notice = 0;
  bool silent = false;
  if (args.take("timeout")) {
    notice = kEventTapDisabledByTimeout;
  } else if (args.take("user")) {
    notice = kEventTapDisabledByUserInput;
  } else if (args.take("silent")) {
    silent = true;
  } else {
    return args.unexpected("timeout, user or silent");
  }
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::unique_lock lock(s.mutex);
  TapPort* port = ownTapLocked(s, *location);
  if (!port) return fail("no such tap");
  port->enabled = false;
  if (silent) return kOk;
  ref(port);
  std::shared_ptr<Delivery> delivery = queueNoticeLocked(port, notice);
  // Wait for the callback unless nobody can serve it; then it hears later.
  s.progress.wait(lock, [&] {
    RunLoop* loop = loopServingPortLocked(port);
    return delivery->done || !port->valid || !loop || !loop->ownerAlive;
  });
  unref(port);
  return kOk;
}

Reply tapStuck(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(location, ownTapArg(args, &error));
  QAVEX_SIM_TRY(on, switchArg(args, &error));
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  TapPort* port = ownTapLocked(s, *location);
  if (!port) return fail("no such tap");
  port->stuck = *on;
  return kOk;
}

Reply tapKill(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(location, ownTapArg(args, &error));
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  TapPort* port = ownTapLocked(s, *location);
  if (!port) return fail("no such tap");
  invalidateTapLocked(s, port);
  return kOk;
}

Reply tapCommand(Args& args) {
  if (args.take("disable")) return tapDisable(args);
  if (args.take("stuck")) return tapStuck(args);
  if (args.take("kill")) return tapKill(args);
  if (args.take("timeout")) {
    Reply error;
    QAVEX_SIM_TRY(seconds, secondsArg(args, &error));
    if (!args.atEnd()) return args.extra();
    // The wait is in real time; like every other wait of the world, at most a day.
    if (*seconds > kMaxMilliseconds / 1000.0) return fail("tap timeout longer than a day");
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.tapTimeout = *seconds;
    return kOk;
  }
  return args.unexpected("disable, stuck, kill or timeout");
}

Reply taplistCommand(Args& args) {
  bool fails;
  if (args.take("ok")) {
    fails = false;
  } else if (args.take("fail")) {
    fails = true;
  } else {
    return args.unexpected("ok or fail");
  }
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.tapListFails = fails;
  return kOk;
}

std::optional<std::vector<int64_t>> codeListArg(Args& args, Reply* error) {
  const Word* word = args.takeAny();
  if (!word || word->quoted) {
    *error = word ? fail("bad key code list '" + word->text + "'") : fail("missing key codes");
    return std::nullopt;
  }
  std::vector<int64_t> codes;
  std::string_view rest = word->text;
  for (;;) {
    size_t comma = rest.find(',');
    auto code = parseUnsigned(rest.substr(0, comma), 0xFFFF);
    if (!code) {
      *error = fail("bad key code list '" + word->text + "'");
      return std::nullopt;
    }
    codes.push_back(static_cast<int64_t>(*code));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return codes;
}

Reply rivalAdd(Args& args) {
  Reply error;
  if (!args.take("pid")) return args.unexpected("pid");
  QAVEX_SIM_TRY(pid, pidArg(args, 1, &error));
  TapLocation location = kHIDEventTap;
  TapOptions options = kEventTapOptionDefault;
  EventMask mask = 0x1C00;
  ProcessId target = 0;
  bool enabled = true;
  bool tail = false;
  std::vector<int64_t> drops;
  while (!args.atEnd()) {
    if (args.take("at")) {
      QAVEX_SIM_TRY(at, locationArg(args, &error));
      location = *at;
    } else if (args.take("listen")) {
      options = kEventTapOptionListenOnly;
    } else if (args.take("mask")) {
      QAVEX_SIM_TRY(word, unsignedArg(args, "mask", UINT64_MAX, &error));
      mask = *word;
    } else if (args.take("target")) {
      QAVEX_SIM_TRY(tapped, pidArg(args, 0, &error));
      target = *tapped;
    } else if (args.take("disabled")) {
      enabled = false;
    } else if (args.take("tail")) {
      tail = true;
    } else if (args.take("drop")) {
      QAVEX_SIM_TRY(codes, codeListArg(args, &error));
      drops = std::move(*codes);
    } else {
      return args.extra();
    }
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto* port = new TapPort;
  port->id = ++s.lastTapId;
  port->location = location;
  port->options = options;
  port->mask = mask;
  port->owner = *pid;
  port->target = target;
  port->enabled = enabled;
  port->dropCodes = std::move(drops);
  auto& chain = s.chains[location];
  chain.insert(tail ? chain.end() : chain.begin(), port);  // the chain's reference
  return "tap " + std::to_string(port->id);
}

// A rival tap by id; nullptr when there is none.
TapPort* rivalLocked(State& s, uint64_t id) {
  for (auto& chain : s.chains) {
    for (TapPort* port : chain) {
      if (!port->callback && port->id == id) return port;
    }
  }
  return nullptr;
}

Reply rivalCommand(Args& args) {
  if (args.take("add")) return rivalAdd(args);
  bool remove;
  if (args.take("remove")) {
    remove = true;
  } else if (args.take("front")) {
    remove = false;
  } else {
    return args.unexpected("add, remove or front");
  }
  Reply error;
  QAVEX_SIM_TRY(id, unsignedArg(args, "tap id", UINT32_MAX, &error));
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  TapPort* port = rivalLocked(s, *id);
  if (!port) return fail("no such tap");
  if (remove) {
    invalidateTapLocked(s, port);
  } else {
    auto& chain = s.chains[port->location];
    auto it = std::find(chain.begin(), chain.end(), port);
    std::rotate(chain.begin(), it, it + 1);
  }
  return kOk;
}

Reply processCommand(Args& args) {
  Reply error;
  QAVEX_SIM_TRY(pid, pidArg(args, 1, &error));
  State& s = state();
  if (args.take("gone")) {
    if (!args.atEnd()) return args.extra();
    std::lock_guard lock(s.mutex);
    s.processes.erase(*pid);
    if (s.frontmost == *pid) s.frontmost.reset();
    return kOk;
  }
  Process process;
  while (!args.atEnd()) {
    std::optional<std::string>* text = nullptr;
    if (args.take("app")) {
      process.app = true;
      continue;
    }
    if (args.take("name")) {
      text = &process.name;
    } else if (args.take("bundle")) {
      text = &process.bundle;
    } else if (args.take("path")) {
      text = &process.path;
    } else {
      return args.extra();
    }
    const Word* word = args.takeAny();
    if (!word) return fail("missing text");
    *text = word->text;
  }
  std::lock_guard lock(s.mutex);
  s.processes[*pid] = std::move(process);
  if (s.frontmost == *pid && !s.processes[*pid].app) s.frontmost.reset();
  return kOk;
}

Reply frontmostCommand(Args& args) {
  State& s = state();
  if (args.take("none")) {
    if (!args.atEnd()) return args.extra();
    std::lock_guard lock(s.mutex);
    s.frontmost.reset();
    return kOk;
  }
  Reply error;
  QAVEX_SIM_TRY(pid, pidArg(args, 1, &error));
  if (!args.atEnd()) return args.extra();
  std::lock_guard lock(s.mutex);
  auto it = s.processes.find(*pid);
  if (it == s.processes.end() || !it->second.app) return fail("not a running application");
  s.frontmost = *pid;
  return kOk;
}

Reply focusElement(Args& args) {
  Reply error;
  FocusedSetup setup;
  while (!args.atEnd()) {
    if (args.take("norole")) {
      setup.roleKind = RoleKind::none;
    } else if (args.take("notext")) {
      setup.roleKind = RoleKind::notText;
    } else if (args.take("role")) {
      if (args.take("norole")) {
        setup.roleKind = RoleKind::none;
      } else if (args.take("notext")) {
        setup.roleKind = RoleKind::notText;
      } else {
        const Word* word = args.takeAny();
        if (!word) return fail("missing role");
        setup.roleKind = RoleKind::text;
        setup.role = word->text;
      }
    } else if (args.take("editable")) {
      if (args.take("true")) {
        setup.editable = EditableKind::yes;
      } else if (args.take("false")) {
        setup.editable = EditableKind::no;
      } else if (args.take("none")) {
        setup.editable = EditableKind::none;
      } else if (args.take("notbool")) {
        setup.editable = EditableKind::notBool;
      } else {
        return args.unexpected("true, false, none or notbool");
      }
    } else if (args.take("settable")) {
      if (args.take("true")) {
        setup.settable = SettableKind::yes;
      } else if (args.take("false")) {
        setup.settable = SettableKind::no;
      } else if (args.take("error")) {
        setup.settable = SettableKind::error;
      } else {
        return args.unexpected("true, false or error");
      }
    } else if (args.take("delay")) {
      QAVEX_SIM_TRY(ms, unsignedArg(args, "milliseconds", kMaxMilliseconds, &error));
      setup.delayMs = static_cast<int64_t>(*ms);
    } else {
      return args.extra();
    }
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.focusKind = FocusKind::element;
  s.focused = std::move(setup);
  return kOk;
}

Reply focusCommand(Args& args) {
  if (args.take("element")) return focusElement(args);
  Reply error;
  FocusKind kind;
  AXError code = kAXErrorNoValue;
  std::optional<int64_t> slowMs;
  if (args.take("none")) {
    kind = FocusKind::none;
  } else if (args.take("notelement")) {
    kind = FocusKind::notElement;
  } else if (args.take("error")) {
    QAVEX_SIM_TRY(value, signedArg(args, "error code", INT32_MIN, INT32_MAX, &error));
    kind = FocusKind::error;
    code = static_cast<AXError>(*value);
  } else if (args.take("slow")) {
    QAVEX_SIM_TRY(ms, unsignedArg(args, "milliseconds", kMaxMilliseconds, &error));
    slowMs = static_cast<int64_t>(*ms);
  } else {
    return args.unexpected("none, error, notelement, element or slow");
  }
  if (!args.atEnd()) return args.extra();
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (slowMs) {
    s.focusSlowMs = *slowMs;
  } else {
    s.focusKind = kind;
    s.focusError = code;
  }
  return kOk;
}

Reply wakeCommand(Args& args) {
  WorkspaceNotification notification;
  if (args.take("did")) {
    notification = WorkspaceNotification::didWake;
  } else if (args.take("screens")) {
    notification = WorkspaceNotification::screensDidWake;
  } else if (args.take("session")) {
    notification = WorkspaceNotification::sessionDidBecomeActive;
  } else {
    return args.unexpected("did, screens or session");
  }
  if (!args.atEnd()) return args.extra();
  postWorkspaceNotification(notification);
  return kOk;
}

Reply queryCommand(Args& args) {
  bool taps;
  if (args.take("taps")) {
    taps = true;
  } else if (args.take("ax")) {
    taps = false;
  } else {
    return args.unexpected("taps or ax");
  }
  if (!args.atEnd()) return args.extra();
  return taps ? tapListText() : axCountsText();
}

#undef QAVEX_SIM_TRY

}  // namespace

std::string runWorldCommand(std::vector<Word> words) {
  Args args(std::move(words));
  if (args.take("start")) return startCommand(args);
  if (args.take("sync")) return syncCommand(args);
  if (args.take("clock")) return clockCommand(args);
  if (args.take("advance")) return advanceCommand(args);
  if (args.take("sleep")) return sleepCommand(args);
  if (args.take("permission")) return permissionCommand(args);
  if (args.take("secure-input")) return secureInputCommand(args);
  if (args.take("key")) return keyCommand(args);
  if (args.take("flags")) return flagsCommand(args);
  if (args.take("keystate")) return keystateCommand(args);
  if (args.take("modstate")) return modstateCommand(args);
  if (args.take("tap")) return tapCommand(args);
  if (args.take("taplist")) return taplistCommand(args);
  if (args.take("rival")) return rivalCommand(args);
  if (args.take("process")) return processCommand(args);
  if (args.take("frontmost")) return frontmostCommand(args);
  if (args.take("focus")) return focusCommand(args);
  if (args.take("wake")) return wakeCommand(args);
  if (args.take("query")) return queryCommand(args);
  const Word* word = args.takeAny();
  return fail("unknown command '" + (word ? word->text : std::string()) + "'");
}

}  // namespace platform::sim
