'use strict';

// The one error class of the package; `code` says what went wrong:
//   NOT_FOUND        no helper executable was found (pass `path`)
//   SPAWN_FAILED     the executable could not be started
//   ALREADY_STARTED  start() on a client that runs
//   NOT_RUNNING      a request while no helper runs (before start, while restarting)
//   FOCUS_TIMEOUT    no focus answer within the time-out
//   HELPER_EXITED    the helper ended before answering (or before it was ready)
//   CLOSED           close() was called before the answer came
//   ANSWER_TOO_LONG  the answer to this request was too long to keep
//   WORLD            the simulator refused a world command
//   WORLD_CLOSED     the world channel is gone (the simulator ended)
class QavexKeysError extends Error {
  constructor(code, message, options) {
    super(message, options);
    this.name = 'QavexKeysError';
    this.code = code;
  }
}

module.exports = { QavexKeysError };
