'use strict';

// qavex-keys for Node: runs the helper as a child process and turns its event
// stream into typed messages and host state. See README.md.

const { QavexKeys } = require('./lib/client');
const { QavexKeysError } = require('./lib/errors');
const { FnGestures, createFnGestures } = require('./lib/gestures');
const { keyCodes, keyId, keyName } = require('./lib/keys');
const { parseLine } = require('./lib/protocol');
const { noModifiers } = require('./lib/state');

module.exports = {
  QavexKeys, QavexKeysError, parseLine, noModifiers, keyCodes, keyName, keyId, FnGestures, createFnGestures,
};
