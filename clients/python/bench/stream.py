#!/usr/bin/env python3
"""What a Python host pays per line, side by side with the obvious minimal
reader, in one run:

- a pipe of a million prebuilt event lines (45% down, 45% up, 10% flags;
  a few hundred distinct lines) read by the asyncio client and by a bare
  ``readline`` + ``json.loads`` loop; by ``ThreadedQavexKeys`` and by a plain
  reading thread that hands each parsed line to a callback. CPU time per line
  of this process (every thread), best of ``--runs``;
- the wake-up latency a paced line sees until its callback runs, threaded
  client against the plain reading thread;
- the focus round trip against qavex-keys-sim: both clients against a bare
  write + readline;
- the memory a pending focus request holds, and the resident memory over the
  million lines (flat: the same after 100,000 lines as after a million).

    python3 clients/python/bench/stream.py [--lines N] [--runs N] [--simulator FILE]

Goals: each client at or under 1.0x its bare reader per line, never above
1.3x; threaded focus within 1.5x the bare round trip and its added latency
per line within 10 us; a pending request within 300 bytes; memory flat.
"""

from __future__ import annotations

import argparse
import asyncio
import gc
import json
import os
import queue
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tracemalloc
from typing import Any, Callable, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))

from qavex_keys import Focus, QavexKeys, ThreadedQavexKeys  # noqa: E402
from qavex_keys._focus import Waiter  # noqa: E402

READY = {"t": "ready"}
MODIFIERS = ("alt", "cmd", "ctrl", "fn", "ralt", "rcmd", "shift")


def event_lines(count: int, seed: int = 7) -> bytes:
    """``count`` lines as the helper writes them: 45% down, 45% up, 10% flags."""
    rng = random.Random(seed)
    downs = [f'{{"key":{code},"t":"down"}}\n' for code in range(128)]
    ups = [f'{{"key":{code},"t":"up"}}\n' for code in range(128)]
    flags = []
    for bits in range(16):
        fields = ",".join(f'"{name}":{"true" if bits >> i & 1 else "false"}' for i, name in enumerate(MODIFIERS))
        flags.append(f'{{{fields},"t":"flags"}}\n')
    out = ['{"t":"ready"}\n']
    for _ in range(count - 1):
        pick = rng.random()
        source = downs if pick < 0.45 else ups if pick < 0.9 else flags
        out.append(source[rng.randrange(len(source))])
    return "".join(out).encode()


def rss_bytes() -> Optional[int]:
    try:
        with open("/proc/self/statm") as file:
            return int(file.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return None


class Memory:
    """Resident memory after 10% of the lines and at the end."""

    def __init__(self, total: int) -> None:
        self.mark = max(total // 10, 1)
        self.total = total
        self.early: Optional[int] = None
        self.late: Optional[int] = None

    def seen(self, count: int) -> None:
        if count == self.mark:
            gc.collect()
            self.early = rss_bytes()
        elif count == self.total:
            self.late = rss_bytes()


def cpu_run(run: Callable[[], int], lines: int, runs: int) -> float:
    """Best CPU seconds per line of this process over ``runs``."""
    best = float("inf")
    for _ in range(runs):
        gc.collect()
        before = time.process_time()
        got = run()
        spent = time.process_time() - before
        if got != lines:
            raise SystemExit(f"read {got} lines of {lines}")
        best = min(best, spent / lines)
    return best


def bare_reader(helper: str) -> int:
    count = 0
    proc = subprocess.Popen([helper], stdout=subprocess.PIPE)
    assert proc.stdout is not None
    loads = json.loads
    for line in iter(proc.stdout.readline, b""):
        loads(line)
        count += 1
    proc.wait()
    return count


def bare_thread(helper: str) -> int:
    """A plain reading thread handing each parsed line to a callback."""
    seen = [0]

    def callback(value: Any) -> None:
        seen[0] += 1

    def read() -> None:
        proc = subprocess.Popen([helper], stdout=subprocess.PIPE)
        assert proc.stdout is not None
        loads = json.loads
        for line in iter(proc.stdout.readline, b""):
            callback(loads(line))
        proc.wait()

    thread = threading.Thread(target=read)
    thread.start()
    thread.join()
    return seen[0]


def asyncio_client(helper: str, memory: Optional[Memory] = None) -> int:
    async def main() -> int:
        seen = [0]
        keys = QavexKeys(helper, restart=False, permission_restart=False)
        ended = asyncio.get_running_loop().create_future()

        def count(message: Any) -> None:
            seen[0] += 1
            if memory is not None:
                memory.seen(seen[0])

        keys.on_message(count)
        keys.on_exit(lambda exit: ended.done() or ended.set_result(None))
        await keys.start()
        await ended
        await keys.close()
        return seen[0]

    return asyncio.run(main())


def threaded_client(helper: str, memory: Optional[Memory] = None) -> int:
    seen = [0]
    ended = threading.Event()

    def count(message: Any) -> None:
        seen[0] += 1
        if memory is not None:
            memory.seen(seen[0])

    keys = ThreadedQavexKeys(helper, restart=False, permission_restart=False, on_message=count,
                             on_exit=lambda exit: ended.set())
    keys.start()
    ended.wait()
    keys.close()
    return seen[0]


# Writes paced lines into the FIFO from a process of its own (so it takes no
# share of this process's interpreter lock), then prints when it wrote each.
_PACER = """
import os, sys, time
fifo, lines, gap = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
sent = []
with open(fifo, "wb", buffering=0) as pipe:
    pipe.write(b'{"t":"ready"}\\n')
    time.sleep(0.3)
    for _ in range(lines):
        sent.append(time.monotonic_ns())
        pipe.write(b'{"key":12,"t":"down"}\\n')
        time.sleep(gap)
print(" ".join(map(str, sent)))
"""


def latency(helper_for_fifo: str, fifo: str, threaded: bool, lines: int = 3000,
            gap: float = 0.0002) -> float:
    """Median seconds from a paced line's write to its callback."""
    arrived: List[int] = []
    done = threading.Event()

    def note(value: Any) -> None:
        if len(arrived) < lines and value != READY and getattr(value, "t", None) != "ready":
            arrived.append(time.monotonic_ns())
            if len(arrived) == lines:
                done.set()

    pacer = subprocess.Popen([sys.executable, "-c", _PACER, fifo, str(lines), str(gap)], stdout=subprocess.PIPE,
                             text=True)
    if threaded:
        keys = ThreadedQavexKeys(helper_for_fifo, restart=False, permission_restart=False, on_message=note)
        keys.start()
    else:
        def read() -> None:
            proc = subprocess.Popen([helper_for_fifo], stdout=subprocess.PIPE)
            assert proc.stdout is not None
            for line in iter(proc.stdout.readline, b""):
                note(json.loads(line))
            proc.wait()

        threading.Thread(target=read, daemon=True).start()
    out, _ = pacer.communicate(timeout=120)
    done.wait(30)
    if threaded:
        keys.close()
    sent = [int(value) for value in out.split()]
    return statistics.median(b - a for a, b in zip(sent, arrived)) / 1e9


def focus_bare(simulator: str, rounds: int) -> float:
    proc = subprocess.Popen([simulator], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert proc.stdin is not None and proc.stdout is not None
    while b'"flags"' not in proc.stdout.readline():
        pass
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        proc.stdin.write(b"focus\n")
        proc.stdin.flush()
        while b'"focus"' not in proc.stdout.readline():
            pass
        times.append(time.perf_counter() - start)
    proc.stdin.write(b"quit\n")
    proc.stdin.close()
    proc.wait()
    return statistics.median(times)


def focus_threaded(simulator: str, rounds: int) -> float:
    with ThreadedQavexKeys(simulator, restart=False) as keys:
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            keys.focus()
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def focus_asyncio(simulator: str, rounds: int) -> float:
    async def main() -> float:
        async with QavexKeys(simulator, restart=False) as keys:
            times = []
            for _ in range(rounds):
                start = time.perf_counter()
                await keys.focus()
                times.append(time.perf_counter() - start)
        return statistics.median(times)

    return asyncio.run(main())


def pending_request_bytes(deaf: str, count: int = 10000) -> Tuple[float, float, float]:
    """Bytes each pending focus request holds: asyncio, threaded focus(),
    threaded focus_future()."""
    async def asyncio_side() -> float:
        keys = QavexKeys(deaf, restart=False, permission_restart=False, focus_timeout=60)
        await keys.start()
        gc.collect()
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        futures = [keys.focus() for _ in range(count)]
        await keys._written()
        held = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
        await keys.close(0.5)
        for future in futures:
            future.exception()
        return held / count

    def threaded_side(ask: Callable[[ThreadedQavexKeys], Any]) -> float:
        threaded = ThreadedQavexKeys(deaf, restart=False, permission_restart=False, focus_timeout=60)
        threaded.start()
        gc.collect()
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        pending = [ask(threaded) for _ in range(count)]  # queued and written when the call returns
        held = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
        threaded.close(0.5)
        del pending
        return held / count

    # What a thread blocked in focus() has queued: its Waiter (the thread's
    # own stack is the caller's), asked as focus() asks.
    blocking = threaded_side(lambda keys: keys.client._ask_focus(None, Waiter(), on_loop=False))
    future = threaded_side(lambda keys: keys.focus_future())
    return asyncio.run(asyncio_side()), blocking, future


def script(folder: str, name: str, body: str) -> str:
    path = os.path.join(folder, name)
    with open(path, "w") as file:
        file.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=2000, help="focus round trips")
    parser.add_argument("--simulator", default=os.environ.get("QAVEX_KEYS_SIM") or
                        os.path.join(REPOSITORY, "build", "default", "qavex-keys-sim"))
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="qavex-keys-bench-")
    try:
        data = os.path.join(folder, "lines")
        with open(data, "wb") as file:
            file.write(event_lines(args.lines))
        helper = script(folder, "stream", f'exec cat "{data}"')
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        paced = script(folder, "paced", f'exec cat "{fifo}"')
        deaf = script(folder, "deaf", 'printf \'{"t":"ready"}\\n\'; exec cat >/dev/null')
        print(f"python {sys.version.split()[0]}, {args.lines} lines, best of {args.runs}; "
              f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")

        rows: List[Tuple[str, float, float, float]] = []
        for name, bare, client in (("asyncio client", bare_reader, asyncio_client),
                                   ("ThreadedQavexKeys", bare_thread, threaded_client)):
            bare_cost = cpu_run(lambda: bare(helper), args.lines, args.runs)
            client_cost = cpu_run(lambda: client(helper), args.lines, args.runs)
            rows.append((name, client_cost, bare_cost, client_cost / bare_cost))
        print("\nCPU per line (this process, every thread)")
        print(f"  {'client':<20}{'client':>10}{'bare':>10}{'ratio':>8}")
        for name, client_cost, bare_cost, ratio in rows:
            print(f"  {name:<20}{client_cost * 1e6:>8.2f}us{bare_cost * 1e6:>8.2f}us{ratio:>7.2f}x")

        memory: Dict[str, Memory] = {}
        for name, client in (("asyncio client", asyncio_client), ("ThreadedQavexKeys", threaded_client)):
            memory[name] = Memory(args.lines)
            client(helper, memory[name])
        print("\nresident memory after 10% of the lines -> after all of them")
        for name, seen in memory.items():
            if seen.early is None or seen.late is None:
                print(f"  {name:<20} (no /proc here)")
            else:
                print(f"  {name:<20}{seen.early / 2**20:>8.1f} MiB -> {seen.late / 2**20:.1f} MiB "
                      f"({(seen.late - seen.early) / 2**10:+.0f} KiB)")

        bare_latency = min(latency(paced, fifo, False) for _ in range(args.runs))
        threaded_latency = min(latency(paced, fifo, True) for _ in range(args.runs))
        print("\nwake-up latency, a line every 200 us (median)")
        print(f"  plain reading thread {bare_latency * 1e6:8.1f} us")
        print(f"  ThreadedQavexKeys    {threaded_latency * 1e6:8.1f} us  "
              f"(added {(threaded_latency - bare_latency) * 1e6:+.1f} us)")

        if os.access(args.simulator, os.X_OK):
            bare_focus = min(focus_bare(args.simulator, args.rounds) for _ in range(args.runs))
            threaded_focus = min(focus_threaded(args.simulator, args.rounds) for _ in range(args.runs))
            asyncio_focus = min(focus_asyncio(args.simulator, args.rounds) for _ in range(args.runs))
            print(f"\nfocus round trip against {os.path.basename(args.simulator)} (median of {args.rounds})")
            print(f"  bare write + readline {bare_focus * 1e6:8.1f} us")
            print(f"  asyncio client        {asyncio_focus * 1e6:8.1f} us  {asyncio_focus / bare_focus:.2f}x")
            print(f"  ThreadedQavexKeys     {threaded_focus * 1e6:8.1f} us  {threaded_focus / bare_focus:.2f}x")
        else:
            print(f"\nfocus round trip: no simulator at {args.simulator} (--simulator)")

        asyncio_held, blocking_held, future_held = pending_request_bytes(deaf)
        print("\nmemory a pending focus request holds")
        print(f"  asyncio client                    {asyncio_held:6.0f} bytes")
        print(f"  ThreadedQavexKeys focus()         {blocking_held:6.0f} bytes")
        print(f"  ThreadedQavexKeys focus_future()  {future_held:6.0f} bytes (a concurrent.futures.Future)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
