"""The world API covers exactly the grammar the simulator under test prints
(``qavex-keys-sim --world-grammar``), and every call writes a line of the
form it stands for."""

from __future__ import annotations

import asyncio
import json
import re
import subprocess
import unittest
from typing import Any, Dict, List, Optional, Tuple

import support
from qavex_keys import KEY_CODES
from qavex_keys.testing import FlagBits, Role, World

# Each form of the simulator's grammar: the World call that stands for it,
# and one way of calling it.
Call = Tuple[str, Tuple[Any, ...], Dict[str, Any]]
FORMS: Dict[str, List[Call]] = {
    "start": [("start", (), {})],
    "sync": [("sync", (), {})],
    "clock manual|real": [("clock", ("manual",), {}), ("clock", ("real",), {})],
    "advance SECONDS": [("advance", (0.25,), {})],
    "sleep MS": [("sleep", (5,), {})],
    "permission input on|off|reduced": [("permission", ("input", "reduced"), {}), ("permission", ("input", False), {})],
    "permission accessibility on|off": [("permission", ("accessibility", True), {})],
    "permission listen on|off": [("permission", ("listen", "off"), {})],
    "secure-input on|off": [("secure_input", (True,), {})],
    "key down CODE [repeat] [at hid|session]": [("key_down", (12,), {"repeat": True, "at": "session"}),
                                                ("key_down", (12,), {})],
    "key up CODE [at hid|session]": [("key_up", (12,), {"at": "hid"})],
    "flags WORD [key CODE] [at hid|session]": [("flags", (FlagBits.FN,), {"key": KEY_CODES["Function"]}),
                                               ("flags", (0,), {"at": "session"})],
    "keystate CODE up|down": [("keystate", (5, "down"), {})],
    "modstate WORD": [("modstate", (0x20000,), {})],
    "tap disable main|globe timeout|user|silent": [("tap_disable", ("globe", "silent"), {})],
    "tap stuck main|globe on|off": [("tap_stuck", ("main", True), {})],
    "tap kill main|globe": [("tap_kill", ("main",), {})],
    "tap timeout SECONDS": [("tap_timeout", (1.5,), {})],
    "taplist ok|fail": [("taplist", ("fail",), {})],
    "rival add pid PID [at hid|session|annotated] [listen] [mask WORD] [target PID] [disabled] [tail] "
    "[drop CODE[,CODE…]]": [("rival_add", (700,), {}),
                            ("rival_add", (700,), dict(at="annotated", listen=True, mask=0x400, target=501,
                                                       disabled=True, tail=True, drop=[1, 2]))],
    "rival remove ID": [("rival_remove", (3,), {})],
    "rival front ID": [("rival_front", (3,), {})],
    "process PID [app] [name TEXT] [bundle TEXT] [path TEXT]": [
        ("process", (501,), dict(app=True, name='Text "Edit"', bundle="com.apple.TextEdit", path="/A b")),
        ("process", (502,), {})],
    "process PID gone": [("process_gone", (501,), {})],
    "process PID chromium [manual|enhanced] [build MS] [unsupported]": [
        ("chromium", (501,), {}), ("chromium", (501, "enhanced", 20, True), {})],
    "frontmost PID|none": [("frontmost", (501,), {}), ("frontmost", (None,), {})],
    "focus none": [("focus_none", (), {})],
    "focus error CODE": [("focus_error", (-25204,), {})],
    "focus notelement": [("focus_not_element", (), {})],
    "focus element [role TEXT|norole|notext] [editable true|false|none|notbool] [settable true|false|error] "
    "[delay MS]": [("focus_element", (), dict(role="AXTextArea", editable="none", settable="error", delay=5)),
                   ("focus_element", (), dict(role=Role.NOT_TEXT, editable=False)),
                   ("focus_element", (), {})],
    "focus slow MS": [("focus_slow", (100,), {})],
    "wake did|screens|session": [("wake", ("screens",), {})],
    "query taps": [("query_taps", (), {})],
    "query ax": [("query_ax", (), {})],
    "query chromium PID": [("query_chromium", (501,), {})],
    "query prompts": [("query_prompts", (), {})],
}

_TEXT = r'"(?:[^"\\]|\\.)*"'


def form_pattern(usage: str) -> "re.Pattern[str]":
    """A usage line as a regular expression: ``a|b`` one of the words,
    ``[...]`` optional, an upper-case name a value (TEXT a quoted text)."""
    out: List[str] = []
    # The space before an optional part belongs to that part.
    tokens = re.findall(r"\[|\]|\s+|[^\[\]\s]+", usage.replace("…", "").replace(" [", "[ "))
    for index, token in enumerate(tokens):
        if token == "[":
            out.append("(?:")
        elif token == "]":
            out.append(")?")
        elif token.isspace():
            out.append(r"\s+")
        else:
            options = [_word(word) for word in token.split("|")]
            # "role TEXT|norole|notext": the keyword goes with the value only.
            if len(options) > 1 and token.split("|")[0].isupper() and index >= 2 and out[-1] == r"\s+" \
                    and tokens[index - 2].islower():
                keyword = out[-2]
                del out[-2:]
                options[0] = keyword + r"\s+" + options[0]
            out.append("(?:" + "|".join(options) + ")")
    return re.compile("".join(out))


def _word(word: str) -> str:
    match = re.fullmatch(r"([^A-Z]*)([A-Z]+)", word)
    if match:
        return re.escape(match[1]) + (_TEXT if match[2] == "TEXT" else r"[^\s\"]+")
    return re.escape(word)


def printed_grammar() -> Optional[List[str]]:
    try:
        run = subprocess.run([support.SIMULATOR, "--world-grammar"], capture_output=True, text=True, timeout=10,
                             stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if run.returncode != 0:
        return None
    try:
        return [command["usage"] for command in json.loads(run.stdout)["commands"]]
    except (ValueError, KeyError, TypeError):
        return None


class _Writes:
    """A world whose every command is kept instead of sent."""

    def __init__(self) -> None:
        self.lines: List[str] = []

    async def command(self, line: str, *, timeout: Optional[float] = None) -> str:
        self.lines.append(line)
        if line == "query taps":
            return "taps"
        if line == "query ax":
            return "ax calls=0 created=0 released=0"
        if line.startswith("query chromium"):
            return "chromium manual=0 enhanced=0 open=no"
        if line == "query prompts":
            return "prompts accessibility=0 input=0"
        if line.startswith("rival add"):
            return "tap 3"
        if line.startswith(("key ", "flags ")):
            return "pass"
        return "ok"


class _Helper:
    async def _written(self) -> None:
        pass


class WorldGrammar(unittest.TestCase):
    def test_the_world_api_covers_exactly_the_printed_grammar(self) -> None:
        printed = printed_grammar()
        if printed is None:
            self.skipTest(f"{support.SIMULATOR} does not print its world grammar (--world-grammar)")
        self.assertEqual(sorted(set(FORMS) - set(printed)), [], "forms the simulator does not know")
        self.assertEqual(sorted(set(printed) - set(FORMS)), [], "forms the world API lacks")

    def test_every_call_writes_a_line_of_its_form(self) -> None:
        async def run() -> None:
            for usage, calls in FORMS.items():
                pattern = form_pattern(usage)
                for method, args, kwargs in calls:
                    world = World.__new__(World)
                    world._channel = None
                    world._timeout = None
                    writes = _Writes()
                    world.command = writes.command  # type: ignore[method-assign]
                    world._helper = _Helper()  # type: ignore[assignment]
                    await getattr(world, method)(*args, **kwargs)
                    with self.subTest(usage=usage, method=method):
                        self.assertEqual(len(writes.lines), 1)
                        self.assertRegex(writes.lines[0], "^" + pattern.pattern + "$")

        asyncio.run(run())

    def test_forms_read_as_patterns(self) -> None:
        cases = [("key up CODE [at hid|session]", "key up 12", True),
                 ("key up CODE [at hid|session]", "key up 12 at hid", True),
                 ("key up CODE [at hid|session]", "key up 12 at tail", False),
                 ("key up CODE [at hid|session]", "key up12", False),
                 ("rival add pid PID [drop CODE[,CODE…]]", "rival add pid 7 drop 1,2", True),
                 ("process PID [name TEXT]", 'process 7 name "a \\"b\\""', True),
                 ("process PID [name TEXT]", "process 7 name a", False),
                 ("focus element [role TEXT|norole]", "focus element norole", True),
                 ("focus element [role TEXT|norole]", 'focus element role "AXGroup"', True),
                 ("focus element [role TEXT|norole]", "focus element role norole", False)]
        for usage, line, matches in cases:
            with self.subTest(usage=usage, line=line):
                self.assertEqual(bool(form_pattern(usage).fullmatch(line)), matches)


if __name__ == "__main__":
    unittest.main()
