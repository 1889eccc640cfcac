'use strict';

const { QavexKeysError } = require('./errors');
const { startTimer } = require('./options');

// Pairs focus answers with requests. The helper answers every "focus" line
// exactly once and in order, so the n-th answer belongs to the n-th request:
// a request that timed out or was aborted keeps its place in the queue until
// its late answer arrives and is dropped, and the requests behind it stay
// paired right. So does an answer that could not be read (too long): it still
// takes its request's place.
class FocusQueue {
  constructor() {
    this._waiting = [];
  }

  get length() {
    return this._waiting.length;
  }

  // A promise of the answer to the request just sent. The time-out may be
  // Infinity; an abort rejects with the signal's reason.
  add(timeoutMs, signal = null) {
    return new Promise((resolve, reject) => {
      const entry = { resolve, reject, timer: null, signal, onAbort: null, settled: false };
      entry.timer = startTimer(() => {
        settle(entry);
        reject(new QavexKeysError('FOCUS_TIMEOUT', `no focus answer within ${timeoutMs} ms`));
      }, timeoutMs);
      if (signal) {
        entry.onAbort = () => {
          settle(entry);
          reject(signal.reason);
        };
        signal.addEventListener('abort', entry.onAbort, { once: true });
      }
      this._waiting.push(entry);
    });
  }

  // One "focus" line arrived. False when no request was waiting for it.
  answer(message) {
    const entry = this._waiting.shift();
    if (!entry) return false;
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
    for (const entry of waiting) {
      if (entry.settled) continue;
      settle(entry);
      entry.reject(error);
    }
  }
}

function settle(entry) {
  entry.settled = true;
  clearTimeout(entry.timer);
  if (entry.onAbort) entry.signal.removeEventListener('abort', entry.onAbort);
}

module.exports = { FocusQueue };
