"""The clients' shared cases (clients/cases/*.json, see their README): the
lines a helper writes and what the client makes of them, focus requests and
their answers, and restart schedules, run against this client. A case that
fails names its file and case."""

from __future__ import annotations

import asyncio
import dataclasses
import json
import os
import unittest
from typing import Any, Dict, List, Optional, Union

import support
from qavex_keys import (Diagnostic, Exited, Focus, Message, QavexKeys, QavexKeysError,
                        Restart)
from qavex_keys._schedule import Backoff, PermissionBackoff

CASES = os.environ.get("QAVEX_KEYS_CASES") or os.path.join(support.REPOSITORY, "clients", "cases")
WAIT = 10.0  # seconds for anything a case waits on; a miss fails with what was seen


def load(name: str) -> List[Dict[str, Any]]:
    path = os.path.join(CASES, name)
    if not os.path.isfile(path):
        raise unittest.SkipTest(f"{path} is missing (set QAVEX_KEYS_CASES)")
    with open(path, encoding="utf-8") as file:
        cases: List[Dict[str, Any]] = json.load(file)["cases"]
    return cases


def item_bytes(item: Union[str, Dict[str, Any]]) -> bytes:
    """A line item as the fake helper writes it (with its line feed; a tail without)."""
    if isinstance(item, str):
        return item.encode("utf-8", "surrogatepass") + b"\n"
    if "hex" in item:
        return bytes.fromhex(item["hex"]) + b"\n"
    if "fill" in item:
        before, count, after = item["fill"]
        return before.encode() + b"x" * count + after.encode() + b"\n"
    return str(expand(item["tail"])).encode("utf-8")


def expand(value: Any) -> Any:
    """An expected value with its {"fill": ...} stand-ins written out."""
    if isinstance(value, dict):
        if set(value) == {"fill"}:
            before, count, after = value["fill"]
            return before + "x" * count + after
        return {key: expand(inner) for key, inner in value.items()}
    if isinstance(value, list):
        return [expand(inner) for inner in value]
    return value


_PROTOCOL_NAMES = {"text_field": "textField", "input_monitoring": "inputMonitoring"}


def as_protocol(message: Message) -> Dict[str, Any]:
    """A message as the protocol writes it."""
    fields = {_PROTOCOL_NAMES.get(f.name, f.name): getattr(message, f.name)
              for f in dataclasses.fields(message)}  # type: ignore[arg-type]
    fields["t"] = message.t
    return fields


def diagnostic_matches(expected: Union[str, Dict[str, Any]], diagnostic: Diagnostic) -> bool:
    if isinstance(expected, str):
        return diagnostic.reason == expected
    if expected["reason"] != diagnostic.reason:
        return False
    if "lineLength" in expected and len(diagnostic.line or "") != expected["lineLength"]:
        return False
    return "line" not in expected or expected["line"] == diagnostic.line


STATE_NAMES = {"permissionMissing": "permission_missing", "keysDown": "keys_down"}


def state_of(helper: QavexKeys, key: str) -> Any:
    value = getattr(helper, STATE_NAMES.get(key, key))
    if key == "keysDown":
        return sorted(value)
    if key == "modifiers":
        return dataclasses.asdict(value)
    if key == "permissions":
        return None if value is None else {"accessibility": value.accessibility,
                                           "inputMonitoring": value.input_monitoring}
    return value


async def until(condition: Any, what: Any) -> None:
    """Waits for ``condition()``; fails after WAIT seconds saying ``what()``."""
    deadline = asyncio.get_running_loop().time() + WAIT
    while not condition():
        if asyncio.get_running_loop().time() > deadline:
            raise AssertionError(f"waited {WAIT} s; seen: {what()}")
        await asyncio.sleep(0.005)


class Lines(support.SimTestCase):
    async def test_lines(self) -> None:
        for case in load("lines.json"):
            with self.subTest(case=f"lines.json: {case['name']}"):
                await self.run_lines_case(case)

    async def run_lines_case(self, case: Dict[str, Any]) -> None:
        stdout = case.get("stdout", [])
        steps: List[Dict[str, Any]] = [{"out_hex": item_bytes(item).hex()} for item in stdout]
        steps += [{"err_hex": item_bytes(item).hex()} for item in case.get("stderr", [])]
        if stdout and isinstance(stdout[-1], dict) and "tail" in stdout[-1]:
            steps.append({"exit": 0})
        helper = self.scripted(steps)
        events: List[Any] = []
        logs: List[str] = []
        helper.on_message(lambda m: events.append(("message", as_protocol(m))))
        helper.on_diagnostic(lambda d: events.append(("diagnostic", d)))
        helper.on_log(logs.append)
        ended = asyncio.get_running_loop().create_future()
        helper.on_exit(lambda e: ended.done() or ended.set_result(e))
        await helper._launch()
        expected = [expand(event) for event in case["events"]]
        expected_logs = [expand(line) for line in case.get("logs", [])]
        await until(lambda: len(events) >= len(expected) and len(logs) >= len(expected_logs),
                    lambda: (events, logs))
        await asyncio.sleep(0.05)  # nothing more comes
        self.assertEqual(len(events), len(expected), events)
        for want, (kind, got) in zip(expected, events):
            if "message" in want:
                self.assertEqual((kind, got), ("message", want["message"]))
            else:
                self.assertEqual(kind, "diagnostic", got)
                self.assertTrue(diagnostic_matches(want["diagnostic"], got), (want, got))
        if "logs" in case:
            self.assertEqual(logs, expected_logs)
        if "tail" not in str(stdout[-1:]):
            for key, value in case.get("state", {}).items():
                self.assertEqual(state_of(helper, key), value, key)
        await helper.close(timeout=1)


class FocusRequests(support.SimTestCase):
    async def test_focus(self) -> None:
        for case in load("focus.json"):
            with self.subTest(case=f"focus.json: {case['name']}"):
                await self.run_focus_case(case)

    async def run_focus_case(self, case: Dict[str, Any]) -> None:
        helper = self.scripted([])
        diagnostics: List[str] = []
        marks: List[str] = []

        def diagnostic(d: Diagnostic) -> None:
            if d.reason == "unknown-kind" and (d.line or "").startswith('{"t":"mark-'):
                marks.append(d.line or "")
            else:
                diagnostics.append(d.reason)

        helper.on_diagnostic(diagnostic)
        exits: List[Exited] = []
        helper.on_exit(exits.append)
        await helper._launch()
        requests: Dict[str, "asyncio.Future[Focus]"] = {}
        tasks: Dict[str, "asyncio.Task[Focus]"] = {}
        results: Dict[str, Any] = {}

        async def awaited(future: "asyncio.Future[Focus]") -> Focus:
            return await future

        for step in case["steps"]:
            if "request" in step:
                name = step["request"]
                try:
                    requests[name] = helper.focus(timeout=0.05 if step.get("timeout") == "short" else 30)
                    tasks[name] = asyncio.ensure_future(awaited(requests[name]))
                except QavexKeysError as error:
                    results[name] = {"error": error.code}
            elif "expire" in step:
                await asyncio.wait([tasks[step["expire"]]], timeout=WAIT)
            elif "abort" in step:
                tasks[step["abort"]].cancel()
            elif "answer" in step:
                item = step["answer"]
                if isinstance(item, dict) and "fill" in item:
                    before, count, after = item["fill"]
                    helper._write(f"say-fill {before.encode().hex()} {count} {after.encode().hex()}\n".encode())
                else:
                    helper._write(b"say " + item_bytes(item).hex().encode() + b"\n")
                mark = f'{{"t":"mark-{len(marks)}"}}'
                helper._write(b"say " + (mark + "\n").encode().hex().encode() + b"\n")
                await until(lambda: mark in marks, lambda: (marks, diagnostics))
            elif "exit" in step:
                helper._write(f"end {step['exit']}\n".encode())
                await until(lambda: bool(exits), lambda: "no exit")
            elif "close" in step:
                await helper.close(timeout=1)
        for name, task in tasks.items():
            done, _ = await asyncio.wait([task], timeout=WAIT)
            self.assertTrue(done, f"{name} was never settled")
            if task.cancelled():
                results[name] = {"error": "ABORTED"}
            elif task.exception() is not None:
                error = task.exception()
                assert isinstance(error, QavexKeysError)
                results[name] = {"error": error.code}
                if error.code == "HELPER_EXITED":
                    results[name]["exitCode"] = getattr(error, "exit_code")
                if error.code == "FOCUS_TIMEOUT":
                    self.assertIsInstance(error, TimeoutError)
            else:
                answer = task.result()
                results[name] = {"app": answer.app, "id": answer.id, "textField": answer.text_field}
        expected = case["results"]
        for name, want in expected.items():
            got = results.get(name)
            self.assertIsNotNone(got, name)
            assert got is not None
            self.assertEqual({key: got.get(key) for key in want}, want, name)
        if "diagnostics" in case:
            self.assertEqual(diagnostics, case["diagnostics"])
        await helper.close(timeout=1)


class RestartSchedules(unittest.TestCase):
    def test_restart_schedules(self) -> None:
        for case in load("restart.json"):
            with self.subTest(case=f"restart.json: {case['name']}"):
                if case["kind"] == "crash":
                    policy = case["policy"]
                    backoff = Backoff(Restart() if policy is None else Restart(
                        delay=policy["delay"] / 1000, factor=policy["factor"],
                        max_delay=policy["maxDelay"] / 1000, reset_after=policy["resetAfter"] / 1000))
                    delays: List[Optional[float]] = [backoff.after_end(ran / 1000) for ran in case["ranFor"]]
                else:
                    permission = PermissionBackoff()
                    delays = [permission.after(event) for event in case["events"]]
                self.assertEqual([None if d is None else round(d * 1000) for d in delays], case["delays"])



if __name__ == "__main__":
    unittest.main()
