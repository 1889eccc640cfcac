"""The helper as a child process of an asyncio application."""

from __future__ import annotations

import asyncio
import math
import socket
import subprocess
import sys
from typing import Any, Awaitable, Callable, Optional, Tuple

from ._focus import FocusFuture, FocusQueue
from ._process import Process as _Process
from ._locate import PACKAGE_BIN, find_executable
from ._stream import Subscribers, Subscription
from ._view import ClientView
from .errors import (ALREADY_STARTED, CLOSED, ANSWER_TOO_LONG, FOCUS_UNREADABLE, HELPER_EXITED,
                     NOT_FOUND, NOT_RUNNING, SPAWN_FAILED, QavexKeysError)
from .events import Diagnostic, Exited, ExitStatus, Restart, RestartOption, Spawned
from .messages import (Focus, Message, Unreadable, decode_lenient, ends_as_focus,
                       read_line)

# Puts the world channel on descriptor 3 in the child, then becomes the
# helper (same process). Not a shell's "3<&N": POSIX shells need only take
# descriptors up to 9, and a test runner that captures output (pytest) puts
# ours well above that.
_ON_DESCRIPTOR_3 = (
    "import os, sys\n"
    "fd = int(sys.argv[1])\n"
    "if fd != 3:\n"
    "    os.dup2(fd, 3)\n"
    "    os.close(fd)\n"
    "os.execv(sys.argv[2], sys.argv[2:])\n"
)

# The testing entry point gives the helper a world channel on descriptor 3
# through this hook: it makes a socket pair for each new process and takes
# the parent's end once the process runs.
WorldHook = Callable[[socket.socket], Awaitable[None]]


def _positive(value: Optional[float], name: str) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0:
        raise ValueError(f"{name} must be a number of seconds above 0 (or math.inf)")
    return None if math.isinf(value) else float(value)


class QavexKeys(ClientView):
    """One qavex-keys helper as a child process: its event stream read into
    typed messages, the state a host needs, its commands, and its
    supervision. Use it from one event loop: the one ``start()`` ran on.

    ``path`` names the executable; without it the package's own copy, the
    folder of a frozen app's executable, then ``PATH``. ``restart``: True
    (the default policy), False, or a ``Restart``. Time-outs are in seconds
    (``math.inf``: none).
    """

    def __init__(
        self,
        path: Optional[str] = None,
        *,
        restart: RestartOption = True,
        focus_timeout: Optional[float] = 5.0,
        close_timeout: float = 2.0,
        max_line_bytes: int = 1 << 20,
        _helper_name: str = "qavex-keys",
        _world: Optional[WorldHook] = None,
    ) -> None:
        if restart is True:
            self._restart: Optional[Restart] = Restart()
        elif restart is False:
            self._restart = None
        elif isinstance(restart, Restart):
            self._restart = restart
        else:
            raise TypeError("restart must be True, False or a Restart")
        self._path = path
        self._focus_timeout = _positive(focus_timeout, "focus_timeout")
        self._close_timeout = _positive(close_timeout, "close_timeout")
        if isinstance(max_line_bytes, bool) or not isinstance(max_line_bytes, int) or max_line_bytes < 64:
            raise ValueError("max_line_bytes must be an integer of at least 64")
        self._max_line_bytes = max_line_bytes
        self._helper_name = _helper_name
        self._world = _world
        super().__init__()
        self._focus = FocusQueue()
        self._consume_fn = False
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._started = False  # start() succeeded and close() was not called since
        self._proc: Optional[_Process] = None  # from spawn until its end was handled
        self._spawned_at = 0.0
        self._backoff = self._restart.delay if self._restart else 0.0
        self._restart_timer: Optional[asyncio.TimerHandle] = None
        self._restarting: Optional["asyncio.Task[None]"] = None
        self._closing: Optional["asyncio.Future[ExitStatus]"] = None
        self._kill_timer: Optional[asyncio.TimerHandle] = None
        self._subscribers: Subscribers[Message] = Subscribers()

    # -- listening -----------------------------------------------------------

    def messages(self) -> Subscription[Message]:
        """An async iterator of every message from now on. It ends after
        ``close()``, or when the helper ends and no restart follows."""
        return self._subscribers.subscribe()

    def __aiter__(self) -> Subscription[Message]:
        return self.messages()

    @property
    def consuming_fn(self) -> bool:
        return self._consume_fn

    @property
    def running(self) -> bool:
        """A helper process runs and ``close()`` was not called."""
        return self._proc is not None and self._closing is None

    @property
    def pid(self) -> Optional[int]:
        proc = self._proc
        return proc.transport.get_pid() if proc is not None and proc.transport else None

    # -- commands ------------------------------------------------------------

    async def start(self) -> None:
        """Starts the helper; returns once the process runs. Callbacks and
        iterators made before see every line from the first."""
        if self._started or self._proc is not None:
            raise QavexKeysError(ALREADY_STARTED, "the helper was started already")
        self._loop = asyncio.get_running_loop()
        self._started = True
        self._backoff = self._restart.delay if self._restart else 0.0
        try:
            await self._spawn(False)
        except BaseException:
            self._started = False
            raise

    async def __aenter__(self) -> "QavexKeys":
        await self.start()
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.close()

    def focus(self, timeout: Optional[float] = None) -> "asyncio.Future[Focus]":
        """Sends a focus request now; the future resolves with its answer.
        Answers come in request order. Fails with FOCUS_TIMEOUT after
        ``timeout`` seconds (None: the client's ``focus_timeout``)."""
        return self._ask_focus(timeout)  # type: ignore[return-value]  # an asyncio future without one given

    def _ask_focus(self, timeout: Optional[float], answer: Optional[FocusFuture] = None) -> FocusFuture:
        """``focus()`` settling ``answer`` when given (the threaded client's
        concurrent future, already running so nobody can cancel it)."""
        limit = self._focus_timeout if timeout is None else _positive(timeout, "timeout")
        if not self.running or self._loop is None:
            raise QavexKeysError(NOT_RUNNING, "no helper is running")
        answer = self._focus.add(self._loop, limit, answer)
        self._write(b"focus\n")
        return answer

    def consume_fn(self) -> bool:
        """Swallow Fn and Globe from now on, in this helper and every
        restarted one. False when no helper runs to tell now."""
        self._consume_fn = True
        return self._write(b"consume-fn\n")

    def pass_fn(self) -> bool:
        """Let Fn and Globe pass again (the helper's start-up state)."""
        self._consume_fn = False
        return self._write(b"pass-fn\n")

    def reinstall(self) -> bool:
        """Re-install the taps: "reset", "ready" and "flags" follow (or
        "error")."""
        return self._write(b"reinstall\n")

    async def close(self, timeout: Optional[float] = None) -> ExitStatus:
        """Sends "quit", waits for the helper to end (at most ``timeout``
        seconds, then kills it) and does not restart it. Requests not yet
        answered fail with CLOSED."""
        limit = self._close_timeout if timeout is None else _positive(timeout, "timeout")
        if self._closing is not None:
            return await asyncio.shield(self._closing)
        self._started = False
        if self._restart_timer is not None:
            self._restart_timer.cancel()
            self._restart_timer = None
        if self._restarting is not None:
            try:
                await self._restarting
            except Exception:
                pass
        proc = self._proc
        if proc is None or proc.transport is None:
            self._subscribers.end_all()
            return ExitStatus(None, None)
        loop = asyncio.get_running_loop()
        self._closing = loop.create_future()
        closing = self._closing
        if limit is not None:
            self._kill_timer = loop.call_later(limit, self._kill, proc)
        self._focus.fail_all(QavexKeysError(CLOSED, "the helper was closed before it answered"))
        proc.write(b"quit\n")
        stdin = proc.transport.get_pipe_transport(0)
        if stdin is not None:
            stdin.close()
        return await asyncio.shield(closing)

    # -- the process ---------------------------------------------------------

    def _event_loop(self) -> asyncio.AbstractEventLoop:
        return self._loop if self._loop is not None else asyncio.get_running_loop()

    @staticmethod
    def _kill(proc: _Process) -> None:
        try:
            if proc.transport is not None:
                proc.transport.kill()
        except (ProcessLookupError, OSError):
            pass

    def _executable(self) -> str:
        if self._path is not None:
            return self._path
        found = find_executable(self._helper_name)
        if found is None:
            raise QavexKeysError(
                NOT_FOUND, f"{self._helper_name} was found neither in {PACKAGE_BIN} nor on PATH; pass path")
        return found

    async def _spawn(self, restart: bool) -> None:
        file = self._executable()
        loop = asyncio.get_running_loop()
        argv: Tuple[str, ...] = (file,)
        pass_fds: Tuple[int, ...] = ()
        ours = theirs = None
        if self._world is not None:
            ours, theirs = socket.socketpair()
            fd = theirs.fileno()
            argv = (sys.executable or "python3", "-I", "-S", "-c", _ON_DESCRIPTOR_3, str(fd), file)
            pass_fds = (fd,)
        proc = _Process(self, restart)

        def factory() -> _Process:
            self._proc = proc
            return proc

        try:
            await loop.subprocess_exec(factory, *argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, pass_fds=pass_fds)
        except (OSError, ValueError, subprocess.SubprocessError) as error:
            if self._proc is proc:
                self._proc = None
            if ours is not None:
                ours.close()
            raise QavexKeysError(SPAWN_FAILED, f"cannot start {file}: {error}") from error
        finally:
            if theirs is not None:
                theirs.close()
        self._spawned_at = loop.time()
        if self._world is not None and ours is not None:
            await self._world(ours)
        pid = self.pid
        if pid is not None:
            self._spawns.emit(Spawned(pid, restart), self._loop)
        if self._consume_fn:
            self._write(b"consume-fn\n")

    def _write(self, data: bytes) -> bool:
        proc = self._proc
        if proc is None or self._closing is not None:
            return False
        return proc.write(data)

    async def _written(self) -> None:
        """Returns once every command written so far was handed to the OS."""
        while self._proc is not None and self._proc.unwritten() > 0:
            await asyncio.sleep(0.001)

    async def _settle(self) -> None:
        """Returns once what the helper has written so far was read and
        handed to callbacks, and taken from iterators that are being read
        (used by the world channel after each reply). An iterator whose
        reader is busy elsewhere is waited for a few turns of the loop only."""
        for _ in range(10000):
            await asyncio.sleep(0)
            proc = self._proc
            if proc is None or not proc.output_waiting():
                break
        for _ in range(100):
            if not self._subscribers.being_taken():
                break
            await asyncio.sleep(0)

    def _diagnostic(self, reason: str, line: Optional[str]) -> None:
        self._diagnostics.emit(Diagnostic(reason, line), self._loop)

    def _event_line(self, proc: _Process, raw: bytes) -> None:
        if proc is not self._proc:
            return
        text, result, is_focus = read_line(raw)
        if text is not None:
            self._lines.emit(text, self._loop)
        if isinstance(result, Unreadable):
            if is_focus:
                self._focus.fail_next(QavexKeysError(
                    FOCUS_UNREADABLE, f"the focus answer could not be read: {result.problem}"))
            self._diagnostic(result.problem, result.text)
            return
        self._state.apply(result)
        if isinstance(result, Focus):
            self._focus.answer(result)
        self._messages.emit(result, self._loop)
        self._subscribers.put(result)

    def _overflow(self, head: bytes, tail: bytes) -> None:
        if ends_as_focus(tail):
            self._focus.fail_next(QavexKeysError(
                ANSWER_TOO_LONG, f"the focus answer was longer than {self._max_line_bytes} bytes"))
        self._diagnostic(f"line longer than {self._max_line_bytes} bytes; dropped",
                         decode_lenient(head[:1024]))

    def _log_line(self, proc: _Process, raw: bytes) -> None:
        self._logs.emit(decode_lenient(raw), self._loop)

    def _ended(self, proc: _Process) -> None:
        """A process ended; handled once, and only while it is the current one."""
        if proc is not self._proc:
            return
        self._proc = None
        status = ExitStatus.from_returncode(proc.transport.get_returncode() if proc.transport else None)
        if proc.transport is not None:
            proc.transport.close()
        self._state.clear()
        closing = self._closing
        if closing is not None:
            self._closing = None
            if self._kill_timer is not None:
                self._kill_timer.cancel()
                self._kill_timer = None
            self._focus.fail_all(QavexKeysError(CLOSED, "the helper was closed before it answered"))
            self._exits.emit(Exited(status.code, status.signal, True, None), self._loop)
            self._subscribers.end_all()
            if not closing.done():
                closing.set_result(status)
            return
        self._focus.fail_all(QavexKeysError(
            HELPER_EXITED, f"the helper ended with {status.describe()} before it answered"))
        restart_in = self._schedule_restart() if self._started and self._restart else None
        if restart_in is None:
            self._started = False
        self._exits.emit(Exited(status.code, status.signal, False, restart_in), self._loop)
        if restart_in is None:
            self._subscribers.end_all()

    def _schedule_restart(self) -> float:
        policy = self._restart
        loop = self._loop
        assert policy is not None and loop is not None
        # A helper that ran for a good while gets the short delay again.
        if loop.time() - self._spawned_at >= policy.reset_after:
            self._backoff = policy.delay
        delay = min(self._backoff, policy.max_delay)
        self._backoff = min(self._backoff * policy.factor, policy.max_delay)
        self._restart_timer = loop.call_later(delay, self._restart_now)
        return delay

    def _restart_now(self) -> None:
        self._restart_timer = None
        assert self._loop is not None
        self._spawned_at = self._loop.time()
        self._restarting = self._loop.create_task(self._restart_spawn())

    async def _restart_spawn(self) -> None:
        try:
            await self._spawn(True)
        except Exception as error:
            # The executable may be gone for a moment (an update); unless the
            # host closed the client meanwhile, keep trying with the growing delay.
            if self._started and self._proc is None and self._restart_timer is None:
                delay = self._schedule_restart()
                self._diagnostic(f"{error}; trying again in {delay:g} s", None)
        finally:
            self._restarting = None
