'use strict';

const { EventEmitter } = require('node:events');
const { performance } = require('node:perf_hooks');

const { emitSafely, maxTimerDelay } = require('./options');

const otherModifiers = ['ctrl', 'alt', 'ralt', 'shift', 'cmd', 'rcmd'];

const realClock = Object.freeze({
  now: () => performance.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle),
});

function durationOption(value, fallback, name) {
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !(value >= 0) || value > maxTimerDelay) {
    throw new RangeError(`${name} must be a number of milliseconds from 0 to ${maxTimerDelay}`);
  }
  return value;
}

// Gestures of the Fn key pressed alone, read from the helper's messages:
// hold-start / hold-end, tap and double-tap. Time comes from `clock`, so a
// host's tests can move it by hand.
//
// A press begins when a "flags" line turns fn on while no other modifier is
// on and no key is down; any key down or other modifier during it makes it no
// gesture. A press that lasts holdMs is a hold; one released sooner is a tap,
// told once no second press began within doubleTapMs of its release, or a
// double tap when a second one did and was itself released before holdMs.
class FnGestures extends EventEmitter {
  #holdMs;
  #doubleTapMs;
  #clock;
  #fn = false;
  #keysDown = new Set();
  #snapshotDue = false; // the "flags" after "ready" tells what was held before
  // The press of Fn: null, or { start, kind: 'press' | 'hold' | 'none', second, timer }
  #press = null;
  #pendingTap = null; // { timer } between a tap's release and the end of its window
  #detach = null;

  constructor(options = {}) {
    super();
    this.#holdMs = durationOption(options.holdMs, 300, 'holdMs');
    this.#doubleTapMs = durationOption(options.doubleTapMs, 300, 'doubleTapMs');
    this.#clock = options.clock || realClock;
  }

  // Reads one message of the helper's stream.
  feed(message) {
    switch (message.t) {
      case 'down':
        this.#keysDown.add(message.key);
        this.#interrupt();
        break;
      case 'up':
        this.#keysDown.delete(message.key);
        break;
      case 'flags':
        this.#flags(message);
        break;
      case 'ready':
        this.#snapshotDue = true;
        break;
      case 'reset':
      case 'error':
        this.end();
        break;
      default:
        break;
    }
  }

  // The helper has ended: a pending tap is dropped and a hold ends cancelled.
  end() {
    this.#clearPendingTap();
    this.#cancelPress();
    this.#fn = false;
    this.#keysDown.clear();
    this.#snapshotDue = false;
  }

  // Stops listening and cancels every timer; no event follows.
  dispose() {
    if (this.#detach) this.#detach();
    this.#detach = null;
    this.#clearPendingTap();
    if (this.#press) this.#clock.clearTimeout(this.#press.timer);
    this.#press = null;
  }

  // Feeds this recognizer from a client's messages and ends.
  attach(client) {
    const onMessage = (message) => this.feed(message);
    const onExit = () => this.end();
    client.on('message', onMessage);
    client.on('exit', onExit);
    this.#detach = () => {
      client.off('message', onMessage);
      client.off('exit', onExit);
    };
    return this;
  }

  #flags(message) {
    const was = this.#fn;
    this.#fn = message.fn;
    const alone = otherModifiers.every((name) => !message[name]);
    if (this.#snapshotDue) {
      // Fn held at start-up is no gesture until it is released.
      this.#snapshotDue = false;
      if (message.fn) this.#press = { start: this.#clock.now(), kind: 'none', second: false, timer: null };
      return;
    }
    if (!alone) this.#interrupt();
    if (!was && message.fn) this.#pressed(alone && this.#keysDown.size === 0);
    else if (was && !message.fn) this.#released();
  }

  #pressed(clean) {
    const now = this.#clock.now();
    if (!clean) {
      this.#press = { start: now, kind: 'none', second: false, timer: null };
      return;
    }
    const second = this.#pendingTap !== null;
    if (second) {
      this.#clock.clearTimeout(this.#pendingTap.timer);
      this.#pendingTap = null;
    }
    const press = { start: now, kind: 'press', second, timer: null };
    press.timer = this.#clock.setTimeout(() => this.#held(press), this.#holdMs);
    this.#press = press;
  }

  #held(press) {
    if (this.#press !== press || press.kind !== 'press') return;
    press.kind = 'hold';
    press.timer = null;
    const at = this.#clock.now();
    if (press.second) emitSafely(this, 'tap', { at });
    emitSafely(this, 'hold-start', { at });
  }

  #released() {
    const press = this.#press;
    this.#press = null;
    if (!press) return;
    const at = this.#clock.now();
    if (press.kind === 'hold') {
      emitSafely(this, 'hold-end', { at, cancelled: false, duration: at - press.start });
    } else if (press.kind === 'press') {
      this.#clock.clearTimeout(press.timer);
      if (press.second) {
        emitSafely(this, 'double-tap', { at });
      } else if (this.#doubleTapMs === 0) {
        emitSafely(this, 'tap', { at });
      } else {
        const pending = { timer: null };
        pending.timer = this.#clock.setTimeout(() => {
          if (this.#pendingTap !== pending) return;
          this.#pendingTap = null;
          emitSafely(this, 'tap', { at: this.#clock.now() });
        }, this.#doubleTapMs);
        this.#pendingTap = pending;
      }
    }
  }

  // Another key or modifier during the press: no gesture, and a hold ends.
  #interrupt() {
    const press = this.#press;
    if (!press || press.kind === 'none') return;
    const at = this.#clock.now();
    if (press.kind === 'press') {
      this.#clock.clearTimeout(press.timer);
      press.kind = 'none';
      press.timer = null;
      if (press.second) emitSafely(this, 'tap', { at });
      return;
    }
    press.kind = 'none';
    emitSafely(this, 'hold-end', { at, cancelled: true, duration: at - press.start });
  }

  #cancelPress() {
    const press = this.#press;
    this.#press = null;
    if (!press) return;
    if (press.kind === 'press') this.#clock.clearTimeout(press.timer);
    if (press.kind === 'hold') {
      const at = this.#clock.now();
      emitSafely(this, 'hold-end', { at, cancelled: true, duration: at - press.start });
    }
  }

  #clearPendingTap() {
    if (!this.#pendingTap) return;
    this.#clock.clearTimeout(this.#pendingTap.timer);
    this.#pendingTap = null;
  }
}

// A recognizer fed by a client's messages (dispose() detaches it).
function createFnGestures(client, options) {
  return new FnGestures(options).attach(client);
}

module.exports = { FnGestures, createFnGestures };
