"""Key names: the macOS virtual key codes of "down" and "up" lines, with a
stable identifier for programs and a label a host can show. The table is the
package's copy of the project's keycodes.json."""

from __future__ import annotations

import json
from importlib import resources
from types import MappingProxyType
from typing import Any, Dict, List, Mapping, Optional, Tuple


def _load() -> Tuple[Dict[str, int], Dict[int, Tuple[str, str]]]:
    text = resources.files(__package__ or "qavex_keys").joinpath("keycodes.json").read_text(encoding="utf-8")
    entries: List[Dict[str, Any]] = json.loads(text)["keys"]
    codes: Dict[str, int] = {}
    by_code: Dict[int, Tuple[str, str]] = {}
    for entry in entries:
        codes[entry["key"]] = entry["code"]
        by_code[entry["code"]] = (entry["key"], entry["name"])
    return codes, by_code


_codes, _by_code = _load()

#: Key identifier -> code: ``KEY_CODES["A"] == 0``, ``KEY_CODES["Function"] == 63``,
#: ``KEY_CODES["Globe"] == 179``. Read-only.
KEY_CODES: Mapping[str, int] = MappingProxyType(_codes)


def _check(code: int) -> None:
    if isinstance(code, bool) or not isinstance(code, int):
        raise TypeError(f"a key code is an int, not {type(code).__name__}")
    if code < 0:
        raise ValueError(f"a key code is at least 0, not {code}")


def key_name(code: int) -> str:
    """The label of a key code ("A", "Left Arrow", "Fn"); ``Key <code>`` for
    a code the table does not know."""
    _check(code)
    known = _by_code.get(code)
    return known[1] if known else f"Key {code}"


def key_id(code: int) -> Optional[str]:
    """The identifier of a key code ("A", "LeftArrow", "Function"), or None."""
    _check(code)
    known = _by_code.get(code)
    return known[0] if known else None
