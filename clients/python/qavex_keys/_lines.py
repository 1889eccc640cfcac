"""Cuts a byte stream into lines at line feeds.

Lines are handed on as bytes, so a character split between two reads is
whole again before anyone decodes it (a line feed byte never occurs inside a
UTF-8 sequence). A line longer than the limit is not kept: the client gets
its first ``max_length`` bytes and its last few, which tell what kind of
line it was.
"""

from __future__ import annotations

from typing import Callable, List, Optional

TAIL_BYTES = 64


class LineSplitter:
    def __init__(
        self,
        on_line: Optional[Callable[[bytes], None]] = None,
        max_length: int = 1 << 20,
        on_overflow: Optional[Callable[[bytes, bytes], None]] = None,
        on_lines: Optional[Callable[[List[bytes]], None]] = None,
    ) -> None:
        """Each line goes to ``on_line``, or the lines of each read together
        to ``on_lines`` (fewer calls); a line too long to keep goes to
        ``on_overflow`` in its place in the stream."""
        if on_lines is None:
            assert on_line is not None
            each = on_line

            def one_by_one(lines: List[bytes]) -> None:
                for line in lines:
                    each(line)

            on_lines = one_by_one
        self._on_lines = on_lines
        self._on_overflow = on_overflow
        self._max_length = max_length
        self._pending = bytearray()
        # While a line too long is being skipped: its head and its tail so far.
        self._head: Optional[bytes] = None
        self._tail = bytearray()

    def push(self, chunk: bytes) -> None:
        """Hands on the lines the chunk completes."""
        if self._pending or self._head is not None or len(chunk) > self._max_length:
            self._push_slowly(chunk)
            return
        # The common case: whole lines in one read, none of them too long.
        lines = chunk.split(b"\n")
        rest = lines.pop()
        if rest:
            self._pending += rest
        if lines:
            self._on_lines(lines)

    def _push_slowly(self, chunk: bytes) -> None:
        lines: List[bytes] = []
        start = 0
        while True:
            feed = chunk.find(b"\n", start)
            if feed < 0:
                break
            piece = chunk[start:feed]
            start = feed + 1
            if self._head is None and len(self._pending) + len(piece) <= self._max_length:
                if self._pending:
                    self._pending += piece
                    piece = bytes(self._pending)
                    self._pending.clear()
                lines.append(piece)
            else:
                if lines:  # the lines before it go first
                    self._on_lines(lines)
                    lines = []
                self._piece(piece, ended=True)
            if not self._pending and self._head is None and len(chunk) - start <= self._max_length:
                if lines:
                    self._on_lines(lines)
                self.push(chunk[start:])
                return
        if lines:
            self._on_lines(lines)
        if start < len(chunk):
            self._piece(chunk[start:], ended=False)

    def end(self) -> Optional[bytes]:
        """The stream has ended: the bytes after the last line feed, if any.
        A line too long that the end cut off goes to ``on_overflow`` instead
        (it is told as too long, whatever ended it)."""
        if self._head is not None:
            head, tail = self._head, bytes(self._tail)
            self._head = None
            self._tail = bytearray()
            if self._on_overflow is not None:
                self._on_overflow(head, tail)
            return None
        if not self._pending:
            return None
        rest = bytes(self._pending)
        self._pending.clear()
        return rest

    def _piece(self, piece: bytes, ended: bool) -> None:
        """A piece of a line too long, or the start of a line not ended yet."""
        if self._head is None and len(self._pending) + len(piece) > self._max_length:
            self._pending += piece
            self._head = bytes(self._pending[: self._max_length])
            self._tail = self._pending[-TAIL_BYTES:]
            self._pending = bytearray()
        elif self._head is not None:
            self._tail += piece[-TAIL_BYTES:]
            del self._tail[:-TAIL_BYTES]
        else:
            self._pending += piece
            return
        if ended:
            head, tail = self._head, bytes(self._tail)
            self._head = None
            self._tail = bytearray()
            if self._on_overflow is not None:
                self._on_overflow(head, tail)
