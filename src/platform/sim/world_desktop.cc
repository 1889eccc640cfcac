// World commands of the desktop: processes, Chromium-style applications, the
// frontmost application, the focused element, and workspace notifications.

#include "platform/sim/world_handlers.h"

namespace platform::sim {

namespace {

// Erasing a pid that was never registered is a no-op, so the reply is still ok. frontmost is
// cleared when it named this pid, so it never names a process that is gone.
std::string processGone(ProcessId pid) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.processes.erase(pid);
  if (s.frontmost == pid) s.frontmost.reset();
  return "ok";
}

// [manual|enhanced] [build MS] [unsupported]: marks the application; its tree
// is closed until the attribute is set again, whatever happened before.
std::string processChromium(Args& args, ProcessId pid) {
  // Starts from a fresh Chromium value, so options left out return to their defaults and earlier
  // settings are dropped.
  Chromium chromium;
  bool attributeGiven = false;
  auto opensWith = [&](Chromium::Attribute attribute) {
    // std::exchange returns the previous flag. A second manual or enhanced (for example "manual
    // enhanced") throws. State is written only after every option is read, so the throw leaves the
    // world unchanged.
    if (std::exchange(attributeGiven, true)) throw BadCommand("attribute given twice");
    chromium.opensWith = attribute;
  };
  args.options({
      {"manual", [&] { opensWith(Chromium::Attribute::manual); }},
      {"enhanced", [&] { opensWith(Chromium::Attribute::enhanced); }},
      {"build", [&] { chromium.buildMs = static_cast<int64_t>(millisecondsArg(args)); }},
      {"unsupported", [&] { chromium.unsupported = true; }},
  });
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Fails unless pid is registered with the app flag, for example through "process PID app".
  runningApplicationOrFail(s, pid).chromium = chromium;
  return "ok";
}

// [role TEXT|norole|notext] [editable true|false|none|notbool]
// [settable true|false|error] [delay MS]
std::string focusElement(Args& args) {
  FocusedSetup setup;
  bool roleGiven = false;
  auto role = [&](RoleKind kind, std::string text = {}) {
    // role, norole and notext all set the same part. "focus element norole role x" throws at the
    // second call.
    if (std::exchange(roleGiven, true)) throw BadCommand("role given twice");
    setup.roleKind = kind;
    setup.role = std::move(text);
  };
  args.options({
      {"role",
       [&] {
         // After "role", the words norole and notext are accepted in place of a text, so "role
         // norole" means the same as "norole".
         if (args.take("norole")) return role(RoleKind::none);
         if (args.take("notext")) return role(RoleKind::notText);
         // Otherwise the next word becomes the role text, and RoleKind::text is recorded.
         role(RoleKind::text, args.text("role"));
       }},
      {"norole", [&] { role(RoleKind::none); }},
      {"notext", [&] { role(RoleKind::notText); }},
      {"editable",
       [&] {
         setup.editable = args.oneOf<EditableKind>({{"true", EditableKind::yes},
                                                    {"false", EditableKind::no},
                                                    {"none", EditableKind::none},
                                                    {"notbool", EditableKind::notBool}});
       }},
      {"settable",
       [&] {
         setup.settable = args.oneOf<SettableKind>({{"true", SettableKind::yes},
                                                    {"false", SettableKind::no},
                                                    {"error", SettableKind::error}});
       }},
      {"delay", [&] { setup.delayMs = static_cast<int64_t>(millisecondsArg(args)); }},
  });
  State& s = state();
  std::lock_guard lock(s.mutex);
  // focusKind and the setup are written together under the mutex, so readers never see the element
  // kind paired with an older setup.
  s.focusKind = FocusKind::element;
  s.focused = std::move(setup);
  return "ok";
}

std::string focusSlow(Args& args) {
  auto ms = static_cast<int64_t>(millisecondsArg(args));
  args.end();
  return setInWorld(&State::focusSlowMs, ms);
}

}  // namespace

// Both conditions are needed: the pid must be in the table, and its app flag must be set. The
// caller must already hold State::mutex.
Process& runningApplicationOrFail(State& s, ProcessId pid) {
  auto it = s.processes.find(pid);
  if (it == s.processes.end() || !it->second.app) throw BadCommand("not a running application");
  return it->second;
}

std::string processCommand(Args& args) {
  ProcessId pid = processIdArg(args, 1);
  // "gone" and "chromium" are checked before the generic options, so neither word is read as an
  // option.
  if (args.take("gone")) {
    args.end();
    return processGone(pid);
  }
  if (args.take("chromium")) return processChromium(args, pid);
  // A plain process line replaces the whole record. Chromium settings, and any name, bundle or
  // path not repeated, are dropped.
  Process process;
  args.options({
      {"app", [&] { process.app = true; }},
      {"name", [&] { process.name = args.text("name"); }},
      {"bundle", [&] { process.bundle = args.text("bundle"); }},
      {"path", [&] { process.path = args.text("path"); }},
  });
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Re-registering the frontmost pid without app clears frontmost. This keeps the rule
  // frontmostCommand enforces: frontmost names only a running application.
  if (s.frontmost == pid && !process.app) s.frontmost.reset();
  s.processes[pid] = std::move(process);
  return "ok";
}

std::string frontmostCommand(Args& args) {
  std::optional<ProcessId> pid;
  if (!args.take("none")) pid = processIdArg(args, 1);
  args.end();
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Used only as a check. Its throw comes before frontmost is assigned, so a bad pid changes
  // nothing.
  if (pid) runningApplicationOrFail(s, *pid);
  s.frontmost = pid;
  return "ok";
}

std::string focusCommand(Args& args) {
  enum class Form { none, error, notElement, element, slow };
  Form form = args.oneOf<Form>({{"none", Form::none},
                                {"error", Form::error},
                                {"notelement", Form::notElement},
                                {"element", Form::element},
                                {"slow", Form::slow}});
  if (form == Form::element) return focusElement(args);
  if (form == Form::slow) return focusSlow(args);
  // none and notelement keep kAXErrorNoValue. Only the error form reads a code.
  AXError code = kAXErrorNoValue;
  if (form == Form::error) {
    // Read as a signed number within the 32-bit range, so negative codes such as -25212 are
    // accepted before the cast to AXError.
    code = static_cast<AXError>(args.signedNumber("error code", INT32_MIN, INT32_MAX));
  }
  args.end();
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Only none, error and notelement reach this point. element and slow returned earlier.
  s.focusKind = form == Form::none    ? FocusKind::none
                : form == Form::error ? FocusKind::error
                                      : FocusKind::notElement;
  s.focusError = code;
  return "ok";
}

std::string wakeCommand(Args& args) {
  auto notification = args.oneOf<WorkspaceNotification>(
      {{"did", WorkspaceNotification::didWake},
       {"screens", WorkspaceNotification::screensDidWake},
       {"session", WorkspaceNotification::sessionDidBecomeActive}});
  args.end();
  postWorkspaceNotification(notification);
  return "ok";
}

}  // namespace platform::sim
