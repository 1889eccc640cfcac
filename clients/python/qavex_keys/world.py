"""The world channel of one qavex-keys-sim: descriptor 3, one command per
line, exactly one reply line per command, in order. ``World`` follows the
helper across restarts: each new process brings a new channel (and a new,
unstarted world).

Pairing replies with commands by their order holds only while every command
written gets exactly one reply line taken off the channel. So a command that
cannot be written whole is refused before it is queued, a reply too long to
keep still answers (with an error) the command it belongs to, and a command
whose reply is late keeps its place until that reply comes."""

from __future__ import annotations

import asyncio
import socket
from collections import deque
from typing import Deque, Iterable, List, Literal, Optional, Tuple, Union

from . import _world_commands as c
from ._lines import LineSplitter
from ._options import seconds
from .client import QavexKeys
from .errors import ANSWER_TOO_LONG, WORLD, WORLD_CLOSED, WORLD_TIMEOUT, QavexKeysError, make_error
from .events import Exited

Delivery = Literal["pass", "drop hid", "drop session", "drop annotated"]
Tap = Literal["main", "globe"]


#: The longest reply line kept; a longer one fails its own command.
MAX_REPLY_BYTES = 1 << 20

_Reply = Union[str, QavexKeysError]


def _expire(future: "asyncio.Future[str]", line: str, limit: float) -> None:
    if not future.done():
        future.set_exception(make_error(WORLD_TIMEOUT, f'no reply to "{line}" within {limit:g} s',
                                         command=line, timeout=limit))


class _Channel(asyncio.Protocol):
    def __init__(self, helper: QavexKeys, restart: bool) -> None:
        self.helper = helper
        self.restart = restart  # a restarted simulator's channel
        self.transport: Optional[asyncio.Transport] = None
        self.waiting: Deque[Tuple[str, "asyncio.Future[str]"]] = deque()
        self.open = True
        self.replies = LineSplitter(self._reply, MAX_REPLY_BYTES, self._overflow)
        self.arrived: List[Tuple["asyncio.Future[str]", _Reply]] = []
        self.delivering: Optional["asyncio.Task[None]"] = None
        self.started = False  # this simulator's world got its "start"

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.Transport)
        self.transport = transport

    def data_received(self, data: bytes) -> None:
        self.replies.push(data)
        if self.arrived:
            arrived, self.arrived = self.arrived, []
            self.delivering = asyncio.get_running_loop().create_task(
                self._deliver(self.delivering, arrived))

    def _reply(self, raw: bytes) -> None:
        if self.waiting:
            self.arrived.append((self.waiting.popleft()[1], raw.decode("utf-8", errors="replace")))

    def _overflow(self, head: bytes, tail: bytes) -> None:
        if self.waiting:
            line, future = self.waiting.popleft()
            self.arrived.append((future, make_error(
                ANSWER_TOO_LONG, f'the reply to "{line}" was longer than {MAX_REPLY_BYTES} bytes')))

    async def _deliver(self, before: Optional["asyncio.Task[None]"],
                       arrived: List[Tuple["asyncio.Future[str]", _Reply]]) -> None:
        if before is not None:
            await before  # replies resolve in the order they came
        # The helper wrote the lines a command caused before its reply: let
        # the client read and hand them on before the caller goes on.
        await self.helper._settle()
        for future, reply in arrived:
            if future.done():
                continue  # timed out or cancelled: the reply goes to nobody
            if isinstance(reply, QavexKeysError):
                future.set_exception(reply)
            else:
                future.set_result(reply)

    def connection_lost(self, exc: Optional[Exception]) -> None:
        self.open = False
        waiting, self.waiting = self.waiting, deque()
        for line, future in waiting:
            if not future.done():
                future.set_exception(QavexKeysError(
                    WORLD_CLOSED, f"the simulator ended before it answered: {line}"))


class World:
    """Every call sends one world command and returns once the simulator
    carried it out and the lines it made the helper write have reached the
    client's listeners and iterators. A call that gets no reply within
    ``timeout`` seconds fails with ``WORLD_TIMEOUT``."""

    def __init__(self, helper: QavexKeys, timeout: Optional[float] = 30.0) -> None:
        self._helper = helper
        self._timeout = timeout
        self._channel: Optional[_Channel] = None
        self._gone = False  # the helper ended and no restart follows
        self._waiting_for_start: List["asyncio.Future[None]"] = []
        helper.on_exit(self._helper_ended)

    async def _attach(self, sock: socket.socket) -> None:
        loop = asyncio.get_running_loop()
        channel = _Channel(self._helper, self._channel is not None)
        await loop.create_unix_connection(lambda: channel, sock=sock)
        self._channel = channel
        self._gone = False
        waiting, self._waiting_for_start = self._waiting_for_start, []
        for future in waiting:
            if not future.done():
                future.set_result(None)

    def _helper_ended(self, exited: Exited) -> None:
        if exited.restart_in is not None:
            return
        self._gone = True
        waiting, self._waiting_for_start = self._waiting_for_start, []
        for future in waiting:
            if not future.done():
                future.set_exception(make_error(WORLD_CLOSED, "the simulator ended and no restart follows"))

    def _close(self) -> None:
        channel = self._channel
        if channel is not None and channel.transport is not None:
            channel.transport.close()

    def _end_if_unstarted(self) -> None:
        """Before the helper is closed: a simulator waiting for its world's
        "start" reads no command, "quit" included; once its world channel
        ends it starts up in the world set up so far and reads on."""
        channel = self._channel
        if channel is not None and channel.open and not channel.started and channel.transport is not None:
            channel.transport.close()

    async def until_restarted(self, timeout: Optional[float] = None) -> None:
        """Returns once a restarted simulator runs and its fresh world waits
        for ``start()``: at once when the current one is such, else at the
        next restart (``restart=`` of ``simulate()``). Raises
        ``WORLD_CLOSED`` when the helper ends with no restart to follow,
        ``WORLD_TIMEOUT`` after ``timeout`` seconds (None: the world's)."""
        limit = self._timeout if timeout is None else seconds(timeout, "timeout")
        channel = self._channel
        if channel is not None and channel.open and not channel.started and channel.restart:
            return
        if self._gone or (channel is None and not self._helper.running):
            raise make_error(WORLD_CLOSED, "the simulator ended and no restart follows")
        future: asyncio.Future[None] = asyncio.get_running_loop().create_future()
        self._waiting_for_start.append(future)
        try:
            await asyncio.wait_for(asyncio.shield(future), limit)
        except asyncio.TimeoutError:
            raise make_error(WORLD_TIMEOUT, f"no restarted simulator within {limit:g} s",
                             timeout=limit) from None
        finally:
            if future in self._waiting_for_start:
                self._waiting_for_start.remove(future)

    async def command(self, line: str, *, timeout: Optional[float] = None) -> str:
        """Sends one world command as it stands; returns its reply line,
        "error: …" included. Blank lines and comments are refused: they get
        no reply, which would pair every later reply with the wrong command.
        ``timeout``: seconds to wait for the reply (None: the world's)."""
        if not isinstance(line, str) or "\n" in line or "\r" in line:
            raise ValueError("a world command is one line of text")
        stripped = line.lstrip(" \t")
        if not stripped or stripped.startswith("#"):
            raise ValueError("blank lines and comments get no reply")
        try:
            data = line.encode("utf-8") + b"\n"
        except UnicodeEncodeError:
            raise ValueError("a world command must be valid Unicode (no lone surrogates)") from None
        limit = self._timeout if timeout is None else seconds(timeout, "timeout")
        channel = self._channel
        if channel is None or not channel.open or channel.transport is None:
            raise make_error(WORLD_CLOSED, "the world channel is closed")
        loop = asyncio.get_running_loop()
        future: asyncio.Future[str] = loop.create_future()
        channel.waiting.append((line, future))
        channel.transport.write(data)
        if limit is None:
            return await future
        # A late reply still takes this command's place in the queue, and is dropped.
        timer = loop.call_later(limit, _expire, future, line, limit)
        try:
            return await future
        finally:
            timer.cancel()

    async def _run(self, line: str) -> str:
        reply = await self.command(line)
        if reply.startswith("error"):
            raise make_error(WORLD, f'world command "{line}" failed: {reply}', reply, command=line)
        return reply

    async def _ok(self, line: str) -> None:
        reply = await self._run(line)
        if reply != "ok":
            raise make_error(WORLD, f'unexpected reply to "{line}": {reply}', reply, command=line)

    async def _delivery(self, line: str) -> Delivery:
        reply = await self._run(line)
        if reply not in c.DELIVERIES:
            raise make_error(WORLD, f'unexpected reply to "{line}": {reply}', reply, command=line)
        return reply  # type: ignore[return-value]

    async def start(self) -> None:
        """Starts the helper in the world set up so far; returns once its
        first tap install was tried (``ready`` and ``flags``, or ``error``,
        have reached the client)."""
        channel = self._channel
        await self._ok("start")
        if channel is not None:
            channel.started = True

    async def sync(self) -> None:
        """Returns once the helper took in every command the client wrote
        to it and all work queued so far has run; every line that caused has
        reached the client."""
        await self._helper._written()
        await self._ok("sync")

    async def clock(self, mode: Literal["manual", "real"]) -> None:
        await self._ok(f"clock {c.one_of(mode, ('manual', 'real'), 'clock')}")

    async def advance(self, seconds: float) -> None:
        """Moves the manual clock; every timer due fires once."""
        await self._ok(f"advance {c.seconds(seconds)}")

    async def sleep(self, ms: int) -> None:
        """Waits that long in real time, in the simulator (the world's
        time-out is lengthened by as much)."""
        line = f"sleep {c.milliseconds(ms)}"
        timeout = None if self._timeout is None else self._timeout + ms / 1000
        reply = await self.command(line, timeout=timeout)
        if reply != "ok":
            raise make_error(WORLD, f'world command "{line}" failed: {reply}', reply, command=line)

    async def permission(self, which: Literal["input", "accessibility", "listen"],
                         state: Union[c.OnOff, Literal["reduced"]]) -> None:
        """``input``: taps can be made (``reduced``: they get modifier
        changes only); ``accessibility``: the helper is trusted;
        ``listen``: Input Monitoring."""
        await self._ok(c.permission(which, state))

    async def secure_input(self, on: c.OnOff) -> None:
        """Secure Event Input: while on, key downs and ups reach no tap."""
        await self._ok(f"secure-input {c.on_off(on, 'secure input')}")

    async def key_down(self, code: int, *, repeat: bool = False,
                       at: Optional[Literal["hid", "session"]] = None) -> Delivery:
        return await self._delivery(c.key("down", code, repeat, at))

    async def key_up(self, code: int, *, at: Optional[Literal["hid", "session"]] = None) -> Delivery:
        return await self._delivery(c.key("up", code, False, at))

    async def flags(self, flag_word: int, *, key: Optional[int] = None,
                    at: Optional[Literal["hid", "session"]] = None) -> Delivery:
        """A modifier change: Fn down is ``flags(FlagBits.FN, key=KEY_CODES["Function"])``."""
        return await self._delivery(c.flags(flag_word, key, at))

    async def keystate(self, code: int, state: Literal["up", "down"]) -> None:
        await self._ok(f"keystate {c.key_code(code)} {c.one_of(state, ('up', 'down'), 'key state')}")

    async def modstate(self, flag_word: int) -> None:
        await self._ok(f"modstate {c.word(flag_word, 'flag word')}")

    async def tap_disable(self, tap: Tap, how: Literal["timeout", "user", "silent"]) -> None:
        await self._ok(f"tap disable {c.one_of(tap, ('main', 'globe'), 'tap')} "
                       f"{c.one_of(how, ('timeout', 'user', 'silent'), 'how')}")

    async def tap_stuck(self, tap: Tap, stuck: c.OnOff) -> None:
        await self._ok(f"tap stuck {c.one_of(tap, ('main', 'globe'), 'tap')} {c.on_off(stuck, 'stuck')}")

    async def tap_kill(self, tap: Tap) -> None:
        await self._ok(f"tap kill {c.one_of(tap, ('main', 'globe'), 'tap')}")

    async def tap_timeout(self, seconds: float) -> None:
        await self._ok(f"tap timeout {c.seconds(seconds)}")

    async def taplist(self, state: Literal["ok", "fail"]) -> None:
        await self._ok(f"taplist {c.one_of(state, ('ok', 'fail'), 'tap list state')}")

    async def rival_add(self, pid: int, *, at: Optional[Literal["hid", "session", "annotated"]] = None,
                        listen: bool = False, mask: Optional[int] = None, target: Optional[int] = None,
                        disabled: bool = False, tail: bool = False,
                        drop: Optional[Iterable[int]] = None) -> int:
        """Another process puts a keyboard tap in (at the head of the HID
        chain by default); returns its id."""
        line = c.rival_add(pid, at, listen, mask, target, disabled, tail, drop)
        reply = await self._run(line)
        tap_id = c.parse_tap_id(reply)
        if tap_id is None:
            raise make_error(WORLD, f'unexpected reply to "{line}": {reply}', reply, command=line)
        return tap_id

    async def rival_remove(self, tap_id: int) -> None:
        await self._ok(f"rival remove {c.integer(tap_id, 'tap id', 0, 0xFFFFFFFF)}")

    async def rival_front(self, tap_id: int) -> None:
        await self._ok(f"rival front {c.integer(tap_id, 'tap id', 0, 0xFFFFFFFF)}")

    async def process(self, pid: int, *, app: bool = False, name: Optional[str] = None,
                      bundle: Optional[str] = None, path: Optional[str] = None) -> None:
        await self._ok(c.process(pid, app, name, bundle, path))

    async def chromium(self, pid: int, attribute: Literal["manual", "enhanced"] = "manual",
                       build_ms: Optional[int] = None, unsupported: bool = False) -> None:
        """Marks a process as a Chromium-style application: its focused
        element is a bare web area until ``attribute`` (``manual``:
        AXManualAccessibility, as Electron; ``enhanced``:
        AXEnhancedUserInterface, as Chromium browsers) is set on its
        application element; the tree opens ``build_ms`` later (real time).
        ``unsupported``: the set answers "attribute unsupported" and works."""
        await self._ok(c.chromium(pid, attribute, build_ms, unsupported))

    async def query_chromium(self, pid: int) -> c.ChromiumCounts:
        line = f"query chromium {c.process_id(pid)}"
        reply = await self._run(line)
        counts = c.parse_chromium(reply)
        if counts is None:
            raise make_error(WORLD, f'unexpected reply to "{line}": {reply}', reply, command=line)
        return counts

    async def query_prompts(self) -> c.Prompts:
        """How often the helper asked for each permission with a prompt;
        the user's answer is a later ``permission(…, True)``."""
        reply = await self._run("query prompts")
        prompts = c.parse_prompts(reply)
        if prompts is None:
            raise make_error(WORLD, f"unexpected reply to query prompts: {reply}", reply)
        return prompts

    async def process_gone(self, pid: int) -> None:
        await self._ok(f"process {c.process_id(pid)} gone")

    async def frontmost(self, pid: Optional[int]) -> None:
        await self._ok(f"frontmost {'none' if pid is None else c.process_id(pid)}")

    async def focus_none(self) -> None:
        await self._ok("focus none")

    async def focus_error(self, code: int) -> None:
        await self._ok(f"focus error {c.integer(code, 'error code', -0x80000000, 0x7FFFFFFF)}")

    async def focus_not_element(self) -> None:
        await self._ok("focus notelement")

    async def focus_element(self, *, role: Union[str, c.Role, None] = None,
                            editable: Union[bool, Literal["none", "notbool"], None] = None,
                            settable: Union[bool, Literal["error"], None] = None,
                            delay: Optional[int] = None) -> None:
        """The focused element: ``role`` (a text, ``Role.NONE``, ``Role.NOT_TEXT``),
        how it answers, and ``delay`` in ms per question (None: the
        simulator's defaults)."""
        await self._ok(c.focus_element(role, editable, settable, delay))

    async def focus_slow(self, ms: int) -> None:
        await self._ok(f"focus slow {c.milliseconds(ms)}")

    async def wake(self, kind: Literal["did", "screens", "session"]) -> None:
        await self._ok(f"wake {c.one_of(kind, ('did', 'screens', 'session'), 'wake')}")

    async def query_taps(self) -> List[c.TapInfo]:
        reply = await self._run("query taps")
        taps = c.parse_taps(reply)
        if taps is None:
            raise make_error(WORLD, f"unexpected reply to query taps: {reply}", reply)
        return taps

    async def query_ax(self) -> c.AxCounts:
        reply = await self._run("query ax")
        counts = c.parse_ax(reply)
        if counts is None:
            raise make_error(WORLD, f"unexpected reply to query ax: {reply}", reply)
        return counts
