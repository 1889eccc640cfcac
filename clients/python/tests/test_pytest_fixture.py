"""The pytest fixture, as a host's conftest.py imports it (where pytest and
its asyncio support are installed; the package depends on neither)."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import unittest

import support

try:
    import pytest  # noqa: F401
    import pytest_asyncio  # noqa: F401
except ImportError:
    pytest = None

CONFTEST = "from qavex_keys.testing import simulation  # noqa: F401\n"
HOST_TEST = '''
import pytest
from qavex_keys import KEY_CODES, Down
from qavex_keys.testing import FlagBits


@pytest.mark.asyncio
async def test_the_fixture_gives_a_simulation(simulation):
    helper, world = simulation
    seen = []
    helper.on_message(seen.append)
    await world.start()
    assert helper.ready
    assert await world.flags(FlagBits.CMD, key=KEY_CODES["Command"]) == "pass"
    await world.key_down(KEY_CODES["C"])
    assert seen[-1] == Down(KEY_CODES["C"]) and helper.modifiers.cmd
'''


@unittest.skipIf(pytest is None, "pytest and pytest-asyncio are not installed")
class PytestFixture(unittest.TestCase):
    def test_a_host_test_under_pytest(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            for name, text in (("conftest.py", CONFTEST), ("test_host.py", HOST_TEST)):
                with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
                    file.write(text)
            run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", folder],
                                 cwd=folder, capture_output=True, text=True, timeout=120,
                                 env=dict(os.environ, PYTHONPATH=support.PACKAGE_ROOT))
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertIn("1 passed", run.stdout)


if __name__ == "__main__":
    unittest.main()
