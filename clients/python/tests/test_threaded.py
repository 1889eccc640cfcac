"""The thread interface: callbacks on the client's own thread, blocking
calls from any other, and a clean stop."""

from __future__ import annotations

import queue
import threading
import unittest
from typing import Any, List, Tuple

import support
from qavex_keys import (KEY_CODES, Down, Exited, ExitStatus, Focus, Message, QavexKeysError, Ready,
                        ThreadedQavexKeys)
from qavex_keys.testing import FlagBits, simulate_threaded


class ThreadInterface(unittest.TestCase):
    def test_callbacks_come_on_the_clients_thread(self) -> None:
        calls: "queue.Queue[Tuple[str, Any, str]]" = queue.Queue()
        problems: List[str] = []
        keys: ThreadedQavexKeys

        def on_message(message: Message) -> None:
            calls.put(("message", message, threading.current_thread().name))
            if isinstance(message, Ready):
                try:
                    keys.focus()
                except RuntimeError:
                    calls.put(("focus refused", None, threading.current_thread().name))

        def on_line(text: str) -> None:
            problem = support.schema_problem(text)
            if problem:
                problems.append(problem)

        keys = ThreadedQavexKeys(support.SIMULATOR, on_message=on_message, on_line=on_line,
                                 on_exit=lambda e: calls.put(("exit", e, threading.current_thread().name)),
                                 on_diagnostic=lambda d: problems.append(str(d)))
        with keys:
            self.assertTrue(keys.running)
            kinds = [calls.get(timeout=10)[:2] for _ in range(3)]
            self.assertEqual([k for k, _ in kinds], ["message", "focus refused", "message"])
            self.assertTrue(keys.ready)
            keys.consume_fn()
            self.assertTrue(keys.consuming_fn)
            # The default world: no frontmost application, no focused element.
            self.assertEqual(keys.focus(), Focus(None, None, None))
            self.assertEqual(keys.focus_future(timeout=5).result(timeout=10), Focus(None, None, None))
            self.assertEqual(calls.get(timeout=10)[1], Focus(None, None, None))
            self.assertEqual(calls.get(timeout=10)[1], Focus(None, None, None))
        self.assertFalse(keys.running)
        name_of_every_call = set()
        last = None
        while not calls.empty():
            last = calls.get()
            name_of_every_call.add(last[2])
        self.assertEqual(last and last[:2], ("exit", Exited(0, None, True, None)))
        self.assertEqual(name_of_every_call, {"qavex-keys client"})
        self.assertEqual(problems, [])
        self.assertNotIn("qavex-keys client", [t.name for t in threading.enumerate()])

    def test_start_again_and_errors(self) -> None:
        keys = ThreadedQavexKeys(support.SIMULATOR, restart=False)
        self.assertEqual(keys.close(), ExitStatus(None, None))
        with self.assertRaises(QavexKeysError) as caught:
            keys.focus()
        self.assertEqual(caught.exception.code, "NOT_RUNNING")
        for _ in range(2):
            keys.start()
            keys.reinstall()
            keys.pass_fn()
            self.assertEqual(keys.close(), ExitStatus(0, None))
        missing = ThreadedQavexKeys("/nonexistent/qavex-keys")
        with self.assertRaises(QavexKeysError) as caught:
            missing.start()
        self.assertEqual(caught.exception.code, "SPAWN_FAILED")
        missing.close()


class ThreadedSimulation(unittest.TestCase):
    def test_a_threaded_host_against_the_simulator(self) -> None:
        seen: List[Tuple[Message, str]] = []
        problems: List[str] = []
        with simulate_threaded() as (helper, world):
            helper.on_message(lambda m: seen.append((m, threading.current_thread().name)))
            helper.on_line(lambda text: problems.extend(filter(None, [support.schema_problem(text)])))
            helper.on_diagnostic(lambda d: problems.append(str(d)))
            world.process(501, app=True, name="TextEdit", bundle="com.apple.TextEdit")
            world.frontmost(501)
            world.focus_element(role="AXTextField")
            world.start()
            self.assertTrue(helper.ready)
            helper.consume_fn()
            world.sync()
            self.assertEqual(world.flags(FlagBits.FN, key=KEY_CODES["Function"]), "drop hid")
            self.assertEqual(world.key_down(KEY_CODES["A"]), "pass")
            # Every line a world call caused has reached the callbacks when it returns.
            self.assertEqual(seen[-1][0], Down(KEY_CODES["A"]))
            self.assertEqual((helper.modifiers.fn, helper.keys_down), (True, frozenset({0})))
            self.assertEqual(helper.focus(), Focus("TextEdit", "com.apple.TextEdit", True))
            ax = world.query_ax()
            self.assertEqual(ax.created, ax.released)
        self.assertEqual({name for _, name in seen}, {"qavex-keys client"})
        self.assertEqual(problems, [])
        self.assertFalse(helper.running)


if __name__ == "__main__":
    unittest.main()
