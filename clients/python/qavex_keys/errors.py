"""The package's exceptions: one base, ``QavexKeysError``, whose ``code`` says
what went wrong, and a class per code under it, so a host can catch one
(``except FocusTimeout``) or test the code (``error.code == FOCUS_TIMEOUT``).
Time-outs are also ``TimeoutError``s. Every fact an error carries is a
field, never only words in its message."""

from __future__ import annotations

import signal as _signal
from typing import Any, Dict, Optional, Type, Union

#: No helper executable was found (pass ``path``).
NOT_FOUND = "NOT_FOUND"
#: The executable could not be started.
SPAWN_FAILED = "SPAWN_FAILED"
#: ``start()`` on a client that is not stopped.
ALREADY_STARTED = "ALREADY_STARTED"
#: A request while no helper runs (before ``start()``, while restarting).
NOT_RUNNING = "NOT_RUNNING"
#: No focus answer within the time-out.
FOCUS_TIMEOUT = "FOCUS_TIMEOUT"
#: The answer to this focus request was longer than the client keeps.
ANSWER_TOO_LONG = "ANSWER_TOO_LONG"
#: The answer to this focus request came, but could not be read.
FOCUS_UNREADABLE = "FOCUS_UNREADABLE"
#: The helper ended before answering, or before it was ready.
HELPER_EXITED = "HELPER_EXITED"
#: ``close()`` was called before the answer came (or before the helper was ready).
CLOSED = "CLOSED"
#: The simulator refused a world command (``qavex_keys.testing``).
WORLD = "WORLD"
#: The world channel is gone: the simulator ended (``qavex_keys.testing``).
WORLD_CLOSED = "WORLD_CLOSED"
#: The simulator did not answer a world command in time (``qavex_keys.testing``).
WORLD_TIMEOUT = "WORLD_TIMEOUT"

Signal = Union[_signal.Signals, int]


class QavexKeysError(Exception):
    """Raised by the client and the testing harness, never for a line the
    helper writes. ``code`` is one of the constants of this module."""

    def __init__(self, code: str, message: str, reply: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        #: The simulator's reply, for ``WORLD``; None otherwise.
        self.reply = reply

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.code!r}, {str(self)!r})"


class HelperNotFound(QavexKeysError):
    """``NOT_FOUND``: no helper executable was found (pass ``path``)."""


class SpawnFailed(QavexKeysError):
    """``SPAWN_FAILED``: the executable could not be started; the system's
    error is ``__cause__``."""


class AlreadyStarted(QavexKeysError):
    """``ALREADY_STARTED``: ``start()`` on a client that is not stopped."""


class NotRunning(QavexKeysError):
    """``NOT_RUNNING``: a focus request while no helper runs."""


class HelperExited(QavexKeysError):
    """``HELPER_EXITED``: the helper ended before ``start()`` returned or
    before it answered. ``exit_code`` is its exit status and ``signal`` the
    signal that ended it (one of them is None)."""

    def __init__(self, code: str, message: str, reply: Optional[str] = None, *,
                 exit_code: Optional[int] = None, signal: Optional[Signal] = None) -> None:
        super().__init__(code, message, reply)
        self.exit_code = exit_code
        self.signal = signal


class Closed(QavexKeysError):
    """``CLOSED``: ``close()`` came before the answer (or before ``ready``)."""


class FocusTimeout(QavexKeysError, TimeoutError):
    """``FOCUS_TIMEOUT``: no focus answer within ``timeout`` seconds."""

    def __init__(self, code: str, message: str, reply: Optional[str] = None, *,
                 timeout: Optional[float] = None) -> None:
        super().__init__(code, message, reply)
        self.timeout = timeout


class FocusUnreadable(QavexKeysError):
    """``FOCUS_UNREADABLE``: the line in this request's place was a focus
    answer that could not be read; ``line`` holds it (decoded leniently)."""

    def __init__(self, code: str, message: str, reply: Optional[str] = None, *,
                 line: str = "") -> None:
        super().__init__(code, message, reply)
        self.line = line


class AnswerTooLong(QavexKeysError):
    """``ANSWER_TOO_LONG``: the answer in this request's place was longer than
    the client keeps."""


class WorldError(QavexKeysError):
    """``WORLD``: the simulator refused a world command; ``reply`` holds its
    answer and ``command`` the command (``qavex_keys.testing``)."""

    def __init__(self, code: str, message: str, reply: Optional[str] = None, *,
                 command: Optional[str] = None) -> None:
        super().__init__(code, message, reply)
        self.command = command


class WorldClosed(QavexKeysError):
    """``WORLD_CLOSED``: the simulator ended; its world is gone."""


class WorldTimeout(QavexKeysError, TimeoutError):
    """``WORLD_TIMEOUT``: no reply to ``command`` within ``timeout`` seconds."""

    def __init__(self, code: str, message: str, reply: Optional[str] = None, *,
                 command: Optional[str] = None, timeout: Optional[float] = None) -> None:
        super().__init__(code, message, reply)
        self.command = command
        self.timeout = timeout


_FAMILIES: Dict[str, Type[QavexKeysError]] = {
    NOT_FOUND: HelperNotFound, SPAWN_FAILED: SpawnFailed, ALREADY_STARTED: AlreadyStarted,
    NOT_RUNNING: NotRunning, HELPER_EXITED: HelperExited, CLOSED: Closed, FOCUS_TIMEOUT: FocusTimeout,
    FOCUS_UNREADABLE: FocusUnreadable, ANSWER_TOO_LONG: AnswerTooLong,
    WORLD: WorldError, WORLD_CLOSED: WorldClosed, WORLD_TIMEOUT: WorldTimeout,
}


def make_error(code: str, message: str, reply: Optional[str] = None, **fields: Any) -> QavexKeysError:
    """The error of ``code``'s class, with its fields."""
    family: Any = _FAMILIES.get(code, QavexKeysError)
    if family is QavexKeysError:
        return QavexKeysError(code, message, reply)
    return family(code, message, reply, **fields)  # type: ignore[no-any-return]


__all__ = [
    "QavexKeysError", "HelperNotFound", "SpawnFailed", "AlreadyStarted", "NotRunning", "HelperExited", "Closed",
    "FocusTimeout", "FocusUnreadable", "AnswerTooLong", "WorldError", "WorldClosed", "WorldTimeout", "make_error",
    "NOT_FOUND", "SPAWN_FAILED", "ALREADY_STARTED", "NOT_RUNNING", "FOCUS_TIMEOUT", "ANSWER_TOO_LONG",
    "FOCUS_UNREADABLE", "HELPER_EXITED", "CLOSED", "WORLD", "WORLD_CLOSED", "WORLD_TIMEOUT",
]
