'use strict';

const { QavexKeysError } = require('./errors');

// Pairs focus answers with requests. The helper answers every "focus" line
// exactly once and in order, so the n-th answer belongs to the n-th request:
// a request that timed out keeps its place in the queue until its late answer
// arrives and is dropped, and the requests behind it stay paired right.
class FocusQueue {
  constructor() {
    this._waiting = [];
  }

  get length() {
    return this._waiting.length;
  }

  // A promise of the answer to the request just sent.
  add(timeoutMs) {
    return new Promise((resolve, reject) => {
      const entry = { resolve, reject, timer: null, settled: false };
      if (Number.isFinite(timeoutMs)) {
        entry.timer = setTimeout(() => {
          entry.settled = true;
          reject(new QavexKeysError('FOCUS_TIMEOUT', `no focus answer within ${timeoutMs} ms`));
        }, timeoutMs);
      }
      this._waiting.push(entry);
    });
  }

  // One "focus" line arrived. False when no request was waiting for it.
  answer(message) {
    const entry = this._waiting.shift();
    if (!entry) return false;
    if (!entry.settled) {
      entry.settled = true;
      clearTimeout(entry.timer);
      entry.resolve({ app: message.app, id: message.id, textField: message.textField });
    }
    return true;
  }

  // No answer will come for any request sent so far (the helper ended).
  failAll(error) {
    const waiting = this._waiting;
    this._waiting = [];
    for (const entry of waiting) {
      if (entry.settled) continue;
      entry.settled = true;
      clearTimeout(entry.timer);
      entry.reject(error);
    }
  }
}

module.exports = { FocusQueue };
