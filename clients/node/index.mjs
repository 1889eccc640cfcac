// The ES module face of index.js: the same classes, not copies of them.
import client from './index.js';

export const {
  QavexKeys, QavexKeysError, parseLine, noModifiers, keyCodes, keyName, keyId, FnGestures, createFnGestures,
} = client;
