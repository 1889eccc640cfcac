"""Focus answers pair with requests in order, whatever happens to one of
them: a time-out, a cancelled waiter, an answer too long or unreadable."""

from __future__ import annotations

import asyncio
import unittest
from typing import Any, Dict, List

import support
from qavex_keys import Focus, QavexKeys, QavexKeysError


def answer(app: str) -> Dict[str, Any]:
    return {"out": support.line_of({"app": app, "id": None, "t": "focus", "textField": None})}


class FocusPairing(support.SimTestCase):
    async def assert_fails(self, request: "asyncio.Future[Focus]", code: str) -> None:
        with self.assertRaises(QavexKeysError) as caught:
            await request
        self.assertEqual(caught.exception.code, code)

    async def test_an_answer_after_its_time_out_goes_to_nobody(self) -> None:
        # The helper holds the first answer back until the second request is
        # in, then answers both: the first belongs to the request that timed out.
        helper = self.scripted([{"await_line": "focus"}, {"await_line": "focus"}, answer("first"),
                                answer("second")])
        seen = support.Recorder(helper)
        await helper._launch()
        await self.assert_fails(helper.focus(timeout=0.05), "FOCUS_TIMEOUT")
        self.assertEqual(await helper.focus(), Focus("second", None, None))
        # Both answers are still messages for anyone listening.
        self.assertEqual([m.app for m in seen.take()], ["first", "second"])  # type: ignore[union-attr]

    async def test_each_request_times_out_on_its_own_time(self) -> None:
        # One timer serves the queue: a short time-out behind a long one, and
        # one asked for later that ends sooner, each end when they should.
        helper = self.scripted([])
        await helper._launch()
        loop = asyncio.get_running_loop()
        began = loop.time()
        patient = helper.focus(timeout=30)
        middle = helper.focus(timeout=0.3)
        quick = helper.focus(timeout=0.1)
        for request, limit in ((quick, 0.1), (middle, 0.3)):
            with self.assertRaises(TimeoutError):
                await asyncio.wait_for(request, 5)
            self.assertGreaterEqual(loop.time() - began, limit)
        self.assertFalse(patient.done())
        patient.cancel()

    async def test_a_cancelled_waiter_keeps_its_place(self) -> None:
        helper = self.scripted([{"await_line": "focus"}, {"await_line": "focus"}, answer("first"),
                                answer("second")])
        await helper._launch()
        first = asyncio.ensure_future(helper.focus())
        second = helper.focus()
        await asyncio.sleep(0)
        first.cancel()
        self.assertEqual((await second).app, "second")

    async def test_answers_come_in_the_order_of_the_requests(self) -> None:
        helper = self.scripted([{"await_line": "focus"}] * 3 +
                               [{"out": "".join(answer(a)["out"] for a in "123")}])
        await helper._launch()
        answers = await asyncio.gather(helper.focus(), helper.focus(), helper.focus())
        self.assertEqual([a.app for a in answers], ["1", "2", "3"])

    async def test_an_answer_the_client_cannot_use_fails_its_own_request(self) -> None:
        long_app = "x" * 300
        cases: List[Any] = [
            ("too long", {"out": support.line_of({"app": long_app, "id": None, "t": "focus", "textField": True})},
             "ANSWER_TOO_LONG"),
            ("too long, in small writes", {"out": support.line_of(
                {"app": long_app, "id": "a", "t": "focus", "textField": None})}, "ANSWER_TOO_LONG"),
            ("unreadable", {"out": '{"app":null,"id":null,"t":"focus","textField":"maybe"}\n'},
             "FOCUS_UNREADABLE"),
            ("not UTF-8", {"out_hex": (b'{"app":"\xff","id":null,"t":"focus","textField":false}\n').hex()},
             "FOCUS_UNREADABLE"),
        ]
        for name, bad, code in cases:
            with self.subTest(name):
                steps: List[Dict[str, Any]] = [{"await_line": "focus"}, {"await_line": "focus"},
                                               {"await_line": "focus"}, answer("before")]
                if name.endswith("small writes"):
                    text = bad["out"]
                    steps += [{"out": text[i:i + 40]} for i in range(0, len(text), 40)]
                else:
                    steps.append(bad)
                steps += [{"out": support.line_of({"app": long_app, "t": "conflict"})}, answer("after")]
                helper = self.scripted(steps, max_line_bytes=256)
                diagnostics: List[Any] = []
                helper.on_diagnostic(diagnostics.append)
                await helper._launch()
                requests = [helper.focus(), helper.focus(), helper.focus()]
                self.assertEqual((await requests[0]).app, "before")
                await self.assert_fails(requests[1], code)
                self.assertEqual((await requests[2]).app, "after")
                self.assertEqual(len(diagnostics), 2, diagnostics)  # the answer and the long conflict line
                await helper.close()

    async def test_what_the_helper_will_never_answer_fails(self) -> None:
        helper = self.scripted([{"await_line": "focus"}, {"await_line": "focus"}, {"exit": 1}])
        with self.assertRaises(QavexKeysError) as caught:
            helper.focus()
        self.assertEqual(caught.exception.code, "NOT_RUNNING")
        await helper._launch()
        pending = [helper.focus(), helper.focus()]
        for request in pending:
            await self.assert_fails(request, "HELPER_EXITED")

        closing = self.scripted([{"await_line": "never"}])
        await closing._launch()
        unanswered = closing.focus()
        closed = asyncio.ensure_future(closing.close())
        await self.assert_fails(unanswered, "CLOSED")
        self.assertEqual((await closed).code, 0)

    async def test_an_unanswered_request_times_out(self) -> None:
        helper = self.scripted([], focus_timeout=0.05)
        await helper._launch()
        await self.assert_fails(helper.focus(), "FOCUS_TIMEOUT")
        for bad in (0, -1, True, "1"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                QavexKeys(focus_timeout=bad)  # type: ignore[arg-type]


if __name__ == "__main__":
    unittest.main()
