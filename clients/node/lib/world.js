'use strict';

const { kClosing, kSpawned, kWritten } = require('./client');
const { QavexKeysError } = require('./errors');
const { LineReader } = require('./lines');
const { maxTimerDelay, timeoutOption } = require('./options');
const {
  commands, deliveries, parseAx, parseChromium, parsePrompts, parseTapId, parseTaps,
} = require('./world_commands');

// Lets the lines a helper wrote before a world reply be read first. The
// helper puts them in its output pipe before it writes the reply, so when the
// reply is read both descriptors are ready in the same turn of the event loop;
// resolving on the next turn (setImmediate runs after every ready descriptor
// was served) means the host's listeners have seen those lines.
const afterPendingInput = (value) => new Promise((resolve) => setImmediate(() => resolve(value)));

// The world channel of one qavex-keys-sim: descriptor 3, one command per line,
// exactly one reply line per command, in order. Follows the helper across
// restarts: each new process brings a new channel (and a new, unstarted world).
//
// Every call has a time limit (`timeout`, default 30 s; a `sleep` gets its own
// time on top): a simulator that never answers makes the call reject with
// WORLD_TIMEOUT instead of hanging. The timed-out command keeps its place, so
// its late reply is dropped and later calls still get their own.
class World {
  constructor(helper, { timeout } = {}) {
    this._helper = helper;
    this._channel = null;
    this._timeout = timeoutOption(timeout, 30000, 'worldTimeout');
    this._restarted = []; // untilRestarted() calls waiting: { resolve, reject, timer }
    helper.on(kSpawned, (child) => this._attach(child.stdio[3]));
    // The simulator reads no command before its world starts: a simulation
    // closed before that ends the channel, so the helper starts up and takes
    // "quit" at once instead of being killed after the close time-out.
    helper.on(kClosing, () => {
      const channel = this._channel;
      if (channel && channel.open && !channel.started) channel.socket.end();
    });
    helper.on('exit', ({ restartIn }) => {
      if (restartIn !== null) return;
      this._settleRestarted((waiter) => waiter.reject(
        new QavexKeysError('WORLD_CLOSED', 'the simulator ended and no restart follows')));
    });
  }

  _attach(socket) {
    const restart = this._channel !== null;
    const channel = { socket, waiting: [], open: true, started: false, restart };
    this._channel = channel;
    // Every line is the reply to the oldest command waiting, even one too
    // long to keep: that command is rejected, and the ones behind it still
    // get their own replies.
    const replies = new LineReader((bytes) => {
      const entry = channel.waiting.shift();
      if (entry) settleEntry(entry, afterPendingInput(bytes.toString('utf8')));
    }, {
      onOverflow: (head) => {
        const entry = channel.waiting.shift();
        if (!entry) return;
        const error = new QavexKeysError('ANSWER_TOO_LONG',
          `the reply to "${entry.line}" was longer than ${head.length} bytes; it was dropped`);
        settleEntry(entry, afterPendingInput(error).then((e) => Promise.reject(e)));
      },
    });
    socket.on('data', (chunk) => replies.push(chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      channel.open = false;
      const waiting = channel.waiting;
      channel.waiting = [];
      for (const entry of waiting) {
        settleEntry(entry, Promise.reject(
          new QavexKeysError('WORLD_CLOSED', `the simulator ended before it answered: ${entry.line}`)));
      }
    });
    if (restart) this._settleRestarted((waiter) => waiter.resolve());
  }

  _settleRestarted(settle) {
    const waiting = this._restarted;
    this._restarted = [];
    for (const waiter of waiting) {
      clearTimeout(waiter.timer);
      settle(waiter);
    }
  }

  // Resolves once a restarted simulator runs and its fresh world waits for
  // start(): at once when the current one is such; otherwise at the next
  // restart. Rejects with WORLD_CLOSED when the helper ends with no restart
  // to follow, WORLD_TIMEOUT after `timeout` ms (default: the world's).
  untilRestarted(options = {}) {
    const timeout = timeoutOption(options.timeout, this._timeout, 'timeout');
    const channel = this._channel;
    if (channel && channel.open && !channel.started && channel.restart) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const waiter = { resolve, reject, timer: null };
      if (timeout !== Infinity) {
        waiter.timer = setTimeout(() => {
          this._restarted = this._restarted.filter((w) => w !== waiter);
          reject(new QavexKeysError('WORLD_TIMEOUT', `no restarted simulator within ${timeout} ms`,
            { command: null, timeout }));
        }, timeout);
      }
      this._restarted.push(waiter);
    });
  }

  // Sends one world command as it stands and resolves with its reply line,
  // "error: …" included. Blank lines and comments are refused: they get no
  // reply, which would pair every later reply with the wrong command.
  command(line, options = {}) {
    if (typeof line !== 'string' || /[\r\n]/.test(line)) {
      return Promise.reject(new TypeError('a world command is one line of text'));
    }
    const trimmed = line.replace(/^[ \t]+/, '');
    if (trimmed === '' || trimmed.startsWith('#')) {
      return Promise.reject(new TypeError('blank lines and comments get no reply'));
    }
    let timeout = timeoutOption(options.timeout, this._timeout, 'timeout');
    const sleep = /^sleep[ \t]+(\d+)[ \t]*$/.exec(trimmed);
    if (sleep && options.timeout === undefined && timeout !== Infinity) {
      timeout = Math.min(timeout + Number(sleep[1]), maxTimerDelay);
    }
    const channel = this._channel;
    if (!channel || !channel.open) {
      return Promise.reject(new QavexKeysError('WORLD_CLOSED', 'the world channel is closed'));
    }
    if (/^start(?:[ \t]|$)/.test(trimmed)) channel.started = true;
    return new Promise((resolve, reject) => {
      const entry = { line, resolve, reject, timer: null, settled: false };
      if (timeout !== Infinity) {
        entry.timer = setTimeout(() => {
          entry.settled = true;
          reject(new QavexKeysError('WORLD_TIMEOUT', `no reply to "${line}" within ${timeout} ms`,
            { command: line, timeout }));
        }, timeout);
      }
      channel.waiting.push(entry);
      channel.socket.write(`${line}\n`);
    });
  }

  // A command whose reply must not be an error; resolves with the reply.
  async _run(line) {
    const reply = await this.command(line);
    if (reply.startsWith('error')) {
      throw new QavexKeysError('WORLD', `world command "${line}" failed: ${reply}`, { command: line, reply });
    }
    return reply;
  }

  async _expect(line, read) {
    const reply = await this._run(line);
    const value = read(reply);
    if (value === null || value === undefined) {
      throw new QavexKeysError('WORLD', `unexpected reply to "${line}": ${reply}`, { command: line, reply });
    }
    return value;
  }

  _ok(line) {
    return this._expect(line, (reply) => (reply === 'ok' ? true : null)).then(() => undefined);
  }

  _delivery(line) {
    return this._expect(line, (reply) => (deliveries.includes(reply) ? reply : null));
  }

  async start() {
    return this._ok(commands.start());
  }

  // Returns once the helper took in every command the client wrote to it and
  // all work they and earlier world commands queued has run; every line that
  // caused has reached the client's listeners.
  async sync() {
    await this._helper[kWritten]();
    return this._ok(commands.sync());
  }

  async clock(mode) { return this._ok(commands.clock(mode)); }
  async advance(seconds) { return this._ok(commands.advance(seconds)); }
  async sleep(ms) { return this._ok(commands.sleep(ms)); }
  async permission(which, state) { return this._ok(commands.permission(which, state)); }
  async secureInput(on) { return this._ok(commands.secureInput(on)); }
  async keyDown(code, options) { return this._delivery(commands.keyDown(code, options)); }
  async keyUp(code, options) { return this._delivery(commands.keyUp(code, options)); }
  async flags(flagWord, options) { return this._delivery(commands.flags(flagWord, options)); }
  async keystate(code, state) { return this._ok(commands.keystate(code, state)); }
  async modstate(flagWord) { return this._ok(commands.modstate(flagWord)); }
  async tapDisable(tap, how) { return this._ok(commands.tapDisable(tap, how)); }
  async tapStuck(tap, stuck) { return this._ok(commands.tapStuck(tap, stuck)); }
  async tapKill(tap) { return this._ok(commands.tapKill(tap)); }
  async tapTimeout(seconds) { return this._ok(commands.tapTimeout(seconds)); }
  async taplist(state) { return this._ok(commands.taplist(state)); }
  async rivalAdd(pid, options) { return this._expect(commands.rivalAdd(pid, options), parseTapId); }
  async rivalRemove(id) { return this._ok(commands.rivalRemove(id)); }
  async rivalFront(id) { return this._ok(commands.rivalFront(id)); }
  async process(pid, options) { return this._ok(commands.process(pid, options)); }
  async processGone(pid) { return this._ok(commands.processGone(pid)); }
  async chromium(pid, options) { return this._ok(commands.chromium(pid, options)); }
  async frontmost(pid) { return this._ok(commands.frontmost(pid)); }
  async focus(spec) { return this._ok(commands.focus(spec)); }
  async focusSlow(ms) { return this._ok(commands.focusSlow(ms)); }
  async wake(kind) { return this._ok(commands.wake(kind)); }
  async queryTaps() { return this._expect(commands.queryTaps(), parseTaps); }
  async queryAx() { return this._expect(commands.queryAx(), parseAx); }
  async queryChromium(pid) { return this._expect(commands.queryChromium(pid), parseChromium); }
  async queryPrompts() { return this._expect(commands.queryPrompts(), parsePrompts); }
}

// Settles a command with its reply unless its time ran out first (the reply
// is then dropped: the command kept its place only to keep the pairing).
function settleEntry(entry, outcome) {
  clearTimeout(entry.timer);
  if (entry.settled) {
    outcome.catch(() => {});
    return;
  }
  entry.settled = true;
  outcome.then(entry.resolve, entry.reject);
}

module.exports = { World };
