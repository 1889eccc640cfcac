"""The package and the README's host and onboarding recipe are clean under mypy --strict, for
Python 3.9 and this Python (where mypy is installed)."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import unittest

import support
from test_readme_host import HOST, ONBOARDING

try:
    import mypy  # noqa: F401
except ImportError:
    mypy = None


@unittest.skipIf(mypy is None, "mypy is not installed (Debian: apt-get install mypy)")
class StrictTypes(unittest.TestCase):
    def test_mypy_strict(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            host = os.path.join(folder, "readme_host.py")
            with open(host, "w", encoding="utf-8") as file:
                file.write(HOST)
            onboarding = os.path.join(folder, "readme_onboarding.py")
            with open(onboarding, "w", encoding="utf-8") as file:
                file.write(ONBOARDING)
            for version in ("3.9", f"{sys.version_info.major}.{sys.version_info.minor}"):
                with self.subTest(version=version):
                    run = subprocess.run(
                        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                         "--python-version", version, "qavex_keys", host, onboarding],
                        cwd=support.PACKAGE_ROOT, capture_output=True, text=True, timeout=300,
                        env=dict(os.environ, MYPYPATH=support.PACKAGE_ROOT))
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
