// What the user has allowed this process (as judged by the application that
// started it), and what the session is hiding from event taps.

#include <Carbon/Carbon.h>

#include "platform/macos/bridge.h"

namespace platform {

bool preflightListenEventAccess() {
  // Exists from macOS 10.15 on; the deployment target is 12. It reads the
  // permission database and never shows a prompt (CGRequestListenEventAccess
  // would).
  return CGPreflightListenEventAccess();
}

bool requestListenEventAccess() {
  // Exists from macOS 10.15 on. Shows the Input Monitoring dialog only the
  // first time an application asks; it does not wait for the user.
  return CGRequestListenEventAccess();
}

bool axIsProcessTrustedWithPrompt() {
  // The prompt option asks macOS to show the Accessibility dialog if the
  // process is not trusted; like the Input Monitoring one, it comes once per
  // application and the call does not wait for the user.
  NSDictionary* options = @{(__bridge NSString*)kAXTrustedCheckOptionPrompt : @YES};
  return AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
}

bool isSecureEventInputEnabled() {
  // HIToolbox: true while any process in the login session holds Secure Event
  // Input, ours or another's.
  return IsSecureEventInputEnabled();
}

}  // namespace platform
