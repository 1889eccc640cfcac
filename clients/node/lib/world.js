'use strict';

const { kSpawned, kWritten } = require('./client');
const { QavexKeysError } = require('./errors');
const { LineReader } = require('./lines');
const { commands, deliveries, parseAx, parseTapId, parseTaps } = require('./world_commands');

// Lets the lines a helper wrote before a world reply be read first. The
// helper puts them in its output pipe before it writes the reply, so when the
// reply is read both descriptors are ready in the same turn of the event loop;
// resolving on the next turn (setImmediate runs after every ready descriptor
// was served) means the host's listeners have seen those lines.
const afterPendingInput = (value) => new Promise((resolve) => setImmediate(() => resolve(value)));

// The world channel of one qavex-keys-sim: descriptor 3, one command per line,
// exactly one reply line per command, in order. Follows the helper across
// restarts: each new process brings a new channel (and a new, unstarted world).
class World {
  constructor(helper) {
    this._helper = helper;
    this._channel = null;
    helper.on(kSpawned, (child) => this._attach(child.stdio[3]));
  }

  _attach(socket) {
    const channel = { socket, waiting: [], open: true };
    this._channel = channel;
    // Every line is the reply to the oldest command waiting, even one too
    // long to keep: that command is rejected, and the ones behind it still
    // get their own replies.
    const replies = new LineReader((bytes) => {
      const entry = channel.waiting.shift();
      if (entry) afterPendingInput(bytes.toString('utf8')).then(entry.resolve);
    }, {
      onOverflow: (head) => {
        const entry = channel.waiting.shift();
        if (!entry) return;
        const error = new QavexKeysError('ANSWER_TOO_LONG',
          `the reply to "${entry.line}" was longer than ${head.length} bytes; it was dropped`);
        afterPendingInput(error).then(entry.reject);
      },
    });
    socket.on('data', (chunk) => replies.push(chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      channel.open = false;
      const waiting = channel.waiting;
      channel.waiting = [];
      for (const entry of waiting) {
        entry.reject(new QavexKeysError('WORLD_CLOSED', `the simulator ended before it answered: ${entry.line}`));
      }
    });
  }

  // Sends one world command as it stands and resolves with its reply line,
  // "error: …" included. Blank lines and comments are refused: they get no
  // reply, which would pair every later reply with the wrong command.
  command(line) {
    if (typeof line !== 'string' || /[\r\n]/.test(line)) {
      return Promise.reject(new TypeError('a world command is one line of text'));
    }
    const trimmed = line.replace(/^[ \t]+/, '');
    if (trimmed === '' || trimmed.startsWith('#')) {
      return Promise.reject(new TypeError('blank lines and comments get no reply'));
    }
    const channel = this._channel;
    if (!channel || !channel.open) {
      return Promise.reject(new QavexKeysError('WORLD_CLOSED', 'the world channel is closed'));
    }
    return new Promise((resolve, reject) => {
      channel.waiting.push({ line, resolve, reject });
      channel.socket.write(`${line}\n`);
    });
  }

  // A command whose reply must not be an error; resolves with the reply.
  async _run(line) {
    const reply = await this.command(line);
    if (reply.startsWith('error')) {
      const error = new QavexKeysError('WORLD', `world command "${line}" failed: ${reply}`);
      error.reply = reply;
      throw error;
    }
    return reply;
  }

  async _expect(line, read) {
    const reply = await this._run(line);
    const value = read(reply);
    if (value === null || value === undefined) {
      throw new QavexKeysError('WORLD', `unexpected reply to "${line}": ${reply}`);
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
  async frontmost(pid) { return this._ok(commands.frontmost(pid)); }
  async focus(spec) { return this._ok(commands.focus(spec)); }
  async focusSlow(ms) { return this._ok(commands.focusSlow(ms)); }
  async wake(kind) { return this._ok(commands.wake(kind)); }
  async queryTaps() { return this._expect(commands.queryTaps(), parseTaps); }
  async queryAx() { return this._expect(commands.queryAx(), parseAx); }
}

module.exports = { World };
