"""The tree mode through the harness: a Chromium-style app's text area reads
as "cannot be told" until the client asks for trees, then as a text field;
the app is asked once however many requests come, even when the set call
answers "unsupported". (That every new helper is told the mode first is
shown with the scripted helper, in test_lifecycle.)"""

from __future__ import annotations

import asyncio
import unittest

import support
from test_readme_host import simulator_knows

CHROMIUM = "process PID chromium [manual|enhanced] [build MS] [unsupported]"


@unittest.skipUnless(simulator_knows(CHROMIUM, "query chromium PID"),
                     "this qavex-keys-sim has no Chromium-style applications")
class Trees(support.SimTestCase):
    async def test_a_chromium_text_area_with_the_mode_off_and_on(self) -> None:
        helper, world = await self.start_sim()
        await world.process(600, app=True, name="Slack", bundle="com.tinyspeck.slackmacgap")
        await world.command("process 600 chromium manual build 50")
        await world.frontmost(600)
        await world.focus_element(role="AXTextArea")
        await world.start()
        self.assertFalse(helper.opening_trees)
        self.assertIsNone((await helper.focus()).text_field)
        self.assertEqual(await world.command("query chromium 600"), "chromium manual=0 enhanced=0 open=no")

        self.assertTrue(helper.open_trees())
        self.assertTrue(helper.opening_trees)
        answers = await asyncio.gather(*(helper.focus() for _ in range(5)))
        self.assertEqual([a.text_field for a in answers], [True] * 5)
        self.assertEqual(await world.command("query chromium 600"), "chromium manual=1 enhanced=0 open=yes")

    async def test_the_mode_asked_for_before_start(self) -> None:
        helper, world = await self.start_sim()
        self.assertTrue(helper.open_trees())  # taken in once the world starts
        await world.process(600, app=True, name="Slack", bundle="com.tinyspeck.slackmacgap")
        await world.command("process 600 chromium manual build 50 unsupported")
        await world.frontmost(600)
        await world.focus_element(role="AXTextArea")
        await world.start()
        self.assertTrue((await helper.focus()).text_field)
        self.assertTrue(helper.leave_trees())
        self.assertFalse(helper.opening_trees)


if __name__ == "__main__":
    unittest.main()
