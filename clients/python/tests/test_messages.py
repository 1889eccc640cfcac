"""Event lines read strictly: each kind with exactly its keys and types;
anything else is Unreadable with a reason, never an exception."""

from __future__ import annotations

import unittest

import support  # noqa: F401  (puts the package on the path)
from qavex_keys import (Conflict, Down, Error, Flags, Focus, Modifiers, Ready, Reset, Unreadable, Up,
                        parse_line)
from qavex_keys.messages import ends_as_focus, read_line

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
        cases = [
            ("", "not JSON"),
            ("{", "not JSON"),
            ("\ufeff{\"t\":\"ready\"}", "not JSON"),
            ('{"t":"ready"} x', "not JSON"),
            ('{"key":NaN,"t":"down"}', "not JSON: NaN is not JSON"),
            ('{"key":Infinity,"t":"down"}', "not JSON: Infinity is not JSON"),
            ('{"t":"ready","t":"ready"}', 'not JSON: key "t" twice'),
            ("[" * 100000, "not JSON"),
            ('{"key":' + "9" * 5000 + ',"t":"down"}', "not JSON"),
            ("[]", "not a JSON object"),
            ('"ready"', "not a JSON object"),
            ("null", "not a JSON object"),
            ("{}", 'no "t" key'),
            ('{"t":5}', '"t" is not a text'),
            ('{"t":"Ready"}', 'unknown kind "Ready"'),
            ('{"t":"keydown","key":1}', 'unknown kind "keydown"'),
            ('{"t":"ready","x":1}', 'unexpected key "x" in a ready line'),
            ('{"key":1,"t":"down","up":true}', 'unexpected key "up" in a down line'),
            ('{"t":"down"}', 'down line lacks "key"'),
            ('{"key":1.0,"t":"down"}', 'bad "key" in a down line: 1.0'),
            ('{"key":"1","t":"down"}', 'bad "key" in a down line: "1"'),
            ('{"key":true,"t":"up"}', 'bad "key" in a up line: true'),
            ('{"key":null,"t":"up"}', 'bad "key" in a up line: null'),
            ('{' + FLAGS.replace('"fn":true', '"fn":1') + ',"t":"flags"}', 'bad "fn" in a flags line: 1'),
            ('{' + FLAGS.replace('"rcmd":false,', '') + ',"t":"flags"}', 'flags line lacks "rcmd"'),
            ('{"reason":"other","t":"error"}', 'bad "reason" in a error line: "other"'),
            ('{"t":"error"}', 'error line lacks "reason"'),
            ('{"app":5,"t":"conflict"}', 'bad "app" in a conflict line: 5'),
            ('{"app":"\\ud800","t":"conflict"}', 'bad "app" in a conflict line: "\\ud800"'),
            ('{"app":null,"id":null,"t":"focus","textField":"yes"}', 'bad "textField" in a focus line: "yes"'),
            ('{"app":null,"id":null,"t":"focus"}', 'focus line lacks "textField"'),
            ('{"app":null,"id":null,"t":"focus","text_field":null}', 'unexpected key "text_field" in a focus line'),
        ]
        for line, problem in cases:
            with self.subTest(line=line[:60]):
                result = parse_line(line)
                self.assertIsInstance(result, Unreadable)
                assert isinstance(result, Unreadable)
                self.assertEqual(result.problem, problem)

    def test_bytes_that_are_not_utf8(self) -> None:
        for raw in (b'{"app":"\xff","t":"conflict"}', b'{"t":"ready"}\xc3', b"\xed\xa0\x80"):
            with self.subTest(raw=raw):
                text, result, _ = read_line(raw)
                self.assertIsNone(text)
                self.assertEqual(result, Unreadable("not UTF-8", raw.decode("utf-8", "replace")))
        self.assertEqual(parse_line(None), Unreadable("not a text", "None"))  # type: ignore[arg-type]

    def test_which_lines_take_a_focus_answers_place(self) -> None:
        cases = [
            (b'{"app":null,"id":null,"t":"focus","textField":null}', True),
            (b'{"app":5,"id":null,"t":"focus","textField":true}', True),
            (b'{"t":"focus"}', True),
            (b'{"app":"\xff","id":null,"t":"focus","textField":false}', True),
            (b'{"app":"x\\",\\"t\\":\\"focus\\",\\"textField\\":true}","t":"conflict"}', False),
            (b'{"t":"ready"}', False),
            (b'garbage', False),
        ]
        for raw, is_focus in cases:
            with self.subTest(raw=raw):
                self.assertEqual(read_line(raw)[2], is_focus)
        self.assertTrue(ends_as_focus(b'...","t":"focus","textField":true}'))
        self.assertFalse(ends_as_focus(b'...","t":"conflict"}'))


if __name__ == "__main__":
    unittest.main()
