"""One helper process: its output cut into lines, its end reported once.

The end of a process is taken from its exit, not only from its pipes: a
child of the helper that inherited them may hold them open for ever. Once
the helper has exited, its pipes are closed after ``PIPE_GRACE`` seconds:
what it wrote before it ended has been read by then."""

from __future__ import annotations

import asyncio
import select
from typing import List, Optional, Protocol

from ._lines import LineSplitter

PIPE_GRACE = 0.1


class Owner(Protocol):
    """What a process tells the client that started it (on its loop)."""

    def _event_lines(self, proc: "Process", lines: List[bytes]) -> None: ...

    def _overflow(self, proc: "Process", head: bytes, tail: bytes) -> None: ...

    def _log_lines(self, proc: "Process", lines: List[bytes]) -> None: ...

    def _cut_off(self, proc: "Process", rest: bytes) -> None: ...

    def _connected(self, proc: "Process") -> None: ...

    def _ended(self, proc: "Process") -> None: ...


class Process(asyncio.SubprocessProtocol):
    """The protocol of one helper process, for its client."""

    def __init__(self, owner: Owner, restart: bool, max_line_bytes: int) -> None:
        self.owner = owner
        self.restart = restart
        self.transport: Optional[asyncio.SubprocessTransport] = None
        self.ended = False
        self._queued: List[bytes] = []  # written before the process ran
        self._grace: Optional[asyncio.TimerHandle] = None
        self.events = LineSplitter(None, max_line_bytes, lambda head, tail: owner._overflow(self, head, tail),
                                   on_lines=lambda lines: owner._event_lines(self, lines))
        self.log = LineSplitter(None, max_line_bytes, lambda head, tail: owner._log_lines(self, [head]),
                                on_lines=lambda lines: owner._log_lines(self, lines))

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.SubprocessTransport)
        self.transport = transport
        self.owner._connected(self)
        queued, self._queued = self._queued, []
        for data in queued:
            self.write(data)

    def pipe_data_received(self, fd: int, data: bytes) -> None:
        (self.events if fd == 1 else self.log).push(data)

    def process_exited(self) -> None:
        if not self.ended:
            self._grace = asyncio.get_running_loop().call_later(PIPE_GRACE, self._close_pipes)

    def _close_pipes(self) -> None:
        self._grace = None
        transport = self.transport
        if transport is None or self.ended:
            return
        for fd in (0, 1, 2):
            pipe = transport.get_pipe_transport(fd)
            if pipe is not None:
                pipe.close()

    def connection_lost(self, exc: Optional[Exception]) -> None:
        if self.ended:
            return
        self.ended = True
        if self._grace is not None:
            self._grace.cancel()
            self._grace = None
        rest = self.events.end()
        if rest is not None:
            self.owner._cut_off(self, rest)
        rest = self.log.end()
        if rest is not None:
            self.owner._log_lines(self, [rest])
        self.owner._ended(self)

    def pid(self) -> Optional[int]:
        return self.transport.get_pid() if self.transport is not None else None

    def returncode(self) -> Optional[int]:
        return self.transport.get_returncode() if self.transport is not None else None

    def write(self, data: bytes) -> bool:
        if self.transport is None and not self.ended:
            self._queued.append(data)
            return True
        stdin = self.transport.get_pipe_transport(0) if self.transport else None
        if stdin is None or stdin.is_closing():
            return False
        assert isinstance(stdin, asyncio.WriteTransport)
        stdin.write(data)
        return True

    def end_input(self) -> None:
        stdin = self.transport.get_pipe_transport(0) if self.transport else None
        if stdin is not None:
            stdin.close()

    def kill(self) -> None:
        try:
            if self.transport is not None and self.transport.get_returncode() is None:
                self.transport.kill()
        except (ProcessLookupError, OSError):
            pass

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
