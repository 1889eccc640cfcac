// Types of the qavex-keys Node client. The messages are the helper's event
// stream lines, exactly as docs/protocol.md lists them. They build on Node's
// own types: a TypeScript host installs @types/node.

/// <reference types="node" />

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
/** The answer to one focus request. `textField` is null when it cannot be told (no accessibility, or every question to the element timed out). */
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
  | FocusMessage
  | PermissionsMessage;

/** What the helper has of the two permissions: at each install, when either changes, after each ask. */
export interface PermissionsMessage {
  readonly t: 'permissions';
  readonly accessibility: boolean;
  readonly inputMonitoring: boolean;
}

/** The `permissions` state: as the helper last said. */
export interface Permissions {
  readonly accessibility: boolean;
  readonly inputMonitoring: boolean;
}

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
  | {
      readonly ok: false;
      /** Why, as a stable code (clients/CONTRACT.md). */
      readonly reason: 'not-json' | 'unknown-kind' | 'bad-line';
      /** Why, for people. */
      readonly detail: string;
      /** The line's kind when it has a known one. */
      readonly kind: MessageKind | null;
    };

/**
 * Reads one event line (without its line feed) strictly: each kind with exactly its keys, each key once,
 * integers as plain digits, key codes 0 to 65535, texts without lone surrogates.
 */
export function parseLine(line: string): ParseResult;

/** All modifiers up. */
export const noModifiers: Modifiers;

export type QavexKeysErrorCode =
  | 'NOT_FOUND'
  | 'SPAWN_FAILED'
  | 'ALREADY_STARTED'
  | 'NOT_RUNNING'
  | 'FOCUS_TIMEOUT'
  | 'FOCUS_UNREADABLE'
  | 'HELPER_EXITED'
  | 'CLOSED'
  | 'ANSWER_TOO_LONG'
  | 'WORLD'
  | 'WORLD_CLOSED'
  | 'WORLD_TIMEOUT';

export class QavexKeysError extends Error {
  readonly code: QavexKeysErrorCode;
  /** `HELPER_EXITED`: the helper's exit status, or null when a signal ended it. */
  readonly exitCode?: number | null;
  /** `HELPER_EXITED`: the signal that ended the helper, or null. */
  readonly signal?: NodeJS.Signals | null;
  /** `FOCUS_TIMEOUT`, `WORLD_TIMEOUT`: the time-out in milliseconds. */
  readonly timeout?: number;
  /** `FOCUS_UNREADABLE`: the answer's line, decoded leniently. */
  readonly line?: string;
  /** `WORLD`, `WORLD_TIMEOUT`: the world command. */
  readonly command?: string | null;
  /** `WORLD`: the simulator's reply, `error: …`. */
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
  /** The helper's executable. Default: the package's own for this system (outside `app.asar`), else `bin/qavex-keys` in the package, else on PATH. */
  path?: string;
  /** Restart a helper that ends unexpectedly (default true, with the default back-off). */
  restart?: boolean | RestartOptions;
  /** Default time-out of `focus()` in milliseconds (default 5000; Infinity for none; at most 2^31-1, else a RangeError). */
  focusTimeout?: number;
  /** How long `close()` waits before it kills the helper (default 2000 ms; Infinity: never kill; at most 2^31-1). */
  closeTimeout?: number;
  /**
   * While permission is missing, end the helper and start a fresh one, after 5 s, then 10, 20, 40, 60, 60 … s
   * (default true): macOS may give a grant only to a process started after it.
   */
  permissionRestart?: boolean;
  /** Open the accessibility trees of Chromium-style apps for focus requests, as `openTrees()` (default false). */
  openTrees?: boolean;
}

/** Where the client is in the helper's life. `waiting`: the helper ended unexpectedly and a restart is due. */
export type Phase = 'stopped' | 'starting' | 'running' | 'waiting' | 'closing';

export interface SpawnEvent {
  readonly pid: number;
  /** True for a restart after an unexpected end. */
  readonly restart: boolean;
}

export interface ExitEvent {
  readonly code: number | null;
  readonly signal: NodeJS.Signals | null;
  /** True when `close()` ended it, or the client did for a fresh one (`restartIn` 0). */
  readonly expected: boolean;
  /** Milliseconds until the restart, or null when none follows. */
  readonly restartIn: number | null;
}

export type DiagnosticReason =
  | 'not-utf8'
  | 'not-json'
  | 'unknown-kind'
  | 'bad-line'
  | 'line-too-long'
  | 'cut-off'
  | 'restart-failed'
  | 'permission-restart';

/** A line the client could not read, a restart that failed, or a fresh helper for missing permission; the client goes on. */
export interface Diagnostic {
  readonly reason: DiagnosticReason;
  /** What was wrong, for people. */
  readonly detail: string;
  /** The line concerned (decoded leniently, at most its first 1 MiB), or null. */
  readonly line: string | null;
  /** `restart-failed`: why, with its code (`NOT_FOUND` or `SPAWN_FAILED`); else null. */
  readonly error: QavexKeysError | null;
  /** `restart-failed`, `permission-restart`: milliseconds until the next start; else null. */
  readonly restartIn: number | null;
}

export interface QavexKeysEvents {
  /** Every event line, parsed; the state getters already include it. */
  message: [message: Message];
  /** Every event line that is UTF-8 text, before parsing. */
  line: [line: string];
  /** Every line of the helper's diagnostic log (standard error). */
  log: [line: string];
  diagnostic: [diagnostic: Diagnostic];
  /** The `permissions` state changed: after each `permissions` line, and to null when a helper that told them ends. */
  permissions: [permissions: Permissions | null];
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

  /**
   * Starts the helper; resolves once it is ready or has reported missing permission (`permissionMissing`),
   * whichever comes first. Rejects when it cannot be started or ends before that (the client is stopped
   * again), and with the signal's reason on an abort (the helper is closed).
   */
  start(options?: { signal?: AbortSignal; openTrees?: boolean }): Promise<void>;
  /** Asks for the focus. Answers come in request order; rejects on time-out, abort, or when the helper ends. */
  focus(options?: { timeout?: number; signal?: AbortSignal }): Promise<FocusInfo>;
  /** Swallow Fn and Globe from now on, in restarted helpers too. False when no helper runs right now. */
  consumeFn(): boolean;
  /** Let Fn and Globe pass again. */
  passFn(): boolean;
  /** Re-install the taps: `reset`, `ready`, `flags` follow. False when no helper runs. */
  reinstall(): boolean;
  /** Open the accessibility trees of Chromium-style apps for focus requests, in restarted helpers too. */
  openTrees(): boolean;
  /** Stop opening them (trees already open stay open). */
  leaveTrees(): boolean;
  /** Ask macOS to prompt for Accessibility; a `permissions` line follows. Never waits. False when no helper runs. */
  askForAccessibility(): boolean;
  /** Ask macOS to prompt for Input Monitoring; a `permissions` line follows. Never waits. False when no helper runs. */
  askForInputMonitoring(): boolean;
  /**
   * Sends `quit`, waits for the end (killing the helper after `timeout` ms), and does not restart it.
   * An abort kills the helper at once and rejects this call with the signal's reason.
   */
  close(options?: { timeout?: number; signal?: AbortSignal }): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  /** `await using keys = new QavexKeys()`: closes the helper at the end of the scope. */
  [Symbol.asyncDispose](): Promise<void>;

  readonly phase: Phase;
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
  /** Whether `openTrees()` (or the `openTrees` option) is the mode the host set. */
  readonly openingTrees: boolean;
  /** What the helper last said of its permissions, or null until it says (and again when it ends). */
  readonly permissions: Permissions | null;
}

/** The identifiers of the key table: letters, digits and punctuation by their place on an ANSI keyboard. */
export type KeyId =
  | 'A' | 'S' | 'D' | 'F' | 'H' | 'G' | 'Z' | 'X' | 'C' | 'V' | 'IsoSection' | 'B' | 'Q' | 'W'
  | 'E' | 'R' | 'Y' | 'T' | 'Digit1' | 'Digit2' | 'Digit3' | 'Digit4' | 'Digit6' | 'Digit5'
  | 'Equal' | 'Digit9' | 'Digit7' | 'Minus' | 'Digit8' | 'Digit0' | 'RightBracket' | 'O' | 'U'
  | 'LeftBracket' | 'I' | 'P' | 'Return' | 'L' | 'J' | 'Quote' | 'K' | 'Semicolon' | 'Backslash'
  | 'Comma' | 'Slash' | 'N' | 'M' | 'Period' | 'Tab' | 'Space' | 'Grave' | 'Delete' | 'Escape'
  | 'RightCommand' | 'Command' | 'Shift' | 'CapsLock' | 'Option' | 'Control' | 'RightShift'
  | 'RightOption' | 'RightControl' | 'Function' | 'F17' | 'KeypadDecimal' | 'KeypadMultiply'
  | 'KeypadPlus' | 'KeypadClear' | 'VolumeUp' | 'VolumeDown' | 'Mute' | 'KeypadDivide'
  | 'KeypadEnter' | 'KeypadMinus' | 'F18' | 'F19' | 'KeypadEquals' | 'Keypad0' | 'Keypad1'
  | 'Keypad2' | 'Keypad3' | 'Keypad4' | 'Keypad5' | 'Keypad6' | 'Keypad7' | 'F20' | 'Keypad8'
  | 'Keypad9' | 'JisYen' | 'JisUnderscore' | 'JisKeypadComma' | 'F5' | 'F6' | 'F7' | 'F3' | 'F8'
  | 'F9' | 'JisEisu' | 'F11' | 'JisKana' | 'F13' | 'F16' | 'F14' | 'F10' | 'F12' | 'F15' | 'Help'
  | 'Home' | 'PageUp' | 'ForwardDelete' | 'F4' | 'End' | 'F2' | 'PageDown' | 'F1' | 'LeftArrow'
  | 'RightArrow' | 'DownArrow' | 'UpArrow' | 'Globe';

/** Key identifier -> macOS virtual key code: `keyCodes.A === 0`, `keyCodes.Globe === 179`. */
export const keyCodes: { readonly [K in KeyId]: number };

/** A label a host can show ("A", "1", "Left Arrow", "Fn"); `Key N` for a code the table lacks. Throws on a non-integer (TypeError) or a negative one (RangeError). */
export function keyName(code: number): string;

/** The key's identifier, or undefined for a code the table lacks. */
export function keyId(code: number): KeyId | undefined;

/** Time for the gesture recognizer, in milliseconds: a monotonic clock and its timers. */
export interface GestureClock<Handle = unknown> {
  now(): number;
  setTimeout(callback: () => void, ms: number): Handle;
  clearTimeout(handle: Handle): void;
}

export interface FnGestureOptions {
  /** How long a press lasts before it is a hold (default 300 ms). */
  holdMs?: number;
  /** How soon after a tap's release a second press makes a double tap (default 300 ms; 0: no double taps). */
  doubleTapMs?: number;
  /** Default: `performance.now()` and Node's timers. */
  clock?: GestureClock<any>;
}

export interface GestureEvent {
  /** The clock's time when it was told. */
  readonly at: number;
}

export interface HoldEndEvent extends GestureEvent {
  /** True when the hold ended by another key or modifier, a reset, missing permission or the helper's end. */
  readonly cancelled: boolean;
  /** Milliseconds since the press began. */
  readonly duration: number;
}

export interface FnGestureEvents {
  'hold-start': [event: GestureEvent];
  'hold-end': [event: HoldEndEvent];
  tap: [event: GestureEvent];
  'double-tap': [event: GestureEvent];
}

export type FnGesture = keyof FnGestureEvents;

/** Gestures of Fn pressed alone: holds, taps and double taps. */
export class FnGestures extends EventEmitter {
  constructor(options?: FnGestureOptions);

  on<E extends FnGesture>(event: E, listener: (...args: FnGestureEvents[E]) => void): this;
  once<E extends FnGesture>(event: E, listener: (...args: FnGestureEvents[E]) => void): this;
  off<E extends FnGesture>(event: E, listener: (...args: FnGestureEvents[E]) => void): this;
  addListener<E extends FnGesture>(event: E, listener: (...args: FnGestureEvents[E]) => void): this;
  removeListener<E extends FnGesture>(event: E, listener: (...args: FnGestureEvents[E]) => void): this;
  prependListener<E extends FnGesture>(event: E, listener: (...args: FnGestureEvents[E]) => void): this;

  /** Reads one message of the helper's stream. */
  feed(message: Message): void;
  /** The helper has ended: a pending tap is dropped, a hold ends cancelled. */
  end(): void;
  /** Feeds the recognizer from a client's messages and its ends. */
  attach(client: QavexKeys): this;
  /** Stops listening and cancels its timers; no gesture follows. */
  dispose(): void;
}

/** A recognizer fed by the client's messages; `dispose()` detaches it. */
export function createFnGestures(client: QavexKeys, options?: FnGestureOptions): FnGestures;
