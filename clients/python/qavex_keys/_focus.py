"""Pairs focus answers with requests.

The helper answers every "focus" line exactly once and in order, so the n-th
answer belongs to the n-th request: a request that timed out (or whose
awaiting task was cancelled) keeps its place until its late answer arrives
and is dropped, and the requests behind it stay paired right. An answer the
client cannot use (too long to keep, unreadable) still takes its place, and
fails its own request.

A waiting request is its future and its deadline; one timer, set for the
earliest deadline, serves them all (a timer each would double what a request
holds).
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import math
from collections import deque
from typing import Deque, Optional, Tuple, Union

from .errors import FOCUS_TIMEOUT, QavexKeysError, make_error
from .messages import Focus

# Either kind has done(), set_result() and set_exception(); the threaded
# client's is marked running before it is queued, so it cannot be cancelled
# from another thread between done() and set_result().
FocusFuture = Union["asyncio.Future[Focus]", "concurrent.futures.Future[Focus]"]
# The answer, its deadline on the loop's clock and its time-out (both None: none).
_Entry = Tuple[FocusFuture, Optional[float], Optional[float]]


class FocusQueue:
    def __init__(self) -> None:
        self._waiting: Deque[_Entry] = deque()
        self._timer: Optional[asyncio.TimerHandle] = None
        self._timer_at = math.inf

    def __len__(self) -> int:
        return len(self._waiting)

    def add(self, loop: asyncio.AbstractEventLoop, timeout: Optional[float],
            future: Optional[FocusFuture] = None) -> FocusFuture:
        """The future answer to the request just sent (``future`` when given)."""
        answer: FocusFuture = loop.create_future() if future is None else future
        deadline = None if timeout is None else loop.time() + timeout
        self._waiting.append((answer, deadline, timeout))
        if deadline is not None and deadline < self._timer_at:
            self._set_timer(loop, deadline)
        return answer

    def _set_timer(self, loop: asyncio.AbstractEventLoop, at: float) -> None:
        if self._timer is not None:
            self._timer.cancel()
        self._timer = loop.call_at(at, self._expire, loop)
        self._timer_at = at

    def _stop_timer(self) -> None:
        if self._timer is not None:
            self._timer.cancel()
        self._timer = None
        self._timer_at = math.inf

    def _expire(self, loop: asyncio.AbstractEventLoop) -> None:
        self._timer = None
        self._timer_at = math.inf
        now = loop.time()
        next_at = math.inf
        for answer, deadline, timeout in self._waiting:
            if deadline is None or answer.done():
                continue
            if deadline <= now:
                answer.set_exception(make_error(
                    FOCUS_TIMEOUT, f"no focus answer within {timeout:g} s", timeout=timeout))
            elif deadline < next_at:
                next_at = deadline
        if next_at < math.inf:
            self._set_timer(loop, next_at)

    def answer(self, message: Focus) -> bool:
        """One focus answer arrived. False when no request was waiting."""
        return self._settle_next(message, None)

    def fail_next(self, error: QavexKeysError) -> bool:
        """An answer arrived that cannot be used: its request fails."""
        return self._settle_next(None, error)

    def _settle_next(self, message: Optional[Focus], error: Optional[QavexKeysError]) -> bool:
        if not self._waiting:
            return False
        future = self._waiting.popleft()[0]
        if not self._waiting:
            self._stop_timer()
        if future.done():
            pass  # timed out or cancelled: the answer goes to nobody
        elif message is not None:
            future.set_result(message)
        elif error is not None:
            future.set_exception(error)
        return True

    def fail_all(self, error: QavexKeysError) -> None:
        """No answer will come for any request sent so far."""
        waiting, self._waiting = self._waiting, deque()
        self._stop_timer()
        for future, _, _ in waiting:
            if not future.done():
                future.set_exception(error)
