"""The event stream as the host gets it: lines whole whatever the pipe cuts,
lines that are no event line told apart and passed over, the log, the
state, iterators and callbacks."""

from __future__ import annotations

import asyncio
import unittest
from typing import Any, Dict, List

import support
from qavex_keys import (AnswerTooLong, Conflict, Diagnostic, Down, Error, Flags, Message, Modifiers, QavexKeys, Ready,
                        Reset, Up)


class Stream(support.SimTestCase):
    async def test_lines_cut_anywhere_arrive_whole(self) -> None:
        text = support.line_of({"app": "Text é 😀", "t": "conflict"}).encode("utf-8")
        cut = text.index("😀".encode("utf-8")) + 2  # inside the four bytes of one character
        helper = self.scripted([
            {"out": '{"t":"rea'}, {"pause": 0.05}, {"out": 'dy"}\n'}, {"pause": 0.05},
            {"out_hex": text[:cut].hex()}, {"pause": 0.05}, {"out_hex": text[cut:].hex()},
        ])
        seen: List[Message] = []
        stream = helper.messages()
        helper.on_message(seen.append)
        await helper._launch()
        self.assertEqual([await stream.__anext__() for _ in range(2)], [Ready(), Conflict("Text é 😀")])
        self.assertEqual(seen, [Ready(), Conflict("Text é 😀")])

    async def test_lines_that_are_no_event_line_are_diagnostics(self) -> None:
        steps: List[Dict[str, Any]] = [
            {"out": "hello\n"},
            {"out": '{"t":"ready","extra":1}\n'},
            {"out_hex": b'{"app":"\xc3","t":"conflict"}\n'.hex()},
            {"out": '{"t":"keydown"}\r\n'},
            {"out": "\n"},
            {"out": '{"app":"' + "n" * 300 + '","t":"conflict"}\n'},
            {"out": '{"t":"ready"}\n'},
            {"err": "tap: reinstall (requested)\nfn down (mods none)\n"},
            {"out": '{"key":5,"t":"down"}'},
            {"err": "last words"},
            {"exit": 3},
        ]
        helper = self.scripted(steps, max_line_bytes=256)
        diagnostics: List[Diagnostic] = []
        logs: List[str] = []
        lines: List[str] = []
        helper.on_diagnostic(diagnostics.append)
        helper.on_log(logs.append)
        helper.on_line(lines.append)
        stream = helper.messages()
        await helper._launch()
        messages = [m async for m in stream]  # ends: the helper ended and no restart follows
        self.assertEqual(messages, [Ready()])
        self.assertEqual([(d.reason, d.line) for d in diagnostics], [
            ("not-json", "hello"),
            ("bad-line", '{"t":"ready","extra":1}'),
            ("not-utf8", '{"app":"\ufffd","t":"conflict"}'),
            ("unknown-kind", '{"t":"keydown"}\r'),
            ("not-json", ""),
            ("line-too-long", ('{"app":"' + "n" * 300)[:256]),
            ("cut-off", '{"key":5,"t":"down"}'),
        ])
        self.assertEqual(logs, ["tap: reinstall (requested)", "fn down (mods none)", "last words"])
        self.assertNotIn('{"key":5,"t":"down"}', lines)
        self.assertEqual(lines[-1], '{"t":"ready"}')

    async def test_a_line_too_long_is_told_even_when_the_output_ends_inside_it(self) -> None:
        answer = '{"app":"' + "n" * 300 + '","id":null,"t":"focus","textField":null}'
        helper = self.scripted([
            {"out": '{"t":"ready"}\n'}, {"await_line": "focus"},
            {"err": "tap: " + "e" * 300}, {"out": answer}, {"exit": 0},
        ], max_line_bytes=256)
        diagnostics: List[Diagnostic] = []
        logs: List[str] = []
        helper.on_diagnostic(diagnostics.append)
        helper.on_log(logs.append)
        stream = helper.messages()
        await helper._launch()
        with self.assertRaises(AnswerTooLong):
            await helper.focus(timeout=10)
        self.assertEqual([m async for m in stream], [Ready()])  # ends with the helper
        self.assertEqual([(d.reason, d.line) for d in diagnostics], [("line-too-long", answer[:256])])
        self.assertEqual(logs, [("tap: " + "e" * 300)[:256]])

    async def test_the_state_follows_the_stream(self) -> None:
        helper = self.scripted([{"await_line": "go"}] + [{"out": support.line_of(line)} for line in [
            {"t": "ready"}, support.flags(shift=True, fn=True), {"key": 12, "t": "down"}, {"key": 13, "t": "down"},
            {"key": 12, "t": "up"}, {"key": 99, "t": "up"}, {"app": "Remapper", "t": "conflict"},
        ]] + [{"await_line": "go"}, {"out": '{"t":"reset"}\n'}, {"await_line": "go"},
              {"out": '{"reason":"no-permission","t":"error"}\n'}, {"await_line": "go"},
              {"out": '{"t":"ready"}\n{"app":null,"t":"conflict"}\n'}])
        stream = helper.messages()
        await helper._launch()
        self.assertEqual((helper.ready, helper.permission_missing, helper.keys_down, helper.conflict),
                         (False, False, frozenset(), None))

        async def step(count: int) -> List[Message]:
            helper._write(b"go\n")
            return [await stream.__anext__() for _ in range(count)]

        await step(7)
        self.assertEqual((helper.ready, helper.modifiers, helper.keys_down, helper.conflict),
                         (True, Modifiers(shift=True, fn=True), frozenset({13}), "Remapper"))
        self.assertEqual(await step(1), [Reset()])
        self.assertEqual((helper.ready, helper.modifiers, helper.keys_down, helper.conflict),
                         (False, Modifiers(), frozenset(), "Remapper"))
        self.assertEqual(await step(1), [Error()])
        self.assertEqual((helper.ready, helper.permission_missing), (False, True))
        await step(2)
        self.assertEqual((helper.ready, helper.permission_missing, helper.conflict), (True, False, None))
        await helper.close()
        self.assertEqual((helper.ready, helper.keys_down, helper.running, helper.pid), (False, frozenset(), False, None))

    async def test_a_callback_that_raises_does_not_stop_the_stream(self) -> None:
        helper = self.scripted([{"out": '{"t":"ready"}\n{"key":1,"t":"down"}\n'}])
        caught: List[Dict[str, Any]] = []
        asyncio.get_running_loop().set_exception_handler(lambda loop, context: caught.append(context))

        def broken(message: Message) -> None:
            raise RuntimeError("the host's fault")

        helper.on_message(broken)
        stream = helper.messages()
        await helper._launch()
        self.assertEqual([await stream.__anext__() for _ in range(2)], [Ready(), Down(1)])
        self.assertEqual([str(c["exception"]) for c in caught], ["the host's fault"] * 2)

    async def test_iterators_and_removed_callbacks(self) -> None:
        helper = self.scripted([{"out": '{"t":"ready"}\n'}, {"await_line": "go"}, {"out": '{"key":1,"t":"up"}\n'}])
        early = helper.messages()
        seen: List[Message] = []
        remove = helper.on_message(seen.append)
        await helper._launch()
        self.assertEqual(await early.__anext__(), Ready())
        remove()
        late = helper.messages()
        stopped = helper.messages()
        await stopped.aclose()
        helper._write(b"go\n")
        self.assertEqual(await late.__anext__(), Up(1))
        await helper.close()
        self.assertEqual([m async for m in early], [Up(1)])
        self.assertEqual([m async for m in late], [])
        self.assertEqual([m async for m in stopped], [])
        self.assertEqual(seen, [Ready()])

    async def test_the_helper_as_an_async_context(self) -> None:
        helper = QavexKeys(support.SIMULATOR)
        self.check_lines(helper)
        async with helper:
            self.assertTrue(helper.running)
            first = await helper.__aiter__().__anext__() if not helper.ready else Ready()
            self.assertEqual(first, Ready())
            pid = helper.pid
            self.assertIsInstance(pid, int)
        self.assertFalse(helper.running)
        self.assertEqual(helper.modifiers, Flags().modifiers)


if __name__ == "__main__":
    unittest.main()
