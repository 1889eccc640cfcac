"""The one exception of the package; its ``code`` says what went wrong."""

from __future__ import annotations

from typing import Optional

#: No helper executable was found (pass ``path``).
NOT_FOUND = "NOT_FOUND"
#: The executable could not be started.
SPAWN_FAILED = "SPAWN_FAILED"
#: ``start()`` on a client that runs.
ALREADY_STARTED = "ALREADY_STARTED"
#: A request while no helper runs (before ``start()``, while restarting).
NOT_RUNNING = "NOT_RUNNING"
#: No focus answer within the time-out.
FOCUS_TIMEOUT = "FOCUS_TIMEOUT"
#: The answer to this focus request was longer than the client keeps.
ANSWER_TOO_LONG = "ANSWER_TOO_LONG"
#: The answer to this focus request came, but could not be read.
FOCUS_UNREADABLE = "FOCUS_UNREADABLE"
#: The helper ended before answering.
HELPER_EXITED = "HELPER_EXITED"
#: ``close()`` was called before the answer came.
CLOSED = "CLOSED"
#: The simulator refused a world command (``qavex_keys.testing``).
WORLD = "WORLD"
#: The world channel is gone: the simulator ended (``qavex_keys.testing``).
WORLD_CLOSED = "WORLD_CLOSED"
#: The simulator did not answer a world call in time (``qavex_keys.testing``).
WORLD_TIMEOUT = "WORLD_TIMEOUT"


class QavexKeysError(Exception):
    """Raised by the client and the testing harness, never for a line the
    helper writes. ``code`` is one of the constants of this module;
    ``reply`` holds the simulator's reply for ``WORLD``."""

    def __init__(self, code: str, message: str, reply: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        self.reply = reply

    def __repr__(self) -> str:
        return f"QavexKeysError({self.code!r}, {str(self)!r})"
