"""The clients' shared Fn gesture cases (clients/cases/gestures.json, see
its README) run against FnGestures on a manual clock."""

from __future__ import annotations

import json
import unittest
from typing import Any, Dict, List

import support  # noqa: F401  (puts the package on the path)
from manual_clock import FakeClock
from qavex_keys import Down, Flags, FnGesture, FnGestures, HoldEnd, Message, Unreadable, Up, parse_line
from test_cases import load

MODIFIERS = ("fn", "ctrl", "alt", "ralt", "shift", "cmd", "rcmd")


def message_of(step: Dict[str, Any]) -> Message:
    if "flags" in step:
        held = set(step["flags"].split())
        unknown = held - set(MODIFIERS)
        if unknown:
            raise ValueError(f"no such modifier: {sorted(unknown)}")
        return Flags(**{name: name in held for name in MODIFIERS})
    if "down" in step:
        return Down(step["down"])
    if "up" in step:
        return Up(step["up"])
    parsed = parse_line(json.dumps(step["message"], separators=(",", ":")))
    if isinstance(parsed, Unreadable):
        raise ValueError(f"the case's message cannot be read: {parsed.problem}")
    return parsed


def as_case(gesture: FnGesture) -> Dict[str, Any]:
    out: Dict[str, Any] = {"t": gesture.kind, "at": gesture.at}
    if isinstance(gesture, HoldEnd):
        out["cancelled"] = gesture.cancelled
        out["duration"] = gesture.duration
    return out


class GestureCases(unittest.TestCase):
    def test_gestures(self) -> None:
        for case in load("gestures.json"):
            with self.subTest(case=case["name"]):
                options = case.get("options", {})
                # The clock counts milliseconds, so the case's times stay exact.
                clock = FakeClock()
                told: List[FnGesture] = []
                gestures = FnGestures(hold_seconds=options.get("holdMs", 300),
                                      double_tap_seconds=options.get("doubleTapMs", 300), clock=clock,
                                      on_gesture=told.append)
                for step in case["steps"]:
                    clock.advance(step["at"] - clock.now)
                    if step.get("end"):
                        gestures.end()
                    else:
                        gestures.feed(message_of(step))
                clock.advance(case["until"] - clock.now)
                self.assertEqual([as_case(g) for g in told], case["gestures"], case["name"])


if __name__ == "__main__":
    unittest.main()
