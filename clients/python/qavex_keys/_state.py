"""What a host knows from the event stream so far, kept as the protocol
says: nothing before the first "ready"; a "reset" forgets held keys and
modifiers (no "up" lines come for them); an "error" means no tap works."""

from __future__ import annotations

from typing import FrozenSet, Optional

from .messages import NO_MODIFIERS, Conflict, Down, Error, Flags, Message, Modifiers, Ready, Reset, Up


class HostState:
    def __init__(self) -> None:
        self.clear()

    def clear(self) -> None:
        """A new helper process: nothing is known until it says so."""
        self.ready = False
        self.permission_missing = False
        self.conflict: Optional[str] = None
        self.modifiers: Modifiers = NO_MODIFIERS
        # Replaced, never changed in place: readers on other threads may hold it.
        self.keys_down: FrozenSet[int] = frozenset()

    def apply(self, message: Message) -> None:
        if isinstance(message, Ready):
            self.ready = True
            self.permission_missing = False
        elif isinstance(message, Reset):
            self.ready = False
            self.keys_down = frozenset()
            self.modifiers = NO_MODIFIERS
        elif isinstance(message, Error):
            self.ready = False
            self.permission_missing = True
        elif isinstance(message, Down):
            self.keys_down = self.keys_down | {message.key}
        elif isinstance(message, Up):
            if message.key in self.keys_down:
                self.keys_down = self.keys_down - {message.key}
        elif isinstance(message, Flags):
            self.modifiers = message.modifiers
        elif isinstance(message, Conflict):
            self.conflict = message.app
