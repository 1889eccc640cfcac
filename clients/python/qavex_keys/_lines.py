"""Cuts a byte stream into lines at line feeds.

Lines are handed on as bytes, so a character split between two reads is
whole again before anyone decodes it (a line feed byte never occurs inside a
UTF-8 sequence). A line longer than the limit is not kept: the client gets
its first bytes and its last few, which tell what kind of line it was.
"""

from __future__ import annotations

from typing import Callable, Optional

TAIL_BYTES = 64


class LineSplitter:
    def __init__(
        self,
        on_line: Callable[[bytes], None],
        max_length: int = 1 << 20,
        on_overflow: Optional[Callable[[bytes, bytes], None]] = None,
    ) -> None:
        self._on_line = on_line
        self._on_overflow = on_overflow
        self._max_length = max_length
        self._pending = bytearray()
        # While a line too long is being skipped: its head and its tail so far.
        self._head: Optional[bytes] = None
        self._tail = bytearray()

    def push(self, chunk: bytes) -> None:
        start = 0
        while True:
            feed = chunk.find(b"\n", start)
            if feed < 0:
                break
            self._piece(chunk[start:feed], ended=True)
            start = feed + 1
        if start < len(chunk):
            self._piece(chunk[start:], ended=False)

    def end(self) -> Optional[bytes]:
        """The stream has ended: the bytes after the last line feed, if any
        (None also when a line too long was being skipped)."""
        if self._head is not None:
            self._head = None
            self._tail.clear()
            return None
        if not self._pending:
            return None
        rest = bytes(self._pending)
        self._pending.clear()
        return rest

    def _piece(self, piece: bytes, ended: bool) -> None:
        if self._head is None and len(self._pending) + len(piece) > self._max_length:
            self._pending += piece
            self._head = bytes(self._pending[: self._max_length])
            self._tail = self._pending[-TAIL_BYTES:]
            self._pending = bytearray()
        elif self._head is not None:
            self._tail += piece[-TAIL_BYTES:]
            del self._tail[:-TAIL_BYTES]
        elif ended:
            if self._pending:
                self._pending += piece
                line = bytes(self._pending)
                self._pending.clear()
            else:
                line = bytes(piece)
            self._on_line(line)
            return
        else:
            self._pending += piece
            return
        if ended:
            head, tail = self._head, bytes(self._tail)
            self._head = None
            self._tail = bytearray()
            if self._on_overflow is not None:
                self._on_overflow(head, tail)
