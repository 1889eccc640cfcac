'use strict';

const { performance } = require('node:perf_hooks');

const { QavexKeysError } = require('./errors');
const { maxTimerDelay } = require('./options');

// Pairs focus answers with requests. The helper answers every "focus" line
// exactly once and in order, so the n-th answer belongs to the n-th request:
// a request that timed out or was aborted keeps its place in the queue until
// its late answer arrives and is dropped, and the requests behind it stay
// paired right. So does an answer that could not be read: it still takes its
// request's place.
//
// A waiting request is one small record and its promise: one timer serves the
// whole queue (set for the earliest time-out), not one per request.
class FocusQueue {
  constructor() {
    this._waiting = [];
    this._timer = null;
    this._timerAt = Infinity;
  }

  get length() {
    return this._waiting.length;
  }

  // A promise of the answer to the request just sent. The time-out may be
  // Infinity; an abort rejects with the signal's reason.
  add(timeoutMs, signal = null) {
    return new Promise((resolve, reject) => {
      const entry = new Entry(resolve, reject, performance.now() + timeoutMs, timeoutMs);
      if (signal) {
        entry.signal = signal;
        entry.onAbort = () => {
          settle(entry);
          reject(signal.reason);
        };
        signal.addEventListener('abort', entry.onAbort, { once: true });
      }
      this._waiting.push(entry);
      if (entry.deadline < this._timerAt) this._schedule(entry.deadline);
    });
  }

  // One "focus" line arrived. False when no request was waiting for it.
  answer(message) {
    const entry = this._waiting.shift();
    if (!entry) return false;
    if (this._waiting.length === 0) this._unschedule();
    if (!entry.settled) {
      settle(entry);
      entry.resolve({ app: message.app, id: message.id, textField: message.textField });
    }
    return true;
  }

  // An answer arrived that cannot be given: its request gets the error.
  answerWith(error) {
    const entry = this._waiting.shift();
    if (!entry) return false;
    if (this._waiting.length === 0) this._unschedule();
    if (!entry.settled) {
      settle(entry);
      entry.reject(error);
    }
    return true;
  }

  // No answer will come for any request sent so far (the helper ended).
  failAll(error) {
    const waiting = this._waiting;
    this._waiting = [];
    this._unschedule();
    for (const entry of waiting) {
      if (entry.settled) continue;
      settle(entry);
      entry.reject(error);
    }
  }

  _schedule(at) {
    this._unschedule();
    if (at === Infinity) return;
    this._timerAt = at;
    const delay = Math.min(Math.max(Math.ceil(at - performance.now()), 1), maxTimerDelay);
    this._timer = setTimeout(() => this._expire(), delay);
  }

  _unschedule() {
    if (this._timer) clearTimeout(this._timer);
    this._timer = null;
    this._timerAt = Infinity;
  }

  // The timer fired: every request whose time is up is rejected (keeping its
  // place); the timer is set again for the earliest one left.
  _expire() {
    this._timer = null;
    this._timerAt = Infinity;
    const now = performance.now();
    let next = Infinity;
    for (const entry of this._waiting) {
      if (entry.settled) continue;
      if (entry.deadline <= now) {
        settle(entry);
        entry.reject(new QavexKeysError('FOCUS_TIMEOUT', `no focus answer within ${entry.timeout} ms`,
          { timeout: entry.timeout }));
      } else if (entry.deadline < next) {
        next = entry.deadline;
      }
    }
    this._schedule(next);
  }
}

function Entry(resolve, reject, deadline, timeout) {
  this.resolve = resolve;
  this.reject = reject;
  this.deadline = deadline;
  this.timeout = timeout;
  this.signal = null;
  this.onAbort = null;
  this.settled = false;
}

function settle(entry) {
  entry.settled = true;
  if (entry.onAbort) entry.signal.removeEventListener('abort', entry.onAbort);
  entry.onAbort = null;
  entry.signal = null;
}

module.exports = { FocusQueue };
