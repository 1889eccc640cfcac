"""An unexpected end: restarts with a growing delay that send the consume
mode again; close() and its kill; helpers that cannot be started."""

from __future__ import annotations

import asyncio
import os
import signal
import tempfile
import unittest
from typing import List

import support
from qavex_keys import Exited, ExitStatus, QavexKeys, QavexKeysError, Restart, Spawned


class Restarts(support.SimTestCase):
    async def test_restarts_with_a_delay_that_grows_to_its_limit(self) -> None:
        helper = self.scripted([{"exit": 1}], restart=Restart(delay=0.01, factor=2, max_delay=0.05,
                                                               reset_after=60))
        spawns = asyncio.ensure_future(support.next_events(helper.on_spawn, 5))
        exits = asyncio.ensure_future(support.next_events(helper.on_exit, 5))
        await asyncio.sleep(0)
        await helper._launch()
        self.assertEqual([s.restart for s in await spawns], [False, True, True, True, True])
        ends: List[Exited] = await exits
        self.assertEqual([e.restart_in for e in ends], [0.01, 0.02, 0.04, 0.05, 0.05])
        self.assertTrue(all(e.code == 1 and not e.expected for e in ends))
        # Closing while a restart waits: no further process.
        await helper.close()
        self.assertFalse(helper.running)
        later: List[Spawned] = []
        helper.on_spawn(later.append)
        await asyncio.sleep(0.1)
        self.assertEqual(later, [])

    async def test_a_helper_that_ran_a_while_gets_the_first_delay_again(self) -> None:
        helper = self.scripted([{"pause": 0.15}, {"exit": 1}],
                               restart=Restart(delay=0.01, factor=2, max_delay=1, reset_after=0.1))
        exits = asyncio.ensure_future(support.next_events(helper.on_exit, 3))
        await asyncio.sleep(0)
        await helper._launch()
        self.assertEqual([e.restart_in for e in await exits], [0.01, 0.01, 0.01])

    async def test_a_restarted_helper_is_told_the_consume_mode_again(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "commands")
            os.environ["SCRIPTED_HELPER_LOG"] = log
            self.addCleanup(os.environ.pop, "SCRIPTED_HELPER_LOG")
            helper = self.scripted([{"await_line": "reinstall"}, {"exit": 1}],
                                   restart=Restart(delay=0.01))
            exits = asyncio.ensure_future(support.next_events(helper.on_exit, 1))
            spawns = asyncio.ensure_future(support.next_events(helper.on_spawn, 2))
            await asyncio.sleep(0)
            await helper._launch()
            self.assertTrue(helper.consume_fn())
            helper.pass_fn()
            helper.consume_fn()
            helper.reinstall()
            await exits
            await spawns
            self.assertTrue(helper.consuming_fn)
            await helper.close()
            with open(log, encoding="utf-8") as file:
                self.assertEqual(file.read().split(), ["consume-fn", "pass-fn", "consume-fn", "reinstall",
                                                       "consume-fn", "quit"])

    async def test_without_restarts_an_end_is_final(self) -> None:
        helper = self.scripted([{"exit": 0}], restart=False)
        exit = asyncio.ensure_future(support.next_events(helper.on_exit))
        await asyncio.sleep(0)
        await helper._launch()
        self.assertEqual(await exit, [Exited(0, None, False, None)])
        self.assertFalse(helper.running)
        self.assertFalse(helper.reinstall())
        again = asyncio.ensure_future(support.next_events(helper.on_exit))
        await asyncio.sleep(0)
        await helper._launch()  # the host may start it again
        await again

    async def test_close_sends_quit_and_kills_a_helper_that_does_not_listen(self) -> None:
        polite = self.scripted([])
        await polite._launch()
        with self.assertRaises(QavexKeysError) as caught:
            await polite._launch()
        self.assertEqual(caught.exception.code, "ALREADY_STARTED")
        exit = asyncio.ensure_future(support.next_events(polite.on_exit))
        await asyncio.sleep(0)
        self.assertEqual(await polite.close(), ExitStatus(0, None))
        self.assertEqual(await exit, [Exited(0, None, True, None)])
        self.assertEqual(await polite.close(), ExitStatus(None, None))
        await polite._launch()
        self.assertTrue(polite.running)
        both = await asyncio.gather(polite.close(), polite.close())
        self.assertEqual(both, [ExitStatus(0, None)] * 2)

        deaf = self.scripted([{"deaf": True}, {"out": '{"t":"ready"}\n'}])
        deaf_now = deaf.messages()
        await deaf._launch()
        await deaf_now.__anext__()
        self.assertEqual(await deaf.close(timeout=0.2), ExitStatus(None, signal.SIGKILL))

    async def test_a_helper_that_cannot_be_started(self) -> None:
        cases = [
            (QavexKeys("/nonexistent/qavex-keys"), "SPAWN_FAILED"),
            (QavexKeys("/"), "SPAWN_FAILED"),
            (QavexKeys(_helper_name="qavex-keys-that-is-nowhere"), "NOT_FOUND"),
        ]
        for helper, code in cases:
            with self.subTest(code=code):
                with self.assertRaises(QavexKeysError) as caught:
                    await helper._launch()
                self.assertEqual(caught.exception.code, code)
                self.assertFalse(helper.running)
        for bad in (dict(restart="yes"), dict(close_timeout=0), dict(max_line_bytes=10)):
            with self.subTest(bad=bad), self.assertRaises((TypeError, ValueError)):
                QavexKeys(**bad)  # type: ignore[arg-type]
        with self.assertRaises(ValueError):
            Restart(factor=0.5)


if __name__ == "__main__":
    unittest.main()
