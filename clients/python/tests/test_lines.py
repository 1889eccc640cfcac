"""Lines are cut as bytes: a character split between reads stays whole, and
a line too long is dropped with its head and tail told."""

from __future__ import annotations

import unittest
from typing import List, Tuple

import support  # noqa: F401
from qavex_keys._lines import LineSplitter


def split(chunks: List[bytes], max_length: int = 1 << 20) -> Tuple[List[bytes], List[Tuple[bytes, bytes]], object]:
    lines: List[bytes] = []
    overflows: List[Tuple[bytes, bytes]] = []
    splitter = LineSplitter(lines.append, max_length, lambda head, tail: overflows.append((head, tail)))
    for chunk in chunks:
        splitter.push(chunk)
    return lines, overflows, splitter.end()


class SplitsLines(unittest.TestCase):
    def test_every_cut_of_a_stream_gives_the_same_lines(self) -> None:
        stream = '{"app":"é 😀 中文","t":"conflict"}\n\n{"t":"ready"}\nrest'.encode("utf-8")
        whole = [b'{"app":"\xc3\xa9 \xf0\x9f\x98\x80 \xe4\xb8\xad\xe6\x96\x87","t":"conflict"}', b"", b'{"t":"ready"}']
        for cut in range(len(stream) + 1):
            for second in range(cut, len(stream) + 1, 7):
                with self.subTest(cut=cut, second=second):
                    lines, overflows, rest = split([stream[:cut], stream[cut:second], stream[second:]])
                    self.assertEqual(lines, whole)
                    self.assertEqual(overflows, [])
                    self.assertEqual(rest, b"rest")
        one_by_one = split([bytes([b]) for b in stream])
        self.assertEqual(one_by_one[0], whole)

    def test_lines_over_the_limit_are_dropped_with_their_ends(self) -> None:
        long_line = b"x" * 70 + b"A" * 100 + b"tail-of-line"
        cases = [
            ([long_line + b"\nok\n"], [b"ok"], [(long_line[:100], long_line[-64:])], None),
            ([long_line[:50], long_line[50:120], long_line[120:] + b"\nok\n"], [b"ok"],
             [(long_line[:100], long_line[-64:])], None),
            ([long_line[:150], b"\n" + b"y" * 100 + b"\n"], [b"y" * 100], [(long_line[:100], long_line[86:150])],
             None),
            # Cut off by the end of the stream: told all the same.
            ([long_line], [], [(long_line[:100], long_line[-64:])], None),
            ([long_line[:120], long_line[120:]], [], [(long_line[:100], long_line[-64:])], None),
            ([b"ok\n" + long_line[:101]], [b"ok"], [(long_line[:100], long_line[37:101])], None),
            ([b"y" * 100 + b"\n"], [b"y" * 100], [], None),
        ]
        for chunks, lines, overflows, rest in cases:
            with self.subTest(chunks=[len(c) for c in chunks]):
                self.assertEqual(split(chunks, max_length=100), (lines, overflows, rest))

    def test_a_tail_across_many_small_reads(self) -> None:
        line = b"h" * 200 + b',"t":"focus","textField":null}'
        lines, overflows, _ = split([line[i:i + 3] for i in range(0, len(line), 3)] + [b"\n"], max_length=100)
        self.assertEqual(lines, [])
        self.assertEqual(overflows, [(line[:100], line[-64:])])


if __name__ == "__main__":
    unittest.main()
