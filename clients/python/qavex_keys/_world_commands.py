"""The text of each world command of qavex-keys-sim, built from typed
arguments, and the reading of the replies that carry data. Every argument is
checked here, so a mistake raises at the call instead of reaching the
simulator as a line it refuses."""

from __future__ import annotations

import enum
import math
import re
from dataclasses import dataclass
from typing import Iterable, List, Literal, Optional, Sequence, Union

OnOff = Union[bool, Literal["on", "off"]]


class Role(enum.Enum):
    """Roles of a focused element that are no text: none at all, or one that
    is not a text value."""

    NONE = "norole"
    NOT_TEXT = "notext"


@dataclass(frozen=True)
class TapInfo:
    """One entry of the simulated tap list (``query taps``)."""

    id: int
    location: int  # 0 HID, 1 session, 2 annotated session
    options: int  # 0 active filter, 1 listen-only
    mask: int
    pid: int
    target: int  # 0: all processes
    enabled: bool


@dataclass(frozen=True)
class AxCounts:
    """Accessibility calls, and objects owned and released (``query ax``)."""

    calls: int
    created: int
    released: int


@dataclass(frozen=True)
class ChromiumCounts:
    """How often the helper set each tree attribute on a Chromium-style
    application, and whether its tree is open (``query chromium PID``)."""

    manual: int
    enhanced: int
    open: bool


@dataclass(frozen=True)
class Prompts:
    """How often the helper asked for each permission with a prompt
    (``query prompts``)."""

    accessibility: int
    input: int


DELIVERIES = ("pass", "drop hid", "drop session", "drop annotated")


def text(value: str, what: str) -> str:
    """Always quoted, so spaces, '#' and keywords stay text; control
    characters are written as \\xHH (a raw line feed would end the command)."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str")
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"{what} must be valid Unicode (no lone surrogates)") from None
    out = ['"']
    for character in value:
        code = ord(character)
        if character in '"\\':
            out.append("\\" + character)
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        else:
            out.append(character)
    out.append('"')
    return "".join(out)


def integer(value: int, what: str, low: int, high: int) -> str:
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ValueError(f"{what} must be an int from {low} to {high}")
    return str(int(value))  # an IntFlag's str() is its name before Python 3.11


def key_code(value: int) -> str:
    return integer(value, "key code", 0, 0xFFFF)


def process_id(value: int) -> str:
    return integer(value, "process id", 1, 0x7FFFFFFF)


def milliseconds(value: int) -> str:
    return integer(value, "milliseconds", 0, 86_400_000)


def word(value: int, what: str) -> str:
    """A flag word or event mask, written in hex."""
    integer(value, what, 0, (1 << 64) - 1)
    return hex(value)


def seconds(value: float) -> str:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value < 0:
        raise ValueError("seconds must be a finite number of at least 0")
    if value >= 1e15:
        raise ValueError("seconds too large")
    if isinstance(value, int):
        return str(value)
    written = repr(float(value))
    if "e" in written or "E" in written:
        written = f"{value:.20f}".rstrip("0").rstrip(".")
    return written[:-2] if written.endswith(".0") else written


def one_of(value: str, allowed: Sequence[str], what: str) -> str:
    if not isinstance(value, str) or value not in allowed:
        raise ValueError(f"{what} must be one of {', '.join(repr(a) for a in allowed)}")
    return value


def on_off(value: OnOff, what: str) -> str:
    if value is True or value == "on":
        return "on"
    if value is False or value == "off":
        return "off"
    raise ValueError(f"{what} must be True, False, 'on' or 'off'")


def at(location: Optional[str], allowed: Sequence[str]) -> str:
    return "" if location is None else f" at {one_of(location, allowed, 'at')}"


def permission(which: str, state: Union[OnOff, Literal["reduced"]]) -> str:
    one_of(which, ("input", "accessibility", "listen"), "permission")
    value = "reduced" if which == "input" and state == "reduced" else on_off(state, "permission state")  # type: ignore[arg-type]
    return f"permission {which} {value}"


def key(direction: str, code: int, repeat: bool = False, location: Optional[str] = None) -> str:
    return f"key {direction} {key_code(code)}{' repeat' if repeat else ''}{at(location, ('hid', 'session'))}"


def flags(flag_word: int, code: Optional[int], location: Optional[str]) -> str:
    key_part = "" if code is None else f" key {key_code(code)}"
    return f"flags {word(flag_word, 'flag word')}{key_part}{at(location, ('hid', 'session'))}"


def rival_add(pid: int, location: Optional[str], listen: bool, mask: Optional[int], target: Optional[int],
              disabled: bool, tail: bool, drop: Optional[Iterable[int]]) -> str:
    line = f"rival add pid {process_id(pid)}{at(location, ('hid', 'session', 'annotated'))}"
    if listen:
        line += " listen"
    if mask is not None:
        line += f" mask {word(mask, 'mask')}"
    if target is not None:
        line += f" target {integer(target, 'target', 0, 0x7FFFFFFF)}"
    if disabled:
        line += " disabled"
    if tail:
        line += " tail"
    if drop is not None:
        codes = list(drop)
        if not codes:
            raise ValueError("drop must hold at least one key code")
        line += " drop " + ",".join(key_code(code) for code in codes)
    return line


def process(pid: int, app: bool, name: Optional[str], bundle: Optional[str], path: Optional[str]) -> str:
    line = f"process {process_id(pid)}"
    if app:
        line += " app"
    for field, value in (("name", name), ("bundle", bundle), ("path", path)):
        if value is not None:
            line += f" {field} {text(value, field)}"
    return line


def chromium(pid: int, attribute: str, build_ms: Optional[int], unsupported: bool) -> str:
    line = f"process {process_id(pid)} chromium {one_of(attribute, ('manual', 'enhanced'), 'attribute')}"
    if build_ms is not None:
        line += f" build {milliseconds(build_ms)}"
    if unsupported is True:
        line += " unsupported"
    elif unsupported is not False:
        raise ValueError("unsupported must be True or False")
    return line


def focus_element(role: Union[str, Role, None], editable: Union[bool, Literal["none", "notbool"], None],
                  settable: Union[bool, Literal["error"], None], delay: Optional[int]) -> str:
    line = "focus element"
    if isinstance(role, Role):
        line += f" {role.value}"
    elif role is not None:
        line += f" role {text(role, 'role')}"
    if editable is not None:
        if editable is True or editable is False:
            line += f" editable {'true' if editable else 'false'}"
        else:
            line += f" editable {one_of(editable, ('none', 'notbool'), 'editable')}"
    if settable is not None:
        if settable is True or settable is False:
            line += f" settable {'true' if settable else 'false'}"
        else:
            line += f" settable {one_of(settable, ('error',), 'settable')}"
    if delay is not None:
        line += f" delay {milliseconds(delay)}"
    return line


_TAP = re.compile(r"(\d+):(\d+):(\d+):0x([0-9a-f]+):(-?\d+):(-?\d+):([01])")


def parse_taps(reply: str) -> Optional[List[TapInfo]]:
    """``taps 4:0:0:0x1c00:812:0:1 …``: every tap, head of the HID chain first."""
    words = reply.split(" ")
    if words[0] != "taps":
        return None
    taps = []
    for entry in words[1:]:
        match = _TAP.fullmatch(entry)
        if match is None:
            return None
        taps.append(TapInfo(int(match[1]), int(match[2]), int(match[3]), int(match[4], 16),
                            int(match[5]), int(match[6]), match[7] == "1"))
    return taps


def parse_ax(reply: str) -> Optional[AxCounts]:
    match = re.fullmatch(r"ax calls=(\d+) created=(\d+) released=(\d+)", reply)
    return AxCounts(int(match[1]), int(match[2]), int(match[3])) if match else None


def parse_tap_id(reply: str) -> Optional[int]:
    match = re.fullmatch(r"tap (\d+)", reply)
    return int(match[1]) if match else None


def parse_chromium(reply: str) -> Optional[ChromiumCounts]:
    match = re.fullmatch(r"chromium manual=(\d+) enhanced=(\d+) open=(yes|no)", reply)
    return ChromiumCounts(int(match[1]), int(match[2]), match[3] == "yes") if match else None


def parse_prompts(reply: str) -> Optional[Prompts]:
    match = re.fullmatch(r"prompts accessibility=(\d+) input=(\d+)", reply)
    return Prompts(int(match[1]), int(match[2])) if match else None
