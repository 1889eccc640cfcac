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

The threaded client's callers queue requests from their own threads, so the
queue is changed under ``lock``, which the client also holds while it writes
to the helper: the queue's order is the order the requests were written in.
Futures are settled outside the lock (a concurrent future runs its
callbacks at once, and they may ask again).
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import math
import threading
from collections import deque
from typing import Deque, List, Optional, Tuple, Union

from .errors import FOCUS_TIMEOUT, QavexKeysError, make_error
from .messages import Focus


class Waiter:
    """What a thread blocked in the threaded client's ``focus()`` waits on:
    settled once, by whichever comes first of the answer (any thread) and
    the caller's own time-out."""

    __slots__ = ("_ready", "_outcome")

    def __init__(self) -> None:
        self._ready = threading.Lock()
        self._ready.acquire()  # released once settled
        self._outcome: Union[Focus, BaseException, None] = None

    def done(self) -> bool:
        return self._outcome is not None

    def set_result(self, answer: Focus) -> None:
        self._settle(answer)

    def set_exception(self, error: BaseException) -> None:
        self._settle(error)

    def _settle(self, outcome: Union[Focus, BaseException]) -> bool:
        with _settling:
            if self._outcome is not None:
                return False
            self._outcome = outcome
        self._ready.release()
        return True

    def wait(self, timeout: Optional[float]) -> Focus:
        """The answer, or raises its error (``FocusTimeout`` after ``timeout`` seconds)."""
        if not self._ready.acquire(timeout=-1 if timeout is None else timeout):
            assert timeout is not None
            self._settle(timed_out(timeout))  # unless the answer came just now
        outcome = self._outcome
        if isinstance(outcome, BaseException):
            raise outcome
        assert outcome is not None
        return outcome


_settling = threading.Lock()  # a Waiter's one change of outcome


def timed_out(timeout: float) -> QavexKeysError:
    return make_error(FOCUS_TIMEOUT, f"no focus answer within {timeout:g} s", timeout=timeout)

# Each kind has done(), set_result() and set_exception(); the threaded
# client's concurrent future is marked running before it is queued, so it
# cannot be cancelled from another thread between done() and set_result().
FocusFuture = Union["asyncio.Future[Focus]", "concurrent.futures.Future[Focus]", Waiter]
# The answer, its deadline on the loop's clock and its time-out (both None: none).
_Entry = Tuple[FocusFuture, Optional[float], Optional[float]]


class FocusQueue:
    def __init__(self, lock: Optional["threading.RLock"] = None) -> None:
        self.lock = threading.RLock() if lock is None else lock
        self._waiting: Deque[_Entry] = deque()
        self._timer: Optional[asyncio.TimerHandle] = None
        self._timer_at = math.inf

    def __len__(self) -> int:
        return len(self._waiting)

    def add(self, loop: asyncio.AbstractEventLoop, timeout: Optional[float],
            future: Optional[FocusFuture] = None, on_loop: bool = True) -> FocusFuture:
        """The future answer to the request about to be written
        (``future`` when given). Another thread than the loop's passes
        ``on_loop=False`` (and holds ``lock``, as every caller does until
        the request is written)."""
        answer: FocusFuture = loop.create_future() if future is None else future
        deadline = None if timeout is None else loop.time() + timeout
        with self.lock:
            self._waiting.append((answer, deadline, timeout))
            if deadline is not None and deadline < self._timer_at:
                if on_loop:
                    self._set_timer(loop, deadline)
                else:
                    self._timer_at = deadline  # the loop sets the timer itself
                    loop.call_soon_threadsafe(self._rearm, loop)
        return answer

    def _rearm(self, loop: asyncio.AbstractEventLoop) -> None:
        with self.lock:
            self._stop_timer()
        self._expire(loop)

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
        expired: List[_Entry] = []
        with self.lock:
            self._timer = None
            self._timer_at = math.inf
            now = loop.time()
            next_at = math.inf
            for entry in self._waiting:
                answer, deadline, timeout = entry
                if deadline is None or answer.done():
                    continue
                if deadline <= now:
                    expired.append(entry)
                elif deadline < next_at:
                    next_at = deadline
            if next_at < math.inf:
                self._set_timer(loop, next_at)
        for answer, _, timeout in expired:
            if not answer.done():
                assert timeout is not None
                answer.set_exception(timed_out(timeout))

    def answer(self, message: Focus) -> bool:
        """One focus answer arrived. False when no request was waiting."""
        return self._settle_next(message, None)

    def fail_next(self, error: QavexKeysError) -> bool:
        """An answer arrived that cannot be used: its request fails."""
        return self._settle_next(None, error)

    def _settle_next(self, message: Optional[Focus], error: Optional[QavexKeysError]) -> bool:
        with self.lock:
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
        with self.lock:
            waiting, self._waiting = self._waiting, deque()
            self._stop_timer()
        for future, _, _ in waiting:
            if not future.done():
                future.set_exception(error)
