"""The client's life, one phase at a time: start() until "ready" or
"error", close() from every phase (twice, cancelled, during start()),
helpers whose children hold the pipes, the state during a restart, the
fresh helper while permission is missing, and the modes every new helper
is told first."""

from __future__ import annotations

import asyncio
import gc
import json
import os
import signal
import tempfile
import time
import unittest
from typing import Any, Callable, List, Optional

import support
from qavex_keys import (Closed, Diagnostic, Exited, ExitStatus, HelperExited, Permissions, QavexKeys, Ready,
                        Restart, SpawnFailed, Spawned)
from qavex_keys._schedule import PermissionBackoff

READY = '{"t":"ready"}\n'
NO_PERMISSION = '{"reason":"no-permission","t":"error"}\n'
PERMISSIONS = '{"accessibility":false,"inputMonitoring":true,"t":"permissions"}\n'


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for every purpose here.
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
            return file.read().split(") ")[1][0] != "Z"
    except OSError:
        return True


async def until(condition: Callable[[], Any], what: str, limit: float = 5.0) -> None:
    """Waits for ``condition()``; fails after ``limit`` seconds naming ``what``."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {limit} s for {what}")
        await asyncio.sleep(0.002)


class Lifecycle(support.SimTestCase):
    def log_commands(self) -> str:
        folder = tempfile.mkdtemp()
        log = os.path.join(folder, "commands")
        os.environ["SCRIPTED_HELPER_LOG"] = log
        self.addCleanup(os.environ.pop, "SCRIPTED_HELPER_LOG")
        return log

    def holders(self) -> str:
        """The file where helpers note the children that hold their pipes;
        those are killed after the test."""
        path = os.path.join(tempfile.mkdtemp(), "holders")
        os.environ["SCRIPTED_HELPER_HOLDERS"] = path

        def kill() -> None:
            os.environ.pop("SCRIPTED_HELPER_HOLDERS", None)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as file:
                    for pid in file.read().split():
                        try:
                            os.kill(int(pid), signal.SIGKILL)
                        except ProcessLookupError:
                            pass

        self.addCleanup(kill)
        return path

    async def test_start_returns_at_ready_or_error_and_raises_when_the_helper_ends_first(self) -> None:
        ready = self.scripted([{"out": READY}])
        await ready.start()
        self.assertEqual((ready.phase, ready.ready, ready.running), ("running", True, True))
        lacking = self.scripted([{"out": NO_PERMISSION}], permission_restart=False)
        await lacking.start()
        self.assertEqual((lacking.phase, lacking.permission_missing), ("running", True))
        ending = self.scripted([{"out": '{"key":1,"t":"down"}\n'}, {"exit": 4}], restart=True)
        exits: List[Exited] = []
        ending.on_exit(exits.append)
        with self.assertRaises(HelperExited) as raised:
            await ending.start()
        self.assertEqual((raised.exception.code, raised.exception.exit_code, raised.exception.signal),
                         ("HELPER_EXITED", 4, None))
        self.assertEqual((ending.phase, ending.running, ending.pid), ("stopped", False, None))
        self.assertEqual(exits, [Exited(4, None, False, None)])  # no restart follows a failed start

    async def test_a_start_from_on_exit_after_a_failed_start_keeps_its_own_helper(self) -> None:
        helper = self.scripted([{"exit": 4}])
        again: List["asyncio.Future[None]"] = []

        def on_exit(exit: Exited) -> None:
            if not again:  # the host tries once more, at once
                os.environ["SCRIPTED_HELPER"] = json.dumps([{"out": READY}])
                again.append(asyncio.ensure_future(helper.start()))

        helper.on_exit(on_exit)
        with self.assertRaises(HelperExited):
            await helper.start()
        await asyncio.wait_for(again[0], 5)
        await asyncio.sleep(0.2)  # what the failed start() does after it raised is done by now
        self.assertEqual((helper.phase, helper.ready, helper.running), ("running", True, True))
        self.assertEqual(await helper.close(), ExitStatus(0, None))

    async def test_a_start_that_fails_ends_the_iterators_made_for_it(self) -> None:
        helper = QavexKeys(os.path.join(tempfile.mkdtemp(), "missing"), restart=False)
        taken = asyncio.ensure_future(support.collect(helper.messages()))
        with self.assertRaises(SpawnFailed):
            await helper.start()
        self.assertEqual(await asyncio.wait_for(taken, 5), [])
        self.assertEqual((helper.phase, helper.running), ("stopped", False))

    async def test_cancelling_start_closes_the_helper(self) -> None:
        silent = self.scripted([])
        pids: List[int] = []
        silent.on_spawn(lambda s: pids.append(s.pid))
        with self.assertRaises(asyncio.TimeoutError):
            await asyncio.wait_for(silent.start(), 0.5)
        self.assertEqual(len(pids), 1)
        self.assertIn(silent.phase, ("closing", "stopped"))
        self.assertEqual(await silent.close(), ExitStatus(0, None))
        self.assertFalse(alive(pids[0]))

    async def test_a_cancel_start_has_not_returned_from_closes_the_helper_even_after_ready(self) -> None:
        # "ready" settles start() a few loop turns before start() returns; a
        # cancel in that gap must win as the caller sees it, not leave a helper
        # running that nobody knows about. Cancel at each turn after "ready".
        loop = asyncio.get_running_loop()

        def cancel_after(turns: int, task: "asyncio.Task[None]") -> None:
            if turns == 0:
                task.cancel()
            else:
                loop.call_soon(cancel_after, turns - 1, task)

        outcomes = set()
        for turns in range(8):
            with self.subTest(turns=turns):
                helper = self.scripted([{"out": READY}])
                pids: List[int] = []
                helper.on_spawn(lambda s: pids.append(s.pid))
                starting = asyncio.ensure_future(helper.start())
                helper.on_message(lambda m, t=turns, task=starting:
                                  cancel_after(t, task) if isinstance(m, Ready) else None)
                try:
                    await asyncio.wait_for(asyncio.shield(starting), 5)
                except asyncio.CancelledError:
                    outcomes.add("cancelled")
                    self.assertIn(helper.phase, ("closing", "stopped"))
                    self.assertFalse(helper.running)
                    self.assertEqual(await asyncio.wait_for(helper.close(), 5), ExitStatus(0, None))
                    self.assertFalse(alive(pids[0]))
                else:
                    outcomes.add("returned")
                    self.assertEqual((helper.phase, helper.running), ("running", True))
        self.assertEqual(outcomes, {"cancelled", "returned"})

    async def test_close_during_start_ends_the_helper_it_starts(self) -> None:
        for moment in ("while spawning", "while waiting for ready"):
            with self.subTest(moment=moment):
                helper = self.scripted([])
                pids: List[int] = []
                helper.on_spawn(lambda s: pids.append(s.pid))
                starting = asyncio.ensure_future(helper.start())
                if moment == "while spawning":
                    await until(lambda: helper._spawning, "the spawn")
                else:
                    await until(lambda: helper.running, "the process")
                status = await asyncio.wait_for(helper.close(), 5)
                with self.assertRaises(Closed):
                    await starting
                self.assertEqual(helper.phase, "stopped")
                self.assertEqual(status.code, 0)
                for pid in pids:
                    self.assertFalse(alive(pid))

    async def test_a_helper_whose_child_holds_the_pipes_is_seen_to_end(self) -> None:
        self.holders()
        # It ends by itself: the exit is seen, a restart follows, the state is forgotten.
        helper = self.scripted([{"out": READY}, {"hold_pipes": True}, {"pause": 0.2}, {"exit": 5}],
                               restart=Restart(delay=0.05))
        exits: List[Exited] = []
        spawns: List[Spawned] = []
        helper.on_exit(exits.append)
        helper.on_spawn(spawns.append)
        await helper.start()
        self.assertTrue(helper.ready)
        await until(lambda: exits, "the exit", 2)
        self.assertEqual(exits[0], Exited(5, None, False, 0.05))
        self.assertFalse(helper.ready)
        await until(lambda: len(spawns) == 2, "the restart", 2)
        # Deaf to quit: close() kills it at its time-out although the pipes stay open.
        deaf = self.scripted([{"deaf": True}, {"hold_pipes": True}, {"out": READY}])
        await deaf.start()
        began = time.monotonic()
        status = await asyncio.wait_for(deaf.close(timeout=0.3), 3)
        self.assertEqual(status, ExitStatus(None, signal.SIGKILL))
        self.assertLess(time.monotonic() - began, 2)

    async def test_two_closes_during_a_restart_both_return_and_a_cancelled_one_ends_the_helper(self) -> None:
        for moment in ("waiting", "spawning"):
            for cancelled in (False, True):
                with self.subTest(moment=moment, cancelled=cancelled):
                    helper = self.scripted([{"out": READY}, {"pause": 0.05}, {"exit": 1}],
                                           restart=Restart(delay=0.05))
                    pids: List[int] = []
                    helper.on_spawn(lambda s: pids.append(s.pid))
                    await helper.start()
                    await until(lambda: helper.phase == "waiting", "the end")
                    if moment == "spawning":
                        await until(lambda: helper._spawning, "the restart's spawn")
                    first = asyncio.ensure_future(helper.close())
                    second = asyncio.ensure_future(helper.close())
                    await asyncio.sleep(0)
                    if cancelled:
                        first.cancel()
                    done, _ = await asyncio.wait([first, second], timeout=5)
                    self.assertEqual(len(done), 2, "both close() calls return")
                    await until(lambda: helper.phase == "stopped", "the stop")
                    await asyncio.sleep(0.1)  # no restart comes after all
                    self.assertEqual(helper.phase, "stopped")
                    for pid in pids:
                        await until(lambda: not alive(pid), f"the end of {pid}")

    async def test_the_state_during_a_restart_is_one_phase(self) -> None:
        log = self.log_commands()
        helper = self.scripted([{"out": READY}, {"pause": 0.05}, {"exit": 1}], restart=Restart(delay=0.1))
        await helper.start()
        await until(lambda: helper.phase == "waiting", "the end")
        self.assertEqual((helper.running, helper.pid, helper.ready), (False, None, False))
        self.assertFalse(helper.consume_fn())  # nothing runs to tell now ...
        self.assertTrue(helper.consuming_fn)  # ... and the mode is kept for the next helper
        with self.assertRaises(Exception) as raised:
            helper.focus()
        self.assertEqual(getattr(raised.exception, "code", None), "NOT_RUNNING")
        await until(lambda: helper._spawning, "the restart's spawn")
        # Being started: it runs for every purpose but its pid, and hears what it is told.
        self.assertEqual((helper.phase, helper.running, helper.pid), ("running", True, None))
        self.assertTrue(helper.reinstall())
        await until(lambda: helper.pid is not None, "the restarted helper's pid")
        self.assertEqual((helper.phase, helper.running), ("running", True))
        await helper.close()
        with open(log, encoding="utf-8") as file:
            self.assertEqual(file.read().split(), ["consume-fn", "reinstall", "quit"])

    async def test_new_helpers_are_told_the_modes_first(self) -> None:
        log = self.log_commands()
        helper = self.scripted([{"out": READY}, {"await_line": "reinstall"}, {"exit": 1}],
                               restart=Restart(delay=0.01), open_trees=True)
        self.assertTrue(helper.opening_trees)
        spawns = asyncio.ensure_future(support.next_events(helper.on_spawn, 2))
        await asyncio.sleep(0)
        await helper.start()
        helper.focus(timeout=30).add_done_callback(lambda f: f.exception())
        self.assertTrue(helper.consume_fn())
        self.assertTrue(helper.ask_for_accessibility())
        self.assertTrue(helper.ask_for_input_monitoring())
        self.assertTrue(helper.leave_trees())
        self.assertTrue(helper.open_trees())
        helper.reinstall()
        await spawns
        await until(lambda: helper.running, "the restarted helper")
        await helper.close()
        with open(log, encoding="utf-8") as file:
            self.assertEqual(file.read().split(), [
                "open-trees", "focus", "consume-fn", "ask-accessibility", "ask-input-monitoring", "leave-trees",
                "open-trees", "reinstall",
                "consume-fn", "open-trees", "quit"])

    async def test_a_fresh_helper_while_permission_is_missing(self) -> None:
        helper = self.scripted([{"out": PERMISSIONS + NO_PERMISSION}], restart=False)
        told: List[Optional[Permissions]] = []
        helper.on_permissions(told.append)
        helper._permission_backoff = PermissionBackoff((0.05, 0.1))
        diagnostics: List[Diagnostic] = []
        exits: List[Exited] = []
        spawns: List[Spawned] = []
        helper.on_diagnostic(diagnostics.append)
        helper.on_exit(exits.append)
        helper.on_spawn(spawns.append)
        await helper.start()
        began = time.monotonic()
        await until(lambda: len(spawns) == 3, "two fresh helpers")
        self.assertGreater(time.monotonic() - began, 0.14)  # 0.05, then 0.1
        self.assertEqual([(d.reason, d.restart_in) for d in diagnostics], [("permission-restart", 0.0)] * 2)
        self.assertEqual([(e.expected, e.restart_in) for e in exits], [(True, 0.0)] * 2)
        await until(lambda: helper.permission_missing, "the third helper's error")
        self.assertEqual(helper.permissions, Permissions(False, True))
        await helper.close()
        self.assertIsNone(helper.permissions)
        # Known, then unknown when each helper ended.
        self.assertEqual(told, [Permissions(False, True), None] * 3)
        # Turned off, or once "ready" came, the helper is left alone.
        for steps, options in (([{"out": NO_PERMISSION}], {"permission_restart": False}),
                               ([{"out": NO_PERMISSION}, {"out": READY}], {})):
            with self.subTest(steps=steps):
                calm = self.scripted(steps, restart=False, **options)
                calm._permission_backoff = PermissionBackoff((0.05,))
                calm_spawns: List[Spawned] = []
                calm.on_spawn(calm_spawns.append)
                await calm.start()
                await asyncio.sleep(0.2)
                self.assertEqual(len(calm_spawns), 1)
                await calm.close()


class CallbacksAndIterators(support.SimTestCase):
    async def test_a_callback_that_raises_cancelled_error_loses_no_line(self) -> None:
        answer = '{"app":"TextEdit","id":"com.apple.TextEdit","t":"focus","textField":true}\n'
        helper = self.scripted([{"out": READY}, {"await_line": "focus"}, {"await_line": "focus"},
                                {"out": answer + '{"key":1,"t":"down"}\n' + answer}])
        seen: List[Any] = []
        reported: List[Any] = []

        def cancelling(message: Any) -> None:
            raise asyncio.CancelledError()

        helper.on_message(cancelling)
        helper.on_message(seen.append)
        loop = asyncio.get_running_loop()
        loop.set_exception_handler(lambda loop, context: reported.append(context.get("exception")))
        self.addCleanup(loop.set_exception_handler, None)
        await helper.start()
        first, second = helper.focus(), helper.focus()
        self.assertEqual((await first).app, "TextEdit")
        self.assertEqual((await second).app, "TextEdit")
        self.assertEqual(len(seen), 4)
        self.assertTrue(all(isinstance(error, asyncio.CancelledError) for error in reported))
        self.assertEqual(len(reported), 4)

    async def test_leaving_async_for_drops_the_iterator(self) -> None:
        helper = self.scripted([{"out": READY}])
        await helper.start()
        say = b"say " + READY.encode().hex().encode() + b"\n"
        for _ in range(500):
            helper._write(say)
            async for message in helper:
                self.assertEqual(message, Ready())
                break
        gc.collect()
        self.assertEqual(len(helper._subscribers._open), 0)
        # What comes next is kept for no one.
        for _ in range(20):
            helper._write(b"say " + (('{"key":1,"t":"down"}\n' * 1000).encode().hex().encode()) + b"\n")
        helper._write(say)
        async for message in helper:
            break
        self.assertEqual(len(helper._subscribers._open), 0)


if __name__ == "__main__":
    unittest.main()
