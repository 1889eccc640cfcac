"""The nine kinds of the helper's event stream, read strictly.

Each kind is a frozen dataclass; ``Message`` is their union, so ``isinstance``
narrows it. A line that is not exactly one of them (not UTF-8, not JSON, an
unknown kind, a key written twice, a missing, extra or mistyped key, a
number with a fraction, a key code outside 0 ... 65535, a text with a lone
surrogate) is ``Unreadable``: reading never raises.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, fields
from functools import cached_property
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

    @cached_property
    def modifiers(self) -> Modifiers:
        """The modifier state alone (made once per message)."""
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


@dataclass(frozen=True)
class Permissions:
    """Whether the host app holds each permission the helper needs:
    Accessibility and Input Monitoring."""

    accessibility: bool
    input_monitoring: bool


@dataclass(frozen=True)
class PermissionsMessage(Permissions):
    """The helper's view of the permissions: at every install, when either
    changes, and after each ask command."""

    t: ClassVar[Literal["permissions"]] = "permissions"

    @cached_property
    def permissions(self) -> Permissions:
        return Permissions(self.accessibility, self.input_monitoring)


Message = Union[Down, Up, Flags, Ready, Reset, Error, Conflict, Focus, PermissionsMessage]

#: Why a line is no message (``Unreadable.reason``, ``Diagnostic.reason``).
NOT_UTF8 = "not-utf8"
NOT_JSON = "not-json"
UNKNOWN_KIND = "unknown-kind"
BAD_LINE = "bad-line"
LINE_TOO_LONG = "line-too-long"
CUT_OFF = "cut-off"


@dataclass(frozen=True)
class Unreadable:
    """A line that is no event line: ``reason`` is one of ``not-utf8``,
    ``not-json``, ``unknown-kind``, ``bad-line``; ``detail`` says what was
    wrong, for people; ``text`` is the line decoded leniently (undecodable
    bytes as U+FFFD)."""

    reason: str
    detail: str
    text: str


#: Key codes macOS has (``CGKeyCode`` is 16 bits).
MAX_KEY_CODE = 0xFFFF


def _is_bool(value: Any) -> bool:
    return value is True or value is False


def _is_key(value: Any) -> bool:
    return type(value) is int and 0 <= value <= MAX_KEY_CODE


def _is_text_or_null(value: Any) -> bool:
    return value is None or type(value) is str


def _is_bool_or_null(value: Any) -> bool:
    return value is None or value is True or value is False


def _is_permission_reason(value: Any) -> bool:
    return value == "no-permission" and type(value) is str


Check = Callable[[Any], bool]
# Per kind: its keys besides "t" (as the line spells them, with the field
# each one fills) and the class built from them.
_KINDS: Dict[str, Tuple[Tuple[Tuple[str, str, Check], ...], Callable[..., Any]]] = {
    "down": ((("key", "key", _is_key),), Down),
    "up": ((("key", "key", _is_key),), Up),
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
    "permissions": (
        (("accessibility", "accessibility", _is_bool), ("inputMonitoring", "input_monitoring", _is_bool)),
        PermissionsMessage,
    ),
}


class _NotJson(ValueError):
    pass


class _Refused(ValueError):
    """JSON, but written as the helper never writes it."""


def _refuse_constant(name: str) -> Any:
    raise _NotJson(f"{name} is not JSON")


def _refuse_fraction(text: str) -> Any:
    raise _Refused(f"the number {text[:40]} has a fraction or an exponent")


def _plain_integer(text: str) -> int:
    if text[0] == "-":
        raise _Refused(f"the number {text[:40]} is negative")
    # Past any key code either way; keeps Python's limit on digits from
    # making a long number "not JSON".
    return int(text) if len(text) <= 12 else MAX_KEY_CODE + 1


def _unique_keys(pairs: List[Tuple[str, Any]]) -> Dict[str, Any]:
    result = dict(pairs)
    if len(result) != len(pairs):
        seen = set()
        for key, _ in pairs:
            if key in seen:
                raise _Refused(f'key "{key}" twice')
            seen.add(key)
    for key, value in pairs:
        if type(value) is str and not _encodable(value):
            raise _Refused(f'a lone surrogate in "{key}"')
    return result


def _encodable(text: str) -> bool:
    try:
        text.encode("utf-8")  # a lone surrogate from a \ud800 escape fails here
    except UnicodeEncodeError:
        return False
    return True


def _decode(text: str) -> Any:
    return json.loads(text, parse_constant=_refuse_constant, parse_float=_refuse_fraction,
                      parse_int=_plain_integer, object_pairs_hook=_unique_keys)


def _describe(value: Any) -> str:
    try:
        return json.dumps(value)[:80]
    except (TypeError, ValueError):
        return repr(value)[:80]


#: Where a focus answer has its kind: "t" comes after "app" and "id" and
#: before "textField", keys being sorted. Inside a JSON text a quote is
#: escaped, so these bytes never come from a value.
FOCUS_MARK = b'"t":"focus"'

Read = Tuple[Union[Message, Unreadable], bool]


def read_text(text: str) -> Read:
    """One line's text read into a message, and whether it takes a focus
    request's place (a refused line does too, when it is a focus answer)."""
    try:
        value = _decode(text)
    except _Refused as refused:
        return Unreadable(BAD_LINE, str(refused), text), '"t":"focus"' in text
    except (ValueError, RecursionError) as error:
        return Unreadable(NOT_JSON, str(error)[:200], text), '"t":"focus"' in text
    if type(value) is not dict:
        return Unreadable(BAD_LINE, "not a JSON object", text), False
    kind = value.get("t")
    if kind is None and "t" not in value:
        return Unreadable(BAD_LINE, 'no "t" key', text), False
    if type(kind) is not str:
        return Unreadable(BAD_LINE, '"t" is not a text', text), False
    known = _KINDS.get(kind)
    if known is None:
        return Unreadable(UNKNOWN_KIND, f'unknown kind "{kind}"', text), False
    is_focus = kind == "focus"
    keys, build = known
    if len(value) != len(keys) + 1:
        names = {key for key, _, _ in keys}
        extra = [key for key in value if key != "t" and key not in names]
        if extra:
            return Unreadable(BAD_LINE, f'unexpected key "{extra[0]}" in a {kind} line', text), is_focus
    arguments: Dict[str, Any] = {}
    for key, field_name, valid in keys:
        if key not in value:
            return Unreadable(BAD_LINE, f'{kind} line lacks "{key}"', text), is_focus
        if not valid(value[key]):
            return Unreadable(BAD_LINE, f'bad "{key}" in a {kind} line: {_describe(value[key])}', text), is_focus
        arguments[field_name] = value[key]
    message: Message = build(**arguments)
    return message, is_focus


def decode_lenient(raw: bytes) -> str:
    return raw.decode("utf-8", errors="replace")


def read_line(raw: bytes) -> Tuple[Optional[str], Union[Message, Unreadable], bool]:
    """One line's bytes (without the line feed): its text when it is UTF-8,
    the message or why there is none, and whether it takes a focus
    request's place."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        return None, Unreadable(NOT_UTF8, str(error), decode_lenient(raw)), FOCUS_MARK in raw
    result, is_focus = read_text(text)
    return text, result, is_focus


class LineCache:
    """``read_line`` with its answers kept by the line's bytes: a stream is
    made of a few hundred distinct lines, and every answer is immutable, so
    most lines cost one dictionary look-up."""

    LIMIT = 4096

    def __init__(self) -> None:
        #: What ``read`` answered so far; a reader in a hurry looks here first.
        self.known: Dict[bytes, Tuple[Optional[str], Union[Message, Unreadable], bool]] = {}

    def read(self, raw: bytes) -> Tuple[Optional[str], Union[Message, Unreadable], bool]:
        known = self.known.get(raw)
        if known is None:
            known = read_line(raw)
            if len(self.known) >= self.LIMIT:
                self.known.clear()  # a stream unlike the helper's: start over
            self.known[raw] = known
        return known


def parse_line(line: Union[str, bytes]) -> Union[Message, Unreadable]:
    """Reads one event line (with or without its line feed) as the client
    does: a message, or ``Unreadable`` with the reason. Never raises."""
    if isinstance(line, (bytes, bytearray)):
        raw = bytes(line)
        if raw.endswith(b"\n"):
            raw = raw[:-1]
        return read_line(raw)[1]
    if not isinstance(line, str):
        return Unreadable(BAD_LINE, "not a text", repr(line))
    if line.endswith("\n"):
        line = line[:-1]
    return read_text(line)[0]
