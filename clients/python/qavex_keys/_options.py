"""The client's options, listed and checked in this one place: ``QavexKeys``
takes them as keywords; the threaded client and the testing harness pass
them on unchanged."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Optional

from .events import Restart, RestartOption


def seconds(value: Optional[float], name: str) -> Optional[float]:
    """A time-out in seconds: above 0; None or ``math.inf`` for none."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0:
        raise ValueError(f"{name} must be a number of seconds above 0 (or math.inf)")
    return None if math.isinf(value) else float(value)


@dataclass(frozen=True)
class Options:
    """``restart``: True (the default policy), False, or a ``Restart``.
    ``permission_restart``: while the helper lacks a permission, start a
    fresh one after 5 s, then 10, 20, 40 and every 60 s (macOS may grant a
    permission only to a process started after the grant).
    ``focus_timeout``, ``close_timeout``: seconds (None or ``math.inf``:
    none). ``max_line_bytes``: longer event lines are dropped, longer log
    lines cut. ``open_trees``: start in the mode that opens Chromium and
    Electron apps' accessibility trees for focus answers."""

    restart: RestartOption = True
    permission_restart: bool = True
    focus_timeout: Optional[float] = 5.0
    close_timeout: Optional[float] = 2.0
    max_line_bytes: int = 1 << 20
    open_trees: bool = False
    policy: Optional[Restart] = field(init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        if self.restart is True:
            policy: Optional[Restart] = Restart()
        elif self.restart is False:
            policy = None
        elif isinstance(self.restart, Restart):
            policy = self.restart
        else:
            raise TypeError("restart must be True, False or a Restart")
        object.__setattr__(self, "policy", policy)
        object.__setattr__(self, "focus_timeout", seconds(self.focus_timeout, "focus_timeout"))
        object.__setattr__(self, "close_timeout", seconds(self.close_timeout, "close_timeout"))
        for name in ("permission_restart", "open_trees"):
            if not isinstance(getattr(self, name), bool):
                raise TypeError(f"{name} must be True or False")
        size = self.max_line_bytes
        if isinstance(size, bool) or not isinstance(size, int) or size < 64:
            raise ValueError("max_line_bytes must be an integer of at least 64")
