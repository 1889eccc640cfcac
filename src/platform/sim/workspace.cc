// The workspace: running applications, the frontmost one, and the wake
// notifications.

#include "platform/sim/state.h"

namespace platform::sim {

const char* notificationName(WorkspaceNotification notification) {
  switch (notification) {
    case WorkspaceNotification::didWake:
      return "NSWorkspaceDidWakeNotification";
    case WorkspaceNotification::screensDidWake:
      return "NSWorkspaceScreensDidWakeNotification";
    case WorkspaceNotification::sessionDidBecomeActive:
      return "NSWorkspaceSessionDidBecomeActiveNotification";
  }
  // Reached only for a value outside the three named notifications; callers get an empty name
  // rather than a null pointer.
  return "";
}

void postWorkspaceNotification(WorkspaceNotification notification) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  // Before start-up nobody observes and the main loop is not served yet.
  if (!mainLoopServedLocked(s) || !s.mainLoop->ownerAlive) return;
  runOnLoopAndWaitLocked(lock, s.mainLoop, [notification] {
    // Observers are copied under the mutex and the handlers run with it released, since a handler
    // may call back into the platform, including adding observers; any added during delivery are
    // not seen until the next post.
    std::vector<Observer> observers;
    {
      State& world = state();
      std::lock_guard inner(world.mutex);
      observers = world.observers;
    }
    const std::string name = notificationName(notification);
    for (const Observer& observer : observers) {
      if (observer.notification == notification) observer.handler(name);
    }
  });
}

void resetWorkspaceLocked(State& s) {
  s.processes.clear();
  s.frontmost.reset();
  s.observers.clear();
}

}  // namespace platform::sim

namespace platform {

using sim::State;
using sim::state;

namespace {

// Builds a fresh snapshot, returning null for an unknown pid or a process not marked as an
// application; later changes to the world do not reach it.
Ref<RunningApplication> applicationLocked(const State& s, ProcessId pid) {
  auto it = s.processes.find(pid);
  if (it == s.processes.end() || !it->second.app) return nullptr;
  auto* app = new RunningApplication;
  app->pid = pid;
  app->name = it->second.name;
  app->bundle = it->second.bundle;
  return Ref<RunningApplication>::adopt(app);
}

}  // namespace

Ref<RunningApplication> frontmostApplication() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A frontmost pid that names a non-application process also yields null, through
  // applicationLocked.
  if (!s.frontmost) return nullptr;
  return applicationLocked(s, *s.frontmost);
}

Ref<RunningApplication> runningApplicationWithProcessIdentifier(ProcessId pid) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return applicationLocked(s, pid);
}

// These accessors read only the snapshot, so they take no lock.
std::optional<std::string> applicationLocalizedName(RunningApplication* app) {
  if (!app) return std::nullopt;
  return app->name;
}

std::optional<std::string> applicationBundleIdentifier(RunningApplication* app) {
  if (!app) return std::nullopt;
  return app->bundle;
}

std::optional<ProcessId> applicationProcessIdentifier(RunningApplication* app) {
  if (!app) return std::nullopt;
  return app->pid;
}

void addWorkspaceObserver(WorkspaceNotification notification,
                          std::function<void(const std::string& name)> handler) {
  // An empty handler is never stored, so delivery can call each handler without checking it.
  if (!handler) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.observers.push_back({notification, std::move(handler)});
}

}  // namespace platform
