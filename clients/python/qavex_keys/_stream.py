"""Hands values to listeners and to async iterators, on the client's loop."""

from __future__ import annotations

import asyncio
import sys
import threading
import traceback
import weakref
from collections import deque
from typing import Callable, Deque, Dict, Generic, List, Optional, TypeVar

T = TypeVar("T")


def report_callback_error(loop: Optional[asyncio.AbstractEventLoop], what: str, error: BaseException) -> None:
    """A host callback raised: said where the loop says such things, and the
    client goes on reading."""
    if loop is not None:
        loop.call_exception_handler({"message": f"qavex-keys: {what} raised", "exception": error})
    else:
        print(f"qavex-keys: {what} raised", file=sys.stderr)
        traceback.print_exception(type(error), error, error.__traceback__)


_this_thread = threading.local()


def contain_interrupts() -> None:
    """The calling thread runs a client's loop on the host's behalf: a
    callback that raises ``KeyboardInterrupt`` or ``SystemExit`` there is
    reported as any other. Nothing above that loop could take them; they
    would stop the thread, with the helper left running. Elsewhere they go
    up to the loop's runner, as asyncio lets them."""
    _this_thread.contained = True


class Listeners(Generic[T]):
    """Callbacks, added and removed from any thread, called in order on the
    thread that emits."""

    def __init__(self, what: str) -> None:
        self._what = what
        # Replaced, never changed in place; the client looks at it before emitting.
        self._callbacks: List[Callable[[T], object]] = []

    def add(self, callback: Callable[[T], object]) -> Callable[[], None]:
        self._callbacks = self._callbacks + [callback]

        def remove() -> None:
            self._callbacks = [c for c in self._callbacks if c is not callback]

        return remove

    def __bool__(self) -> bool:
        return bool(self._callbacks)

    def emit(self, value: T, loop: Optional[asyncio.AbstractEventLoop]) -> None:
        for callback in self._callbacks:
            try:
                callback(value)
            except (KeyboardInterrupt, SystemExit) as error:
                if not getattr(_this_thread, "contained", False):
                    raise
                report_callback_error(loop, f"a {self._what} callback", error)
            except BaseException as error:  # the host's fault (even a CancelledError); the stream goes on
                report_callback_error(loop, f"a {self._what} callback", error)


class Subscription(Generic[T]):
    """An async iterator of every value emitted after it was made, kept until
    taken; it ends when ``end()`` is called and the values before are taken.
    Fed and read on one event loop."""

    def __init__(self, on_close: Callable[["Subscription[T]"], None],
                 over: Callable[[], bool] = lambda: False) -> None:
        self._items: Deque[T] = deque()
        self._ended = False
        self._over = over
        self._waiter: Optional[asyncio.Future[None]] = None
        self._on_close = on_close
        self.iterated = False  # someone takes from it

    def put(self, item: T) -> None:
        if self._ended:
            return
        self._items.append(item)
        self._wake()

    def end(self) -> None:
        self._ended = True
        self._wake()

    def _wake(self) -> None:
        waiter = self._waiter
        if waiter is not None and not waiter.done():
            waiter.set_result(None)

    def __aiter__(self) -> "Subscription[T]":
        return self

    def holds_items(self) -> bool:
        return bool(self._items)

    async def __anext__(self) -> T:
        self.iterated = True
        while not self._items:
            if self._ended or self._over():
                raise StopAsyncIteration
            self._waiter = asyncio.get_running_loop().create_future()
            try:
                await self._waiter
            finally:
                self._waiter = None
        return self._items.popleft()

    async def aclose(self) -> None:
        """Stops this iterator; values not taken are dropped."""
        self._items.clear()
        self.end()
        self._on_close(self)


class Subscribers(Generic[T]):
    """The open iterators, held weakly: an iterator the host no longer holds
    (it left ``async for`` with ``break``) is gone at once, with what it kept."""

    def __init__(self, over: Callable[[], bool] = lambda: False) -> None:
        """``over``: whether nothing more can come (iterators then end)."""
        self._open: Dict[int, "weakref.ref[Subscription[T]]"] = {}
        self._over = over

    def __bool__(self) -> bool:
        return bool(self._open)

    def __len__(self) -> int:
        return len(self._open)

    def subscribe(self) -> Subscription[T]:
        subscription: Subscription[T] = Subscription(self._remove, self._over)
        key = id(subscription)
        self._open[key] = weakref.ref(subscription, lambda _: self._open.pop(key, None))
        return subscription

    def _remove(self, subscription: Subscription[T]) -> None:
        self._open.pop(id(subscription), None)

    def _living(self) -> List[Subscription[T]]:
        living = (ref() for ref in list(self._open.values()))
        return [s for s in living if s is not None]

    def being_taken(self) -> bool:
        """Whether an iterator that someone takes from still holds items."""
        return any(s.iterated and s.holds_items() for s in self._living())

    def put(self, item: T) -> None:
        for ref in list(self._open.values()):
            subscription = ref()
            if subscription is not None:
                subscription.put(item)

    def end_all(self) -> None:
        ended = self._living()
        self._open = {}
        for subscription in ended:
            subscription.end()
