"""When a helper is started again: after an unexpected end (the restart
policy), and while it lacks permission (a fresh helper, less and less often).
Pure: the client tells what happened and gets the delay in seconds."""

from __future__ import annotations

from typing import Optional, Tuple

from .events import Restart

# While a helper lacks permission: the delays before it is ended for a fresh
# one, in turn; the last one repeats.
PERMISSION_DELAYS = (5.0, 10.0, 20.0, 40.0, 60.0)


class Backoff:
    def __init__(self, policy: Restart) -> None:
        self.policy = policy
        self._next = policy.delay

    def reset(self) -> None:
        self._next = self.policy.delay

    def after_end(self, ran_for: float) -> float:
        """A helper that ran ``ran_for`` seconds ended: the delay before the next."""
        policy = self.policy
        # A helper that ran for a good while gets the short delay again.
        if ran_for >= policy.reset_after:
            self._next = policy.delay
        delay = min(self._next, policy.max_delay)
        self._next = min(self._next * policy.factor, policy.max_delay)
        return delay


class PermissionBackoff:
    def __init__(self, delays: Tuple[float, ...] = PERMISSION_DELAYS) -> None:
        self._delays = delays
        self._turn = 0

    def reset(self) -> None:
        self._turn = 0

    def after(self, kind: str) -> Optional[float]:
        """A helper said "ready" or "error": the delay before it is ended for a
        fresh one (None: none is due)."""
        if kind == "ready":
            self._turn = 0
            return None
        delay = self._delays[min(self._turn, len(self._delays) - 1)]
        self._turn += 1
        return delay
