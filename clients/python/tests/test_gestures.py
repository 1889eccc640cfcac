"""Fn alone: taps, double taps and holds, on a clock the test moves."""

from __future__ import annotations

import asyncio
import gc
import os
import signal
import unittest
import weakref
from dataclasses import replace
from typing import Any, List, Tuple

import support
from manual_clock import FakeClock
from qavex_keys import (KEY_CODES, DoubleTap, Down, Error, Flags, FnGesture, FnGestures, HoldEnd, HoldStart,
                        Ready, Reset, Tap, Up)
from qavex_keys.testing import FlagBits


FN = Flags(fn=True)
NONE = Flags()
SHIFT = Flags(shift=True)
FN_SHIFT = Flags(fn=True, shift=True)


def run(steps: List[Any], **options: float) -> List[FnGesture]:
    """Steps: a message to feed, a number of seconds to wait, or "end"."""
    clock = FakeClock()
    told: List[FnGesture] = []
    gestures = FnGestures(clock=clock, on_gesture=told.append, **options)
    for step in [Ready(), NONE] + steps:
        if isinstance(step, (int, float)):
            clock.advance(step)
        elif step == "end":
            gestures.end()
        else:
            gestures.feed(step)
    clock.advance(10)
    return rounded(told)


def rounded(told: List[FnGesture]) -> List[FnGesture]:
    """Times to the microsecond, so that 0.1 + 0.2 reads as 0.3."""
    out: List[FnGesture] = []
    for gesture in told:
        if isinstance(gesture, HoldEnd):
            out.append(replace(gesture, at=round(gesture.at, 6), duration=round(gesture.duration, 6)))
        else:
            out.append(replace(gesture, at=round(gesture.at, 6)))
    return out


class FnGesturesTable(unittest.TestCase):
    def test_gestures(self) -> None:
        cases: List[Tuple[str, List[Any], List[FnGesture]]] = [
            ("tap, told when the window ends", [FN, 0.1, NONE], [Tap(0.4)]),
            ("hold", [FN, 0.5, NONE], [HoldStart(0.3), HoldEnd(0.5, 0.5, False)]),
            ("double tap", [FN, 0.1, NONE, 0.1, FN, 0.1, NONE], [DoubleTap(0.3)]),
            ("a third press starts afresh", [FN, 0.1, NONE, 0.1, FN, 0.1, NONE, 0.1, FN, 0.1, NONE],
             [DoubleTap(0.3), Tap(0.8)]),
            ("a second press after the window is a tap of its own", [FN, 0.1, NONE, 0.4, FN, 0.1, NONE],
             [Tap(0.4), Tap(0.9)]),
            ("tap, then a hold: the tap is told first", [FN, 0.1, NONE, 0.1, FN, 0.4, NONE],
             [Tap(0.5), HoldStart(0.5), HoldEnd(0.6, 0.4, False)]),
            ("a second press interrupted tells the tap then", [FN, 0.1, NONE, 0.1, FN, 0.05, Down(12), NONE],
             [Tap(0.25)]),
            ("an interrupted press is nothing", [FN, 0.1, Down(12), 0.1, Up(12), NONE], []),
            ("another modifier interrupts", [FN, 0.1, FN_SHIFT, FN, 0.5, NONE], []),
            ("an Fn flags line that changes nothing does not", [FN, 0.05, FN, 0.05, NONE], [Tap(0.4)]),
            ("a key up does not", [FN, 0.05, Up(12), 0.05, NONE], [Tap(0.4)]),
            ("Fn with another modifier held is no press", [SHIFT, FN_SHIFT, SHIFT, NONE], []),
            ("Fn with a key down is no press", [Down(12), FN, 0.5, NONE, Up(12), FN, 0.1, NONE], [Tap(0.9)]),
            ("a hold interrupted ends cancelled",
             [FN, 0.4, FN_SHIFT, 0.1, FN, NONE], [HoldStart(0.3), HoldEnd(0.4, 0.4, True)]),
            ("a hold interrupted by a key", [FN, 0.35, Down(0)], [HoldStart(0.3), HoldEnd(0.35, 0.35, True)]),
            ("reset ends a hold cancelled", [FN, 0.4, Reset(), Ready(), NONE, NONE],
             [HoldStart(0.3), HoldEnd(0.4, 0.4, True)]),
            ("error ends a hold cancelled", [FN, 0.4, Error()], [HoldStart(0.3), HoldEnd(0.4, 0.4, True)]),
            ("the helper's end ends a hold cancelled", [FN, 0.4, "end"],
             [HoldStart(0.3), HoldEnd(0.4, 0.4, True)]),
            ("reset drops a waiting tap", [FN, 0.1, NONE, 0.1, Reset()], []),
            ("the end drops a waiting tap and a second press", [FN, 0.1, NONE, 0.1, FN, "end"], []),
            ("Fn held at ready counts after its release",
             [Ready(), FN, 0.5, NONE, 0.1, FN, 0.1, NONE], [Tap(1.0)]),
            ("Fn held at a reset's ready too", [FN, 0.1, Reset(), Ready(), FN, 0.1, NONE], []),
        ]
        for name, steps, expected in cases:
            with self.subTest(name):
                self.assertEqual(run(steps), expected)

    def test_options(self) -> None:
        self.assertEqual(run([FN, 0.1, NONE, 0.05, FN, 0.1, NONE], double_tap_seconds=0),
                         [Tap(0.1), Tap(0.25)])
        self.assertEqual(run([FN, 0.4, NONE], hold_seconds=1), [Tap(0.7)])
        self.assertEqual(run([FN, 0.1, NONE, 0.5, FN, 0.1, NONE], double_tap_seconds=1), [DoubleTap(0.7)])
        for bad in (-1, True, "0.3"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                FnGestures(hold_seconds=bad)  # type: ignore[arg-type]

    def test_each_kind_names_itself(self) -> None:
        self.assertEqual([g.kind for g in (HoldStart(0), HoldEnd(0, 0, False), Tap(0), DoubleTap(0))],
                         ["hold-start", "hold-end", "tap", "double-tap"])


class FnGesturesOnTheHelper(support.SimTestCase):
    async def test_attached_to_a_client(self) -> None:
        helper, world = await self.start_sim()
        clock = FakeClock()
        gestures = FnGestures(clock=clock).attach(helper)
        told: List[FnGesture] = []
        gestures.on_gesture(told.append)
        iterated = gestures.__aiter__()  # made before the first gesture
        await world.start()
        fn = KEY_CODES["Function"]
        await world.flags(FlagBits.FN, key=fn)
        clock.advance(0.1)
        await world.flags(0, key=fn)
        clock.advance(0.1)
        await world.flags(FlagBits.FN, key=fn)
        clock.advance(0.1)
        await world.flags(0, key=fn)
        await world.flags(FlagBits.FN, key=fn)
        clock.advance(0.5)
        await world.key_down(0)
        self.assertEqual(rounded(told), [DoubleTap(0.3), HoldStart(0.6), HoldEnd(0.8, 0.5, True)])
        gestures.dispose()
        self.assertEqual(rounded([g async for g in iterated]), rounded(told))

    async def test_iterators_end_when_the_helper_ends_for_good(self) -> None:
        for ending in ["close", "exit without restart"]:
            with self.subTest(ending=ending):
                helper, world = await self.start_sim()
                gestures = FnGestures(hold_seconds=0.01).attach(helper)
                got: List[FnGesture] = []

                async def follow() -> None:
                    async for gesture in gestures:
                        got.append(gesture)

                following = asyncio.ensure_future(follow())
                await world.start()
                await world.flags(FlagBits.FN, key=KEY_CODES["Function"])
                await asyncio.sleep(0.05)
                if ending == "close":
                    await helper.close()
                else:
                    assert helper.pid is not None
                    os.kill(helper.pid, signal.SIGKILL)
                await asyncio.wait_for(following, 5)
                self.assertEqual([g.kind for g in got], ["hold-start", "hold-end"])


class FnGestureIterators(unittest.TestCase):
    def test_leaving_async_for_early_drops_the_iterator(self) -> None:
        async def run() -> None:
            clock = FakeClock()
            gestures = FnGestures(clock=clock, double_tap_seconds=0)
            gestures.feed(Ready())
            gestures.feed(NONE)
            left: List["weakref.ref[Any]"] = []
            for _ in range(200):
                iterator = gestures.__aiter__()
                for _ in range(50):  # taps that nobody takes after the break
                    gestures.feed(FN)
                    gestures.feed(NONE)
                async for _gesture in iterator:
                    break
                left.append(weakref.ref(iterator))
                del iterator
            gc.collect()
            self.assertEqual([ref for ref in left if ref() is not None], [])

        asyncio.run(run())


if __name__ == "__main__":
    unittest.main()
