// World commands of event taps: what the system does to ours, the tap list,
// other programs' taps, and the queries.

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/sim/world_handlers.h"

namespace platform::sim {

namespace {

// Our tap named by `main` or `globe`; the command fails without one.
TapPort* ownTapOrFail(State& s, TapLocation location) {
  // A null port means no tap of ours exists at that location, and it becomes a BadCommand.
  TapPort* port = ownTapLocked(s, location);
  if (!port) throw BadCommand("no such tap");
  return port;
}

std::string tapDisable(Args& args) {
  TapLocation location = ownTapArg(args);
  // Disabled with a notice to the callback, or silently (type 0).
  EventType notice = args.oneOf<EventType>({{"timeout", kEventTapDisabledByTimeout},
                                            {"user", kEventTapDisabledByUserInput},
                                            {"silent", 0}});
  args.end();
  State& s = state();
  std::unique_lock lock(s.mutex);
  TapPort* port = ownTapOrFail(s, location);
  // The tap is disabled in every form, including silent. Only the notice is optional.
  port->enabled = false;
  if (notice == 0) return "ok";
  // The port is referenced across the wait and released after it. The wait releases the mutex, so
  // the tap may be invalidated meanwhile; the predicate checks port->valid for that reason.
  ref(port);
  std::shared_ptr<Delivery> delivery = queueNoticeLocked(port, notice);
  // Wait for the callback unless nobody can serve it; then it hears later.
  s.progress.wait(lock, [&] {
    RunLoop* loop = loopServingPortLocked(port);
    // The wait ends once the callback has seen the notice. It also ends when the port is invalid,
    // no loop serves it, or that loop's owner is gone, since the notice could then never be
    // delivered now.
    return delivery->done || !port->valid || !loop || !loop->ownerAlive;
  });
  unref(port);
  return "ok";
}

std::string tapStuck(Args& args) {
  TapLocation location = ownTapArg(args);
  bool stuck = onOffArg(args);
  args.end();
  State& s = state();
  std::lock_guard lock(s.mutex);
  ownTapOrFail(s, location)->stuck = stuck;
  return "ok";
}

std::string tapKill(Args& args) {
  TapLocation location = ownTapArg(args);
  args.end();
  State& s = state();
  std::lock_guard lock(s.mutex);
  invalidateTapLocked(s, ownTapOrFail(s, location));
  return "ok";
}

std::string tapTimeout(Args& args) {
  double seconds = args.seconds();
  args.end();
  // The wait is in real time; like every other wait of the world, at most a day.
  if (seconds > kMaxMilliseconds / 1000.0) throw BadCommand("tap timeout longer than a day");
  return setInWorld(&State::tapTimeout, seconds);
}

// CODE[,CODE…]
std::vector<int64_t> keyCodeListArg(Args& args) {
  // A quoted word is never taken as a number and fails.
  const Word& word = args.value("key codes");
  std::vector<int64_t> codes;
  std::string_view rest = word.text;
  for (;;) {
    size_t comma = rest.find(',');
    // Each piece must be a number up to 0xFFFF. "1,2" gives [1,2], while "1,,2" and "1," fail on
    // an empty piece.
    auto code = word.quoted ? std::nullopt : parseUnsigned(rest.substr(0, comma), 0xFFFF);
    if (!code) throw BadCommand("bad key code list " + quoteWord(word.text));
    codes.push_back(static_cast<int64_t>(*code));
    if (comma == std::string_view::npos) return codes;
    rest.remove_prefix(comma + 1);
  }
}

std::string rivalAdd(Args& args) {
  // The literal word "pid" must come first.
  args.oneOf({"pid"});
  ProcessId pid = processIdArg(args, 1);
  TapLocation location = kHIDEventTap;
  TapOptions options = kEventTapOptionDefault;
  EventMask mask = 0x1C00;
  ProcessId target = 0;
  bool enabled = true;
  bool atHead = true;
  std::vector<int64_t> drops;
  args.options({
      {"at",
       [&] {
         location = args.oneOf<TapLocation>({{"hid", kHIDEventTap},
                                             {"session", kSessionEventTap},
                                             {"annotated", kAnnotatedSessionEventTap}});
       }},
      {"listen", [&] { options = kEventTapOptionListenOnly; }},
      {"mask", [&] { mask = args.number("mask", UINT64_MAX); }},
      {"target", [&] { target = processIdArg(args, 0); }},
      {"disabled", [&] { enabled = false; }},
      {"tail", [&] { atHead = false; }},
      {"drop", [&] { drops = keyCodeListArg(args); }},
  });
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Every option is read before the lock, so a bad option adds no tap. addTapLocked puts the port
  // at the head of the chain, or at the tail when "tail" was given.
  TapPort* port = addTapLocked(s, location, atHead);
  port->options = options;
  port->mask = mask;
  port->owner = pid;
  port->target = target;
  port->enabled = enabled;
  port->dropCodes = std::move(drops);
  // The reply carries the id that "rival remove" and "rival front" take.
  return "tap " + std::to_string(port->id);
}

// Another program's tap by id; the command fails without one.
TapPort* rivalOrFail(State& s, uint64_t id) {
  for (auto& chain : s.chains) {
    for (TapPort* port : chain) {
      // A port without a callback belongs to another program. Taps of ours have callbacks and can
      // never be removed or moved by id.
      if (!port->callback && port->id == id) return port;
    }
  }
  throw BadCommand("no such tap");
}

}  // namespace

std::string tapCommand(Args& args) {
  using Subcommand = std::string (*)(Args&);
  // Each subcommand word maps to its function, which reads the rest of the words.
  Subcommand run = args.oneOf<Subcommand>(
      {{"disable", tapDisable}, {"stuck", tapStuck}, {"kill", tapKill}, {"timeout", tapTimeout}});
  return run(args);
}

std::string taplistCommand(Args& args) {
  bool fails = args.oneOf<bool>({{"ok", false}, {"fail", true}});
  args.end();
  return setInWorld(&State::tapListFails, fails);
}

std::string rivalCommand(Args& args) {
  enum class Kind { add, remove, front };
  Kind kind = args.oneOf<Kind>(
      {{"add", Kind::add}, {"remove", Kind::remove}, {"front", Kind::front}});
  if (kind == Kind::add) return rivalAdd(args);
  // remove and front both take an id up to UINT32_MAX.
  uint64_t id = args.number("tap id", UINT32_MAX);
  args.end();
  State& s = state();
  std::lock_guard lock(s.mutex);
  TapPort* port = rivalOrFail(s, id);
  if (kind == Kind::remove) {
    invalidateTapLocked(s, port);
  } else {
    auto& chain = s.chains[port->location];
    auto it = std::find(chain.begin(), chain.end(), port);
    // Moves the port to the head and keeps the others in order: [a,b,c] with c becomes [c,a,b].
    std::rotate(chain.begin(), it, it + 1);
  }
  return "ok";
}

std::string queryCommand(Args& args) {
  enum class What { taps, ax, chromium, prompts };
  What what = args.oneOf<What>({{"taps", What::taps},
                                {"ax", What::ax},
                                {"chromium", What::chromium},
                                {"prompts", What::prompts}});
  if (what == What::chromium) {
    ProcessId pid = processIdArg(args, 1);
    args.end();
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Fails unless pid is a running application.
    return chromiumText(runningApplicationOrFail(s, pid));
  }
  args.end();
  if (what == What::prompts) return promptsText();
  // Only taps and ax remain at this point.
  return what == What::taps ? tapListText() : axCountsText();
}

}  // namespace platform::sim
