"""What the tests share: the simulator built from this repository, the event
schema, a simulator whose every line is checked against that schema, and the
scripted stand-in helper."""

from __future__ import annotations

import asyncio
import atexit
import json
import os
import shutil
import sys
import tempfile
import unittest
from typing import Any, Dict, List, Optional, Sequence

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)
REPOSITORY = os.path.dirname(os.path.dirname(PACKAGE_ROOT))
sys.path.insert(0, PACKAGE_ROOT)

from qavex_keys import Diagnostic, Message, QavexKeys  # noqa: E402
from qavex_keys.testing import Simulation, simulate  # noqa: E402

# Set by the build's test run; by hand, the default build. simulate() without
# a path finds it the same way.
SIMULATOR = os.environ.get("QAVEX_KEYS_SIM") or os.path.join(REPOSITORY, "build", "default", "qavex-keys-sim")
os.environ["QAVEX_KEYS_SIM"] = SIMULATOR
SCHEMA_PATH = os.path.join(REPOSITORY, "docs", "protocol.schema.json")


def _scripted_helper() -> str:
    """An executable that runs fixtures/scripted_helper.py with this very
    Python (not whichever python3 PATH finds first), as a client runs a helper:
    one path, no arguments."""
    folder = tempfile.mkdtemp(prefix="qavex-keys-tests-")
    atexit.register(shutil.rmtree, folder, True)
    path = os.path.join(folder, "scripted-helper")
    with open(path, "w", encoding="utf-8") as file:
        file.write(f'#!/bin/sh\nexec "{sys.executable}" -S "{os.path.join(HERE, "fixtures", "scripted_helper.py")}"\n')
    os.chmod(path, 0o755)
    return path


SCRIPTED_HELPER = _scripted_helper()
try:
    import jsonschema
except ImportError:  # the client's own strict reading still checks every line
    jsonschema = None


def schema_problem(line: str) -> Optional[str]:
    """Why a line is no event line the schema allows, or None (also when
    jsonschema is not installed)."""
    try:
        value = json.loads(line)
    except ValueError:
        return "not JSON"
    if jsonschema is None:
        return None
    errors = sorted(_validator().iter_errors(value), key=str)
    return "; ".join(error.message for error in errors) or None


_validator_cache: List[Any] = []


def _validator() -> Any:
    if not _validator_cache:
        with open(SCHEMA_PATH, encoding="utf-8") as file:
            schema = json.load(file)
        jsonschema.Draft202012Validator.check_schema(schema)
        _validator_cache.append(jsonschema.Draft202012Validator(schema))
    return _validator_cache[0]


def flags(**held: bool) -> Dict[str, Any]:
    line: Dict[str, Any] = {name: False for name in ("alt", "cmd", "ctrl", "fn", "ralt", "rcmd", "shift")}
    line.update(held)
    line["t"] = "flags"
    return line


def line_of(value: Dict[str, Any]) -> str:
    """An event line as the helper writes it: sorted keys, compact, '/' escaped."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).replace("/", "\\/") + "\n"


class Recorder:
    """Every message a client hands on, kept until taken."""

    def __init__(self, client: Any) -> None:
        self.messages: List[Message] = []
        client.on_message(lambda message: self.messages.append(message))

    def take(self) -> List[Message]:
        taken, self.messages = self.messages, []
        return taken


class SimTestCase(unittest.IsolatedAsyncioTestCase):
    """Starts simulators whose every line must match the schema and read
    without a diagnostic; checked after the test, once the helper closed."""

    def check_lines(self, client: Any) -> None:
        problems: List[str] = []

        def line(text: str) -> None:
            problem = schema_problem(text)
            if problem:
                problems.append(f"{text}: {problem}")

        def diagnostic(d: Diagnostic) -> None:
            problems.append(f"diagnostic: {d.reason}: {d.line}")

        client.on_line(line)
        client.on_diagnostic(diagnostic)

        async def verify() -> None:
            await client.close()
            self.assertEqual(problems, [], "every event line matches docs/protocol.schema.json")

        self.addAsyncCleanup(verify)

    async def start_sim(self, **options: Any) -> Simulation:
        sim = await simulate(**options)
        self.check_lines(sim.helper)
        return sim

    def scripted(self, steps: Sequence[Dict[str, Any]], **options: Any) -> QavexKeys:
        """A client of the scripted stand-in helper, closed after the test."""
        text = json.dumps(list(steps))
        if len(text) > 65536:
            with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
                file.write(text)
            self.addCleanup(os.unlink, file.name)
            text = "@" + file.name
        os.environ["SCRIPTED_HELPER"] = text
        options.setdefault("restart", False)
        helper = QavexKeys(SCRIPTED_HELPER, **options)

        async def close() -> None:
            await helper.close(timeout=1)

        self.addAsyncCleanup(close)
        return helper


async def next_events(register: Any, count: int = 1, timeout: float = 10) -> List[Any]:
    """The next ``count`` values a client's ``on_…`` method hands on."""
    got: List[Any] = []
    done = asyncio.get_running_loop().create_future()

    def take(value: Any) -> None:
        got.append(value)
        if len(got) == count and not done.done():
            done.set_result(None)

    remove = register(take)
    try:
        await asyncio.wait_for(done, timeout)
    finally:
        remove()
    return got


async def collect(iterator: Any) -> List[Any]:
    """Everything an async iterator gives until it ends."""
    return [value async for value in iterator]
