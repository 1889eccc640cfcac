"""qavex-keys for Python: runs the qavex-keys keyboard helper as a child
process and gives its event stream as typed messages, the state a host
needs, focus requests answered in order, and restarts. See README.md."""

from ._options import Options
from .client import QavexKeys
from .errors import (AlreadyStarted, AnswerTooLong, Closed, FocusTimeout, FocusUnreadable, HelperExited,
                     HelperNotFound, NotRunning, QavexKeysError, SpawnFailed, WorldClosed, WorldError,
                     WorldTimeout)
from .events import Diagnostic, Exited, ExitStatus, Restart, Spawned
from .gestures import Clock, DoubleTap, FnGesture, FnGestures, HoldEnd, HoldStart, LoopClock, Tap
from .keys import KEY_CODES, key_id, key_name
from .messages import (NO_MODIFIERS, Conflict, Down, Error, Flags, Focus, Message, Modifiers, Permissions,
                       PermissionsMessage, Ready, Reset, Unreadable, Up, parse_line)
from .threaded import ThreadedQavexKeys

__version__ = "0.1.0"

__all__ = [
    "QavexKeys", "ThreadedQavexKeys", "Options",
    "QavexKeysError", "HelperNotFound", "SpawnFailed", "AlreadyStarted", "NotRunning", "HelperExited", "Closed",
    "FocusTimeout", "FocusUnreadable", "AnswerTooLong", "WorldError", "WorldClosed", "WorldTimeout",
    "Message", "Down", "Up", "Flags", "Ready", "Reset", "Error", "Conflict", "Focus", "PermissionsMessage",
    "Modifiers", "NO_MODIFIERS", "Permissions", "Unreadable", "parse_line",
    "Diagnostic", "Exited", "ExitStatus", "Restart", "Spawned",
    "KEY_CODES", "key_name", "key_id",
    "FnGestures", "FnGesture", "HoldStart", "HoldEnd", "Tap", "DoubleTap", "Clock", "LoopClock",
    "__version__",
]
