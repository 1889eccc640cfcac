"""For a host's tests: qavex-keys-sim, the whole helper on a simulated macOS,
run with its world channel, so a test scripts the keyboard and the desktop
and watches how the host reacts.

    sim = await simulate()            # or: async with simulate() as sim:
    helper, world = sim               # the client, the simulated machine

Under pytest, ``simulation`` is a fixture giving the same (manual clock,
closed after the test): ``from qavex_keys.testing import simulation`` in
your conftest.py. It needs pytest's asyncio support (pytest-asyncio or
anyio), as any async test does.
"""

from __future__ import annotations

import asyncio
import enum
import importlib
import inspect
import os
import threading
from typing import Any, AsyncIterator, Generator, Literal, NamedTuple, Optional

from ._locate import PACKAGE_BIN, find_executable
from ._world_commands import AxCounts, Role, TapInfo
from .client import QavexKeys
from .errors import NOT_FOUND, QavexKeysError
from .events import ExitStatus, RestartOption
from .keys import KEY_CODES
from .threaded import ThreadedQavexKeys
from .world import Delivery, World

__all__ = ["simulate", "Simulation", "World", "simulate_threaded", "ThreadedSimulation", "BlockingWorld", "FlagBits", "KEY_CODES", "Role", "TapInfo", "AxCounts",
           "Delivery", "find_simulator", "SIMULATOR_VARIABLE"]

#: The environment variable that names qavex-keys-sim.
SIMULATOR_VARIABLE = "QAVEX_KEYS_SIM"


class FlagBits(enum.IntFlag):
    """Modifier bits of a flag word, as macOS sets them (for ``world.flags``)."""

    SHIFT = 0x20000
    CTRL = 0x40000
    ALT = 0x80000
    CMD = 0x100000
    FN = 0x800000
    LEFT_ALT = 0x20
    RIGHT_ALT = 0x40
    LEFT_CMD = 0x08
    RIGHT_CMD = 0x10


def find_simulator() -> Optional[str]:
    """Where ``simulate()`` finds qavex-keys-sim without a path: the
    ``QAVEX_KEYS_SIM`` environment variable, the package's own copy, then
    ``PATH``."""
    named = os.environ.get(SIMULATOR_VARIABLE)
    if named:
        return named
    return find_executable("qavex-keys-sim")


def _simulator_path(path: Optional[str]) -> str:
    if path is None:
        path = find_simulator()
        if path is None:
            raise QavexKeysError(NOT_FOUND, f"qavex-keys-sim was found neither in ${SIMULATOR_VARIABLE}, "
                                            f"nor in {PACKAGE_BIN}, nor on PATH; pass path")
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise QavexKeysError(NOT_FOUND, f"{path} is no executable file")
    return path


class _WorldSlot:
    """Gives each new simulator process's channel to the world, made after
    the client that starts the processes."""

    def __init__(self) -> None:
        self.world: Optional[World] = None

    async def attach(self, sock: Any) -> None:
        assert self.world is not None
        await self.world._attach(sock)


class Simulation(NamedTuple):
    helper: QavexKeys
    world: World

    async def close(self) -> ExitStatus:
        return await self.helper.close()

    async def __aenter__(self) -> "Simulation":
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.close()


class _Simulate:
    """``await simulate()`` or ``async with simulate() as sim``."""

    def __init__(self, path: Optional[str], clock: str, options: Any) -> None:
        self._path = path
        self._clock = clock
        self._options = options
        self._simulation: Optional[Simulation] = None

    async def _open(self) -> Simulation:
        slot = _WorldSlot()
        helper = QavexKeys(_simulator_path(self._path), _helper_name="qavex-keys-sim", _world=slot.attach,
                           **self._options)
        world = slot.world = World(helper)
        await helper._launch()
        if self._clock == "manual":
            try:
                await world.clock("manual")
            except BaseException:
                await helper.close()
                raise
        return Simulation(helper, world)

    def __await__(self) -> Generator[Any, None, Simulation]:
        return self._open().__await__()

    async def __aenter__(self) -> Simulation:
        self._simulation = await self._open()
        return self._simulation

    async def __aexit__(self, *exc_info: Any) -> None:
        if self._simulation is not None:
            await self._simulation.close()


def simulate(
    path: Optional[str] = None,
    *,
    clock: Literal["manual", "real"] = "manual",
    restart: RestartOption = False,
    focus_timeout: Optional[float] = 5.0,
    close_timeout: float = 2.0,
    max_line_bytes: int = 1 << 20,
) -> _Simulate:
    """Starts qavex-keys-sim with its world channel. The helper waits for
    ``world.start()``; world calls before it set up the world it starts in.
    The clock is manual unless ``clock="real"``. Restarts are off unless
    asked for; a restarted simulator brings a fresh world, waiting for its
    ``start()`` again."""
    if clock not in ("manual", "real"):
        raise ValueError("clock must be 'manual' or 'real'")
    options = dict(restart=restart, focus_timeout=focus_timeout, close_timeout=close_timeout,
                   max_line_bytes=max_line_bytes)
    return _Simulate(path, clock, options)


class BlockingWorld:
    """The world of ``simulate_threaded()``: the calls of ``World``, each
    blocking until the simulator carried it out and the lines it caused have
    reached the client's callbacks. Not from a callback (the client's own
    thread): that raises RuntimeError."""

    def __init__(self, world: World, helper: ThreadedQavexKeys) -> None:
        self._world = world
        self._helper = helper

    def __getattr__(self, name: str) -> Any:
        call = getattr(self._world, name)
        if name.startswith("_") or not inspect.iscoroutinefunction(call):
            return call

        def blocking(*args: Any, **kwargs: Any) -> Any:
            if threading.current_thread() is self._helper._thread:
                raise RuntimeError(f"world.{name}() blocks: not from a callback")
            loop = self._helper._event_loop()
            return asyncio.run_coroutine_threadsafe(call(*args, **kwargs), loop).result()

        return blocking


class ThreadedSimulation(NamedTuple):
    helper: ThreadedQavexKeys
    world: BlockingWorld

    def close(self) -> ExitStatus:
        return self.helper.close()

    def __enter__(self) -> "ThreadedSimulation":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()


def simulate_threaded(
    path: Optional[str] = None,
    *,
    clock: Literal["manual", "real"] = "manual",
    restart: RestartOption = False,
    focus_timeout: Optional[float] = 5.0,
    close_timeout: float = 2.0,
    max_line_bytes: int = 1 << 20,
) -> ThreadedSimulation:
    """``simulate()`` for hosts built on ``ThreadedQavexKeys``: the same
    helper and world, with a ``ThreadedQavexKeys`` and a world whose calls
    block. For plain (not async) tests."""
    if clock not in ("manual", "real"):
        raise ValueError("clock must be 'manual' or 'real'")
    slot = _WorldSlot()
    helper = ThreadedQavexKeys(_simulator_path(path), _helper_name="qavex-keys-sim", _world=slot.attach,
                               restart=restart, focus_timeout=focus_timeout, close_timeout=close_timeout,
                               max_line_bytes=max_line_bytes)
    slot.world = World(helper.client)
    world = BlockingWorld(slot.world, helper)
    helper.start()
    if clock == "manual":
        try:
            world.clock("manual")
        except BaseException:
            helper.close()
            raise
    return ThreadedSimulation(helper, world)


def _pytest_fixture() -> Any:
    # Imported by name: neither is a dependency, and type checkers need not know them.
    try:
        pytest: Any = importlib.import_module("pytest")
    except ImportError:
        return None
    try:
        # Its strict mode takes async fixtures only through its own decorator.
        decorate: Any = importlib.import_module("pytest_asyncio").fixture
    except ImportError:
        decorate = pytest.fixture

    async def simulation() -> AsyncIterator[Simulation]:
        """qavex-keys-sim with the manual clock, closed after the test."""
        sim = await simulate()
        try:
            yield sim
        finally:
            await sim.close()

    return decorate(simulation)


simulation = _pytest_fixture()
