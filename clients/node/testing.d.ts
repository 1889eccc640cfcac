// Types of the testing entry point: qavex-keys-sim driven through its world
// channel, as docs/simulation.md describes it.

/// <reference types="node" />

import { QavexKeys, QavexKeysOptions, keyCodes } from './index.js';

/** The key table of the main entry point, for writing keys: `world.keyDown(keyCodes.A)`. */
export { keyCodes };

export interface SimulateOptions extends QavexKeysOptions {
  /** Default: $QAVEX_KEYS_SIM, the package's own `qavex-keys-sim` for this system, `bin/qavex-keys-sim` in the package, or on PATH. */
  path?: string;
  /** 'manual' (the default): time moves only with `world.advance()`. */
  clock?: 'manual' | 'real';
  /** The time limit of each world call in milliseconds (default 30000; a `sleep` gets its own time on top). */
  worldTimeout?: number;
  /** Aborting it rejects `simulate()` with the signal's reason and ends the simulator. */
  signal?: AbortSignal;
}

export interface Simulation {
  /** A client like the one the host runs in production, connected to the simulator. */
  helper: QavexKeys;
  world: World;
}

/**
 * Starts qavex-keys-sim with its world channel. The helper waits for `world.start()`;
 * world commands before it set up the world it starts in. Restarts (and permission restarts) are off
 * unless asked. Rejects with `WORLD_TIMEOUT` when the simulator does not answer its world channel.
 */
export function simulate(options?: SimulateOptions): Promise<Simulation>;

/** Where `simulate()` finds qavex-keys-sim without a path; null when nowhere. */
export function findSimulator(): string | null;

/** Where a posted event ended: it reached the applications, or a tap at that location dropped it. */
export type Delivery = 'pass' | 'drop hid' | 'drop session' | 'drop annotated';

export type OwnTap = 'main' | 'globe';
export type OnOff = boolean | 'on' | 'off';
/** A flag word or event mask; a bigint for values above 2^53. */
export type Word = number | bigint;

export interface RivalOptions {
  at?: 'hid' | 'session' | 'annotated';
  listen?: boolean;
  mask?: Word;
  /** The tapped process (0: all). */
  target?: number;
  disabled?: boolean;
  /** Behind the taps already there instead of at the head. */
  tail?: boolean;
  /** Key codes whose key events the tap swallows. */
  drop?: number[];
}

export interface ProcessOptions {
  /** A running application (it can be frontmost and has a name and bundle identifier). */
  app?: boolean;
  name?: string;
  bundle?: string;
  path?: string;
}

export interface FocusElement {
  /** The role text; null: no role; { notText: true }: a role value that is no text. */
  role?: string | null | { notText: true };
  /** null: no such attribute; 'notbool': a value that is no boolean. */
  editable?: boolean | null | 'notbool';
  settable?: boolean | 'error';
  /** Each call to the element takes this many milliseconds (real time). */
  delay?: number;
}

/** What reading the focused element gives: nothing, an error code, a value that is no element, or an element. */
export type FocusSpec = null | 'none' | 'notelement' | { error: number } | FocusElement;

export interface TapEntry {
  readonly id: number;
  /** 0 HID, 1 session, 2 annotated session. */
  readonly location: number;
  /** 0 active filter, 1 listen-only. */
  readonly options: number;
  /** Event types of interest, one bit per type (key down 10, key up 11, flags changed 12). */
  readonly mask: number;
  /** The process that owns the tap. */
  readonly pid: number;
  /** The tapped process (0: all). */
  readonly target: number;
  readonly enabled: boolean;
}

export interface AxCounts {
  readonly calls: number;
  readonly created: number;
  readonly released: number;
}

/**
 * The world channel. Every typed call rejects with a `QavexKeysError` of code `WORLD`
 * when the simulator refuses the command, and resolves only after the lines it made
 * the helper write have reached the client's listeners.
 */
export class World {
  /**
   * Any world command line; resolves with the reply as it stands (`error: …` included). Rejects with
   * `WORLD_TIMEOUT` after `timeout` ms (default: the simulation's `worldTimeout`).
   */
  command(line: string, options?: { timeout?: number }): Promise<string>;
  /**
   * Resolves once a restarted simulator runs and its fresh world waits for `start()` (at once when the
   * current one is such). Rejects with `WORLD_CLOSED` when the helper ends with no restart to follow,
   * `WORLD_TIMEOUT` after `timeout` ms.
   */
  untilRestarted(options?: { timeout?: number }): Promise<void>;

  start(): Promise<void>;
  /** Waits until the helper took in every command the client sent and all work queued so far has run. */
  sync(): Promise<void>;
  clock(mode: 'manual' | 'real'): Promise<void>;
  /** Moves the manual clock; each due timer fires once. */
  advance(seconds: number): Promise<void>;
  /** Waits in real time (for paced demos). */
  sleep(ms: number): Promise<void>;
  permission(which: 'input', state: OnOff | 'reduced'): Promise<void>;
  permission(which: 'accessibility', state: OnOff): Promise<void>;
  /** Input Monitoring: while off, the listen-access query answers false and held keys read as up. */
  permission(which: 'listen', state: OnOff): Promise<void>;
  /** Secure Event Input: while on, key downs and ups reach no tap (modifier changes still do). */
  secureInput(on: OnOff): Promise<void>;
  keyDown(code: number, options?: { repeat?: boolean; at?: 'hid' | 'session' }): Promise<Delivery>;
  keyUp(code: number, options?: { at?: 'hid' | 'session' }): Promise<Delivery>;
  /** A modifier change: Fn arrives as `flags(flagBits.fn, { key: keyCodes.Function })`. */
  flags(word: Word, options?: { key?: number; at?: 'hid' | 'session' }): Promise<Delivery>;
  /** A key's held state changes with no event (a lost key up). */
  keystate(code: number, state: 'up' | 'down'): Promise<void>;
  /** The modifier state changes with no event. */
  modstate(word: Word): Promise<void>;
  tapDisable(tap: OwnTap, how: 'timeout' | 'user' | 'silent'): Promise<void>;
  tapStuck(tap: OwnTap, stuck: OnOff): Promise<void>;
  tapKill(tap: OwnTap): Promise<void>;
  tapTimeout(seconds: number): Promise<void>;
  taplist(state: 'ok' | 'fail'): Promise<void>;
  /** Another program installs a tap; resolves with its id. */
  rivalAdd(pid: number, options?: RivalOptions): Promise<number>;
  rivalRemove(id: number): Promise<void>;
  rivalFront(id: number): Promise<void>;
  process(pid: number, options?: ProcessOptions): Promise<void>;
  processGone(pid: number): Promise<void>;
  /**
   * Marks a running application Chromium-style: its focused element is a bare web area until
   * `AXManualAccessibility` ('manual', the default) or `AXEnhancedUserInterface` ('enhanced') is set on it;
   * the tree then opens `buildMs` later (default 150). `unsupported`: the set answers "unsupported" and works.
   */
  chromium(pid: number, options?: { attribute?: 'manual' | 'enhanced'; buildMs?: number; unsupported?: boolean }): Promise<void>;
  /** The frontmost application (a process added with `app`), or none. */
  frontmost(pid: number | null): Promise<void>;
  focus(spec: FocusSpec): Promise<void>;
  /** Reading the focused element itself takes this long (real time). */
  focusSlow(ms: number): Promise<void>;
  wake(kind: 'did' | 'screens' | 'session'): Promise<void>;
  /** The tap list, head of the HID chain first. */
  queryTaps(): Promise<TapEntry[]>;
  /** Accessibility calls, and objects owned and released, since the last query. */
  queryAx(): Promise<AxCounts>;
  /** How often each attribute was set on that application, and whether its tree is open. */
  queryChromium(pid: number): Promise<{ manual: number; enhanced: number; open: boolean }>;
  /** How often the helper asked for each permission with the prompting calls. */
  queryPrompts(): Promise<{ accessibility: number; input: number }>;
}

/** The modifier bits of a flag word. */
export const flagBits: {
  readonly shift: 0x20000;
  readonly ctrl: 0x40000;
  readonly alt: 0x80000;
  readonly cmd: 0x100000;
  readonly fn: 0x800000;
  readonly leftAlt: 0x20;
  readonly rightAlt: 0x40;
  readonly leftCmd: 0x08;
  readonly rightCmd: 0x10;
};
