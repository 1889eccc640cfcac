// AppKit's workspace: running applications and the workspace notifications.

#include <functional>
#include <optional>
#include <string>

#include "platform/macos/bridge.h"

namespace platform {

Ref<RunningApplication> frontmostApplication() {
  @autoreleasepool {
    return adopt(NSWorkspace.sharedWorkspace.frontmostApplication);
  }
}

Ref<RunningApplication> runningApplicationWithProcessIdentifier(ProcessId pid) {
  @autoreleasepool {
    return adopt([NSRunningApplication runningApplicationWithProcessIdentifier:pid]);
  }
}

std::optional<std::string> applicationLocalizedName(RunningApplication* app) {
  if (app == nullptr) return std::nullopt;
  @autoreleasepool {
    return utf8(objc(app).localizedName);
  }
}

std::optional<std::string> applicationBundleIdentifier(RunningApplication* app) {
  if (app == nullptr) return std::nullopt;
  @autoreleasepool {
    return utf8(objc(app).bundleIdentifier);
  }
}

std::optional<ProcessId> applicationProcessIdentifier(RunningApplication* app) {
  if (app == nullptr) return std::nullopt;
  // -1 stands for an application without a process.
  const pid_t pid = objc(app).processIdentifier;
  if (pid <= 0) return std::nullopt;
  return pid;
}

namespace {

NSNotificationName notificationName(WorkspaceNotification notification) {
  switch (notification) {
    case WorkspaceNotification::didWake:
      return NSWorkspaceDidWakeNotification;
    case WorkspaceNotification::screensDidWake:
      return NSWorkspaceScreensDidWakeNotification;
    case WorkspaceNotification::sessionDidBecomeActive:
      return NSWorkspaceSessionDidBecomeActiveNotification;
  }
  return nil;
}

}  // namespace

void addWorkspaceObserver(WorkspaceNotification notification,
                          std::function<void(const std::string& name)> handler) {
  NSNotificationName name = notificationName(notification);
  if (name == nil) return;
  @autoreleasepool {
    // These notifications are posted only on the workspace's own center, not
    // the default one. The center keeps the returned observer until it is
    // removed, which never happens: the registration lasts as long as the
    // process.
    [NSWorkspace.sharedWorkspace.notificationCenter
        addObserverForName:name
                    object:nil
                     queue:NSOperationQueue.mainQueue
                usingBlock:^(NSNotification* note) {
                  @autoreleasepool {
                    handler(utf8(note.name).value_or(std::string()));
                  }
                }];
  }
}

}  // namespace platform
