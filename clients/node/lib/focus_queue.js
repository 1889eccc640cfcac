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
    // Only `resolve` is kept (a rejection resolves with a rejected promise):
    // with its twin dropped a waiting request stays small.
    return new Promise((resolve) => {
      // Whole milliseconds: a small integer, not a boxed number.
      const deadline = Math.ceil(performance.now() + timeoutMs);
      const entry = new Entry(resolve, deadline, timeoutMs);
      if (signal) {
        const onAbort = () => fail(entry, signal.reason);
        entry.abort = { signal, onAbort };
        signal.addEventListener('abort', onAbort, { once: true });
      }
      this._waiting.push(entry);
      if (deadline < this._timerAt) this._schedule(deadline);
    });
  }

  // One "focus" line arrived. False when no request was waiting for it.
  answer(message) {
    const entry = this._waiting.shift();
    if (!entry) return false;
    if (this._waiting.length === 0) this._unschedule();
    const { resolve } = entry;
    if (resolve) {
      settle(entry);
      resolve({ app: message.app, id: message.id, textField: message.textField });
    }
    return true;
  }

  // An answer arrived that cannot be given: its request gets the error.
  answerWith(error) {
    const entry = this._waiting.shift();
    if (!entry) return false;
    if (this._waiting.length === 0) this._unschedule();
    if (entry.resolve) fail(entry, error);
    return true;
  }

  // No answer will come for any request sent so far (the helper ended).
  failAll(error) {
    const waiting = this._waiting;
    this._waiting = [];
    this._unschedule();
    for (const entry of waiting) {
      if (entry.resolve) fail(entry, error);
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
      if (!entry.resolve) continue;
      if (entry.deadline <= now) {
        fail(entry, new QavexKeysError('FOCUS_TIMEOUT', `no focus answer within ${entry.timeout} ms`,
          { timeout: entry.timeout }));
      } else if (entry.deadline < next) {
        next = entry.deadline;
      }
    }
    this._schedule(next);
  }
}

// A waiting request: settled once resolve is null.
function Entry(resolve, deadline, timeout) {
  this.resolve = resolve;
  this.deadline = deadline;
  this.timeout = timeout;
  this.abort = null; // { signal, onAbort } for a request with a signal
}

// Marks the request settled; the caller then settles its promise with the
// function it took before.
function settle(entry) {
  const { abort } = entry;
  entry.resolve = null;
  entry.abort = null;
  if (abort) abort.signal.removeEventListener('abort', abort.onAbort);
}

function fail(entry, error) {
  const { resolve } = entry;
  settle(entry);
  resolve(Promise.reject(error));
}

module.exports = { FocusQueue };
