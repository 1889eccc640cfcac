'use strict';

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');

const { QavexKeysError } = require('./errors');
const { FocusQueue } = require('./focus_queue');
const { LineReader } = require('./lines');
const { findExecutable, besideDirectory } = require('./locate');
const {
  emitSafely, signalOption, startTimer, timeoutOption, untilAborted,
} = require('./options');
const {
  decodeLenient, isFocusBytes, isRefusedAnswer, readLine,
} = require('./protocol');
const { CrashSchedule, PermissionSchedule, restartPolicy } = require('./restart');
const { HostState } = require('./state');

// Hooks for the testing entry point, kept off the public surface.
const kHelperName = Symbol('qavex-keys.helperName'); // option: executable to look for
const kWorldChannel = Symbol('qavex-keys.worldChannel'); // option: open descriptor 3
const kSpawned = Symbol('qavex-keys.spawned'); // event: (child) for each new process
const kClosing = Symbol('qavex-keys.closing'); // event: (child) close() sent "quit" to it
const kWritten = Symbol('qavex-keys.written'); // method: promise, commands handed to the OS
const kLaunch = Symbol('qavex-keys.launch'); // method: start(), resolving once the process runs

// A helper that has exited normally closes its pipes at once. When another
// process holds them open (a child of the helper that inherited them), the
// end is taken from the exit alone after this long: what the helper wrote
// before it ended has been read by then.
const pipeGrace = 100;

// The stream is made of a few hundred distinct lines (keys, modifier states),
// so each line read once is kept with its frozen message: a line seen before
// costs one map look-up. Bounded in count and length, so memory stays flat
// whatever a helper writes; shared by every client (messages are immutable).
// Only the kinds that make the stream's bulk are kept, so answers and
// conflicts with ever new names never crowd them out.
const cacheLimit = 4096;
const cacheLineLimit = 256;
const cachedKinds = new Set(['down', 'up', 'flags', 'ready', 'reset']);
const messageCache = new Map();

function describeEnd(code, signal) {
  return signal ? `signal ${signal}` : `status ${code}`;
}

function booleanOption(value, fallback, name) {
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') throw new TypeError(`${name} must be true or false`);
  return value;
}

// One qavex-keys helper as a child process: its event stream read into typed
// messages, the state a host needs, its commands, and its supervision
// (clients/CONTRACT.md).
//
// Its life is one phase at a time:
//   stopped    no process; start() leads to starting
//   starting   start() waits for the process's "ready" or "error"
//   running    a process runs (or a restarted one is being started, or one
//              is being ended for a fresh one while permission is missing)
//   waiting    the process ended unexpectedly; a restart is due
//   closing    close() waits for the process to end
class QavexKeys extends EventEmitter {
  #path;
  #helperName;
  #worldChannel;
  #restart;
  #crashes = null;
  #permissionRestart;
  #permissions = new PermissionSchedule();
  #permissionTimer = null; // while a fresh helper is due for missing permission
  #ending = null; // the process being ended for a fresh one
  #focusTimeout;
  #closeTimeout;
  #state = new HostState();
  #focus = new FocusQueue();
  #consumeFn = false;
  #openTrees = false;
  #phase = 'stopped';
  #child = null; // the current process, from spawn until its end was handled
  #spawnedAt = 0;
  #restartTimer = null; // while waiting
  #starting = null; // while starting: { resolve, reject, untilReady }
  #closing = null; // while closing: { promise, resolve, kill, killTimer }
  #lastWrite = Promise.resolve();

  constructor(options = {}) {
    super();
    this.#path = options.path === undefined ? null : options.path;
    this.#helperName = options[kHelperName] || 'qavex-keys';
    this.#worldChannel = options[kWorldChannel] === true;
    this.#restart = restartPolicy(options.restart);
    if (this.#restart) this.#crashes = new CrashSchedule(this.#restart);
    this.#permissionRestart = booleanOption(options.permissionRestart, true, 'permissionRestart');
    this.#openTrees = booleanOption(options.openTrees, false, 'openTrees');
    this.#focusTimeout = timeoutOption(options.focusTimeout, 5000, 'focusTimeout');
    this.#closeTimeout = timeoutOption(options.closeTimeout, 2000, 'closeTimeout');
  }

  // Starts the helper; resolves once it is ready or has reported missing
  // permission, whichever comes first. Rejects when it cannot be started or
  // ends before that; the client is then stopped again.
  start(options = {}) {
    return this.#begin(options, true);
  }

  // Starts the helper; resolves once the process runs (the simulator waits
  // for its world before it becomes ready).
  [kLaunch](options = {}) {
    return this.#begin(options, false);
  }

  get phase() {
    return this.#phase;
  }

  get pid() {
    return this.#child ? this.#child.pid ?? null : null;
  }

  // A helper process runs (or is being started) and close() was not called.
  get running() {
    return this.#child !== null && this.#phase !== 'closing';
  }

  get ready() {
    return this.#state.ready;
  }

  get permissionMissing() {
    return this.#state.permissionMissing;
  }

  get conflict() {
    return this.#state.conflict;
  }

  get modifiers() {
    return this.#state.modifiers;
  }

  get keysDown() {
    return new Set(this.#state.keysDown);
  }

  // { accessibility, inputMonitoring } as the helper last said, or null.
  get permissions() {
    return this.#state.permissions;
  }

  get consumingFn() {
    return this.#consumeFn;
  }

  get openingTrees() {
    return this.#openTrees;
  }

  // Asks for the focus; answers come in request order.
  focus(options = {}) {
    const timeout = timeoutOption(options.timeout, this.#focusTimeout, 'timeout');
    const signal = signalOption(options.signal);
    if (signal && signal.aborted) return Promise.reject(signal.reason);
    if (!this.running || !this.#child.stdin) {
      return Promise.reject(new QavexKeysError('NOT_RUNNING', 'no helper is running'));
    }
    const answer = this.#focus.add(timeout, signal);
    this.#write('focus\n');
    return answer;
  }

  // Swallow Fn and Globe from now on, in this helper and every restarted one.
  consumeFn() {
    this.#consumeFn = true;
    return this.#write('consume-fn\n');
  }

  // Let Fn and Globe pass again (the helper's start-up state).
  passFn() {
    this.#consumeFn = false;
    return this.#write('pass-fn\n');
  }

  // Open the accessibility trees of Chromium-style applications for focus
  // requests, in this helper and every restarted one.
  openTrees() {
    this.#openTrees = true;
    return this.#write('open-trees\n');
  }

  // Stop opening them (the helper's start-up state; trees opened stay open).
  leaveTrees() {
    this.#openTrees = false;
    return this.#write('leave-trees\n');
  }

  // Ask macOS to prompt the user for Accessibility; a "permissions" line
  // follows from a helper that knows the command. Never waits for it.
  askForAccessibility() {
    return this.#write('ask-accessibility\n');
  }

  // Ask macOS to prompt the user for Input Monitoring, likewise.
  askForInputMonitoring() {
    return this.#write('ask-input-monitoring\n');
  }

  // Re-install the taps; "reset", "ready" and "flags" follow (or "error").
  reinstall() {
    return this.#write('reinstall\n');
  }

  // Sends "quit", waits for the helper to end (at most `timeout` ms, then kills
  // it) and does not restart it. Requests not yet answered are rejected. An
  // abort kills the helper at once and rejects this call.
  close(options = {}) {
    const timeout = timeoutOption(options.timeout, this.#closeTimeout, 'timeout');
    const signal = signalOption(options.signal);
    this.#clearPermissionRestart();
    this.#permissions.reset();
    switch (this.#phase) {
      case 'stopped':
        return Promise.resolve({ code: null, signal: null });
      case 'waiting':
        clearTimeout(this.#restartTimer);
        this.#restartTimer = null;
        this.#phase = 'stopped';
        return Promise.resolve({ code: null, signal: null });
      case 'starting': {
        const starting = this.#starting;
        this.#starting = null;
        starting.reject(new QavexKeysError('CLOSED', 'the helper was closed before it was ready'));
        this.#beginClosing(timeout);
        break;
      }
      case 'running':
        this.#beginClosing(timeout);
        break;
      default:
        break;
    }
    const closing = this.#closing;
    return untilAborted(closing.promise, signal, closing.kill);
  }

  // `await using keys = new QavexKeys(…)` closes the helper at the end of the scope.
  async [Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose')]() {
    await this.close();
  }

  #begin(options, untilReady) {
    const signal = signalOption(options.signal);
    const openTrees = booleanOption(options.openTrees, this.#openTrees, 'openTrees');
    if (this.#phase !== 'stopped') {
      return Promise.reject(new QavexKeysError('ALREADY_STARTED', 'the helper was started already'));
    }
    if (signal && signal.aborted) return Promise.reject(signal.reason);
    let file;
    try {
      file = this.#executable();
    } catch (error) {
      return Promise.reject(error);
    }
    this.#openTrees = openTrees;
    const started = new Promise((resolve, reject) => {
      this.#starting = { resolve, reject, untilReady };
    });
    this.#phase = 'starting';
    if (this.#crashes) this.#crashes.reset();
    this.#permissions.reset();
    this.#spawn(file, false);
    // An abort before start() settled for its caller closes the helper (also
    // when the line that ends starting is still being told to listeners);
    // start() rejects with the reason.
    return untilAborted(started, signal, () => {
      this.close().catch(() => {});
    });
  }

  // Leaves starting: the helper runs.
  #started() {
    const starting = this.#starting;
    this.#starting = null;
    this.#phase = 'running';
    starting.resolve();
  }

  #beginClosing(timeout) {
    const child = this.#child;
    this.#phase = 'closing';
    let resolve;
    const promise = new Promise((r) => {
      resolve = r;
    });
    const kill = () => killQuietly(child);
    this.#closing = { promise, resolve, kill, killTimer: startTimer(kill, timeout) };
    this.#focus.failAll(new QavexKeysError('CLOSED', 'the helper was closed before it answered'));
    this.emit(kClosing, child);
    endInput(child, 'quit\n');
  }

  #executable() {
    if (this.#path !== null) return this.#path;
    const found = findExecutable(this.#helperName);
    if (found) return found;
    throw new QavexKeysError('NOT_FOUND',
      `${this.#helperName} was found neither in ${besideDirectory} nor on PATH; pass { path }`);
  }

  #spawn(file, restart) {
    const stdio = this.#worldChannel ? ['pipe', 'pipe', 'pipe', 'pipe'] : ['pipe', 'pipe', 'pipe'];
    const spawnFailed = (error) => new QavexKeysError('SPAWN_FAILED',
      `cannot start ${file}${error ? `: ${error.message}` : ''}`, error ? { cause: error } : undefined);
    let child;
    try {
      child = spawn(file, [], { stdio, windowsHide: true });
    } catch (error) {
      // Arguments spawn() refuses at once; a missing file fails later, in 'error'.
      const placeholder = { pid: undefined, stdin: null };
      this.#child = placeholder;
      this.#ended(placeholder, null, null, spawnFailed(error));
      return;
    }
    this.#child = child;
    this.#spawnedAt = Date.now();
    let spawned = false;
    let closed = false;
    let graceTimer = null;

    // First of all: a spawn that fails for want of descriptors (EMFILE) gives
    // a process with no pipes whose 'error' comes on the next tick.
    child.on('error', (error) => {
      if (spawned) return; // a failed kill: the process is gone or going anyway
      this.#ended(child, null, null, spawnFailed(error));
    });
    if (!child.stdin || !child.stdout || !child.stderr || (this.#worldChannel && !child.stdio[3])) return;

    const events = new LineReader(null, {
      onText: (text) => this.#eventLine(text),
      onInvalid: (bytes) => this.#invalidLine(bytes),
      onOverflow: (head, tail) => this.#longLine(head, tail),
    });
    const log = new LineReader(null, {
      onText: (text) => emitSafely(this, 'log', text),
      onInvalid: (bytes) => emitSafely(this, 'log', decodeLenient(bytes)),
      onOverflow: (head) => emitSafely(this, 'log', decodeLenient(head)),
    });
    child.stdout.on('data', (chunk) => events.push(chunk));
    child.stderr.on('data', (chunk) => log.push(chunk));
    // A helper that has gone shows in 'exit'; failed writes to it need no report.
    for (const stream of child.stdio) if (stream) stream.on('error', () => {});

    child.once('spawn', () => {
      spawned = true;
      this.emit(kSpawned, child);
      if (this.#phase === 'starting' && !this.#starting.untilReady) this.#started();
      emitSafely(this, 'spawn', { pid: child.pid, restart });
    });
    child.once('exit', () => {
      if (closed) return;
      graceTimer = setTimeout(() => {
        for (const stream of child.stdio) if (stream) stream.destroy();
      }, pipeGrace);
    });
    child.once('close', (code, signal) => {
      closed = true;
      clearTimeout(graceTimer);
      const rest = events.end();
      if (rest) this.#diagnostic('cut-off', 'the output ended inside a line', decodeLenient(rest));
      const logRest = log.end();
      if (logRest) emitSafely(this, 'log', decodeLenient(logRest));
      this.#ended(child, code, signal, spawned ? null : spawnFailed(null));
    });

    // The host's modes go first, before any command it sends this helper.
    if (this.#consumeFn) this.#write('consume-fn\n');
    if (this.#openTrees) this.#write('open-trees\n');
  }

  #write(text) {
    const child = this.#child;
    if (!child || !child.stdin || this.#phase === 'closing' || child === this.#ending) return false;
    this.#lastWrite = new Promise((resolve) => child.stdin.write(text, () => resolve()));
    return true;
  }

  // Resolves once every command written so far has been handed to the OS.
  [kWritten]() {
    return this.#lastWrite;
  }

  #diagnostic(reason, detail, line, error = null, restartIn = null) {
    emitSafely(this, 'diagnostic', { reason, detail, line, error, restartIn });
  }

  // One event line that is UTF-8 text. Each line changes the state and the
  // focus queue before any listener hears of it, so nothing a listener does
  // can leave them behind.
  #eventLine(text) {
    let message = messageCache.get(text);
    if (message === undefined) {
      const parsed = readLine(text);
      if (!parsed.ok) {
        if (isRefusedAnswer(parsed, text)) this.#unreadableAnswer(text);
        emitSafely(this, 'line', text);
        this.#diagnostic(parsed.reason, parsed.detail, text);
        return;
      }
      message = parsed.message;
      if (cachedKinds.has(message.t) && messageCache.size < cacheLimit && text.length <= cacheLineLimit) {
        messageCache.set(text, message);
      }
    }
    this.#apply(message);
    emitSafely(this, 'line', text);
    emitSafely(this, 'message', message);
    if (message.t === 'permissions') emitSafely(this, 'permissions', this.#state.permissions);
  }

  #invalidLine(bytes) {
    const text = decodeLenient(bytes);
    if (isFocusBytes(bytes)) this.#unreadableAnswer(text);
    this.#diagnostic('not-utf8', 'the line is not UTF-8', text);
  }

  #longLine(head, tail) {
    if (isFocusBytes(head) || isFocusBytes(tail)) {
      this.#focus.answerWith(new QavexKeysError('ANSWER_TOO_LONG',
        `the focus answer was longer than ${head.length} bytes; it was dropped`));
    }
    this.#diagnostic('line-too-long', `the line was longer than ${head.length} bytes; it was dropped`,
      decodeLenient(head));
  }

  // A focus answer that cannot be read still answers its request.
  #unreadableAnswer(text) {
    this.#focus.answerWith(new QavexKeysError('FOCUS_UNREADABLE',
      'the focus answer could not be read', { line: text }));
  }

  #apply(message) {
    this.#state.apply(message);
    switch (message.t) {
      case 'focus':
        this.#focus.answer(message);
        break;
      case 'ready':
        this.#clearPermissionRestart();
        this.#permissions.reset();
        if (this.#phase === 'starting') this.#started();
        break;
      case 'error':
        if (this.#phase === 'starting') this.#started();
        this.#schedulePermissionRestart();
        break;
      default:
        break;
    }
  }

  #schedulePermissionRestart() {
    if (!this.#permissionRestart || this.#permissionTimer || this.#phase !== 'running') return;
    const delay = this.#permissions.next();
    this.#permissionTimer = setTimeout(() => this.#permissionRestartNow(), delay);
  }

  #clearPermissionRestart() {
    clearTimeout(this.#permissionTimer);
    this.#permissionTimer = null;
  }

  // Ends a helper that still lacks permission; a fresh one starts once it has
  // ended (#ended).
  #permissionRestartNow() {
    this.#permissionTimer = null;
    const child = this.#child;
    if (this.#phase !== 'running' || !this.#state.permissionMissing || !child || !child.stdin) return;
    this.#ending = child;
    this.#diagnostic('permission-restart',
      'permission is still missing: ending the helper to start a fresh one', null, null, 0);
    const killTimer = startTimer(() => killQuietly(child), this.#closeTimeout);
    child.once('close', () => clearTimeout(killTimer));
    endInput(child, 'quit\n');
  }

  // The process ended, or never started (failure). Handles each process once.
  #ended(child, code, signal, failure) {
    if (child !== this.#child) return;
    this.#child = null;
    const freshOne = child === this.#ending;
    this.#ending = null;
    const knewPermissions = this.#state.permissions !== null;
    this.#state.clear();
    if (knewPermissions) emitSafely(this, 'permissions', null);
    const exited = (what) => new QavexKeysError('HELPER_EXITED', what, { exitCode: code, signal });
    switch (this.#phase) {
      case 'closing': {
        const closing = this.#closing;
        this.#closing = null;
        clearTimeout(closing.killTimer);
        this.#phase = 'stopped';
        this.#focus.failAll(new QavexKeysError('CLOSED', 'the helper was closed before it answered'));
        closing.resolve({ code, signal });
        // A process that never started has no end to tell (as in starting).
        if (!failure) emitSafely(this, 'exit', { code, signal, expected: true, restartIn: null });
        return;
      }
      case 'starting': {
        const starting = this.#starting;
        this.#starting = null;
        this.#phase = 'stopped';
        const what = failure ? failure.message : `the helper ended with ${describeEnd(code, signal)}`;
        this.#focus.failAll(exited(`${what} before it answered`));
        starting.reject(failure || exited(`${what} before it was ready`));
        if (!failure) emitSafely(this, 'exit', { code, signal, expected: false, restartIn: null });
        return;
      }
      default: {
        // running: an end nobody asked for, or one for a fresh helper
        const what = failure ? failure.message : `the helper ended with ${describeEnd(code, signal)}`;
        this.#focus.failAll(exited(`${what} before it answered`));
        if (failure) {
          this.#restartFailed(failure);
          return;
        }
        if (freshOne) {
          emitSafely(this, 'exit', { code, signal, expected: true, restartIn: 0 });
          if (this.#phase === 'running') this.#restartNow();
          else if (this.#phase === 'closing') this.#closedBeforeRestart();
          return;
        }
        this.#clearPermissionRestart();
        const restartIn = this.#restart ? this.#scheduleRestart(Date.now() - this.#spawnedAt) : null;
        if (restartIn === null) this.#phase = 'stopped';
        emitSafely(this, 'exit', { code, signal, expected: false, restartIn });
      }
    }
  }

  // close() came from a listener of the 'exit' of a helper ended for a fresh
  // one: no process is left to end, and the fresh one is not started.
  #closedBeforeRestart() {
    const closing = this.#closing;
    this.#closing = null;
    clearTimeout(closing.killTimer);
    this.#phase = 'stopped';
    closing.resolve({ code: null, signal: null });
  }

  // Enters waiting; the delay until the restart.
  #scheduleRestart(ranFor) {
    const delay = this.#crashes.next(ranFor);
    this.#phase = 'waiting';
    this.#restartTimer = setTimeout(() => this.#restartNow(), delay);
    return delay;
  }

  #restartNow() {
    this.#restartTimer = null;
    this.#phase = 'running';
    let file;
    try {
      file = this.#executable();
    } catch (error) {
      this.#restartFailed(error);
      return;
    }
    this.#spawn(file, true);
  }

  // The executable may be gone for a moment (an update), or the host out of
  // descriptors: keep trying with the growing delay, and tell the host why
  // with the error's code. Without a restart policy the client stops.
  #restartFailed(error) {
    if (!this.#crashes) {
      this.#phase = 'stopped';
      this.#diagnostic('restart-failed', `${error.message}; no restart follows`, null, error, null);
      return;
    }
    const delay = this.#scheduleRestart(0);
    this.#diagnostic('restart-failed', `${error.message}; trying again in ${delay} ms`, null, error, delay);
  }
}

function killQuietly(child) {
  try {
    if (child.kill) child.kill('SIGKILL');
  } catch {
    // gone already
  }
}

function endInput(child, text) {
  try {
    if (child.stdin) child.stdin.end(text);
  } catch {
    // a helper that has gone shows in 'exit'
  }
}

module.exports = {
  QavexKeys, kHelperName, kWorldChannel, kSpawned, kClosing, kWritten, kLaunch, messageCache,
};
