"""Pairs focus answers with requests.

The helper answers every "focus" line exactly once and in order, so the n-th
answer belongs to the n-th request: a request that timed out (or whose
awaiting task was cancelled) keeps its place until its late answer arrives
and is dropped, and the requests behind it stay paired right. An answer the
client cannot use (too long to keep, unreadable) still takes its place, and
fails its own request.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
from collections import deque
from typing import Deque, Optional, Tuple, Union

from .errors import FOCUS_TIMEOUT, QavexKeysError, make_error
from .messages import Focus

# Either kind has done(), set_result() and set_exception(); the threaded
# client's is marked running before it is queued, so it cannot be cancelled
# from another thread between done() and set_result().
FocusFuture = Union["asyncio.Future[Focus]", "concurrent.futures.Future[Focus]"]
_Entry = Tuple[FocusFuture, Optional[asyncio.TimerHandle]]


class FocusQueue:
    def __init__(self) -> None:
        self._waiting: Deque[_Entry] = deque()

    def __len__(self) -> int:
        return len(self._waiting)

    def add(self, loop: asyncio.AbstractEventLoop, timeout: Optional[float],
            future: Optional[FocusFuture] = None) -> FocusFuture:
        """The future answer to the request just sent (``future`` when given)."""
        answer: FocusFuture = loop.create_future() if future is None else future
        timer = None
        if timeout is not None:
            def expire() -> None:
                if not answer.done():
                    answer.set_exception(make_error(
                        FOCUS_TIMEOUT, f"no focus answer within {timeout:g} s", timeout=timeout))
            timer = loop.call_later(timeout, expire)
        self._waiting.append((answer, timer))
        return answer

    def answer(self, message: Focus) -> bool:
        """One focus answer arrived. False when no request was waiting."""
        return self._settle_next(message, None)

    def fail_next(self, error: QavexKeysError) -> bool:
        """An answer arrived that cannot be used: its request fails."""
        return self._settle_next(None, error)

    def _settle_next(self, message: Optional[Focus], error: Optional[QavexKeysError]) -> bool:
        if not self._waiting:
            return False
        future, timer = self._waiting.popleft()
        if timer is not None:
            timer.cancel()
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
        for future, timer in waiting:
            if timer is not None:
                timer.cancel()
            if not future.done():
                future.set_exception(error)
