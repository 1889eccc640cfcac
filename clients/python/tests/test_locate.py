"""Where the client finds its executables without a path: the package's
own folder, then a frozen app's Contents/MacOS (and PyInstaller's folder),
then PATH."""

from __future__ import annotations

import os
import stat
import sys
import tempfile
import unittest
from typing import Dict, List, Optional

import support  # noqa: F401
from qavex_keys import _locate


class FindsExecutables(unittest.TestCase):
    def setUp(self) -> None:
        self.root = tempfile.TemporaryDirectory()
        self.addCleanup(self.root.cleanup)
        for attribute in ("frozen", "_MEIPASS"):
            if hasattr(sys, attribute):
                self.addCleanup(setattr, sys, attribute, getattr(sys, attribute))
            else:
                self.addCleanup(lambda a=attribute: hasattr(sys, a) and delattr(sys, a))
        self.addCleanup(setattr, sys, "executable", sys.executable)
        self.addCleanup(setattr, _locate, "PACKAGE_BIN", _locate.PACKAGE_BIN)

    def folder(self, name: str, executables: List[str], plain: List[str] = []) -> str:
        path = os.path.join(self.root.name, name)
        os.makedirs(path)
        for file in executables + plain:
            with open(os.path.join(path, file), "w") as handle:
                handle.write("#!/bin/sh\n")
            if file in executables:
                os.chmod(os.path.join(path, file), stat.S_IRWXU)
        return path

    def test_search_order(self) -> None:
        package = self.folder("package/bin", ["qavex-keys-sim"], plain=["qavex-keys"])
        macos = self.folder("App.app/Contents/MacOS", ["App", "qavex-keys"])
        meipass = self.folder("App.app/Contents/Frameworks", ["qavex-keys-sim", "qavex-keys-only-here"])
        on_path = self.folder("path", ["qavex-keys", "qavex-keys-sim", "qavex-keys-elsewhere"])
        _locate.PACKAGE_BIN = package
        sys.executable = os.path.join(macos, "App")
        cases: List[Dict[str, Optional[str]]] = [
            # not frozen: the package's folder, then PATH
            {"frozen": None, "qavex-keys": os.path.join(on_path, "qavex-keys"),
             "qavex-keys-sim": os.path.join(package, "qavex-keys-sim"),
             "qavex-keys-only-here": None},
            {"frozen": "macosx_app", "qavex-keys": os.path.join(macos, "qavex-keys"),
             "qavex-keys-sim": os.path.join(package, "qavex-keys-sim"),
             "qavex-keys-only-here": os.path.join(meipass, "qavex-keys-only-here"),
             "qavex-keys-elsewhere": os.path.join(on_path, "qavex-keys-elsewhere")},
        ]
        for case in cases:
            frozen = case.pop("frozen")
            if frozen:
                sys.frozen = frozen  # type: ignore[attr-defined]
                sys._MEIPASS = meipass  # type: ignore[attr-defined]
            for name, expected in case.items():
                with self.subTest(frozen=frozen, name=name):
                    self.assertEqual(_locate.find_executable(name, search_path=on_path + os.pathsep), expected)
        del sys.frozen  # type: ignore[attr-defined]
        self.assertIsNone(_locate.find_executable("qavex-keys", search_path=""), "a plain file is no executable")


if __name__ == "__main__":
    unittest.main()
