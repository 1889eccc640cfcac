"""The thread interface: callbacks on the client's own thread, blocking
calls from any other, and a clean stop."""

from __future__ import annotations

import concurrent.futures
import json
import os
import queue
import shutil
import signal
import tempfile
import threading
import time
import unittest
from typing import Any, List, Tuple

import fakes
import support
from qavex_keys import (KEY_CODES, Down, Exited, ExitStatus, FnGestures, Focus, HoldEnd, HoldStart, Message,
                        Permissions, PermissionsMessage, QavexKeysError, Ready, Restart, Tap,
                        ThreadedQavexKeys)
from qavex_keys.testing import ChromiumCounts, FlagBits, Prompts, simulate_threaded
from test_readme_host import simulator_knows
from test_trees import CHROMIUM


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
            # ready (after a permissions line where the helper tells them),
            # the focus refused in its callback, then flags.
            kinds = [calls.get(timeout=10)[:2] for _ in range(3)]
            if isinstance(kinds[0][1], PermissionsMessage):
                kinds = kinds[1:] + [calls.get(timeout=10)[:2]]
            self.assertEqual([k for k, _ in kinds], ["message", "focus refused", "message"])
            self.assertIsInstance(kinds[0][1], Ready)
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

    def test_an_answered_request_may_ask_again_from_its_callbacks(self) -> None:
        asked: "queue.Queue[Any]" = queue.Queue()
        with ThreadedQavexKeys(support.SIMULATOR, restart=False) as keys:
            first = keys.focus_future(timeout=5)
            first.add_done_callback(lambda _: asked.put(keys.focus_future(timeout=5)))
            self.assertEqual(asked.get(timeout=10).result(timeout=10), Focus(None, None, None))
            remove = keys.on_message(lambda m: asked.put(keys.focus_future(timeout=5))
                                     if isinstance(m, Focus) and asked.empty() else None)
            self.assertEqual(keys.focus(timeout=5), Focus(None, None, None))
            self.assertEqual(asked.get(timeout=10).result(timeout=10), Focus(None, None, None))
            remove()

    def test_a_blocking_focus_that_timed_out_keeps_its_place(self) -> None:
        late = '{"app":"Late","id":null,"t":"focus","textField":false}\n'
        on_time = '{"app":"Next","id":null,"t":"focus","textField":true}\n'
        os.environ["SCRIPTED_HELPER"] = json.dumps([
            {"out": '{"t":"ready"}\n'}, {"await_line": "focus"}, {"pause": 0.5}, {"out": late},
            {"await_line": "focus"}, {"out": on_time}])
        with ThreadedQavexKeys(support.SCRIPTED_HELPER, restart=False) as keys:
            with self.assertRaises(QavexKeysError) as caught:
                keys.focus(timeout=0.1)
            self.assertEqual((caught.exception.code, caught.exception.timeout), ("FOCUS_TIMEOUT", 0.1))
            self.assertIsInstance(caught.exception, TimeoutError)
            # The late answer is the first request's, dropped; the next pairs right.
            self.assertEqual(keys.focus(timeout=10), Focus("Next", None, True))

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


class ThreadRaces(unittest.TestCase):
    """Calls from many threads at once: every future settles, nothing
    blocks for ever, nothing outlives close()."""

    def test_commands_and_requests_leave_in_call_order(self) -> None:
        log = os.path.join(tempfile.mkdtemp(), "commands")
        self.addCleanup(shutil.rmtree, os.path.dirname(log))
        os.environ["SCRIPTED_HELPER"] = json.dumps([{"out": '{"t":"ready"}\n'}])
        os.environ["SCRIPTED_HELPER_LOG"] = log
        self.addCleanup(os.environ.pop, "SCRIPTED_HELPER_LOG")
        keys = ThreadedQavexKeys(support.SCRIPTED_HELPER, restart=False, focus_timeout=30)
        keys.start()
        expected = []
        for round in range(20):
            then = [keys.reinstall, keys.consume_fn, keys.pass_fn][round % 3]
            keys.focus_future()
            then()
            expected += ["focus", {"reinstall": "reinstall", "consume_fn": "consume-fn",
                                   "pass_fn": "pass-fn"}[then.__name__]]
        keys.close()
        with open(log, encoding="utf-8") as file:
            self.assertEqual(file.read().split("\n")[:-1], expected + ["quit"])

    def test_commands_into_a_full_pipe_stay_in_order(self) -> None:
        # The helper reads nothing for a while, so the pipe fills and later
        # commands wait behind the ones the pipe could not take.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        log = os.path.join(folder, "commands")
        helper = os.path.join(folder, "slow-reader")
        with open(helper, "w") as file:
            file.write(f"#!/bin/sh\nprintf '{{\"t\":\"ready\"}}\\n'\nsleep 0.5\nexec cat > '{log}'\n")
        os.chmod(helper, 0o755)
        keys = ThreadedQavexKeys(helper, restart=False, focus_timeout=None, close_timeout=20)
        keys.start()
        futures: "queue.Queue[Any]" = queue.Queue()
        commands = {"reinstall": keys.reinstall, "consume-fn": keys.consume_fn, "pass-fn": keys.pass_fn,
                    "focus": lambda: futures.put(keys.focus_future())}
        expected = [["focus", "reinstall", "focus", "consume-fn", "pass-fn"][i % 5] for i in range(20000)]
        for word in expected:  # about 150 KB: more than a pipe holds
            commands[word]()
        self.assertEqual(fakes.run_bounded(keys.close, 30, "close()"), ExitStatus(0, None))
        with open(log, encoding="utf-8") as file:
            self.assertEqual(file.read().split("\n")[:-1], expected + ["quit"])
        self.assertEqual(futures.qsize(), expected.count("focus"))
        while not futures.empty():
            with self.assertRaises(QavexKeysError) as caught:
                futures.get().result(timeout=5)
            self.assertEqual(caught.exception.code, "CLOSED")

    def test_focus_requests_made_while_another_thread_closes_all_settle(self) -> None:
        keys = ThreadedQavexKeys(support.SIMULATOR, restart=False)
        for _ in range(5):
            keys.start()
            futures: "queue.Queue[Any]" = queue.Queue()
            stop = threading.Event()

            def ask(blocking: bool) -> None:
                while not stop.is_set():
                    try:
                        if not blocking:
                            futures.put(keys.focus_future())
                            continue
                        outcome: "concurrent.futures.Future[Any]" = concurrent.futures.Future()
                        try:
                            outcome.set_result(keys.focus())
                        except QavexKeysError as error:
                            outcome.set_exception(error)
                        futures.put(outcome)
                    except QavexKeysError as error:
                        self.assertEqual(error.code, "NOT_RUNNING")

            askers = [threading.Thread(target=ask, args=(n % 2 == 0,)) for n in range(4)]
            for asker in askers:
                asker.start()
            time.sleep(0.02)
            fakes.run_bounded(keys.close, 10, "close()")
            stop.set()
            for asker in askers:
                asker.join(10)
                self.assertFalse(asker.is_alive(), "a focus() still waits after close()")
            outcomes = set()
            while not futures.empty():
                future = futures.get()
                try:
                    future.result(timeout=5)
                    outcomes.add("answer")
                except QavexKeysError as error:
                    outcomes.add(error.code)
            self.assertLessEqual(outcomes, {"answer", "CLOSED", "NOT_RUNNING"})

    def test_start_racing_close_never_blocks_and_leaves_no_helper(self) -> None:
        spawned: List[int] = []
        keys = ThreadedQavexKeys(support.SIMULATOR, restart=False, on_spawn=lambda s: spawned.append(s.pid))
        for delay in [0, 0.0005, 0.001, 0.002, 0.004, 0.008, 0.016, 0.03] * 2:
            starting = threading.Thread(target=lambda: self.start_or_closed(keys))
            starting.start()
            time.sleep(delay)
            fakes.run_bounded(keys.close, 10, f"close() {delay} s into start()")
            starting.join(10)
            self.assertFalse(starting.is_alive(), f"start() still blocks, {delay} s into it")
            fakes.run_bounded(keys.close, 10, "close()")
            self.assertFalse(keys.running)
            self.assertIsNone(keys.pid)
        for pid in spawned:
            self.assert_gone(pid)
        self.assertNotIn("qavex-keys client", [t.name for t in threading.enumerate()])

    def start_or_closed(self, keys: ThreadedQavexKeys) -> None:
        try:
            keys.start()
        except QavexKeysError as error:
            self.assertIn(error.code, ("CLOSED", "ALREADY_STARTED"))

    def assert_gone(self, pid: int) -> None:
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        self.fail(f"helper {pid} runs on after close()")

    def test_close_from_many_threads_at_once(self) -> None:
        keys = ThreadedQavexKeys(support.SIMULATOR, restart=False)
        for _ in range(30):
            keys.start()
            results: "queue.Queue[Any]" = queue.Queue()
            barrier = threading.Barrier(8)

            def close() -> None:
                barrier.wait()
                try:
                    results.put(keys.close())
                except BaseException as error:  # handed to the test thread
                    results.put(error)

            closers = [threading.Thread(target=close) for _ in range(8)]
            for closer in closers:
                closer.start()
            for closer in closers:
                closer.join(10)
            got = [results.get(timeout=1) for _ in closers]
            self.assertTrue(all(isinstance(status, ExitStatus) for status in got), got)
            self.assertIn(ExitStatus(0, None), got)
        self.assertNotIn("qavex-keys client", [t.name for t in threading.enumerate()])

    def test_a_world_call_after_close_raises_at_once(self) -> None:
        sim = simulate_threaded()
        sim.world.start()
        sim.close()
        for call in [sim.world.sync, lambda: sim.world.key_down(1), sim.world.start]:
            with self.assertRaises(QavexKeysError) as caught:
                fakes.run_bounded(call, 5, "a world call after close()")
            self.assertEqual(caught.exception.code, "WORLD_CLOSED")

    def test_waiting_for_the_restarted_simulator(self) -> None:
        with simulate_threaded(restart=Restart(delay=0.2)) as (helper, world):
            world.start()
            assert helper.pid is not None
            os.kill(helper.pid, signal.SIGKILL)
            fakes.run_bounded(lambda: world.until_restarted(timeout=5), 10, "until_restarted()")
            world.clock("manual")
            world.start()
            self.assertTrue(helper.ready)
        with self.assertRaises(QavexKeysError) as caught:
            world.until_restarted()
        self.assertEqual(caught.exception.code, "WORLD_CLOSED")

    def test_gestures_follow_the_client_across_close_and_start(self) -> None:
        told: "queue.Queue[Any]" = queue.Queue()
        reported: List[Any] = []
        with simulate_threaded(clock="real") as (helper, world):
            gestures = FnGestures(hold_seconds=0.2, double_tap_seconds=0.05, on_gesture=told.put).attach(helper)
            for round in range(3):
                if round:
                    helper.close()
                    helper.start()
                    self.assertIsNone(told.get(timeout=5) if not told.empty() else None)
                helper.client._event_loop().set_exception_handler(lambda loop, context: reported.append(context))
                world.start()
                world.flags(FlagBits.FN, key=KEY_CODES["Function"])
                self.assertIsInstance(told.get(timeout=5), HoldStart)
                world.flags(0, key=KEY_CODES["Function"])
                self.assertIsInstance(told.get(timeout=5), HoldEnd)
                world.flags(FlagBits.FN, key=KEY_CODES["Function"])
                world.flags(0, key=KEY_CODES["Function"])
                self.assertIsInstance(told.get(timeout=5), Tap)
            gestures.dispose()
        self.assertEqual(reported, [])


@unittest.skipUnless(simulator_knows(CHROMIUM, "query chromium PID"),
                     "this qavex-keys-sim has no Chromium-style applications")
class ThreadedTrees(unittest.TestCase):
    def test_the_tree_mode_through_the_threaded_harness(self) -> None:
        with simulate_threaded() as (helper, world):
            world.process(600, app=True, name="Slack", bundle="com.tinyspeck.slackmacgap")
            world.chromium(600, build_ms=50, unsupported=True)
            world.frontmost(600)
            world.focus_element(role="AXTextArea")
            world.start()
            self.assertIsNone(helper.focus().text_field)
            self.assertEqual(world.query_chromium(600), ChromiumCounts(0, 0, False))
            helper.open_trees()
            self.assertTrue(helper.opening_trees)
            self.assertEqual([helper.focus().text_field for _ in range(3)], [True] * 3)
            self.assertEqual(world.query_chromium(600), ChromiumCounts(1, 0, True))
            helper.leave_trees()
            self.assertFalse(helper.opening_trees)


@unittest.skipUnless(simulator_knows("query prompts", "permission accessibility on|off"),
                     "this qavex-keys-sim tells no permissions and takes no prompts")
class ThreadedOnboarding(unittest.TestCase):
    def test_from_a_missing_permission_to_ready(self) -> None:
        news: "queue.Queue[Any]" = queue.Queue()
        with simulate_threaded() as (helper, world):
            helper.on_permissions(news.put)
            world.permission("accessibility", False)
            world.permission("input", False)  # no Accessibility: no tap either, as on a Mac
            world.start()
            self.assertTrue(helper.permission_missing)
            self.assertEqual(helper.permissions, Permissions(accessibility=False, input_monitoring=True))
            helper.ask_for_accessibility()
            helper.ask_for_input_monitoring()
            world.sync()
            self.assertEqual(world.query_prompts(), Prompts(1, 1))
            world.permission("accessibility", True)  # the user ticks the box
            world.permission("input", True)
            world.advance(2)  # the watchdog's next look
            world.sync()
            self.assertTrue(helper.ready)
            self.assertEqual(helper.permissions, Permissions(accessibility=True, input_monitoring=True))
        self.assertIn(Permissions(accessibility=True, input_monitoring=True), list(news.queue))


if __name__ == "__main__":
    unittest.main()
