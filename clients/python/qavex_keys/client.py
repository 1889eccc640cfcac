"""The helper as a child process of an asyncio application."""

from __future__ import annotations

import asyncio
import socket
import subprocess
import sys
import threading
from typing import Any, Awaitable, Callable, List, Literal, Optional, Tuple

from ._focus import FocusFuture, FocusQueue, Waiter
from ._locate import PACKAGE_BIN, find_executable
from ._options import Options, seconds
from ._process import Process
from ._schedule import Backoff, PermissionBackoff
from ._stream import Subscribers, Subscription
from ._view import ClientView
from .errors import (ALREADY_STARTED, ANSWER_TOO_LONG, CLOSED, FOCUS_UNREADABLE, HELPER_EXITED, NOT_FOUND,
                     NOT_RUNNING, SPAWN_FAILED, make_error)
from .events import PERMISSION_RESTART, RESTART_FAILED, Diagnostic, Exited, ExitStatus, Restart, RestartOption, Spawned
from .messages import (CUT_OFF, FOCUS_MARK, LINE_TOO_LONG, Error, Focus, LineCache, Message, PermissionsMessage,
                       Ready, Unreadable, decode_lenient)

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

Phase = Literal["stopped", "starting", "running", "waiting", "closing"]


class QavexKeys(ClientView):
    """One qavex-keys helper as a child process: its event stream read into
    typed messages, the state a host needs, its commands, and its
    supervision. Use it from one event loop: the one ``start()`` ran on.

    ``path`` names the executable; without it the package's own copy, the
    folder of a frozen app's executable, then ``PATH``. The options are
    those of ``qavex_keys.Options``; time-outs are in seconds.

    Its life is one phase at a time (``phase``): "stopped" (no process);
    "starting" (``start()`` waits for "ready" or "error"); "running" (also
    while a restarted helper is being started); "waiting" (the helper ended
    unexpectedly and a restart is due); "closing" (``close()`` waits for
    the end).
    """

    def __init__(
        self,
        path: Optional[str] = None,
        *,
        restart: RestartOption = True,
        permission_restart: bool = True,
        focus_timeout: Optional[float] = 5.0,
        close_timeout: Optional[float] = 2.0,
        max_line_bytes: int = 1 << 20,
        open_trees: bool = False,
        _helper_name: str = "qavex-keys",
        _world: Optional[WorldHook] = None,
    ) -> None:
        self.options = Options(restart=restart, permission_restart=permission_restart,
                               focus_timeout=focus_timeout, close_timeout=close_timeout,
                               max_line_bytes=max_line_bytes, open_trees=open_trees)
        """The options, checked."""
        self._restart = self.options.policy
        self._path = path
        self._helper_name = _helper_name
        self._world = _world
        super().__init__()
        # Held while the helper's input is written and the focus queue
        # changed; the threaded client writes from its callers' threads.
        self._write_lock = threading.RLock()
        self._direct_writes = False
        self._focus = FocusQueue(self._write_lock)
        self._cache = LineCache()
        self._consume_fn = False
        self._open_trees = self.options.open_trees
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._phase: Phase = "stopped"
        self._proc: Optional[Process] = None  # from spawn until its end was handled
        self._spawning = False  # a process is being started
        self._spawned_at = 0.0
        # A helper for permission that cannot be started is tried again as after a crash.
        self._backoff = Backoff(self._restart or Restart())
        self._permission_backoff = PermissionBackoff()
        self._restart_timer: Optional[asyncio.TimerHandle] = None
        self._starting: Optional["asyncio.Future[None]"] = None  # while starting
        self._starts = 0  # start() calls so far: tells a start() whether a later one took over
        self._closing: Optional["asyncio.Future[ExitStatus]"] = None  # while closing
        self._close_limit: Optional[float] = None
        self._kill_timer: Optional[asyncio.TimerHandle] = None
        self._permission_timer: Optional[asyncio.TimerHandle] = None
        self._ended_for_permission: Optional[Process] = None
        self._subscribers: Subscribers[Message] = Subscribers(lambda: self._phase == "stopped")

    # -- listening -----------------------------------------------------------

    def messages(self) -> Subscription[Message]:
        """An async iterator of every message from now on. It ends after
        ``close()``, when the helper ends and no restart follows, and when
        taken from while the client is stopped. Leaving ``async for`` drops
        it (the client holds it weakly)."""
        return self._subscribers.subscribe()

    def __aiter__(self) -> Subscription[Message]:
        return self.messages()

    @property
    def phase(self) -> Phase:
        return self._phase

    @property
    def consuming_fn(self) -> bool:
        return self._consume_fn

    @property
    def opening_trees(self) -> bool:
        """Whether the host asked for Chromium and Electron apps' accessibility
        trees to be opened for focus answers (``open_trees()``)."""
        return self._open_trees

    @property
    def running(self) -> bool:
        """A helper process runs (or is being started) and ``close()`` was
        not called; ``pid`` is its process id once the system started it."""
        return self._proc is not None and self._phase in ("starting", "running")

    @property
    def pid(self) -> Optional[int]:
        proc = self._proc
        return proc.pid() if proc is not None else None

    # -- commands ------------------------------------------------------------

    async def start(self) -> None:
        """Starts the helper; returns once it sent "ready", or "error" (a
        permission is missing: ``permission_missing``). Raises
        ``HelperNotFound``/``SpawnFailed`` when it cannot be started,
        ``HelperExited`` when it ends before either, ``Closed`` when
        ``close()`` came first. Cancelling it closes the helper. Callbacks
        and iterators made before see every line from the first."""
        await self._begin(True)

    async def _launch(self) -> None:
        """``start()`` that returns once the process runs (the simulator
        waits for its world before it is ready)."""
        await self._begin(False)

    async def __aenter__(self) -> "QavexKeys":
        await self.start()
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.close()

    def focus(self, timeout: Optional[float] = None) -> "asyncio.Future[Focus]":
        """Sends a focus request now; the future resolves with its answer.
        Answers come in request order. Fails with ``FocusTimeout`` (a
        ``TimeoutError``) after ``timeout`` seconds (None: the client's
        ``focus_timeout``)."""
        return self._ask_focus(timeout)  # type: ignore[return-value]  # an asyncio future without one given

    def _ask_focus(self, timeout: Optional[float], answer: Optional[FocusFuture] = None,
                   on_loop: bool = True) -> FocusFuture:
        """``focus()`` settling ``answer`` when given (the threaded client's,
        which cannot be cancelled from now on). The threaded client calls it
        from any thread (``on_loop=False``); a ``Waiter`` keeps its own time."""
        limit = self.options.focus_timeout if timeout is None else seconds(timeout, "timeout")
        with self._write_lock:  # queued in the order written
            if not self.running or self._loop is None:
                raise make_error(NOT_RUNNING, "no helper is running")
            answer = self._focus.add(self._loop, None if isinstance(answer, Waiter) else limit, answer, on_loop)
            self._write(b"focus\n")
        return answer

    def consume_fn(self) -> bool:
        """Swallow Fn and Globe from now on, in this helper and every
        restarted one. False when no helper runs to tell now (the mode is
        kept for the next one)."""
        self._consume_fn = True
        return self._write(b"consume-fn\n")

    def pass_fn(self) -> bool:
        """Let Fn and Globe pass again (the helper's start-up state)."""
        self._consume_fn = False
        return self._write(b"pass-fn\n")

    def open_trees(self) -> bool:
        """Open the accessibility trees of Chromium and Electron apps when a
        focus request finds no answer in them (once per app; it costs the
        app memory and time), in this helper and every restarted one."""
        self._open_trees = True
        return self._write(b"open-trees\n")

    def leave_trees(self) -> bool:
        """Stop opening trees (the helper's start-up state); trees already
        opened stay open."""
        self._open_trees = False
        return self._write(b"leave-trees\n")

    def ask_for_accessibility(self) -> bool:
        """Ask macOS to prompt the user for Accessibility (once per app; after
        that, send the user to System Settings). A "permissions" line answers
        it; nothing waits for it (an older helper ignores the command)."""
        return self._write(b"ask-accessibility\n")

    def ask_for_input_monitoring(self) -> bool:
        """Ask macOS to prompt the user for Input Monitoring; as
        ``ask_for_accessibility()``."""
        return self._write(b"ask-input-monitoring\n")

    def reinstall(self) -> bool:
        """Re-install the taps: "reset", "ready" and "flags" follow (or
        "error")."""
        return self._write(b"reinstall\n")

    async def close(self, timeout: Optional[float] = None) -> ExitStatus:
        """Sends "quit", waits for the helper to end (at most ``timeout``
        seconds, then kills it) and does not restart it. Returns how it
        ended (both None when none ran). Requests not yet answered fail with
        ``Closed``. Cancelled, it kills the helper and raises."""
        limit = self.options.close_timeout if timeout is None else seconds(timeout, "timeout")
        if self._phase != "closing":
            self._stop(limit)
        if self._phase == "stopped":
            return ExitStatus(None, None)
        closing = self._closing
        assert closing is not None
        try:
            return await asyncio.shield(closing)
        except asyncio.CancelledError:
            if self._proc is not None and self._closing is closing:
                self._proc.kill()
            raise

    # -- the lifecycle -------------------------------------------------------

    async def _begin(self, until_ready: bool) -> None:
        if self._phase != "stopped":
            raise make_error(ALREADY_STARTED, "the helper was started already")
        loop = self._loop = asyncio.get_running_loop()
        file = self._executable()
        self._phase = "starting"
        self._backoff.reset()
        self._permission_backoff.reset()
        starting = self._starting = loop.create_future()
        self._starts += 1
        start = self._starts
        try:
            await self._spawn(file, self._new_process(False))
            if not until_ready:
                self._started()
            await asyncio.shield(starting)
        except BaseException:
            # Cancelled, or the world could not be attached: nothing may run on.
            # A start that failed has left starting already; a start() the
            # host made since (from on_exit, say) owns what runs now.
            if self._phase == "starting":
                if self._starting is starting:
                    self._starting = None
                    if self._proc is not None:
                        self._begin_closing(self.options.close_timeout)
                    else:
                        self._phase = "stopped"
                        self._subscribers.end_all()
            elif self._phase == "closing" and self._proc is None and not self._spawning:
                self._end_closing_without_process()
            elif (self._starts == start and starting.done() and not starting.cancelled()
                  and starting.exception() is None):
                # "ready" came, but this start() was cancelled before it could
                # return: its caller never learns of the helper, so the
                # cancellation wins and nothing is left running.
                self._stop(self.options.close_timeout)
            raise
        finally:
            if not starting.done():
                starting.cancel()
            elif not starting.cancelled():
                starting.exception()  # retrieved: raised above when set

    def _stop(self, limit: Optional[float]) -> None:
        """Ends the client without waiting: at once when no helper runs
        (waiting for a restart), else by entering closing."""
        if self._phase == "waiting":
            self._cancel_timers()
            self._phase = "stopped"
            self._subscribers.end_all()
        elif self._phase in ("starting", "running"):
            self._begin_closing(limit)

    def _started(self) -> None:
        """Leaves starting: the helper runs."""
        starting = self._starting
        if self._phase != "starting" or starting is None:
            return
        self._starting = None
        self._phase = "running"
        if not starting.done():
            starting.set_result(None)

    def _fail_start(self, error: BaseException) -> None:
        starting = self._starting
        self._starting = None
        if starting is not None and not starting.done():
            starting.set_exception(error)

    def _begin_closing(self, limit: Optional[float]) -> None:
        self._phase = "closing"
        self._cancel_timers()
        self._closing = self._event_loop().create_future()
        self._close_limit = limit
        self._fail_start(make_error(CLOSED, "the helper was closed before it was ready"))
        self._focus.fail_all(make_error(CLOSED, "the helper was closed before it answered"))
        if self._proc is not None and self._proc.transport is not None:
            self._ask_to_end(self._proc, limit)
        # else a process is being started: it is asked to end once it runs.

    def _ask_to_end(self, proc: Process, limit: Optional[float]) -> None:
        proc.write(b"quit\n")
        proc.end_input()
        if limit is not None:
            if self._kill_timer is not None:
                self._kill_timer.cancel()
            self._kill_timer = self._event_loop().call_later(limit, proc.kill)

    def _cancel_timers(self) -> None:
        for timer in (self._restart_timer, self._permission_timer):
            if timer is not None:
                timer.cancel()
        self._restart_timer = self._permission_timer = None

    # -- the process ---------------------------------------------------------

    def _event_loop(self) -> asyncio.AbstractEventLoop:
        return self._loop if self._loop is not None else asyncio.get_running_loop()

    def _executable(self) -> str:
        if self._path is not None:
            return self._path
        found = find_executable(self._helper_name)
        if found is None:
            raise make_error(
                NOT_FOUND, f"{self._helper_name} was found neither in {PACKAGE_BIN} nor on PATH; pass path")
        return found

    def _new_process(self, restart: bool) -> Process:
        """The process about to be started, current from now on: commands
        written to it wait until it runs."""
        proc = self._proc = Process(self, restart, self.options.max_line_bytes, self._write_lock,
                                    self._direct_writes)
        self._spawning = True
        return proc

    async def _spawn(self, file: str, proc: Process) -> None:
        """Starts the process made by ``_new_process``. Raises
        ``SpawnFailed`` (the phase is left to the caller); when ``close()``
        came meanwhile the new process is asked to end once it runs."""
        loop = asyncio.get_running_loop()
        argv: Tuple[str, ...] = (file,)
        pass_fds: Tuple[int, ...] = ()
        ours = theirs = None
        if self._world is not None:
            ours, theirs = socket.socketpair()
            fd = theirs.fileno()
            argv = (sys.executable or "python3", "-I", "-S", "-c", _ON_DESCRIPTOR_3, str(fd), file)
            pass_fds = (fd,)
        try:
            await loop.subprocess_exec(lambda: proc, *argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, pass_fds=pass_fds)
        except BaseException as error:
            if self._proc is proc:
                self._proc = None
            if ours is not None:
                ours.close()
            if isinstance(error, (OSError, ValueError, subprocess.SubprocessError)):
                raise make_error(SPAWN_FAILED, f"cannot start {file}: {error}") from error
            raise
        finally:
            self._spawning = False
            if theirs is not None:
                theirs.close()
        self._spawned_at = loop.time()
        if self._world is not None and ours is not None:
            try:
                await self._world(ours)
            except BaseException:
                ours.close()  # not taken over by a world channel after all
                proc.kill()
                raise
        pid = proc.pid()
        if pid is not None and not proc.ended:
            self._spawns.emit(Spawned(pid, proc.restart), self._loop)

    def _connected(self, proc: Process) -> None:
        """A new process runs: it gets the host's modes before anything else."""
        if proc is not self._proc:
            return
        if self._consume_fn:
            proc.write(b"consume-fn\n")
        if self._open_trees:
            proc.write(b"open-trees\n")
        if self._phase == "closing":
            self._ask_to_end(proc, self._close_limit)

    def _write(self, data: bytes) -> bool:
        proc = self._proc
        if proc is None or self._phase not in ("starting", "running"):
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

    def _diagnostic(self, reason: str, detail: str, line: Optional[str] = None,
                    error: Optional[BaseException] = None, restart_in: Optional[float] = None) -> None:
        if self._diagnostics:
            self._diagnostics.emit(Diagnostic(reason, detail, line, error, restart_in), self._loop)

    # Each line changes the state and the focus queue before any callback
    # hears of it, so nothing a callback does can leave them behind.
    def _event_lines(self, proc: Process, lines: List[bytes]) -> None:
        if proc is not self._proc:
            return
        # The common line costs a dictionary look-up and what its listeners do.
        known = self._cache.known
        changes = self._state.changes
        lines_out = self._lines
        messages_out = self._messages
        subscribers = self._subscribers
        loop = self._loop
        for raw in lines:
            entry = known.get(raw)
            if entry is None:
                entry = self._cache.read(raw)
            text, result, focus_place = entry
            kind = type(result)
            if kind is Unreadable:
                assert isinstance(result, Unreadable)
                if focus_place:
                    self._focus.fail_next(make_error(
                        FOCUS_UNREADABLE, f"the focus answer could not be read: {result.detail}",
                        line=result.text))
                if text is not None and lines_out._callbacks:
                    lines_out.emit(text, loop)
                self._diagnostic(result.reason, result.detail, result.text)
                continue
            change = changes.get(kind)
            if change is not None:
                change(result)
            if kind is Focus:
                self._focus.answer(result)  # type: ignore[arg-type]
            elif kind is Ready or kind is Error or kind is PermissionsMessage:
                self._lifecycle_news(proc, result)  # type: ignore[arg-type]
            if lines_out._callbacks:
                lines_out.emit(text, loop)  # type: ignore[arg-type]
            if messages_out._callbacks:
                messages_out.emit(result, loop)  # type: ignore[arg-type]
            if subscribers._open:
                subscribers.put(result)  # type: ignore[arg-type]
            if kind is PermissionsMessage and self._permission_news._callbacks:
                self._permission_news.emit(result.permissions, loop)  # type: ignore[union-attr]
            if proc is not self._proc:
                return  # a callback closed the client and its end was handled

    def _lifecycle_news(self, proc: Process, message: Message) -> None:
        kind = type(message)
        if kind is PermissionsMessage:
            return
        if kind is Ready:
            self._permission_backoff.after("ready")
            if self._permission_timer is not None:
                self._permission_timer.cancel()
                self._permission_timer = None
        elif (self.options.permission_restart and self._permission_timer is None
              and self._phase in ("starting", "running")):
            delay = self._permission_backoff.after("error")
            assert delay is not None
            self._permission_timer = self._event_loop().call_later(delay, self._end_for_permission, proc)
        self._started()

    def _end_for_permission(self, proc: Process) -> None:
        """Permission is still missing: a fresh helper may be granted it."""
        self._permission_timer = None
        if proc is not self._proc or self._phase != "running" or not self._state.permission_missing:
            return
        self._ended_for_permission = proc
        self._diagnostic(PERMISSION_RESTART, "permission is missing; starting a fresh helper, which macOS "
                         "may grant a permission given after the last one started", restart_in=0.0)
        self._ask_to_end(proc, self.options.close_timeout)

    def _overflow(self, proc: Process, head: bytes, tail: bytes) -> None:
        if proc is not self._proc:
            return
        if FOCUS_MARK in tail or FOCUS_MARK in head:
            self._focus.fail_next(make_error(
                ANSWER_TOO_LONG, f"the focus answer was longer than {self.options.max_line_bytes} bytes"))
        self._diagnostic(LINE_TOO_LONG, f"line longer than {self.options.max_line_bytes} bytes; dropped",
                         decode_lenient(head))

    def _cut_off(self, proc: Process, rest: bytes) -> None:
        if proc is self._proc:
            self._diagnostic(CUT_OFF, "bytes after the last line feed when the output ended",
                             decode_lenient(rest))

    def _log_lines(self, proc: Process, lines: List[bytes]) -> None:
        if self._logs:
            for raw in lines:
                self._logs.emit(decode_lenient(raw), self._loop)

    def _ended(self, proc: Process) -> None:
        """A process ended; handled once, and only while it is the current one."""
        if proc is not self._proc:
            return
        self._proc = None
        status = ExitStatus.from_returncode(proc.returncode())
        if proc.transport is not None:
            proc.transport.close()
        if self._kill_timer is not None:
            self._kill_timer.cancel()
            self._kill_timer = None
        if self._permission_timer is not None:
            self._permission_timer.cancel()
            self._permission_timer = None
        known = self._state.permissions is not None
        self._state.clear()
        if known and self._permission_news:
            self._permission_news.emit(None, self._loop)
        phase = self._phase
        if self._ended_for_permission is not proc:
            self._ended_for_permission = None
        if phase == "closing":
            self._ended_for_permission = None
            closing = self._closing
            self._closing = None
            self._phase = "stopped"
            self._focus.fail_all(make_error(CLOSED, "the helper was closed before it answered"))
            self._exits.emit(Exited(status.code, status.signal, True, None), self._loop)
            self._subscribers.end_all()
            if closing is not None and not closing.done():
                closing.set_result(status)
            return
        what = f"the helper ended with {status.describe()}"
        self._focus.fail_all(make_error(HELPER_EXITED, f"{what} before it answered", **status.fields))
        if phase == "starting":
            self._phase = "stopped"
            self._fail_start(make_error(HELPER_EXITED, f"{what} before it was ready", **status.fields))
            self._exits.emit(Exited(status.code, status.signal, False, None), self._loop)
            self._subscribers.end_all()
            return
        if self._ended_for_permission is proc:
            self._ended_for_permission = None
            self._restart_after(0.0)
            self._exits.emit(Exited(status.code, status.signal, True, 0.0), self._loop)
            return
        restart_in = self._schedule_restart() if self._restart else None
        if restart_in is None:
            self._phase = "stopped"
        self._exits.emit(Exited(status.code, status.signal, False, restart_in), self._loop)
        if restart_in is None:
            self._subscribers.end_all()

    def _schedule_restart(self) -> float:
        """Enters waiting; the delay until the restart."""
        assert self._loop is not None
        delay = self._backoff.after_end(self._loop.time() - self._spawned_at)
        self._restart_after(delay)
        return delay

    def _restart_after(self, delay: float) -> None:
        assert self._loop is not None
        self._phase = "waiting"
        self._restart_timer = self._loop.call_later(delay, self._restart_now)

    def _restart_now(self) -> None:
        self._restart_timer = None
        assert self._loop is not None
        self._spawned_at = self._loop.time()
        self._phase = "running"
        self._loop.create_task(self._restart_spawn(self._new_process(True)))

    async def _restart_spawn(self, proc: Process) -> None:
        try:
            await self._spawn(self._executable(), proc)
        except Exception as error:
            self._spawning = False
            if self._proc is proc:
                self._proc = None
            # The executable may be gone for a moment (an update): keep trying
            # with the growing delay, unless the host closed the client meanwhile.
            if self._phase == "closing":
                self._end_closing_without_process()
            elif self._phase == "running" and self._proc is None:
                delay = self._schedule_restart()
                self._diagnostic(RESTART_FAILED, f"{error}; trying again in {delay:g} s", None, error, delay)

    def _end_closing_without_process(self) -> None:
        closing = self._closing
        self._closing = None
        self._phase = "stopped"
        self._subscribers.end_all()
        if closing is not None and not closing.done():
            closing.set_result(ExitStatus(None, None))
