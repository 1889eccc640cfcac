"""The client for hosts without an event loop: menu-bar apps, plain scripts.

``ThreadedQavexKeys`` runs a ``QavexKeys`` on an event loop of its own, in a
daemon thread named "qavex-keys client". Every callback is called on that
thread, one at a time, in the order of the stream: return quickly (a
callback that blocks holds up the stream, and with it the helper), and hand
work for your user interface to its own thread (on PyObjC, for example with
``AppHelper.callAfter``). Every method may be called from any thread; the
blocking ones (``start``, ``focus``, ``close``) not from a callback.

How the threads meet: requests and commands are written to the helper by
the thread that makes them, under the client's write lock, which also
queues a focus request for its answer: they leave in the order they were
made, and the queue's order is the order written (bytes the pipe cannot
take at once are left, in order, to the client's thread). The reading side
settles a blocked ``focus()``'s ``Waiter`` straight from the client's
thread. Other calls (start, close) are handed to the client's thread with
one ``call_soon_threadsafe`` under ``_lock``; once the thread stops taking
work (``_accepting`` cleared under the same lock) a call fails at once
instead of waiting on a loop that will never run it. Work handed over
before that still runs (or is cancelled) before the thread ends, and the
client's close there settles every request.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import threading
from typing import Any, Awaitable, Callable, Coroutine, Optional, Set, TypeVar

from ._focus import Waiter
from ._view import ClientView
from ._options import seconds
from .client import Phase, QavexKeys, WorldHook
from .errors import CLOSED, NOT_RUNNING, QavexKeysError, make_error
from .events import Diagnostic, Exited, ExitStatus, RestartOption, Spawned
from .messages import Focus, Message, Permissions

T = TypeVar("T")

THREAD_NAME = "qavex-keys client"


class ThreadedQavexKeys(ClientView):
    """Takes the options of ``QavexKeys`` and a callback for each of its
    kinds of news; ``on_…`` methods add more (and return their remover)."""

    def __init__(
        self,
        path: Optional[str] = None,
        *,
        on_message: Optional[Callable[[Message], object]] = None,
        on_line: Optional[Callable[[str], object]] = None,
        on_log: Optional[Callable[[str], object]] = None,
        on_diagnostic: Optional[Callable[[Diagnostic], object]] = None,
        on_spawn: Optional[Callable[[Spawned], object]] = None,
        on_exit: Optional[Callable[[Exited], object]] = None,
        on_permissions: Optional[Callable[[Optional[Permissions]], object]] = None,
        restart: RestartOption = True,
        permission_restart: bool = True,
        focus_timeout: Optional[float] = 5.0,
        close_timeout: Optional[float] = 2.0,
        max_line_bytes: int = 1 << 20,
        open_trees: bool = False,
        _helper_name: str = "qavex-keys",
        _world: Optional[WorldHook] = None,
        _client_type: type = QavexKeys,
    ) -> None:
        self.client: QavexKeys = _client_type(
            path, restart=restart, permission_restart=permission_restart, focus_timeout=focus_timeout,
            close_timeout=close_timeout, max_line_bytes=max_line_bytes, open_trees=open_trees,
            _helper_name=_helper_name, _world=_world)
        """The asyncio client underneath, for code that runs on its loop."""
        self.client._direct_writes = True
        super().__init__()
        self._share_view(self.client)
        callbacks: Any = ((self.on_message, on_message), (self.on_line, on_line), (self.on_log, on_log),
                          (self.on_diagnostic, on_diagnostic), (self.on_spawn, on_spawn), (self.on_exit, on_exit),
                          (self.on_permissions, on_permissions))
        for add, callback in callbacks:
            if callback is not None:
                add(callback)
        self._lock = threading.Lock()
        # Under _lock: the loop and its thread, from start() until the thread ended.
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._thread: Optional[threading.Thread] = None
        self._accepting = False  # the loop runs what is handed to it
        self._closing: Optional["concurrent.futures.Future[ExitStatus]"] = None  # one close() at a time
        self._starting: Set["concurrent.futures.Future[None]"] = set()  # start() calls under way
        # Modes as last asked here, shown at once though sent on the client's thread.
        self._fn_mode: Optional[bool] = None
        self._trees_mode: Optional[bool] = None

    @property
    def consuming_fn(self) -> bool:
        mode = self._fn_mode
        return self.client.consuming_fn if mode is None else mode

    @property
    def opening_trees(self) -> bool:
        mode = self._trees_mode
        return self.client.opening_trees if mode is None else mode

    @property
    def phase(self) -> Phase:
        return self.client.phase

    @property
    def running(self) -> bool:
        return self.client.running

    @property
    def pid(self) -> Optional[int]:
        return self.client.pid

    # -- the client's thread -------------------------------------------------

    def _event_loop(self) -> asyncio.AbstractEventLoop:
        """The loop of the current thread run, or of the next (made now)."""
        with self._lock:
            if self._loop is None:
                self._loop = asyncio.new_event_loop()
            return self._loop

    def _on_own_thread(self) -> bool:
        return threading.current_thread() is self._thread

    def _blocking(self, what: str) -> None:
        if self._on_own_thread():
            raise RuntimeError(f"{what}() blocks: call it from another thread than the client's own")

    def _serve(self, loop: asyncio.AbstractEventLoop) -> None:
        asyncio.set_event_loop(loop)
        try:
            loop.run_forever()
        finally:
            with self._lock:
                self._accepting = False
            # Whatever was handed over before now runs, and what still waits
            # is cancelled, so no caller waits on a loop that stopped.
            if self.client.pid is not None:
                # Only when a start() spawned after close() looked: the
                # helper must not outlive its client.
                loop.run_until_complete(self.client.close(0.5))
            tasks = asyncio.all_tasks(loop)
            for task in tasks:
                task.cancel()
            if tasks:
                loop.run_until_complete(asyncio.wait(tasks, timeout=5))
            loop.run_until_complete(loop.shutdown_asyncgens())
            loop.close()

    def _hand_over(self, call: Callable[..., object], *args: Any) -> bool:
        """Runs ``call`` on the client's thread, after every call handed
        over before; False (and nothing runs) when the thread takes no work."""
        if self._on_own_thread():
            call(*args)
            return True
        with self._lock:
            if not self._accepting or self._loop is None:
                return False
            self._loop.call_soon_threadsafe(call, *args)
            return True

    def _await(self, make: Callable[[], Awaitable[T]], refused: QavexKeysError,
               cancelled: Callable[[], QavexKeysError]) -> "concurrent.futures.Future[T]":
        """Runs the coroutine ``make()`` gives on the client's thread; its
        future fails with ``refused`` when the thread takes no work, with
        ``cancelled()`` when the thread stops first."""
        result: concurrent.futures.Future[T] = concurrent.futures.Future()
        if not self._hand_over(self._begin, make, result, cancelled):
            result.set_exception(refused)
        return result

    @staticmethod
    def _begin(make: Callable[[], Awaitable[T]], result: "concurrent.futures.Future[T]",
               cancelled: Callable[[], QavexKeysError]) -> None:
        task = asyncio.ensure_future(make())

        def settle(task: "asyncio.Future[T]") -> None:
            if task.cancelled():
                result.set_exception(cancelled())
            elif task.exception() is not None:
                result.set_exception(task.exception())
            else:
                result.set_result(task.result())

        task.add_done_callback(settle)

    # -- lifecycle -----------------------------------------------------------

    def start(self) -> None:
        """Starts the client's thread and the helper; returns when
        ``QavexKeys.start`` does, and raises what it raises. A ``close()``
        from another thread meanwhile makes it raise ``CLOSED``."""
        self._blocking("start")
        client = self.client
        # The harness's simulator waits for its world's start() before it is ready.
        begin = client._launch if client._world is not None else client.start
        closed = make_error(CLOSED, "the client was closed before the helper started")
        while True:
            with self._lock:
                closing = self._closing
                if closing is None:
                    if self._loop is None:
                        self._loop = asyncio.new_event_loop()
                    loop = self._loop
                    if self._thread is None:
                        self._thread = threading.Thread(target=self._serve, args=(loop,), name=THREAD_NAME,
                                                        daemon=True)
                        self._accepting = True
                        self._thread.start()
                    # Handed over under the lock: a close() that comes later
                    # finds it, and waits for it before the thread stops.
                    started: concurrent.futures.Future[None] = concurrent.futures.Future()
                    loop.call_soon_threadsafe(self._begin, begin, started, lambda: closed)
                    self._starting.add(started)
                    break
            closing.result()  # a close() runs: start afresh once it is done
        try:
            started.result()
        finally:
            with self._lock:
                self._starting.discard(started)

    def __enter__(self) -> "ThreadedQavexKeys":
        self.start()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def close(self, timeout: Optional[float] = None) -> ExitStatus:
        """Closes the helper as ``QavexKeys.close`` does, then stops the
        client's thread. Calls from several threads at once all return its
        status once it is done. ``start()`` may start both again."""
        self._blocking("close")
        seconds(timeout, "timeout")
        with self._lock:
            closing = self._closing
            thread, loop = self._thread, self._loop
            if closing is None:
                if thread is None:
                    return ExitStatus(None, None)
                closing = self._closing = concurrent.futures.Future()
                mine = True
            else:
                mine = False
            starting = list(self._starting)
        if not mine:
            return closing.result()
        assert thread is not None and loop is not None
        status = ExitStatus(None, None)
        try:
            status = self._await(lambda: self.client.close(timeout),
                                 make_error(NOT_RUNNING, "the client's thread has stopped"),
                                 lambda: make_error(CLOSED, "the client's thread stopped")).result()
            # A start() under way settles (the client's close() ends it, or
            # it spawned meanwhile and the thread's end closes that helper).
            concurrent.futures.wait(starting, timeout=10)
        except QavexKeysError:
            pass  # the thread had stopped already: nothing runs
        finally:
            loop.call_soon_threadsafe(loop.stop)
            thread.join()
            with self._lock:
                self._thread = None
                self._loop = None
                self._closing = None
            closing.set_result(status)
        return status

    # -- requests and commands -----------------------------------------------

    def focus_future(self, timeout: Optional[float] = None) -> "concurrent.futures.Future[Focus]":
        """Sends a focus request now; the future gets its answer (or the
        ``QavexKeysError`` of ``QavexKeys.focus``). Requests and commands
        leave in the order they are made. The request is sent at once, so
        ``cancel()`` returns False (its answer still comes, in its place)."""
        seconds(timeout, "timeout")
        if not self._accepting:
            raise make_error(NOT_RUNNING, "no helper is running")
        answer: concurrent.futures.Future[Focus] = concurrent.futures.Future()
        answer.set_running_or_notify_cancel()
        try:
            self.client._ask_focus(timeout, answer, on_loop=self._on_own_thread())
        except QavexKeysError as error:
            answer.set_exception(error)
        return answer

    def focus(self, timeout: Optional[float] = None) -> Focus:
        """Asks for the focus and waits for the answer."""
        self._blocking("focus")
        limit = self.client.options.focus_timeout if timeout is None else seconds(timeout, "timeout")
        if not self._accepting:
            raise make_error(NOT_RUNNING, "no helper is running")
        waiter = Waiter()
        self.client._ask_focus(timeout, waiter, on_loop=False)
        return waiter.wait(limit)

    def consume_fn(self) -> None:
        """Swallow Fn and Globe (kept across restarts). Commands are sent in
        the order they are called."""
        self._fn_mode = True
        self._command(self.client.consume_fn)

    def pass_fn(self) -> None:
        self._fn_mode = False
        self._command(self.client.pass_fn)

    def reinstall(self) -> None:
        self._command(self.client.reinstall)

    def open_trees(self) -> None:
        """As ``QavexKeys.open_trees``; kept across restarts."""
        self._trees_mode = True
        self._command(self.client.open_trees)

    def leave_trees(self) -> None:
        self._trees_mode = False
        self._command(self.client.leave_trees)

    def ask_for_accessibility(self) -> None:
        """As ``QavexKeys.ask_for_accessibility``: sent, never waited for;
        ``on_permissions`` tells the answer."""
        self._command(self.client.ask_for_accessibility)

    def ask_for_input_monitoring(self) -> None:
        self._command(self.client.ask_for_input_monitoring)

    def _command(self, command: Callable[[], bool]) -> None:
        # Written from this thread, under the client's write lock; with no
        # helper running the client only takes note (a mode is kept for start()).
        command()
