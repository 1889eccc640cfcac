"""Executables for the stand-in helpers of tests/fixtures, and waiting on
other threads with a bound."""

from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from typing import Callable, List

import support

_folder = tempfile.mkdtemp(prefix="qavex-keys-fakes-")
atexit.register(shutil.rmtree, _folder, True)


def executable(fixture: str) -> str:
    """An executable that runs fixtures/FIXTURE.py with this very Python,
    as a client runs a helper: one path, no arguments."""
    path = os.path.join(_folder, fixture)
    if not os.path.exists(path):
        script = os.path.join(support.HERE, "fixtures", fixture + ".py")
        with open(path, "w", encoding="utf-8") as file:
            file.write(f'#!/bin/sh\nexec "{sys.executable}" -S "{script}"\n')
        os.chmod(path, 0o755)
    return path


def run_bounded(call: Callable[[], object], seconds: float, what: str) -> object:
    """Runs ``call`` on a thread of its own; AssertionError when it has not
    returned after ``seconds``, else what it returned or raised."""
    outcome: List[object] = []

    def run() -> None:
        try:
            outcome.append(("value", call()))
        except BaseException as error:  # handed to the test thread
            outcome.append(("error", error))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    if thread.is_alive():
        raise AssertionError(f"{what} did not return within {seconds} s")
    kind, value = outcome[0]  # type: ignore[misc]
    if kind == "error":
        raise value  # type: ignore[misc]
    return value


def simulators_of_this_process() -> List[int]:
    """Process ids of our children that run (or are about to run)
    qavex-keys-sim."""
    listing = subprocess.run(["ps", "-A", "-o", "pid=", "-o", "ppid=", "-o", "args="], capture_output=True,
                             text=True, check=True).stdout
    found = []
    for row in listing.splitlines():
        fields = row.split(None, 2)
        if len(fields) == 3 and int(fields[1]) == os.getpid() and "qavex-keys-sim" in fields[2]:
            found.append(int(fields[0]))
    return found
