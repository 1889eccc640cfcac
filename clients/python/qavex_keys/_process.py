"""One helper process: its output cut into lines, its end reported once.

The end of a process is taken from its exit, not only from its pipes: a
child of the helper that inherited them may hold them open for ever. Once
the helper has exited, its pipes are closed after ``PIPE_GRACE`` seconds:
what it wrote before it ended has been read by then."""

from __future__ import annotations

import asyncio
import os
import select
import threading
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
    """The protocol of one helper process, for its client. Its standard
    input is written under ``lock``: on the loop through the transport, or
    (``direct``) by any thread straight to the pipe when nothing is held
    back for the loop to write, so bytes leave in the order the lock was
    taken."""

    def __init__(self, owner: Owner, restart: bool, max_line_bytes: int,
                 lock: "Optional[threading.RLock]" = None, direct: bool = False) -> None:
        self.owner = owner
        self.restart = restart
        self.lock = threading.RLock() if lock is None else lock
        self.transport: Optional[asyncio.SubprocessTransport] = None
        self.ended = False
        self._direct = direct
        # A copy of the standard input's descriptor for other threads'
        # writes: closed under the lock, so none writes to a descriptor
        # reused meanwhile.
        self._input: Optional[int] = None
        self._held: List[bytes] = []  # written by another thread, left to the loop
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._loop_thread: Optional[int] = None
        self._queued: List[bytes] = []  # written before the process ran
        self._grace: Optional[asyncio.TimerHandle] = None
        self.events = LineSplitter(None, max_line_bytes, lambda head, tail: owner._overflow(self, head, tail),
                                   on_lines=lambda lines: owner._event_lines(self, lines))
        self.log = LineSplitter(None, max_line_bytes, lambda head, tail: owner._log_lines(self, [head]),
                                on_lines=lambda lines: owner._log_lines(self, lines))

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.SubprocessTransport)
        self._loop = asyncio.get_running_loop()
        self._loop_thread = threading.get_ident()
        with self.lock:  # no other thread writes before what waited for this
            self.transport = transport
            if self._direct:
                stdin = transport.get_pipe_transport(0)
                pipe = stdin.get_extra_info("pipe") if stdin is not None else None
                if pipe is not None:
                    self._input = os.dup(pipe.fileno())  # non-blocking as the transport made it
            self.owner._connected(self)
            queued, self._queued = self._queued, []
            for data in queued:
                self.write(data)

    def _close_input(self) -> None:
        with self.lock:
            if self._input is not None:
                os.close(self._input)
                self._input = None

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
        self._close_input()
        for fd in (0, 1, 2):
            pipe = transport.get_pipe_transport(fd)
            if pipe is not None:
                pipe.close()

    def connection_lost(self, exc: Optional[Exception]) -> None:
        if self.ended:
            return
        self.ended = True
        self._close_input()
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
        """Any thread for a ``direct`` process, else the loop's. Bytes
        written before it runs wait for it; False when its input is closed."""
        with self.lock:
            if self.transport is None and not self.ended:
                self._queued.append(data)
                return True
            stdin = self.transport.get_pipe_transport(0) if self.transport else None
            if stdin is None or stdin.is_closing():
                return False
            assert isinstance(stdin, asyncio.WriteTransport)
            if not self._direct or (threading.get_ident() == self._loop_thread and not self._held):
                stdin.write(data)
            elif self._input is None:
                return False
            elif self._held or stdin.get_write_buffer_size():
                self._hold(data)  # behind what the transport holds back
            else:
                # A command is far shorter than the pipe's atomic size: all or nothing.
                try:
                    os.write(self._input, data)
                except BlockingIOError:
                    self._hold(data)
                except OSError:
                    pass  # input closed: the helper's end fails what waits, as with the transport
            return True

    def _hold(self, data: bytes) -> None:
        """Leaves ``data`` to the loop, which writes what is held in order."""
        self._held.append(data)
        if len(self._held) == 1 and self._loop is not None:
            self._loop.call_soon_threadsafe(self._write_held)

    def _write_held(self) -> None:
        with self.lock:
            held, self._held = self._held, []
            stdin = self.transport.get_pipe_transport(0) if self.transport else None
            if stdin is None or stdin.is_closing():
                return
            assert isinstance(stdin, asyncio.WriteTransport)
            for data in held:
                stdin.write(data)

    def end_input(self) -> None:
        with self.lock:
            self._write_held()
            self._close_input()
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
        return stdin.get_write_buffer_size() + sum(map(len, self._held))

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
