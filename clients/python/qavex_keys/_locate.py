"""Where the helper's executables are found without a path."""

from __future__ import annotations

import os
import sys
from typing import List, Optional

#: The package's own copy: wheels made by scripts/package-python carry the
#: executables here.
PACKAGE_BIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin")


def is_executable_file(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def search_folders(search_path: Optional[str] = None) -> List[str]:
    """The folders looked in, in order: the package's bin folder; in an app
    frozen by py2app or PyInstaller, the folder of its executable
    (``Contents/MacOS``) and PyInstaller's folder of collected files; then
    ``PATH``."""
    folders = [PACKAGE_BIN]
    if getattr(sys, "frozen", False) and sys.executable:
        folders.append(os.path.dirname(os.path.abspath(sys.executable)))
        bundled = getattr(sys, "_MEIPASS", None)  # PyInstaller's folder of collected files
        if isinstance(bundled, str):
            folders.append(bundled)
    if search_path is None:
        search_path = os.environ.get("PATH", "")
    folders.extend(os.path.abspath(folder) for folder in search_path.split(os.pathsep) if folder)
    return folders


def find_executable(name: str, search_path: Optional[str] = None) -> Optional[str]:
    """The first executable file ``name`` in ``search_folders()``, or None."""
    for folder in search_folders(search_path):
        candidate = os.path.join(folder, name)
        if is_executable_file(candidate):
            return candidate
    return None
