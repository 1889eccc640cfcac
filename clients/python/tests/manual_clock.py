"""A clock for FnGestures that moves only when the test says so."""

from __future__ import annotations

import heapq
from typing import Callable, List, Tuple


class FakeClock:
    class Handle:
        def __init__(self) -> None:
            self.cancelled = False

        def cancel(self) -> None:
            self.cancelled = True

    def __init__(self) -> None:
        self.now = 0.0
        self._timers: List[Tuple[float, int, Callable[[], None], "FakeClock.Handle"]] = []
        self._count = 0

    def monotonic(self) -> float:
        return self.now

    def call_later(self, delay: float, callback: Callable[[], None]) -> "FakeClock.Handle":
        handle = FakeClock.Handle()
        self._count += 1
        heapq.heappush(self._timers, (self.now + delay, self._count, callback, handle))
        return handle

    def advance(self, seconds: float) -> None:
        """Moves the time on, firing each timer due at its own time."""
        target = round(self.now + seconds, 9)
        while self._timers and self._timers[0][0] <= target:
            at, _, callback, handle = heapq.heappop(self._timers)
            self.now = at
            if not handle.cancelled:
                callback()
        self.now = target
