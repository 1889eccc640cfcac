'use strict';

// Checks of the options every call shares: time-outs and abort signals.

// Node's timers hold at most 2^31-1 ms (about 24.8 days); a longer delay
// would fire after 1 ms.
const maxTimerDelay = 2 ** 31 - 1;

// A time-out in milliseconds: above 0, at most maxTimerDelay, or Infinity
// for none. Undefined gives the fallback.
function timeoutOption(value, fallback, name) {
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !(value > 0)) {
    throw new TypeError(`${name} must be a number of milliseconds above 0 (or Infinity)`);
  }
  if (value > maxTimerDelay && value !== Infinity) {
    throw new RangeError(`${name} must be at most ${maxTimerDelay} ms (or Infinity for none)`);
  }
  return value;
}

// A timer, or null for an infinite delay.
function startTimer(callback, ms) {
  return ms === Infinity ? null : setTimeout(callback, ms);
}

function signalOption(value) {
  if (value === undefined) return null;
  if (value === null || typeof value !== 'object' || typeof value.aborted !== 'boolean' ||
      typeof value.addEventListener !== 'function') {
    throw new TypeError('signal must be an AbortSignal');
  }
  return value;
}

// Settles like `promise`, or rejects with the signal's reason once it is
// aborted first; onAbort then runs too. "First" is what the caller sees: an
// abort after `promise` settled but before its reactions ran (from a
// listener of the event that settled it) still wins, and onAbort runs.
function untilAborted(promise, signal, onAbort = () => {}) {
  if (!signal) return promise;
  if (signal.aborted) {
    onAbort();
    return Promise.reject(signal.reason);
  }
  return new Promise((resolve, reject) => {
    let settled = false;
    const aborted = () => {
      settled = true;
      onAbort();
      reject(signal.reason);
    };
    signal.addEventListener('abort', aborted, { once: true });
    const settle = (how, value) => {
      if (settled) return;
      settled = true;
      signal.removeEventListener('abort', aborted);
      how(value);
    };
    promise.then((value) => settle(resolve, value), (error) => settle(reject, error));
  });
}

// Emits without letting a listener's exception reach the caller: the caller
// goes on with its work, and the exception surfaces as from any emitter, as
// an uncaught exception (on the next tick).
function emitSafely(emitter, event, ...args) {
  try {
    emitter.emit(event, ...args);
  } catch (error) {
    process.nextTick(() => {
      throw error;
    });
  }
}

module.exports = { maxTimerDelay, timeoutOption, startTimer, signalOption, untilAborted, emitSafely };
