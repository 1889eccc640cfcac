"""One helper process: its output cut into lines, its end reported once."""

from __future__ import annotations

import asyncio
import select
from typing import TYPE_CHECKING, Optional

from ._lines import LineSplitter
from .messages import decode_lenient

if TYPE_CHECKING:
    from .client import QavexKeys


class Process(asyncio.SubprocessProtocol):
    """The protocol of one helper process, for its client."""

    def __init__(self, client: "QavexKeys", restart: bool) -> None:
        self.client = client
        self.restart = restart
        self.transport: Optional[asyncio.SubprocessTransport] = None
        self.events = LineSplitter(lambda raw: client._event_line(self, raw),
                                   client._max_line_bytes, client._overflow)
        self.log = LineSplitter(lambda raw: client._log_line(self, raw), client._max_line_bytes)

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.SubprocessTransport)
        self.transport = transport

    def pipe_data_received(self, fd: int, data: bytes) -> None:
        (self.events if fd == 1 else self.log).push(data)

    def connection_lost(self, exc: Optional[Exception]) -> None:
        rest = self.events.end()
        if rest is not None and self.client._proc is self:
            self.client._diagnostic("line cut off at exit", decode_lenient(rest))
        rest = self.log.end()
        if rest is not None:
            self.client._log_line(self, rest)
        self.client._ended(self)

    def write(self, data: bytes) -> bool:
        stdin = self.transport.get_pipe_transport(0) if self.transport else None
        if stdin is None or stdin.is_closing():
            return False
        assert isinstance(stdin, asyncio.WriteTransport)
        stdin.write(data)
        return True

    def unwritten(self) -> int:
        stdin = self.transport.get_pipe_transport(0) if self.transport else None
        if stdin is None or stdin.is_closing():
            return 0
        assert isinstance(stdin, asyncio.WriteTransport)
        return stdin.get_write_buffer_size()

    def output_waiting(self) -> bool:
        """Whether the helper's standard output holds bytes not read yet."""
        stdout = self.transport.get_pipe_transport(1) if self.transport else None
        if stdout is None or stdout.is_closing():
            return False
        try:
            fd = stdout.get_extra_info("pipe").fileno()
            return bool(select.select([fd], [], [], 0)[0])
        except (OSError, ValueError, AttributeError):
            return False
