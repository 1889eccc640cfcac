'use strict';

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');

const { QavexKeysError } = require('./errors');
const { FocusQueue } = require('./focus_queue');
const { LineReader } = require('./lines');
const { findExecutable, besideDirectory } = require('./locate');
const {
  emitSafely, maxTimerDelay, signalOption, startTimer, timeoutOption, untilAborted,
} = require('./options');
const { decodeLenient, decodeLine, parseLine } = require('./protocol');
const { HostState } = require('./state');

// Hooks for the testing entry point, kept off the public surface.
const kHelperName = Symbol('qavex-keys.helperName'); // option: executable to look for
const kWorldChannel = Symbol('qavex-keys.worldChannel'); // option: open descriptor 3
const kSpawned = Symbol('qavex-keys.spawned'); // event: (child) for each new process
const kWritten = Symbol('qavex-keys.written'); // method: promise, commands handed to the OS
const kLaunch = Symbol('qavex-keys.launch'); // method: start(), resolving once the process runs

const defaultRestart = Object.freeze({ delay: 250, maxDelay: 30000, factor: 2, resetAfter: 10000 });

// A helper that has exited normally closes its pipes at once. When another
// process holds them open (a child of the helper that inherited them), the
// end is taken from the exit alone after this long: what the helper wrote
// before it ended has been read by then.
const pipeGrace = 100;

// An event line too long to keep is a focus answer when it ends like one
// (keys are sorted, so "textField" comes last).
const focusAnswerEnd = /"t":"focus","textField":(?:true|false|null)\}$/;

function restartPolicy(option) {
  if (option === false) return null;
  if (option === undefined || option === true) return { ...defaultRestart };
  if (typeof option !== 'object' || option === null) {
    throw new TypeError('restart must be true, false or an object');
  }
  const policy = { ...defaultRestart, ...option };
  for (const key of Object.keys(defaultRestart)) {
    if (typeof policy[key] !== 'number' || !(policy[key] >= 0)) {
      throw new TypeError(`restart.${key} must be a number of at least 0`);
    }
  }
  for (const key of ['delay', 'maxDelay']) {
    if (policy[key] > maxTimerDelay) throw new RangeError(`restart.${key} must be at most ${maxTimerDelay} ms`);
  }
  if (policy.factor < 1) throw new TypeError('restart.factor must be at least 1');
  return policy;
}

function describeEnd(code, signal) {
  return signal ? `signal ${signal}` : `status ${code}`;
}

// One qavex-keys helper as a child process: its event stream read into typed
// messages, the state a host needs, its commands, and its supervision.
//
// Its life is one phase at a time:
//   stopped    no process; start() leads to starting
//   starting   start() waits for the process's "ready" or "error"
//   running    a process runs (or a restarted one is being started)
//   waiting    the process ended unexpectedly; a restart is due
//   closing    close() waits for the process to end
class QavexKeys extends EventEmitter {
  #path;
  #helperName;
  #worldChannel;
  #restart;
  #focusTimeout;
  #closeTimeout;
  #state = new HostState();
  #focus = new FocusQueue();
  #consumeFn = false;
  #phase = 'stopped';
  #child = null; // the current process, from spawn until its end was handled
  #spawnedAt = 0;
  #backoff;
  #restartTimer = null; // while waiting
  #starting = null; // while starting: { resolve, reject, untilReady }
  #closing = null; // while closing: { promise, resolve, kill }
  #lastWrite = Promise.resolve();

  constructor(options = {}) {
    super();
    this.#path = options.path === undefined ? null : options.path;
    this.#helperName = options[kHelperName] || 'qavex-keys';
    this.#worldChannel = options[kWorldChannel] === true;
    this.#restart = restartPolicy(options.restart);
    this.#focusTimeout = timeoutOption(options.focusTimeout, 5000, 'focusTimeout');
    this.#closeTimeout = timeoutOption(options.closeTimeout, 2000, 'closeTimeout');
    this.#backoff = this.#restart ? this.#restart.delay : 0;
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

  get consumingFn() {
    return this.#consumeFn;
  }

  // Asks for the focus; answers come in request order.
  focus(options = {}) {
    const timeout = timeoutOption(options.timeout, this.#focusTimeout, 'timeout');
    const signal = signalOption(options.signal);
    if (signal && signal.aborted) return Promise.reject(signal.reason);
    if (!this.running) {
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
    const started = new Promise((resolve, reject) => {
      this.#starting = { resolve, reject, untilReady };
    });
    this.#phase = 'starting';
    this.#backoff = this.#restart ? this.#restart.delay : 0;
    this.#spawn(file, false);
    // An abort while starting closes the helper; start() rejects with the reason.
    return untilAborted(started, signal, () => {
      if (this.#phase === 'starting') this.close().catch(() => {});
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
    const kill = () => child.kill('SIGKILL');
    this.#closing = { promise, resolve, kill, killTimer: startTimer(kill, timeout) };
    this.#focus.failAll(new QavexKeysError('CLOSED', 'the helper was closed before it answered'));
    child.stdin.end('quit\n');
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
    let child;
    try {
      child = spawn(file, [], { stdio, windowsHide: true });
    } catch (error) {
      // Arguments spawn() refuses at once; a missing file fails later, in 'error'.
      const placeholder = { pid: undefined };
      this.#child = placeholder;
      this.#ended(placeholder, null, null,
        new QavexKeysError('SPAWN_FAILED', `cannot start ${file}: ${error.message}`, { cause: error }));
      return;
    }
    this.#child = child;
    this.#spawnedAt = Date.now();
    let spawned = false;
    let closed = false;
    let graceTimer = null;

    const events = new LineReader((bytes) => this.#eventLine(bytes), {
      onOverflow: (head, tail) => this.#longLine(head, tail),
    });
    const log = new LineReader((bytes) => emitSafely(this, 'log', decodeLenient(bytes)), {
      onOverflow: (head) => emitSafely(this, 'log', decodeLenient(head)),
    });
    child.stdout.on('data', (chunk) => events.push(chunk));
    child.stderr.on('data', (chunk) => log.push(chunk));
    // A helper that has gone shows in 'exit'; failed writes to it need no report.
    for (const stream of child.stdio) if (stream) stream.on('error', () => {});

    child.on('error', (error) => {
      if (spawned) return; // a failed kill: the process is gone or going anyway
      this.#ended(child, null, null,
        new QavexKeysError('SPAWN_FAILED', `cannot start ${file}: ${error.message}`, { cause: error }));
    });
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
      if (rest) this.#diagnostic('line cut off at exit', decodeLenient(rest));
      const logRest = log.end();
      if (logRest) emitSafely(this, 'log', decodeLenient(logRest));
      this.#ended(child, code, signal,
        spawned ? null : new QavexKeysError('SPAWN_FAILED', `cannot start ${file}`));
    });

    if (this.#consumeFn) this.#write('consume-fn\n');
  }

  #write(text) {
    const child = this.#child;
    if (!child || !child.stdin || this.#phase === 'closing') return false;
    this.#lastWrite = new Promise((resolve) => child.stdin.write(text, () => resolve()));
    return true;
  }

  // Resolves once every command written so far has been handed to the OS.
  [kWritten]() {
    return this.#lastWrite;
  }

  #diagnostic(reason, line, extra) {
    emitSafely(this, 'diagnostic', { reason, line, ...extra });
  }

  // Each line changes the state and the focus queue before any listener
  // hears of it, so nothing a listener does can leave them behind.
  #eventLine(bytes) {
    const decoded = decodeLine(bytes);
    if (!decoded.ok) {
      this.#diagnostic(decoded.problem, decoded.text);
      return;
    }
    const parsed = parseLine(decoded.text);
    if (parsed.ok) this.#apply(parsed.message);
    emitSafely(this, 'line', decoded.text);
    if (!parsed.ok) {
      this.#diagnostic(parsed.problem, decoded.text);
      return;
    }
    emitSafely(this, 'message', parsed.message);
  }

  #apply(message) {
    this.#state.apply(message);
    if (message.t === 'focus') this.#focus.answer(message);
    if ((message.t === 'ready' || message.t === 'error') && this.#phase === 'starting') this.#started();
  }

  #longLine(head, tail) {
    if (focusAnswerEnd.test(decodeLenient(tail))) {
      this.#focus.answerWith(new QavexKeysError('ANSWER_TOO_LONG',
        `the focus answer was longer than ${head.length} bytes; it was dropped`));
    }
    this.#diagnostic('line too long; dropped', decodeLenient(head));
  }

  // The process ended, or never started (failure). Handles each process once.
  #ended(child, code, signal, failure) {
    if (child !== this.#child) return;
    this.#child = null;
    this.#state.clear();
    switch (this.#phase) {
      case 'closing': {
        const closing = this.#closing;
        this.#closing = null;
        clearTimeout(closing.killTimer);
        this.#phase = 'stopped';
        this.#focus.failAll(new QavexKeysError('CLOSED', 'the helper was closed before it answered'));
        closing.resolve({ code, signal });
        emitSafely(this, 'exit', { code, signal, expected: true, restartIn: null });
        return;
      }
      case 'starting': {
        const starting = this.#starting;
        this.#starting = null;
        this.#phase = 'stopped';
        const what = failure ? failure.message : `the helper ended with ${describeEnd(code, signal)}`;
        this.#focus.failAll(new QavexKeysError('HELPER_EXITED', `${what} before it answered`));
        starting.reject(failure ||
          new QavexKeysError('HELPER_EXITED', `${what} before it was ready`));
        if (!failure) emitSafely(this, 'exit', { code, signal, expected: false, restartIn: null });
        return;
      }
      default: {
        // running: an end nobody asked for
        const what = failure ? failure.message : `the helper ended with ${describeEnd(code, signal)}`;
        this.#focus.failAll(new QavexKeysError('HELPER_EXITED', `${what} before it answered`));
        if (failure) {
          this.#restartFailed(failure);
          return;
        }
        const restartIn = this.#restart ? this.#scheduleRestart() : null;
        if (restartIn === null) this.#phase = 'stopped';
        emitSafely(this, 'exit', { code, signal, expected: false, restartIn });
      }
    }
  }

  // Enters waiting; the delay until the restart.
  #scheduleRestart() {
    const policy = this.#restart;
    // A helper that ran for a good while gets the short delay again.
    if (Date.now() - this.#spawnedAt >= policy.resetAfter) this.#backoff = policy.delay;
    const delay = Math.min(this.#backoff, policy.maxDelay);
    this.#backoff = Math.min(this.#backoff * policy.factor, policy.maxDelay);
    this.#phase = 'waiting';
    this.#restartTimer = setTimeout(() => this.#restartNow(), delay);
    return delay;
  }

  #restartNow() {
    this.#restartTimer = null;
    this.#phase = 'running';
    this.#spawnedAt = Date.now();
    let file;
    try {
      file = this.#executable();
    } catch (error) {
      this.#restartFailed(error);
      return;
    }
    this.#spawn(file, true);
  }

  // The executable may be gone for a moment (an update): keep trying with the
  // growing delay, and tell the host why with the error's code.
  #restartFailed(error) {
    const delay = this.#scheduleRestart();
    this.#diagnostic(`${error.message}; trying again in ${delay} ms`, null, { error, restartIn: delay });
  }
}

module.exports = { QavexKeys, kHelperName, kWorldChannel, kSpawned, kWritten, kLaunch };
