"""The testing entry point: every world command the simulator takes, the
text each call writes, replies read into values, and where the simulator
is found."""

from __future__ import annotations

import asyncio
import gc
import os
import signal
import time
import unittest
from typing import Any, Callable, List, Tuple

import fakes
import support
from qavex_keys import KEY_CODES, Down, ExitStatus, Focus, QavexKeysError, Restart, Up
from qavex_keys import _world_commands as c
from qavex_keys.testing import FlagBits, Role, Simulation, TapInfo, find_simulator, simulate


class WorldCommands(support.SimTestCase):
    async def test_texts_reach_the_simulated_desktop_exactly_as_given(self) -> None:
        helper, world = await self.start_sim()
        await world.start()
        names = ['Text "Edit"', "back\\slash", "new\nline", "tab\there", "# no comment", "é 😀 中文",
                 "norole", "", "\x01\x7f", "a\\x41", "a/b"]
        for name in names:
            await world.process(501, app=True, name=name, bundle=name)
            await world.frontmost(501)
            self.assertEqual(await helper.focus(), Focus(name, name, None), repr(name))

    async def test_the_simulator_takes_every_world_command(self) -> None:
        helper, world = await self.start_sim()
        await world.process(501, app=True, name="TextEdit", bundle="com.apple.TextEdit",
                            path="/Applications/TextEdit.app")
        await world.start()
        own = [TapInfo(1, 0, 0, 0x1C00, helper.pid or 0, 0, True), TapInfo(2, 1, 0, 0xC00, helper.pid or 0, 0, True)]
        self.assertEqual(await world.query_taps(), own)
        await world.clock("real")
        await world.clock("manual")
        await world.advance(0.25)
        await world.sleep(1)
        for which, state in [("input", "off"), ("input", True), ("input", "reduced"), ("input", "on"),
                             ("accessibility", False), ("accessibility", "on"), ("listen", "off"),
                             ("listen", True)]:
            await world.permission(which, state)  # type: ignore[arg-type]
        await world.secure_input(True)
        self.assertEqual(await world.key_down(0), "pass")
        await world.secure_input("off")
        self.assertEqual(await world.key_down(12, repeat=True), "pass")
        self.assertEqual(await world.key_down(13, at="session"), "pass")
        self.assertEqual(await world.key_up(13, at="hid"), "pass")
        self.assertEqual(await world.flags(FlagBits.SHIFT | 0x2, key=KEY_CODES["Shift"]), "pass")
        self.assertEqual(await world.flags(0, key=KEY_CODES["Shift"], at="session"), "pass")
        await world.keystate(5, "down")
        await world.modstate(0)
        await world.tap_disable("main", "timeout")
        await world.tap_disable("globe", "silent")
        await world.tap_stuck("main", True)
        await world.tap_stuck("main", False)
        await world.tap_timeout(1.5)
        await world.taplist("fail")
        await world.taplist("ok")
        rival = await world.rival_add(900, at="session", listen=True, mask=0x400, target=501, disabled=True,
                                      tail=True, drop=[1, 2])
        self.assertIsInstance(rival, int)
        await world.rival_front(rival)
        await world.rival_remove(rival)
        await world.frontmost(501)
        await world.frontmost(None)
        await world.focus_none()
        await world.focus_error(-25204)
        await world.focus_not_element()
        await world.focus_element(role=Role.NONE)
        await world.focus_element(role=Role.NOT_TEXT, editable="notbool", settable="error", delay=0)
        await world.focus_element(role="AXGroup", editable="none", settable=True)
        await world.focus_slow(0)
        self.assertEqual(await helper.focus(), Focus(None, None, True))
        ax = await world.query_ax()
        self.assertTrue(ax.calls > 0 and ax.created == ax.released, ax)
        for kind in ("did", "screens", "session"):
            await world.wake(kind)  # type: ignore[arg-type]
        await world.process_gone(501)
        await world.tap_kill("main")
        await world.advance(2)
        await world.sync()
        self.assertTrue(helper.ready)
        self.assertEqual(helper.keys_down, frozenset())

    async def test_a_refused_command_raises_and_nothing_breaks_the_pairing_of_replies(self) -> None:
        helper, world = await self.start_sim()
        self.assertTrue((await world.command("key down 99999")).startswith("error: "))
        await world.start()
        with self.assertRaises(QavexKeysError) as caught:
            await world.start()
        self.assertEqual((caught.exception.code, caught.exception.reply), ("WORLD", "error: already started"))
        with self.assertRaises(QavexKeysError):
            await world.rival_remove(424242)
        for line in ["", "   ", "# a comment", "  # indented", "sync\nsync", "sync\r"]:
            with self.subTest(line=line), self.assertRaises(ValueError):
                await world.command(line)
        with self.assertRaises(ValueError):
            await world.key_down(-1)
        with self.assertRaises(TypeError):
            await world.process(501, name=5)  # type: ignore[arg-type]
        self.assertEqual(await world.command("  sync"), "ok")
        self.assertEqual(await world.key_down(12), "pass")
        self.assertEqual(helper.keys_down, frozenset({12}))

    async def test_the_world_channel_is_descriptor_3_whatever_its_number_here(self) -> None:
        # With many descriptors open (as under a test runner that captures
        # output) the socket pair's numbers run past 9.
        held = [os.open(os.devnull, os.O_RDONLY) for _ in range(20)]
        try:
            helper, world = await self.start_sim()
        finally:
            for fd in held:
                os.close(fd)
        await world.start()
        self.assertTrue(helper.ready)

    async def test_a_restarted_simulator_brings_a_fresh_world(self) -> None:
        helper, world = await self.start_sim(restart=True)
        await world.start()
        first = helper.pid
        assert first is not None
        os.kill(first, 9)
        spawned = await support.next_events(helper.on_spawn)
        self.assertTrue(spawned[0].restart)
        await world.clock("manual")
        await world.start()
        self.assertTrue(helper.ready)
        self.assertEqual(await world.key_down(1), "pass")
        self.assertEqual(helper.keys_down, frozenset({1}))
        await helper.close()
        with self.assertRaises(QavexKeysError) as caught:
            await world.sync()
        self.assertEqual(caught.exception.code, "WORLD_CLOSED")

    async def test_lines_have_reached_the_client_when_a_call_returns(self) -> None:
        helper, world = await self.start_sim()
        seen = support.Recorder(helper)
        stream = helper.messages()
        await world.start()
        # A helper that tells its permissions does so first, at each install.
        self.assertEqual([type(m).__name__ for m in seen.take() if type(m).__name__ != "PermissionsMessage"],
                         ["Ready", "Flags"])
        for round in range(200):
            code = round % 50
            await world.key_down(code)
            self.assertEqual(seen.take(), [Down(code)])
            self.assertIn(code, helper.keys_down)
            await world.key_up(code)
            self.assertEqual(seen.take(), [Up(code)])
        # The iterator was handed every one of them too.
        got = [m for m in [await stream.__anext__() for _ in range(402)] if type(m).__name__ != "PermissionsMessage"]
        self.assertEqual(got[2:4], [Down(0), Up(0)])


class NamedInt(int):
    """An int whose str() is no number, as IntFlag's is before Python 3.11."""

    def __str__(self) -> str:
        return "named"


class WorldCommandText(unittest.TestCase):
    def test_commands_are_written_as_the_simulator_reads_them(self) -> None:
        cases: List[Tuple[str, str]] = [
            (c.key("down", 12), "key down 12"),
            (c.key("down", 12, True, "session"), "key down 12 repeat at session"),
            (c.key("up", 179, False, "hid"), "key up 179 at hid"),
            (c.flags(FlagBits.FN, KEY_CODES["Function"], None), "flags 0x800000 key 63"),
            (c.flags(0, None, "session"), "flags 0x0 at session"),
            (c.flags(1 << 63, None, None), "flags 0x8000000000000000"),
            (c.flags(FlagBits.SHIFT | FlagBits.CMD, NamedInt(55), None), "flags 0x120000 key 55"),
            (c.key("up", NamedInt(7)), "key up 7"),
            (c.permission("input", "reduced"), "permission input reduced"),
            (c.permission("input", False), "permission input off"),
            (c.permission("accessibility", "on"), "permission accessibility on"),
            (c.permission("listen", True), "permission listen on"),
            (c.seconds(2), "2"), (c.seconds(0.25), "0.25"), (c.seconds(1e-7), "0.0000001"),
            (c.seconds(2.0), "2"), (c.seconds(1e14), "100000000000000"),
            (c.process(501, True, 'Text "Edit"', "a\\b", "/x y\n"),
             'process 501 app name "Text \\"Edit\\"" bundle "a\\\\b" path "/x y\\x0a"'),
            (c.process(502, False, None, None, None), "process 502"),
            (c.process(503, False, "é\t😀", None, None), 'process 503 name "é\\x09😀"'),
            (c.focus_element(None, None, None, None), "focus element"),
            (c.focus_element(Role.NONE, None, None, None), "focus element norole"),
            (c.focus_element(Role.NOT_TEXT, None, None, None), "focus element notext"),
            (c.focus_element("AXTextArea", "none", "error", 5),
             'focus element role "AXTextArea" editable none settable error delay 5'),
            (c.focus_element(None, False, False, None), "focus element editable false settable false"),
            (c.rival_add(700, None, False, None, None, False, False, None), "rival add pid 700"),
            (c.rival_add(700, "annotated", True, 0x400, 501, True, True, [12, 13]),
             "rival add pid 700 at annotated listen mask 0x400 target 501 disabled tail drop 12,13"),
        ]
        for written, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(written, expected)

        refused: List[Tuple[Callable[[], Any], type]] = [
            (lambda: c.key("down", 65536), ValueError),
            (lambda: c.key("down", True), ValueError),  # type: ignore[arg-type]
            (lambda: c.key("down", 12, False, "annotated"), ValueError),
            (lambda: c.seconds(-1), ValueError),
            (lambda: c.seconds(float("nan")), ValueError),
            (lambda: c.seconds(1e21), ValueError),
            (lambda: c.word(-1, "w"), ValueError),
            (lambda: c.word(1 << 64, "w"), ValueError),
            (lambda: c.permission("accessibility", "reduced"), ValueError),
            (lambda: c.permission("other", True), ValueError),  # type: ignore[arg-type]
            (lambda: c.process(0, False, None, None, None), ValueError),
            (lambda: c.process(1, False, "\ud800", None, None), ValueError),
            (lambda: c.focus_element(5, None, None, None), TypeError),  # type: ignore[arg-type]
            (lambda: c.focus_element(None, "yes", None, None), ValueError),  # type: ignore[arg-type]
            (lambda: c.rival_add(700, None, False, None, None, False, False, []), ValueError),
            (lambda: c.on_off("yes", "x"), ValueError),  # type: ignore[arg-type]
        ]
        for call, error in refused:
            with self.subTest(call=call), self.assertRaises(error):
                call()

    def test_data_replies_are_read_into_values(self) -> None:
        self.assertEqual(c.parse_taps("taps"), [])
        self.assertEqual(c.parse_taps("taps 4:0:0:0x1c00:812:0:1 3:2:1:0xffff:700:501:0"), [
            TapInfo(4, 0, 0, 0x1C00, 812, 0, True), TapInfo(3, 2, 1, 0xFFFF, 700, 501, False)])
        self.assertIsNone(c.parse_taps("taps 4:0:0"))
        self.assertIsNone(c.parse_taps("ok"))
        self.assertEqual(c.parse_ax("ax calls=4 created=2 released=2"), c.AxCounts(4, 2, 2))
        self.assertIsNone(c.parse_ax("ax calls=4"))
        self.assertEqual(c.parse_tap_id("tap 7"), 7)
        self.assertIsNone(c.parse_tap_id("tap x"))


class FindsTheSimulator(support.SimTestCase):
    async def test_path_then_environment_then_package_then_path(self) -> None:
        saved = dict(os.environ)
        self.addCleanup(os.environ.update, saved)
        self.assertEqual(find_simulator(), support.SIMULATOR)
        del os.environ["QAVEX_KEYS_SIM"]
        os.environ["PATH"] = os.path.dirname(support.SIMULATOR)
        self.assertEqual(find_simulator(), support.SIMULATOR)
        async with simulate() as sim:
            self.check_lines(sim.helper)
            await sim.world.start()
            self.assertTrue(sim.helper.ready)
        os.environ["PATH"] = "/nonexistent"
        self.assertIsNone(find_simulator())
        with self.assertRaises(QavexKeysError) as caught:
            await simulate()
        self.assertEqual(caught.exception.code, "NOT_FOUND")
        with self.assertRaises(QavexKeysError):
            await simulate("/nonexistent/qavex-keys-sim")
        sim = await simulate(support.SIMULATOR, clock="real")
        self.check_lines(sim.helper)
        await sim.world.start()
        await sim.close()
        with self.assertRaises(ValueError):
            simulate(clock="fast")  # type: ignore[arg-type]


class WorldChannelFaults(support.SimTestCase):
    """Replies pair with their commands by order alone: no command may go
    without exactly one reply taken off the channel, and no call may wait
    for ever."""

    async def fake(self, mode: str, **options: Any) -> Simulation:
        os.environ["FAKE_SIMULATOR"] = mode
        sim = await asyncio.wait_for(simulate(fakes.executable("fake_simulator"), **options), 10)
        self.addAsyncCleanup(sim.close)
        return sim

    async def test_a_reply_over_the_line_cap_fails_its_own_command(self) -> None:
        helper, world = await self.fake("long")
        for _ in range(2):
            with self.assertRaises(QavexKeysError) as caught:
                await asyncio.wait_for(world.command("long"), 10)
            self.assertEqual(caught.exception.code, "ANSWER_TOO_LONG")
            self.assertIn("longer than", str(caught.exception))
            self.assertEqual(await asyncio.wait_for(world.query_ax(), 10), c.AxCounts(0, 0, 0))

    async def test_a_command_that_is_no_valid_unicode_is_refused_before_it_is_queued(self) -> None:
        helper, world = await self.start_sim()
        for line in ["process 501 name \"\ud800\"", "\udfff"]:
            with self.subTest(line=line), self.assertRaises(ValueError) as caught:
                await world.command(line)
            self.assertNotIsInstance(caught.exception, UnicodeError)
            self.assertIn("surrogate", str(caught.exception))
        ax = await asyncio.wait_for(world.query_ax(), 10)
        self.assertEqual(ax.created, ax.released)
        await asyncio.wait_for(world.start(), 10)
        self.assertTrue(helper.ready)

    async def test_a_simulator_that_never_answers_its_world_channel(self) -> None:
        os.environ["FAKE_SIMULATOR"] = "mute"
        started = time.monotonic()
        with self.assertRaises(QavexKeysError) as caught:
            await asyncio.wait_for(simulate(fakes.executable("fake_simulator"), world_timeout=0.5), 10)
        self.assertEqual(caught.exception.code, "WORLD_TIMEOUT")
        self.assertIn("clock manual", str(caught.exception))
        self.assertLess(time.monotonic() - started, 5)
        await self.assert_no_simulator_left()
        # The late reply of a timed-out command goes to nobody: the next gets its own.
        helper, world = await self.fake("long", clock="real", world_timeout=10)
        os.environ["LONG_REPLY_BYTES"] = "10"
        with self.assertRaises(QavexKeysError) as caught:
            await world.command("sync", timeout=1e-9)
        self.assertEqual(caught.exception.code, "WORLD_TIMEOUT")
        self.assertEqual(await asyncio.wait_for(world.query_ax(), 10), c.AxCounts(0, 0, 0))

    async def assert_no_simulator_left(self) -> None:
        for _ in range(100):
            left = await asyncio.get_running_loop().run_in_executor(None, fakes.simulators_of_this_process)
            if not left:
                return
            await asyncio.sleep(0.05)
        self.fail(f"simulators left running: {left}")

    async def test_cancelling_simulate_at_any_moment_leaves_no_simulator(self) -> None:
        # A simulator orphaned here would be killed only when the garbage
        # collector happens to find its transport: keep it from hiding one.
        gc.disable()
        self.addCleanup(gc.enable)
        # Every turn of the loop from the process's start on: attaching the
        # world, the clock. The process's start is seen where asyncio makes it.
        loop = asyncio.get_running_loop()
        made = loop.subprocess_exec
        spawned: List[Any] = []

        async def subprocess_exec(*args: Any, **kwargs: Any) -> Any:
            spawned.append(await made(*args, **kwargs))
            return spawned[-1]

        loop.subprocess_exec = subprocess_exec  # type: ignore[method-assign]
        self.addCleanup(delattr, loop, "subprocess_exec")
        for turns in [None] + list(range(40)):
            with self.subTest(turns=turns):
                spawned.clear()
                opening = asyncio.ensure_future(simulate())
                if turns is not None:
                    for _ in range(100000):
                        if spawned or opening.done():
                            break
                        await asyncio.sleep(0)
                    for _ in range(turns):
                        await asyncio.sleep(0)
                opening.cancel()
                try:
                    sim = await asyncio.wait_for(opening, 10)
                except asyncio.CancelledError:
                    pass
                else:  # it was done before the cancel came
                    await sim.close()
                await self.assert_no_simulator_left()

    async def test_closing_a_simulation_never_started_is_quick_and_clean(self) -> None:
        for with_world in [False, True]:
            with self.subTest(with_world=with_world):
                helper, world = await self.start_sim()
                if with_world:
                    await world.process(501, app=True, name="TextEdit")
                    await world.permission("input", False)
                started = time.monotonic()
                status = await helper.close()
                self.assertLess(time.monotonic() - started, 1.0)
                self.assertEqual(status, ExitStatus(0, None))

    async def test_until_restarted_waits_for_the_restarted_simulator(self) -> None:
        helper, world = await self.start_sim(restart=Restart(delay=0.3))
        with self.assertRaises(QavexKeysError) as caught:  # the first one is no restarted one
            await world.until_restarted(timeout=0.1)
        self.assertEqual(caught.exception.code, "WORLD_TIMEOUT")
        self.assertIsInstance(caught.exception, TimeoutError)
        await world.start()
        waiting = asyncio.ensure_future(world.until_restarted(timeout=10))
        await asyncio.sleep(0.05)
        self.assertFalse(waiting.done())
        assert helper.pid is not None
        os.kill(helper.pid, signal.SIGKILL)
        await waiting
        await world.until_restarted()  # at once: this one waits for start()
        await world.clock("manual")
        await world.start()
        self.assertTrue(helper.ready)
        with self.assertRaises(QavexKeysError) as caught:
            await world.until_restarted(timeout=0.1)
        self.assertEqual(caught.exception.code, "WORLD_TIMEOUT")
        waiting = asyncio.ensure_future(world.until_restarted())
        await asyncio.sleep(0)
        await helper.close()
        with self.assertRaises(QavexKeysError) as caught:
            await asyncio.wait_for(waiting, 5)
        self.assertEqual(caught.exception.code, "WORLD_CLOSED")
        with self.assertRaises(QavexKeysError) as caught:
            await world.until_restarted()
        self.assertEqual(caught.exception.code, "WORLD_CLOSED")


if __name__ == "__main__":
    unittest.main()
