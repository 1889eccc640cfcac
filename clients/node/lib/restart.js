'use strict';

const { maxTimerDelay } = require('./options');

const defaultRestart = Object.freeze({ delay: 250, maxDelay: 30000, factor: 2, resetAfter: 10000 });

// The `restart` option as a policy, or null for none.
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

// Delays before restarting a helper that ended unexpectedly: growing by
// `factor` up to `maxDelay`, and back to `delay` after a helper that ran for
// `resetAfter` ms or more.
class CrashSchedule {
  constructor(policy) {
    this._policy = policy;
    this._next = policy.delay;
  }

  reset() {
    this._next = this._policy.delay;
  }

  // The delay before the restart of a helper that ran for ranForMs.
  next(ranForMs) {
    const policy = this._policy;
    if (ranForMs >= policy.resetAfter) this._next = policy.delay;
    const delay = Math.min(this._next, policy.maxDelay);
    this._next = Math.min(this._next * policy.factor, policy.maxDelay);
    return delay;
  }
}

// Delays before a fresh helper replaces one that lacks permission: macOS may
// give a grant only to a process started after it.
const permissionDelays = Object.freeze({ first: 5000, max: 60000 });

class PermissionSchedule {
  constructor() {
    this._next = permissionDelays.first;
  }

  // A helper said "ready": the next stretch starts from the first delay.
  reset() {
    this._next = permissionDelays.first;
  }

  next() {
    const delay = this._next;
    this._next = Math.min(this._next * 2, permissionDelays.max);
    return delay;
  }
}

module.exports = { restartPolicy, CrashSchedule, PermissionSchedule, defaultRestart };
