"""What both clients show a host alike: the state and the callbacks."""

from __future__ import annotations

from typing import Callable, FrozenSet, Optional

from ._state import HostState
from ._stream import Listeners
from .events import Diagnostic, Exited, Spawned
from .messages import Message, Modifiers, Permissions


class ClientView:
    def __init__(self) -> None:
        self._state = HostState()
        self._messages: Listeners[Message] = Listeners("message")
        self._lines: Listeners[str] = Listeners("line")
        self._logs: Listeners[str] = Listeners("log")
        self._diagnostics: Listeners[Diagnostic] = Listeners("diagnostic")
        self._spawns: Listeners[Spawned] = Listeners("spawn")
        self._exits: Listeners[Exited] = Listeners("exit")
        self._permission_news: Listeners[Optional[Permissions]] = Listeners("permissions")

    def _share_view(self, other: "ClientView") -> None:
        """Shows what ``other`` shows: the same state, the same callbacks."""
        self._state = other._state
        self._messages, self._lines, self._logs = other._messages, other._lines, other._logs
        self._diagnostics, self._spawns, self._exits = other._diagnostics, other._spawns, other._exits
        self._permission_news = other._permission_news

    def on_message(self, callback: Callable[[Message], object]) -> Callable[[], None]:
        """Calls ``callback`` with every message, the state already updated.
        Returns a function that removes it."""
        return self._messages.add(callback)

    def on_line(self, callback: Callable[[str], object]) -> Callable[[], None]:
        """Every event line that is UTF-8 text, before it is read."""
        return self._lines.add(callback)

    def on_log(self, callback: Callable[[str], object]) -> Callable[[], None]:
        """Every line of the helper's diagnostic log (its standard error)."""
        return self._logs.add(callback)

    def on_diagnostic(self, callback: Callable[[Diagnostic], object]) -> Callable[[], None]:
        """A line that could not be read, a restart that failed, a helper
        ended for a fresh one while permission is missing."""
        return self._diagnostics.add(callback)

    def on_spawn(self, callback: Callable[[Spawned], object]) -> Callable[[], None]:
        """A helper process started."""
        return self._spawns.add(callback)

    def on_exit(self, callback: Callable[[Exited], object]) -> Callable[[], None]:
        """A helper process ended."""
        return self._exits.add(callback)

    def on_permissions(self, callback: Callable[[Optional[Permissions]], object]) -> Callable[[], None]:
        """The helper told the permissions (at each install, when either
        changes, and after each ask), or they became unknown again (None: the
        helper that told them ended). ``permissions`` already holds them."""
        return self._permission_news.add(callback)

    @property
    def ready(self) -> bool:
        """The taps are installed: a "ready" came and no "reset" or "error" since."""
        return self._state.ready

    @property
    def permission_missing(self) -> bool:
        """An "error" (no permission) came and no "ready" since."""
        return self._state.permission_missing

    @property
    def conflict(self) -> Optional[str]:
        """The program that keeps a tap in front of the helper's, or None."""
        return self._state.conflict

    @property
    def modifiers(self) -> Modifiers:
        """The last "flags" (all False before it, and after a "reset")."""
        return self._state.modifiers

    @property
    def keys_down(self) -> FrozenSet[int]:
        """The keys reported down and not up."""
        return self._state.keys_down

    @property
    def permissions(self) -> Optional[Permissions]:
        """Whether the host app holds Accessibility and Input Monitoring, as
        this helper last said; None until it says (an older helper never
        does), and again once it ends."""
        return self._state.permissions
