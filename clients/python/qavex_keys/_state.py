"""What a host knows from the event stream so far, kept as the protocol
says: nothing before the first "ready"; a "reset" forgets held keys and
modifiers (no "up" lines come for them); an "error" means no tap works."""

from __future__ import annotations

from typing import Any, Callable, Dict, FrozenSet, Optional, Type

from .messages import (NO_MODIFIERS, Conflict, Down, Error, Flags, Message, Modifiers, Permissions,
                       PermissionsMessage, Ready, Reset, Up)


class HostState:
    def __init__(self) -> None:
        self.clear()
        #: What each kind of message changes (kinds that change nothing are absent).
        self.changes: Dict[Type[Any], Callable[[Any], None]] = {
            Down: self._down, Up: self._up, Flags: self._flags, Ready: self._ready, Reset: self._reset,
            Error: self._error, Conflict: self._conflict, PermissionsMessage: self._permissions,
        }

    def clear(self) -> None:
        """A new helper process: nothing is known until it says so."""
        self.ready = False
        self.permission_missing = False
        self.conflict: Optional[str] = None
        self.modifiers: Modifiers = NO_MODIFIERS
        # Replaced, never changed in place: readers on other threads may hold it.
        self.keys_down: FrozenSet[int] = frozenset()
        self.permissions: Optional[Permissions] = None

    def apply(self, message: Message) -> None:
        change = self.changes.get(type(message))
        if change is not None:
            change(message)

    def _down(self, message: Down) -> None:
        if message.key not in self.keys_down:
            self.keys_down = self.keys_down | {message.key}

    def _up(self, message: Up) -> None:
        if message.key in self.keys_down:
            self.keys_down = self.keys_down - {message.key}

    def _flags(self, message: Flags) -> None:
        self.modifiers = message.modifiers

    def _ready(self, message: Ready) -> None:
        self.ready = True
        self.permission_missing = False

    def _reset(self, message: Reset) -> None:
        self.ready = False
        self.keys_down = frozenset()
        self.modifiers = NO_MODIFIERS

    def _error(self, message: Error) -> None:
        self.ready = False
        self.permission_missing = True

    def _conflict(self, message: Conflict) -> None:
        self.conflict = message.app

    def _permissions(self, message: PermissionsMessage) -> None:
        self.permissions = message.permissions
