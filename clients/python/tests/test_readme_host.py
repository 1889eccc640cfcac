"""A host written from README.md alone, run against qavex-keys-sim: the
README's complete host and its test, its thread example, and a day in the
life of that host — Shift, Option, Command and Fn, consume and pass, focus
with a responsive and a hung application, a wake, a rival, and a permission
lost and regained.

Stands alone (no support module), so that it also runs in a fresh virtual
environment against an installed wheel: README.md is looked for beside this
file, then in the package folder above it; docs/protocol.schema.json, when
found the same way, checks every line (with jsonschema, where installed)."""

from __future__ import annotations

import asyncio
import contextlib
import io
import json
import os
import re
import selectors
import signal
import subprocess
import sys
import tempfile
import time
import types
import unittest
from typing import Any, Dict, List, Optional

from manual_clock import FakeClock
from qavex_keys import KEY_CODES, Diagnostic, FnGestures
from qavex_keys.testing import FlagBits, find_simulator, simulate

HERE = os.path.dirname(os.path.abspath(__file__))


def _first_file(*candidates: str) -> Optional[str]:
    return next((path for path in candidates if os.path.isfile(path)), None)


README = _first_file(os.path.join(HERE, "README.md"), os.path.join(HERE, "..", "README.md"))
SCHEMA = _first_file(os.path.join(HERE, "protocol.schema.json"),
                     os.path.join(HERE, "..", "..", "..", "docs", "protocol.schema.json"))
assert README is not None, "README.md must be beside this test or in the folder above"
with open(README, encoding="utf-8") as _file:
    BLOCKS = re.findall(r"```python\n(.*?)```", _file.read(), re.S)
HOST = next(block for block in BLOCKS if "class Dictation:" in block)
HOST_TEST = next(block for block in BLOCKS if "class DictationTest(" in block)
THREADED = next(block for block in BLOCKS if "ThreadedQavexKeys(" in block)
ONBOARDING = next(block for block in BLOCKS if "class Onboarding:" in block)

# The README's host, importable as the README's test imports it.
myapp = types.ModuleType("myapp")
myapp.__file__ = README
exec(compile(HOST, "README.md (the host)", "exec"), myapp.__dict__)
sys.modules["myapp"] = myapp


def _validator() -> Any:
    try:
        import jsonschema
    except ImportError:
        return None
    if SCHEMA is None:
        return None
    with open(SCHEMA, encoding="utf-8") as file:
        return jsonschema.Draft202012Validator(json.load(file))


VALIDATOR = _validator()


def watch_lines(helper: Any, problems: List[str]) -> None:
    """Every line must match the schema and read without a diagnostic."""
    def line(text: str) -> None:
        if VALIDATOR is not None:
            problems.extend(f"{text}: {e.message}" for e in VALIDATOR.iter_errors(json.loads(text)))

    def diagnostic(d: Diagnostic) -> None:
        problems.append(f"diagnostic: {d.reason}: {d.line}")

    helper.on_line(line)
    helper.on_diagnostic(diagnostic)


def load_tests(loader: unittest.TestLoader, tests: unittest.TestSuite, pattern: Any) -> unittest.TestSuite:
    """Adds the README's own test of its host."""
    namespace: Dict[str, Any] = {"__name__": "readme_test"}
    exec(compile(HOST_TEST, "README.md (testing your host)", "exec"), namespace)
    tests.addTests(loader.loadTestsFromTestCase(namespace["DictationTest"]))
    return tests


class ReadmeHost(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self) -> None:
        self.helper, self.world = await simulate()
        problems: List[str] = []
        watch_lines(self.helper, problems)
        self.clock = FakeClock()
        self.host = myapp.Dictation(self.helper, FnGestures(clock=self.clock))
        self.told: List[str] = []
        self.host.tell = self.told.append
        self.running = asyncio.ensure_future(self.host.run())

        async def close() -> None:
            await self.helper.close()
            await asyncio.wait_for(self.running, 5)  # the host's loop ends with the helper
            self.assertEqual(problems, [])

        self.addAsyncCleanup(close)

    def said(self) -> List[str]:
        said, self.told[:] = list(self.told), []
        return said

    async def fn(self, down: bool) -> str:
        return await self.world.flags(FlagBits.FN if down else 0, key=KEY_CODES["Function"])

    async def hold_fn(self) -> List[str]:
        """Fn held past the hold time; what the host said once its focus check ended."""
        delivery = await self.fn(True)
        self.clock.advance(0.3)
        if self.host.busy is not None:
            await self.host.busy
            self.host.busy = None
        return [delivery] + self.said()

    async def test_a_day_with_the_readme_host(self) -> None:
        helper, world = self.helper, self.world
        await world.process(501, app=True, name="TextEdit", bundle="com.apple.TextEdit")
        await world.process(502, app=True, name="Frozen", bundle="com.example.frozen")
        await world.frontmost(501)
        await world.focus_element(role="AXTextArea")
        await world.start()
        self.assertEqual(self.said(), ["keyboard ready"])

        # Shift, Option and Command chords, by name.
        chords = [
            ([(FlagBits.SHIFT, "Shift")], "Q", "Shift+Q"),
            ([(FlagBits.ALT | FlagBits.LEFT_ALT, "Option")], "Digit1", "Option+1"),
            ([(FlagBits.CMD | FlagBits.RIGHT_CMD, "RightCommand")], "LeftArrow", "Command+Left Arrow"),
            ([(FlagBits.SHIFT, "Shift"), (FlagBits.SHIFT | FlagBits.CMD | FlagBits.LEFT_CMD, "Command")], "Z",
             "Shift+Command+Z"),
        ]
        for presses, key, chord in chords:
            for word, name in presses:
                await world.flags(word, key=KEY_CODES[name])
            await world.key_down(KEY_CODES[key])
            self.assertEqual(self.said(), [chord])
            await world.key_up(KEY_CODES[key])
            await world.flags(0, key=KEY_CODES[presses[-1][1]])
            self.assertEqual((helper.keys_down, helper.modifiers.others_than_fn()), (frozenset(), False))
        await world.key_down(KEY_CODES["A"])
        await world.key_up(KEY_CODES["A"])
        self.assertEqual(self.said(), [], "a key without a modifier is no chord")

        # Fn is consumed while the shortcut is on, and passes while it is off.
        await world.sync()
        self.assertEqual(await self.hold_fn(), ["drop hid", "dictating into TextEdit"])
        self.assertEqual(await self.fn(False), "drop hid")
        self.assertEqual(self.said(), ["dictation ended after 0.3 s"])

        async def option_command_d() -> List[str]:
            await world.flags(FlagBits.ALT | FlagBits.LEFT_ALT, key=KEY_CODES["Option"])
            await world.flags(FlagBits.ALT | FlagBits.LEFT_ALT | FlagBits.CMD | FlagBits.LEFT_CMD,
                              key=KEY_CODES["Command"])
            await world.key_down(KEY_CODES["D"])
            await world.key_up(KEY_CODES["D"])
            await world.flags(FlagBits.ALT | FlagBits.LEFT_ALT, key=KEY_CODES["Command"])
            await world.flags(0, key=KEY_CODES["Option"])
            await world.sync()  # the helper took in the new mode
            return self.said()

        self.assertEqual(await option_command_d(), ["Option+Command+D: hold Fn to dictate is off"])
        self.assertFalse(helper.consuming_fn)
        self.assertEqual(await self.hold_fn(), ["pass"])
        self.assertEqual(await self.fn(False), "pass")
        self.assertEqual(self.said(), [])
        self.assertEqual(await option_command_d(), ["Option+Command+D: hold Fn to dictate is on"])
        self.assertTrue(helper.consuming_fn)

        # A hung application: the helper still answers within about a second.
        await world.frontmost(502)
        await world.focus_element(role="AXTextArea", delay=3000)
        said = await self.hold_fn()
        self.assertEqual(said[0], "drop hid")
        self.assertRegex(said[1], r"^(Frozen has no text field|cannot tell whether Frozen takes text): "
                                  r"dictating to the clipboard$")
        await self.fn(False)
        self.assertEqual(self.said(), ["dictation ended after 0.3 s"])
        await world.frontmost(501)
        await world.focus_element(role="AXTextArea")
        self.assertEqual(await self.hold_fn(), ["drop hid", "dictating into TextEdit"])

        # The Mac wakes while Fn is held: the taps are re-installed, the hold is over.
        await world.wake("did")
        await world.sync()
        self.assertEqual(self.said(), ["dictation cancelled", "keyboard ready"])
        self.assertEqual((helper.keys_down, helper.ready), (frozenset(), True))
        await self.fn(False)
        self.assertEqual(self.said(), [])

        # Another program keeps a tap in front of ours.
        await world.process(700, app=True, name="Remapper")
        first = await world.rival_add(700)
        await world.advance(2)
        second = await world.rival_add(700)
        await world.advance(2)
        # The first time the helper took the head back by re-installing its taps.
        self.assertEqual(self.said(), ["keyboard ready", "Remapper is intercepting keys"])
        self.assertEqual(helper.conflict, "Remapper")
        await world.rival_remove(first)
        await world.rival_remove(second)
        await world.advance(2)
        self.assertEqual(self.said(), ["keys are ours again"])

        # The permission is taken away, then given back.
        await world.permission("input", False)
        await world.wake("screens")
        await world.sync()
        self.assertEqual(self.said(), ["Allow this app in System Settings → Privacy & Security → "
                                       "Accessibility and Input Monitoring"])
        self.assertTrue(helper.permission_missing)
        await world.advance(2)
        self.assertEqual(self.said(), [], "the helper says it once per stretch")
        await world.permission("input", True)
        await world.advance(2)
        await world.sync()
        self.assertEqual(self.said(), ["keyboard ready"])
        self.assertEqual((helper.ready, helper.permission_missing), (True, False))
        await world.sync()
        self.assertEqual(await self.hold_fn(), ["drop hid", "dictating into TextEdit"])

    async def test_the_helper_ends_unexpectedly(self) -> None:
        await self.world.start()
        pid = self.helper.pid
        assert pid is not None
        os.kill(pid, signal.SIGKILL)
        await asyncio.wait_for(self.running, 5)  # no restart in a simulation: the stream ends
        self.assertEqual(self.said(), ["keyboard ready", "the keyboard helper ended; it restarts in None s"])


def read_line_within(pipe: Any, seconds: float) -> str:
    """The next line from a child's output; fails after ``seconds`` with what
    came so far."""
    seen = b""
    deadline = time.monotonic() + seconds
    with selectors.DefaultSelector() as selector:
        selector.register(pipe, selectors.EVENT_READ)
        while b"\n" not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise AssertionError(f"no line within {seconds} s; seen: {seen!r}")
            chunk = os.read(pipe.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"the output ended; seen: {seen!r}")
            seen += chunk
    return seen.decode("utf-8", "replace").split("\n")[0] + "\n"


def simulator_knows(*usages: str) -> bool:
    """Whether the simulator under test has these world command forms, as
    its own grammar printout lists them (one that cannot print it has none
    of the newer forms)."""
    simulator = find_simulator()
    if simulator is None:
        return False
    try:
        run = subprocess.run([simulator, "--world-grammar"], capture_output=True, timeout=10,
                             stdin=subprocess.DEVNULL)
        forms = {entry["usage"] for entry in json.loads(run.stdout)["commands"]}
    except (OSError, ValueError, KeyError, TypeError, subprocess.TimeoutExpired):
        return False
    return all(usage in forms for usage in usages)


@unittest.skipUnless(simulator_knows("query prompts", "permission accessibility on|off"),
                     "this qavex-keys-sim tells no permissions and takes no prompts")
class ReadmeOnboarding(unittest.IsolatedAsyncioTestCase):
    """The README's onboarding recipe, with a user who answers the dialog."""

    async def test_from_a_missing_permission_to_ready(self) -> None:
        namespace: Dict[str, Any] = {"__name__": "onboarding"}
        exec(compile(ONBOARDING, "README.md (onboarding)", "exec"), namespace)
        from qavex_keys import Permissions

        helper, world = await simulate()
        self.addAsyncCleanup(helper.close)
        problems: List[str] = []
        watch_lines(helper, problems)
        printed = io.StringIO()
        # No Accessibility: no tap can be made (the simulation's "input" is that).
        await world.permission("accessibility", False)
        await world.permission("input", False)
        with contextlib.redirect_stdout(printed):
            onboarding = namespace["Onboarding"](helper)
            await world.start()
            self.assertTrue(helper.permission_missing)
            self.assertEqual(helper.permissions, Permissions(accessibility=False, input_monitoring=True))
            self.assertIn("Accessibility: missing | Input Monitoring: granted", printed.getvalue())
            onboarding.ask("accessibility")
            onboarding.ask("input_monitoring")
            await world.sync()
            self.assertEqual(await world.command("query prompts"), "prompts accessibility=1 input=1")
            await world.permission("accessibility", True)  # the user ticks the box
            await world.permission("input", True)
            await world.advance(2)  # the watchdog's next look
            await world.sync()  # what it read reaches the helper on the helper's own time
            await world.sync()  # its readings land on the helper's own time
        self.assertTrue(helper.ready)
        self.assertEqual(helper.permissions, Permissions(accessibility=True, input_monitoring=True))
        self.assertIn("keys are ready", printed.getvalue())
        self.assertEqual(problems, [])


class ReadmePrograms(unittest.TestCase):
    """The README's complete host and thread example, run as they stand,
    with qavex-keys-sim standing in for qavex-keys on PATH."""

    def setUp(self) -> None:
        simulator = find_simulator()
        assert simulator is not None
        folder = tempfile.mkdtemp(prefix="qavex-keys-readme-")
        self.addCleanup(lambda: (os.remove(os.path.join(folder, "qavex-keys")), os.rmdir(folder)))
        os.symlink(os.path.abspath(simulator), os.path.join(folder, "qavex-keys"))
        self.path = folder + os.pathsep + os.environ.get("PATH", "")

    def test_the_complete_host_runs_until_interrupted(self) -> None:
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
            script.write(HOST)
        self.addCleanup(os.remove, script.name)
        # As a user runs it: output into a pipe is buffered unless the host
        # flushes, whatever PYTHONUNBUFFERED says on this machine.
        env = {key: value for key, value in os.environ.items() if key != "PYTHONUNBUFFERED"}
        host = subprocess.Popen([sys.executable, script.name], stdout=subprocess.PIPE,
                                env=dict(env, PATH=self.path, PYTHONPATH=os.pathsep.join(sys.path)))
        self.addCleanup(host.kill)
        assert host.stdout is not None
        self.assertEqual(read_line_within(host.stdout, 10), "keyboard ready\n")
        host.send_signal(signal.SIGINT)
        rest, _ = host.communicate(timeout=10)
        self.assertEqual((rest, host.returncode), (b"", 0))

    def test_the_thread_example(self) -> None:
        saved = os.environ["PATH"]
        os.environ["PATH"] = self.path
        self.addCleanup(os.environ.__setitem__, "PATH", saved)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(THREADED, "README.md (thread interface)", "exec"), {"__name__": "threaded_example"})
        self.assertIn("Focus(app=None, id=None, text_field=None)", printed.getvalue())


if __name__ == "__main__":
    unittest.main()
