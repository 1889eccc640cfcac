"""The client for hosts without an event loop: menu-bar apps, plain scripts.

``ThreadedQavexKeys`` runs a ``QavexKeys`` on an event loop of its own, in a
daemon thread named "qavex-keys client". Every callback is called on that
thread, one at a time, in the order of the stream: return quickly (a
callback that blocks holds up the stream, and with it the helper), and hand
work for your user interface to its own thread (on PyObjC, for example with
``AppHelper.callAfter``). Every method may be called from any thread; the
blocking ones (``start``, ``focus``, ``close``) not from a callback.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import threading
from typing import Any, Callable, Coroutine, Optional, TypeVar

from ._view import ClientView
from .client import QavexKeys, WorldHook
from .errors import NOT_RUNNING, QavexKeysError
from .events import Diagnostic, Exited, ExitStatus, RestartOption, Spawned
from .messages import Focus, Message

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
        restart: RestartOption = True,
        focus_timeout: Optional[float] = 5.0,
        close_timeout: float = 2.0,
        max_line_bytes: int = 1 << 20,
        _helper_name: str = "qavex-keys",
        _world: Optional[WorldHook] = None,
    ) -> None:
        self.client = QavexKeys(path, restart=restart, focus_timeout=focus_timeout,
                                close_timeout=close_timeout, max_line_bytes=max_line_bytes,
                                _helper_name=_helper_name, _world=_world)
        """The asyncio client underneath, for code that runs on its loop."""
        super().__init__()
        self._share_view(self.client)
        if on_message is not None:
            self.on_message(on_message)
        if on_line is not None:
            self.on_line(on_line)
        if on_log is not None:
            self.on_log(on_log)
        if on_diagnostic is not None:
            self.on_diagnostic(on_diagnostic)
        if on_spawn is not None:
            self.on_spawn(on_spawn)
        if on_exit is not None:
            self.on_exit(on_exit)
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._thread: Optional[threading.Thread] = None
        self._lock = threading.Lock()

    @property
    def consuming_fn(self) -> bool:
        return self.client.consuming_fn

    @property
    def running(self) -> bool:
        return self.client.running

    @property
    def pid(self) -> Optional[int]:
        return self.client.pid

    def _event_loop(self) -> asyncio.AbstractEventLoop:
        with self._lock:
            if self._loop is None or self._loop.is_closed():
                self._loop = asyncio.new_event_loop()
            return self._loop

    def _on_own_thread(self) -> bool:
        return threading.current_thread() is self._thread

    def _blocking(self, what: str) -> None:
        if self._on_own_thread():
            raise RuntimeError(f"{what}() blocks: call it from another thread than the client's own")

    def _run(self, coroutine: Coroutine[Any, Any, T]) -> "concurrent.futures.Future[T]":
        with self._lock:
            running = self._thread is not None and self._thread.is_alive()
        if not running:
            coroutine.close()
            raise QavexKeysError(NOT_RUNNING, "no helper is running")
        return asyncio.run_coroutine_threadsafe(coroutine, self._event_loop())

    def start(self) -> None:
        """Starts the client's thread and the helper; returns once the
        helper runs. Raises ``QavexKeysError`` as ``QavexKeys.start`` does."""
        self._blocking("start")
        loop = self._event_loop()
        with self._lock:
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=loop.run_forever, name=THREAD_NAME, daemon=True)
                self._thread.start()
        # The harness's simulator waits for its world before it is ready.
        client = self.client
        begin = client._launch() if client._world is not None else client.start()
        asyncio.run_coroutine_threadsafe(begin, loop).result()

    def __enter__(self) -> "ThreadedQavexKeys":
        self.start()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def focus_future(self, timeout: Optional[float] = None) -> "concurrent.futures.Future[Focus]":
        """Sends a focus request; the future gets its answer (or the
        ``QavexKeysError`` of ``QavexKeys.focus``)."""
        async def ask() -> Focus:
            return await self.client.focus(timeout)

        return self._run(ask())

    def focus(self, timeout: Optional[float] = None) -> Focus:
        """Asks for the focus and waits for the answer."""
        self._blocking("focus")
        return self.focus_future(timeout).result()

    def _send(self, command: Callable[[], bool]) -> None:
        if self._on_own_thread():
            command()
        else:
            self._event_loop().call_soon_threadsafe(command)

    def consume_fn(self) -> None:
        """Swallow Fn and Globe (kept across restarts). Commands are sent in
        the order they are called."""
        self.client._consume_fn = True  # shown at once; sent on the client's thread
        self._send(self.client.consume_fn)

    def pass_fn(self) -> None:
        self.client._consume_fn = False
        self._send(self.client.pass_fn)

    def reinstall(self) -> None:
        self._send(self.client.reinstall)

    def close(self, timeout: Optional[float] = None) -> ExitStatus:
        """Closes the helper as ``QavexKeys.close`` does, then stops the
        client's thread. ``start()`` may start both again."""
        self._blocking("close")
        with self._lock:
            thread, loop = self._thread, self._loop
        if thread is None or loop is None or not thread.is_alive():
            return ExitStatus(None, None)
        status = asyncio.run_coroutine_threadsafe(self.client.close(timeout), loop).result()
        loop.call_soon_threadsafe(loop.stop)
        thread.join()
        with self._lock:
            self._thread = None
            loop.close()
        return status
