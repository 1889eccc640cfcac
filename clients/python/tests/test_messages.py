"""Event lines read strictly: each kind with exactly its keys and types;
anything else is Unreadable with a reason, never an exception."""

from __future__ import annotations

import unittest

import support  # noqa: F401  (puts the package on the path)
from qavex_keys import (Conflict, Down, Error, Flags, Focus, Modifiers, Ready, Reset, Unreadable, Up,
                        parse_line)
from qavex_keys.messages import LineCache, read_line

FLAGS = '"alt":false,"cmd":true,"ctrl":false,"fn":true,"ralt":false,"rcmd":false,"shift":false'


class ReadsEveryKind(unittest.TestCase):
    def test_lines_the_helper_writes(self) -> None:
        cases = [
            ('{"key":12,"t":"down"}', Down(12)),
            ('{"key":0,"t":"up"}', Up(0)),
            ('{' + FLAGS + ',"t":"flags"}', Flags(fn=True, cmd=True)),
            ('{"t":"ready"}', Ready()),
            ('{"t":"reset"}', Reset()),
            ('{"reason":"no-permission","t":"error"}', Error("no-permission")),
            ('{"app":"Remapper","t":"conflict"}', Conflict("Remapper")),
            ('{"app":null,"t":"conflict"}', Conflict(None)),
            ('{"app":"TextEdit","id":"com.apple.TextEdit","t":"focus","textField":true}',
             Focus("TextEdit", "com.apple.TextEdit", True)),
            ('{"app":null,"id":null,"t":"focus","textField":null}', Focus(None, None, None)),
            ('{"app":"a\\/b \\"q\\" \\u00e9 \u00e9 \\ud83d\\ude00","id":"x","t":"focus","textField":false}',
             Focus('a/b "q" \u00e9 \u00e9 \U0001F600', "x", False)),
            ('{"t":"ready"}\n', Ready()),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                message = parse_line(line)
                self.assertEqual(message, expected)
                self.assertEqual(parse_line(line.encode("utf-8")), expected)
                self.assertEqual(message.t, line.split('"t":"')[1].split('"')[0])

    def test_flags_give_the_modifier_state(self) -> None:
        message = parse_line('{' + FLAGS + ',"t":"flags"}')
        assert isinstance(message, Flags)
        self.assertEqual(message.modifiers, Modifiers(fn=True, cmd=True))
        self.assertTrue(message.modifiers.others_than_fn())
        self.assertFalse(Modifiers(fn=True).others_than_fn())

    def test_anything_else_is_unreadable_with_a_reason(self) -> None:
        # The shared cases (clients/cases/lines.json) hold the rules; these are
        # the lines only Python's reader could trip on.
        cases = [
            ("", "not-json"),
            ("{", "not-json"),
            ("\ufeff{\"t\":\"ready\"}", "not-json"),
            ('{"key":NaN,"t":"down"}', "not-json"),
            ("[" * 100000, "not-json"),
            ('{"key":' + "9" * 5000 + ',"t":"down"}', "bad-line"),
            ('{"t":"ready","t":"ready"}', "bad-line"),
            ('{"key":1.0,"t":"down"}', "bad-line"),
            ('{"key":-0,"t":"down"}', "bad-line"),
            ('{"key":65536,"t":"down"}', "bad-line"),
            ('{"app":"\\ud800","t":"conflict"}', "bad-line"),
            ('{"app":{"a":"\\ud800"},"t":"conflict"}', "bad-line"),
            ('{"t":"Ready"}', "unknown-kind"),
            ('{"app":null,"id":null,"t":"focus","text_field":null}', "bad-line"),
        ]
        for line, reason in cases:
            with self.subTest(line=line[:60]):
                result = parse_line(line)
                self.assertIsInstance(result, Unreadable)
                assert isinstance(result, Unreadable)
                self.assertEqual(result.reason, reason)
                self.assertTrue(result.detail)
        detail = parse_line('{"key":1,"t":"down","up":true}')
        assert isinstance(detail, Unreadable)
        self.assertEqual(detail.detail, 'unexpected key "up" in a down line')

    def test_bytes_that_are_not_utf8(self) -> None:
        for raw in (b'{"app":"\xff","t":"conflict"}', b'{"t":"ready"}\xc3', b"\xed\xa0\x80"):
            with self.subTest(raw=raw):
                text, result, _ = read_line(raw)
                self.assertIsNone(text)
                assert isinstance(result, Unreadable)
                self.assertEqual((result.reason, result.text), ("not-utf8", raw.decode("utf-8", "replace")))
        self.assertEqual(parse_line(None), Unreadable("bad-line", "not a text", "None"))  # type: ignore[arg-type]

    def test_which_lines_take_a_focus_answers_place(self) -> None:
        cases = [
            (b'{"app":null,"id":null,"t":"focus","textField":null}', True),
            (b'{"app":5,"id":null,"t":"focus","textField":true}', True),
            (b'{"t":"focus"}', True),
            (b'{"app":"\xff","id":null,"t":"focus","textField":false}', True),
            (b'{"app":NaN,"id":null,"t":"focus","textField":false}', True),
            (b'{"app":"a","app":"b","id":null,"t":"focus","textField":false}', True),
            (b'{"app":"x\\",\\"t\\":\\"focus\\",\\"textField\\":true}","t":"conflict"}', False),
            (b'{"t":"ready"}', False),
            (b'garbage', False),
        ]
        for raw, is_focus in cases:
            with self.subTest(raw=raw):
                self.assertEqual(read_line(raw)[2], is_focus)

    def test_the_cache_gives_the_same_answers(self) -> None:
        cache = LineCache()
        for raw in (b'{"key":12,"t":"down"}', b'{"key":NaN,"t":"down"}', b"\xff"):
            with self.subTest(raw=raw):
                self.assertEqual(cache.read(raw), read_line(raw))
                self.assertIs(cache.read(raw), cache.read(raw))


if __name__ == "__main__":
    unittest.main()
