"""What the client tells besides the helper's messages, and its options."""

from __future__ import annotations

import signal as _signal
from dataclasses import dataclass
from typing import Any, Dict, Optional, Union


@dataclass(frozen=True)
class Restart:
    """When a helper that ended unexpectedly is started again: after
    ``delay`` seconds, growing by ``factor`` on each further end up to
    ``max_delay``, and ``delay`` again once a helper ran ``reset_after``."""

    delay: float = 0.25
    factor: float = 2.0
    max_delay: float = 30.0
    reset_after: float = 10.0

    def __post_init__(self) -> None:
        for name in ("delay", "factor", "max_delay", "reset_after"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not value >= 0:
                raise ValueError(f"Restart.{name} must be a number of at least 0")
        if self.factor < 1:
            raise ValueError("Restart.factor must be at least 1")


RestartOption = Union[bool, Restart]


@dataclass(frozen=True)
class ExitStatus:
    """How a helper process ended: its exit status, or the signal that
    ended it (``signal.Signals`` where Python knows the number)."""

    code: Optional[int]
    signal: Optional[Union[_signal.Signals, int]]

    @classmethod
    def from_returncode(cls, returncode: Optional[int]) -> "ExitStatus":
        if returncode is None:
            return cls(None, None)
        if returncode >= 0:
            return cls(returncode, None)
        try:
            return cls(None, _signal.Signals(-returncode))
        except ValueError:
            return cls(None, -returncode)

    @property
    def fields(self) -> Dict[str, Any]:
        """As the fields of ``HelperExited``."""
        return {"exit_code": self.code, "signal": self.signal}

    def describe(self) -> str:
        if self.signal is not None:
            name = self.signal.name if isinstance(self.signal, _signal.Signals) else str(self.signal)
            return f"signal {name}"
        return f"status {self.code}"


@dataclass(frozen=True)
class Spawned:
    """A helper process started; ``restart`` when the client restarted it."""

    pid: int
    restart: bool


@dataclass(frozen=True)
class Exited:
    """A helper process ended. ``expected`` after ``close()``;
    ``restart_in`` is the delay in seconds before the next one starts, or
    None when none follows."""

    code: Optional[int]
    signal: Optional[Union[_signal.Signals, int]]
    expected: bool
    restart_in: Optional[float]


@dataclass(frozen=True)
class Diagnostic:
    """Something the host should hear of that is no message. ``reason`` is a
    stable code: ``not-utf8``, ``not-json``, ``unknown-kind``, ``bad-line``,
    ``line-too-long``, ``cut-off`` (a line that could not be read; ``line``
    holds it, decoded leniently, at most its first ``max_line_bytes``),
    ``restart-failed`` (``error`` says why; ``restart_in`` is the delay in
    seconds before the next try) or ``permission-restart`` (the client ends
    a helper that lacks permission to start a fresh one; ``restart_in`` 0).
    ``detail`` is a sentence for people, not stable."""

    reason: str
    detail: str
    line: Optional[str] = None
    error: Optional[BaseException] = None
    restart_in: Optional[float] = None


#: ``Diagnostic.reason`` of a restart that could not start the executable.
RESTART_FAILED = "restart-failed"
#: ``Diagnostic.reason`` when the client ends a helper that lacks permission.
PERMISSION_RESTART = "permission-restart"
