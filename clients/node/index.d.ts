// Types of the qavex-keys Node client. The messages are the helper's event
// stream lines, exactly as docs/protocol.md lists them.

import { EventEmitter } from 'node:events';

/** The modifier state of a `flags` line. `alt`/`cmd` are the left keys, `ralt`/`rcmd` the right ones. */
export interface Modifiers {
  readonly alt: boolean;
  readonly cmd: boolean;
  readonly ctrl: boolean;
  readonly fn: boolean;
  readonly ralt: boolean;
  readonly rcmd: boolean;
  readonly shift: boolean;
}

/** A key went down: its virtual key code (`kVK_*`). */
export interface DownMessage {
  readonly t: 'down';
  readonly key: number;
}
/** A key went up, or was found no longer held at a modifier change. */
export interface UpMessage {
  readonly t: 'up';
  readonly key: number;
}
/** The modifier state: on changes, on every Fn key event, and after each `ready`. */
export interface FlagsMessage extends Modifiers {
  readonly t: 'flags';
}
/** The taps are installed; keys are reported from now on. */
export interface ReadyMessage {
  readonly t: 'ready';
}
/** The taps were re-installed: held keys and modifiers are forgotten; `ready` and `flags` follow. */
export interface ResetMessage {
  readonly t: 'reset';
}
/** The keyboard tap could not be created; the helper retries every two seconds. */
export interface ErrorMessage {
  readonly t: 'error';
  readonly reason: 'no-permission';
}
/** Another program keeps a key tap in front of the helper's (its name, or `pid N`), or that is over (null). */
export interface ConflictMessage {
  readonly t: 'conflict';
  readonly app: string | null;
}
/** The answer to one focus request. */
export interface FocusMessage {
  readonly t: 'focus';
  readonly app: string | null;
  readonly id: string | null;
  readonly textField: boolean | null;
}

export type Message =
  | DownMessage
  | UpMessage
  | FlagsMessage
  | ReadyMessage
  | ResetMessage
  | ErrorMessage
  | ConflictMessage
  | FocusMessage;

export type MessageKind = Message['t'];

/** What `focus()` resolves with. */
export interface FocusInfo {
  /** The frontmost application's name. */
  readonly app: string | null;
  /** Its bundle identifier. */
  readonly id: string | null;
  /** Whether the focused element takes text; null when that cannot be told. */
  readonly textField: boolean | null;
}

export type ParseResult =
  | { readonly ok: true; readonly message: Message }
  | { readonly ok: false; readonly problem: string };

/** Reads one event line (without its line feed) strictly: each kind with exactly its keys. */
export function parseLine(line: string): ParseResult;

/** All modifiers up. */
export const noModifiers: Modifiers;

export type QavexKeysErrorCode =
  | 'NOT_FOUND'
  | 'SPAWN_FAILED'
  | 'ALREADY_STARTED'
  | 'NOT_RUNNING'
  | 'FOCUS_TIMEOUT'
  | 'HELPER_EXITED'
  | 'CLOSED'
  | 'WORLD'
  | 'WORLD_CLOSED';

export class QavexKeysError extends Error {
  readonly code: QavexKeysErrorCode;
  /** For `WORLD`: the simulator's reply, `error: …`. */
  readonly reply?: string;
}

export interface RestartOptions {
  /** Milliseconds before the first restart (default 250). */
  delay?: number;
  /** The longest delay (default 30000). */
  maxDelay?: number;
  /** Each further restart waits this many times longer (default 2). */
  factor?: number;
  /** A helper that ran this many milliseconds gets the first delay again (default 10000). */
  resetAfter?: number;
}

export interface QavexKeysOptions {
  /** The helper's executable. Default: `qavex-keys` in the package's `bin` folder, else on PATH. */
  path?: string;
  /** Restart a helper that ends unexpectedly (default true, with the default back-off). */
  restart?: boolean | RestartOptions;
  /** Default time-out of `focus()` in milliseconds (default 5000; Infinity for none). */
  focusTimeout?: number;
  /** How long `close()` waits before it kills the helper (default 2000 ms). */
  closeTimeout?: number;
}

export interface SpawnEvent {
  readonly pid: number;
  /** True for a restart after an unexpected end. */
  readonly restart: boolean;
}

export interface ExitEvent {
  readonly code: number | null;
  readonly signal: NodeJS.Signals | null;
  /** True when `close()` ended it. */
  readonly expected: boolean;
  /** Milliseconds until the restart, or null when none follows. */
  readonly restartIn: number | null;
}

/** Something the client could not make sense of; the helper keeps running. */
export interface Diagnostic {
  readonly reason: string;
  /** The line concerned, when there is one. */
  readonly line: string | null;
}

export interface QavexKeysEvents {
  /** Every event line, parsed; the state getters already include it. */
  message: [message: Message];
  /** Every event line that is UTF-8 text, before parsing. */
  line: [line: string];
  /** Every line of the helper's diagnostic log (standard error). */
  log: [line: string];
  diagnostic: [diagnostic: Diagnostic];
  spawn: [event: SpawnEvent];
  exit: [event: ExitEvent];
}

export type QavexKeysEvent = keyof QavexKeysEvents;

export class QavexKeys extends EventEmitter {
  constructor(options?: QavexKeysOptions);

  on<E extends QavexKeysEvent>(event: E, listener: (...args: QavexKeysEvents[E]) => void): this;
  once<E extends QavexKeysEvent>(event: E, listener: (...args: QavexKeysEvents[E]) => void): this;
  off<E extends QavexKeysEvent>(event: E, listener: (...args: QavexKeysEvents[E]) => void): this;
  addListener<E extends QavexKeysEvent>(event: E, listener: (...args: QavexKeysEvents[E]) => void): this;
  removeListener<E extends QavexKeysEvent>(event: E, listener: (...args: QavexKeysEvents[E]) => void): this;
  prependListener<E extends QavexKeysEvent>(event: E, listener: (...args: QavexKeysEvents[E]) => void): this;

  /** Starts the helper; resolves once the process runs. */
  start(): Promise<void>;
  /** Asks for the focus. Answers come in request order; rejects on time-out or when the helper ends. */
  focus(options?: { timeout?: number }): Promise<FocusInfo>;
  /** Swallow Fn and Globe from now on, in restarted helpers too. False when no helper runs right now. */
  consumeFn(): boolean;
  /** Let Fn and Globe pass again. */
  passFn(): boolean;
  /** Re-install the taps: `reset`, `ready`, `flags` follow. False when no helper runs. */
  reinstall(): boolean;
  /** Sends `quit`, waits for the end (killing the helper after `timeout` ms), and does not restart it. */
  close(options?: { timeout?: number }): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;

  /** The helper's process id while one runs. */
  readonly pid: number | null;
  readonly running: boolean;
  /** The taps are installed: a `ready` came and no `reset` or `error` since. */
  readonly ready: boolean;
  /** An `error` (no permission) came and no `ready` since. */
  readonly permissionMissing: boolean;
  /** The standing conflict's program, or null. */
  readonly conflict: string | null;
  readonly modifiers: Modifiers;
  /** Keys reported down and not up since (a copy). */
  readonly keysDown: ReadonlySet<number>;
  /** Whether `consumeFn()` is the mode the host set. */
  readonly consumingFn: boolean;
}
