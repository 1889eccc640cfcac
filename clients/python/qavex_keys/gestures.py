"""Fn alone as a key of its own: taps, double taps and holds.

``FnGestures`` is fed the client's messages (``attach`` does it, or call
``feed`` by hand) and tells what the Fn key did:

- ``HoldStart``: a press lasted ``hold_seconds`` uninterrupted (by a timer).
- ``HoldEnd``: after a ``HoldStart``, at the release (``cancelled`` False) or
  at an interruption, a "reset", an "error" or the helper's end
  (``cancelled`` True).
- ``Tap``: a press released before the hold time, when no second press
  starts within ``double_tap_seconds`` of its release (by a timer; at the
  release when that window is 0).
- ``DoubleTap``: a second such press started within that window, released
  before the hold time. Should it become a hold or be interrupted instead,
  the first press is told as a ``Tap`` at that moment.

A press is a "flags" line where fn goes from false to true while no other
modifier is held and no key is down; any key down or a flags line with
another modifier interrupts it. Fn already held at "ready" counts only
after it was released. Times are those of the clock, in seconds.
"""

from __future__ import annotations

import asyncio
from dataclasses import dataclass
from typing import Any, Callable, ClassVar, FrozenSet, Literal, Optional, Protocol, Union

from ._stream import Listeners, Subscribers, Subscription
from .messages import Down, Error, Flags, Message, Ready, Reset, Up


@dataclass(frozen=True)
class HoldStart:
    at: float
    kind: ClassVar[Literal["hold-start"]] = "hold-start"


@dataclass(frozen=True)
class HoldEnd:
    at: float
    duration: float  # since the press
    cancelled: bool
    kind: ClassVar[Literal["hold-end"]] = "hold-end"


@dataclass(frozen=True)
class Tap:
    at: float
    kind: ClassVar[Literal["tap"]] = "tap"


@dataclass(frozen=True)
class DoubleTap:
    at: float
    kind: ClassVar[Literal["double-tap"]] = "double-tap"


FnGesture = Union[HoldStart, HoldEnd, Tap, DoubleTap]


class TimerHandle(Protocol):
    def cancel(self) -> Any: ...


class Clock(Protocol):
    """Monotonic time in seconds, and timers on the same time."""

    def monotonic(self) -> float: ...

    def call_later(self, delay: float, callback: Callable[[], None]) -> TimerHandle: ...


class LoopClock:
    """An event loop's clock and timers (the default)."""

    def __init__(self, loop: asyncio.AbstractEventLoop) -> None:
        self._loop = loop

    def monotonic(self) -> float:
        return self._loop.time()

    def call_later(self, delay: float, callback: Callable[[], None]) -> TimerHandle:
        return self._loop.call_later(delay, callback)


class _ClientClock:
    """The loop of a client, looked up at each use (a threaded client runs
    a new loop after each ``start()``)."""

    def __init__(self, client: Any) -> None:
        self._client = client

    def monotonic(self) -> float:
        return float(self._client._event_loop().time())

    def call_later(self, delay: float, callback: Callable[[], None]) -> TimerHandle:
        handle: TimerHandle = self._client._event_loop().call_later(delay, callback)
        return handle


class _Press:
    def __init__(self, at: float, second: bool) -> None:
        self.at = at
        self.second = second  # started within the window after a tap
        self.held = False  # HoldStart was told
        self.timer: Optional[TimerHandle] = None


class FnGestures:
    def __init__(
        self,
        *,
        hold_seconds: float = 0.3,
        double_tap_seconds: float = 0.3,
        clock: Optional[Clock] = None,
        on_gesture: Optional[Callable[[FnGesture], object]] = None,
    ) -> None:
        for name, value in (("hold_seconds", hold_seconds), ("double_tap_seconds", double_tap_seconds)):
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not value >= 0:
                raise ValueError(f"{name} must be a number of seconds of at least 0")
        self._hold = float(hold_seconds)
        self._window = float(double_tap_seconds)
        self._clock = clock
        self._listeners: Listeners[FnGesture] = Listeners("gesture")
        self._subscribers: Subscribers[FnGesture] = Subscribers()
        self._detach: Optional[Callable[[], None]] = None
        if on_gesture is not None:
            self._listeners.add(on_gesture)
        # None: not known since the last "ready" (its "flags" tells it);
        # fed by hand from the start, nothing is held.
        self._fn: Optional[bool] = False
        self._keys: FrozenSet[int] = frozenset()
        self._press: Optional[_Press] = None
        self._interrupted = False  # the current press of Fn is no gesture any more
        self._tap_timer: Optional[TimerHandle] = None  # a tap waits for its window to end

    def attach(self, client: Any) -> "FnGestures":
        """Feeds this recognizer every message of a ``QavexKeys`` or
        ``ThreadedQavexKeys`` and the ends of its helper; its events then
        come on the client's thread. Uses the client's loop as clock unless
        one was given: whichever loop the client runs on at the time, so a
        ``ThreadedQavexKeys`` closed and started again keeps working.
        Iterators end when the helper ends and no restart follows (as after
        ``close()``)."""
        if self._clock is None:
            self._clock = _ClientClock(client)
        self._fn = client.modifiers.fn if client.ready else None
        self._keys = client.keys_down
        remove_message = client.on_message(self.feed)
        remove_exit = client.on_exit(self._helper_ended)

        def detach() -> None:
            remove_message()
            remove_exit()

        self._detach = detach
        return self

    def _helper_ended(self, exited: Any) -> None:
        self.end()
        if exited.restart_in is None:
            self._subscribers.end_all()

    def dispose(self) -> None:
        """Stops listening to the client, drops timers (a pending tap is
        never told), ends iterators."""
        if self._detach is not None:
            self._detach()
            self._detach = None
        self._drop(tell=False)
        self._subscribers.end_all()

    def on_gesture(self, callback: Callable[[FnGesture], object]) -> Callable[[], None]:
        return self._listeners.add(callback)

    def __aiter__(self) -> Subscription[FnGesture]:
        """Every gesture from now on, until ``dispose()``, or until the
        attached client's helper ends with no restart to follow. Leaving
        ``async for`` early drops the iterator."""
        return self._subscribers.subscribe()

    def _now(self) -> float:
        return self._clock_or_default().monotonic()

    def _clock_or_default(self) -> Clock:
        if self._clock is None:
            self._clock = LoopClock(asyncio.get_running_loop())
        return self._clock

    def _tell(self, gesture: FnGesture) -> None:
        self._listeners.emit(gesture, None)
        self._subscribers.put(gesture)

    def feed(self, message: Message) -> None:
        if isinstance(message, Flags):
            self._flags(message)
        elif isinstance(message, Down):
            self._keys = self._keys | {message.key}
            self._interrupt()
        elif isinstance(message, Up):
            self._keys = self._keys - {message.key}
        elif isinstance(message, (Reset, Error)):
            self._keys = frozenset()
            self._drop(tell=True)
        elif isinstance(message, Ready):
            self._fn = None

    def end(self) -> None:
        """The helper ended: a hold ends cancelled (``HoldEnd``), and a tap
        still waiting for its double-tap window is dropped, never told: after
        an end nothing can say whether a second press came. Nothing is held
        after it (as the client's state says): an Fn press fed next counts."""
        self._keys = frozenset()
        self._drop(tell=True)
        self._fn = False

    def _flags(self, flags: Flags) -> None:
        was = self._fn
        self._fn = flags.fn
        if flags.others_than_fn():
            self._interrupt()
        if was is False and flags.fn:
            if not flags.others_than_fn() and not self._keys:
                self._start_press()
            else:
                self._interrupted = True
        elif was and not flags.fn:
            self._release()

    def _start_press(self) -> None:
        second = self._tap_timer is not None
        if second:
            self._cancel(self._tap_timer)
            self._tap_timer = None
        press = _Press(self._now(), second)
        self._press = press
        self._interrupted = False
        press.timer = self._clock_or_default().call_later(self._hold, lambda: self._hold_reached(press))

    def _hold_reached(self, press: _Press) -> None:
        if self._press is not press or self._interrupted:
            return
        press.timer = None
        press.held = True
        now = self._now()
        if press.second:
            press.second = False
            self._tell(Tap(now))
        self._tell(HoldStart(now))

    def _release(self) -> None:
        press, self._press = self._press, None
        interrupted, self._interrupted = self._interrupted, False
        if press is None or interrupted:
            return
        self._cancel(press.timer)
        now = self._now()
        if press.held:
            self._tell(HoldEnd(now, now - press.at, False))
        elif press.second:
            self._tell(DoubleTap(now))
        elif self._window == 0:
            self._tell(Tap(now))
        else:
            self._tap_timer = self._clock_or_default().call_later(self._window, self._window_ended)

    def _window_ended(self) -> None:
        if self._tap_timer is None:
            return
        self._tap_timer = None
        self._tell(Tap(self._now()))

    def _interrupt(self) -> None:
        press = self._press
        if press is None or self._interrupted:
            return
        self._interrupted = True
        self._cancel(press.timer)
        press.timer = None
        now = self._now()
        if press.held:
            self._press = None
            self._tell(HoldEnd(now, now - press.at, True))
        elif press.second:
            press.second = False
            self._tell(Tap(now))

    def _drop(self, tell: bool) -> None:
        """reset, error, the helper's end: nothing about Fn is known now
        (until a "flags" line says; the end sets it to not held)."""
        self._fn = None
        if self._tap_timer is not None:
            self._cancel(self._tap_timer)
            self._tap_timer = None
        press, self._press = self._press, None
        self._interrupted = False
        if press is None:
            return
        self._cancel(press.timer)
        if press.held and tell:
            now = self._now()
            self._tell(HoldEnd(now, now - press.at, True))

    @staticmethod
    def _cancel(timer: Optional[TimerHandle]) -> None:
        if timer is not None:
            timer.cancel()
