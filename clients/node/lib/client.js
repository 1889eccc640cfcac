'use strict';

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');

const { QavexKeysError } = require('./errors');
const { FocusQueue } = require('./focus_queue');
const { LineReader } = require('./lines');
const { findExecutable, besideDirectory } = require('./locate');
const { decodeLenient, decodeLine, parseLine } = require('./protocol');
const { HostState } = require('./state');

// Hooks for the testing entry point, kept off the public surface.
const kHelperName = Symbol('qavex-keys.helperName'); // option: executable to look for
const kWorldChannel = Symbol('qavex-keys.worldChannel'); // option: open descriptor 3
const kSpawned = Symbol('qavex-keys.spawned'); // event: (child) for each new process
const kWritten = Symbol('qavex-keys.written'); // method: promise, commands handed to the OS

const defaultRestart = Object.freeze({ delay: 250, maxDelay: 30000, factor: 2, resetAfter: 10000 });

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
  if (policy.factor < 1) throw new TypeError('restart.factor must be at least 1');
  return policy;
}

function timeoutOption(value, fallback, name) {
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !(value > 0)) {
    throw new TypeError(`${name} must be a number of milliseconds above 0 (or Infinity)`);
  }
  return value;
}

function describeEnd(code, signal) {
  return signal ? `signal ${signal}` : `status ${code}`;
}

// One qavex-keys helper as a child process: its event stream read into typed
// messages, the state a host needs, its commands, and its supervision.
class QavexKeys extends EventEmitter {
  constructor(options = {}) {
    super();
    this._path = options.path === undefined ? null : options.path;
    this._helperName = options[kHelperName] || 'qavex-keys';
    this._worldChannel = options[kWorldChannel] === true;
    this._restart = restartPolicy(options.restart);
    this._focusTimeout = timeoutOption(options.focusTimeout, 5000, 'focusTimeout');
    this._closeTimeout = timeoutOption(options.closeTimeout, 2000, 'closeTimeout');
    this._state = new HostState();
    this._focus = new FocusQueue();
    this._consumeFn = false;
    this._started = false; // start() succeeded and close() has not been called since
    this._child = null; // the current process, from spawn until its end was handled
    this._spawnedAt = 0;
    this._backoff = this._restart ? this._restart.delay : 0;
    this._restartTimer = null;
    this._closing = null; // { promise, resolve, killTimer } while close() waits
    this._lastWrite = Promise.resolve();
  }

  // Starts the helper; resolves once the process runs. Listeners attached
  // before see every line from the first.
  async start() {
    if (this._started || this._child) {
      throw new QavexKeysError('ALREADY_STARTED', 'the helper was started already');
    }
    const file = this._executable();
    this._started = true;
    try {
      await this._spawn(file, false);
    } catch (error) {
      this._started = false;
      throw error;
    }
  }

  get pid() {
    return this._child ? this._child.pid ?? null : null;
  }

  // A helper process runs (or is being started) and close() was not called.
  get running() {
    return this._child !== null && this._closing === null;
  }

  get ready() {
    return this._state.ready;
  }

  get permissionMissing() {
    return this._state.permissionMissing;
  }

  get conflict() {
    return this._state.conflict;
  }

  get modifiers() {
    return this._state.modifiers;
  }

  get keysDown() {
    return new Set(this._state.keysDown);
  }

  get consumingFn() {
    return this._consumeFn;
  }

  // Asks for the focus; answers come in request order.
  focus(options = {}) {
    const timeout = timeoutOption(options.timeout, this._focusTimeout, 'timeout');
    if (!this.running) {
      return Promise.reject(new QavexKeysError('NOT_RUNNING', 'no helper is running'));
    }
    const answer = this._focus.add(timeout);
    this._write('focus\n');
    return answer;
  }

  // Swallow Fn and Globe from now on, in this helper and every restarted one.
  consumeFn() {
    this._consumeFn = true;
    return this._write('consume-fn\n');
  }

  // Let Fn and Globe pass again (the helper's start-up state).
  passFn() {
    this._consumeFn = false;
    return this._write('pass-fn\n');
  }

  // Re-install the taps; "reset", "ready" and "flags" follow (or "error").
  reinstall() {
    return this._write('reinstall\n');
  }

  // Sends "quit", waits for the helper to end (at most `timeout` ms, then kills
  // it) and does not restart it. Requests not yet answered are rejected.
  close(options = {}) {
    const timeout = timeoutOption(options.timeout, this._closeTimeout, 'timeout');
    if (this._closing) return this._closing.promise;
    this._started = false;
    clearTimeout(this._restartTimer);
    this._restartTimer = null;
    const child = this._child;
    if (!child) return Promise.resolve({ code: null, signal: null });
    let resolve;
    const promise = new Promise((r) => {
      resolve = r;
    });
    const killTimer = setTimeout(() => child.kill('SIGKILL'), timeout);
    this._closing = { promise, resolve, killTimer };
    this._focus.failAll(new QavexKeysError('CLOSED', 'the helper was closed before it answered'));
    child.stdin.end('quit\n');
    return promise;
  }

  _executable() {
    if (this._path !== null) return this._path;
    const found = findExecutable(this._helperName);
    if (found) return found;
    throw new QavexKeysError('NOT_FOUND',
      `${this._helperName} was found neither in ${besideDirectory} nor on PATH; pass { path }`);
  }

  // Resolves once the process runs; rejects when it cannot be started.
  _spawn(file, restart) {
    return new Promise((resolve, reject) => {
      const stdio = this._worldChannel ? ['pipe', 'pipe', 'pipe', 'pipe'] : ['pipe', 'pipe', 'pipe'];
      let child;
      try {
        child = spawn(file, [], { stdio, windowsHide: true });
      } catch (error) {
        reject(new QavexKeysError('SPAWN_FAILED', `cannot start ${file}: ${error.message}`, { cause: error }));
        return;
      }
      this._child = child;
      this._spawnedAt = Date.now();
      let spawned = false;

      const events = new LineReader((bytes) => this._eventLine(bytes), {
        onOverflow: (bytes) => this._diagnostic('line too long; dropped', decodeLenient(bytes)),
      });
      const log = new LineReader((bytes) => this.emit('log', decodeLenient(bytes)));
      child.stdout.on('data', (chunk) => events.push(chunk));
      child.stderr.on('data', (chunk) => log.push(chunk));
      // A helper that has gone shows in 'close'; failed writes to it need no report.
      for (const stream of child.stdio) if (stream) stream.on('error', () => {});

      child.on('error', (error) => {
        if (spawned) return; // a failed kill: the process is gone or going anyway
        const failure = new QavexKeysError('SPAWN_FAILED', `cannot start ${file}: ${error.message}`,
          { cause: error });
        if (this._ended(child, null, null, failure)) reject(failure);
      });
      child.once('spawn', () => {
        spawned = true;
        this.emit(kSpawned, child);
        this.emit('spawn', { pid: child.pid, restart });
        resolve();
      });
      child.once('close', (code, signal) => {
        const rest = events.end();
        if (rest) this._diagnostic('line cut off at exit', decodeLenient(rest));
        const logRest = log.end();
        if (logRest) this.emit('log', decodeLenient(logRest));
        if (spawned) {
          this._ended(child, code, signal, null);
          return;
        }
        const failure = new QavexKeysError('SPAWN_FAILED', `cannot start ${file}`);
        if (this._ended(child, code, signal, failure)) reject(failure);
      });

      if (this._consumeFn) this._write('consume-fn\n');
    });
  }

  _write(text) {
    const child = this._child;
    if (!child || this._closing) return false;
    this._lastWrite = new Promise((resolve) => child.stdin.write(text, () => resolve()));
    return true;
  }

  // Resolves once every command written so far has been handed to the OS.
  [kWritten]() {
    return this._lastWrite;
  }

  _diagnostic(reason, line) {
    this.emit('diagnostic', { reason, line });
  }

  _eventLine(bytes) {
    const decoded = decodeLine(bytes);
    if (!decoded.ok) {
      this._diagnostic(decoded.problem, decoded.text);
      return;
    }
    this.emit('line', decoded.text);
    const parsed = parseLine(decoded.text);
    if (!parsed.ok) {
      this._diagnostic(parsed.problem, decoded.text);
      return;
    }
    const message = parsed.message;
    this._state.apply(message);
    if (message.t === 'focus') this._focus.answer(message);
    this.emit('message', message);
  }

  // The process ended, or never started (failure). Handles each process once;
  // false when this one was handled already.
  _ended(child, code, signal, failure) {
    if (child !== this._child) return false;
    this._child = null;
    this._state.clear();
    const closing = this._closing;
    if (closing) {
      this._closing = null;
      clearTimeout(closing.killTimer);
      this._focus.failAll(new QavexKeysError('CLOSED', 'the helper was closed before it answered'));
      this.emit('exit', { code, signal, expected: true, restartIn: null });
      closing.resolve({ code, signal });
      return true;
    }
    const what = failure ? failure.message : `the helper ended with ${describeEnd(code, signal)}`;
    this._focus.failAll(new QavexKeysError('HELPER_EXITED', `${what} before it answered`));
    if (failure) return true; // whoever started it hears of the failure
    const restartIn = this._started && this._restart ? this._scheduleRestart() : null;
    if (restartIn === null) this._started = false;
    this.emit('exit', { code, signal, expected: false, restartIn });
    return true;
  }

  _scheduleRestart() {
    const policy = this._restart;
    // A helper that ran for a good while gets the short delay again.
    if (Date.now() - this._spawnedAt >= policy.resetAfter) this._backoff = policy.delay;
    const delay = Math.min(this._backoff, policy.maxDelay);
    this._backoff = Math.min(this._backoff * policy.factor, policy.maxDelay);
    this._restartTimer = setTimeout(() => this._restartNow(), delay);
    return delay;
  }

  _restartNow() {
    this._restartTimer = null;
    this._spawnedAt = Date.now();
    let spawning;
    try {
      spawning = this._spawn(this._executable(), true);
    } catch (error) {
      spawning = Promise.reject(error);
    }
    spawning.catch((error) => {
      // The executable may be gone for a moment (an update); unless the host
      // closed the client meanwhile, keep trying with the growing delay.
      if (!this._started || this._child || this._restartTimer) return;
      const delay = this._scheduleRestart();
      this._diagnostic(`${error.message}; trying again in ${delay} ms`, null);
    });
  }
}

module.exports = { QavexKeys, kHelperName, kWorldChannel, kSpawned, kWritten };
