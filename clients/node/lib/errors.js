'use strict';

// The one error class of the package; `code` says what went wrong, and the
// facts of each code are fields (clients/CONTRACT.md, "Errors"):
//   NOT_FOUND         no helper executable was found (pass `path`)
//   SPAWN_FAILED      the executable could not be started; `cause`
//   ALREADY_STARTED   start() on a client that runs
//   NOT_RUNNING       a request while no helper runs (before start, while restarting)
//   HELPER_EXITED     the helper ended before answering (or before it was ready);
//                     `exitCode` and `signal`
//   CLOSED            close() was called before the answer came
//   FOCUS_TIMEOUT     no focus answer within the time-out; `timeout`
//   FOCUS_UNREADABLE  the answer in this request's place could not be read; `line`
//   ANSWER_TOO_LONG   the answer to this request was too long to keep
//   WORLD             the simulator refused a world command; `command`, `reply`
//   WORLD_CLOSED      the world channel is gone (the simulator ended)
//   WORLD_TIMEOUT     no reply to a world command in time; `command`, `timeout`
class QavexKeysError extends Error {
  // options: `cause` as for Error; every other key becomes a field.
  constructor(code, message, options = undefined) {
    const { cause, ...fields } = options || {};
    super(message, options && 'cause' in options ? { cause } : undefined);
    this.name = 'QavexKeysError';
    this.code = code;
    Object.assign(this, fields);
  }
}

module.exports = { QavexKeysError };
