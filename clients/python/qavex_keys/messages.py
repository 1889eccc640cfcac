"""The eight kinds of the helper's event stream, read strictly.

Each kind is a frozen dataclass; ``Message`` is their union, so ``isinstance``
narrows it. A line that is not exactly one of them (not UTF-8, not JSON, an
unknown kind, a missing, extra or mistyped key) is ``Unreadable``: reading
never raises.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, fields
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Tuple, Union


@dataclass(frozen=True)
class Down:
    """A key went down: its macOS virtual key code."""

    key: int
    t: ClassVar[Literal["down"]] = "down"


@dataclass(frozen=True)
class Up:
    """A key went up, or was found no longer held."""

    key: int
    t: ClassVar[Literal["up"]] = "up"


@dataclass(frozen=True)
class Modifiers:
    """A modifier state. ``alt`` and ``cmd`` are the left keys (or a key whose
    side the system does not tell), ``ralt`` and ``rcmd`` the right ones;
    ``ctrl`` and ``shift`` are either side."""

    fn: bool = False
    ctrl: bool = False
    alt: bool = False
    ralt: bool = False
    shift: bool = False
    cmd: bool = False
    rcmd: bool = False

    def others_than_fn(self) -> bool:
        """Whether any modifier but Fn is held."""
        return self.ctrl or self.alt or self.ralt or self.shift or self.cmd or self.rcmd


MODIFIER_NAMES: Tuple[str, ...] = tuple(f.name for f in fields(Modifiers))
NO_MODIFIERS = Modifiers()


@dataclass(frozen=True)
class Flags(Modifiers):
    """The modifier state changed (or an Fn key event came)."""

    t: ClassVar[Literal["flags"]] = "flags"

    @property
    def modifiers(self) -> Modifiers:
        return Modifiers(**{name: getattr(self, name) for name in MODIFIER_NAMES})


@dataclass(frozen=True)
class Ready:
    """The taps are installed; keys are reported from now on."""

    t: ClassVar[Literal["ready"]] = "ready"


@dataclass(frozen=True)
class Reset:
    """The taps were re-installed: forget held keys and modifiers."""

    t: ClassVar[Literal["reset"]] = "reset"


@dataclass(frozen=True)
class Error:
    """The helper cannot make its taps: the host app lacks a permission."""

    reason: Literal["no-permission"] = "no-permission"
    t: ClassVar[Literal["error"]] = "error"


@dataclass(frozen=True)
class Conflict:
    """Another program keeps a key tap in front of the helper's (its name),
    or that is over (``None``)."""

    app: Optional[str]
    t: ClassVar[Literal["conflict"]] = "conflict"


@dataclass(frozen=True)
class Focus:
    """The answer to one focus request: the frontmost application's name and
    bundle identifier, and whether the focused element takes text (``None``
    when that cannot be told)."""

    app: Optional[str]
    id: Optional[str]
    text_field: Optional[bool]
    t: ClassVar[Literal["focus"]] = "focus"


Message = Union[Down, Up, Flags, Ready, Reset, Error, Conflict, Focus]


@dataclass(frozen=True)
class Unreadable:
    """A line that is no event line, and why. ``text`` is the line decoded
    leniently (undecodable bytes as U+FFFD)."""

    problem: str
    text: str


def _is_bool(value: Any) -> bool:
    return isinstance(value, bool)


def _is_int(value: Any) -> bool:
    return type(value) is int


def _is_text(value: Any) -> bool:
    if not isinstance(value, str):
        return False
    try:
        value.encode("utf-8")  # a lone surrogate from a \ud800 escape fails here
    except UnicodeEncodeError:
        return False
    return True


def _is_text_or_null(value: Any) -> bool:
    return value is None or _is_text(value)


def _is_bool_or_null(value: Any) -> bool:
    return value is None or isinstance(value, bool)


def _is_permission_reason(value: Any) -> bool:
    return value == "no-permission" and isinstance(value, str)


Check = Callable[[Any], bool]
# Per kind: its keys besides "t" (as the line spells them, with the field
# each one fills) and the class built from them.
_KINDS: Dict[str, Tuple[Tuple[Tuple[str, str, Check], ...], Callable[..., Any]]] = {
    "down": ((("key", "key", _is_int),), Down),
    "up": ((("key", "key", _is_int),), Up),
    "flags": (tuple((name, name, _is_bool) for name in MODIFIER_NAMES), Flags),
    "ready": ((), Ready),
    "reset": ((), Reset),
    "error": ((("reason", "reason", _is_permission_reason),), Error),
    "conflict": ((("app", "app", _is_text_or_null),), Conflict),
    "focus": (
        (("app", "app", _is_text_or_null), ("id", "id", _is_text_or_null),
         ("textField", "text_field", _is_bool_or_null)),
        Focus,
    ),
}


class _Refused(ValueError):
    pass


def _refuse_constant(name: str) -> Any:
    raise _Refused(f"{name} is not JSON")


def _unique_keys(pairs: List[Tuple[str, Any]]) -> Dict[str, Any]:
    result: Dict[str, Any] = {}
    for key, value in pairs:
        if key in result:
            raise _Refused(f'key "{key}" twice')
        result[key] = value
    return result


def _describe(value: Any) -> str:
    try:
        return json.dumps(value)[:80]
    except (TypeError, ValueError):
        return repr(value)[:80]


def read_text(text: str) -> Tuple[Union[Message, Unreadable], bool]:
    """One line's text read into a message, and whether it stands for a
    focus answer (a message or not: an unreadable line whose kind is still
    "focus" takes its request's place all the same)."""
    try:
        value = json.loads(text, parse_constant=_refuse_constant,
                           object_pairs_hook=_unique_keys)
    except _Refused as refused:
        return Unreadable(f"not JSON: {refused}", text), False
    except (ValueError, RecursionError):
        return Unreadable("not JSON", text), False
    if not isinstance(value, dict):
        return Unreadable("not a JSON object", text), False
    if "t" not in value:
        return Unreadable('no "t" key', text), False
    kind = value["t"]
    if not isinstance(kind, str):
        return Unreadable('"t" is not a text', text), False
    if kind not in _KINDS:
        return Unreadable(f'unknown kind "{kind}"', text), False
    is_focus = kind == "focus"
    keys, build = _KINDS[kind]
    known = {key for key, _, _ in keys}
    for key in value:
        if key != "t" and key not in known:
            return Unreadable(f'unexpected key "{key}" in a {kind} line', text), is_focus
    arguments: Dict[str, Any] = {}
    for key, field_name, valid in keys:
        if key not in value:
            return Unreadable(f'{kind} line lacks "{key}"', text), is_focus
        if not valid(value[key]):
            return Unreadable(f'bad "{key}" in a {kind} line: {_describe(value[key])}', text), is_focus
        arguments[field_name] = value[key]
    message: Message = build(**arguments)
    return message, is_focus


# How every focus line the helper writes ends (its keys are sorted): enough
# to know a line for a focus answer from its last bytes alone.
_FOCUS_ENDINGS = tuple(f',"t":"focus","textField":{v}}}'.encode() for v in ("true", "false", "null"))


def ends_as_focus(tail: bytes) -> bool:
    """Whether a line ending in these bytes is a focus answer."""
    return tail.endswith(_FOCUS_ENDINGS)


def decode_lenient(raw: bytes) -> str:
    return raw.decode("utf-8", errors="replace")


def read_line(raw: bytes) -> Tuple[Optional[str], Union[Message, Unreadable], bool]:
    """One line's bytes (without the line feed): its text when it is UTF-8,
    the message or why there is none, and whether it stands for a focus
    answer."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return None, Unreadable("not UTF-8", decode_lenient(raw)), ends_as_focus(raw)
    result, is_focus = read_text(text)
    return text, result, is_focus


def parse_line(line: Union[str, bytes]) -> Union[Message, Unreadable]:
    """Reads one event line (with or without its line feed) as the client
    does: a message, or ``Unreadable`` with the reason. Never raises."""
    if isinstance(line, (bytes, bytearray)):
        raw = bytes(line)
        if raw.endswith(b"\n"):
            raw = raw[:-1]
        return read_line(raw)[1]
    if not isinstance(line, str):
        return Unreadable("not a text", repr(line))
    if line.endswith("\n"):
        line = line[:-1]
    return read_text(line)[0]
