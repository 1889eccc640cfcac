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

bool isSecureEventInputEnabled() {
  // HIToolbox: true while any process in the login session holds Secure Event
  // Input, ours or another's.
  return IsSecureEventInputEnabled();
}

}  // namespace platform
