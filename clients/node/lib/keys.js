'use strict';

// Names of macOS virtual key codes, the "key" of down and up lines, from the
// table the package carries (lib/keycodes.json).
const { keys } = require('./keycodes.json');

// Key identifier -> code: keyCodes.A === 0, keyCodes.Globe === 179.
const keyCodes = Object.freeze(Object.fromEntries(keys.map((entry) => [entry.key, entry.code])));
const byCode = new Map(keys.map((entry) => [entry.code, entry]));

function checkCode(code) {
  if (typeof code !== 'number' || !Number.isInteger(code)) {
    throw new TypeError(`a key code is an integer, not ${typeof code === 'number' ? code : typeof code}`);
  }
  if (code < 0 || !Number.isSafeInteger(code)) throw new RangeError(`no key has the code ${code}`);
}

// A label a host can show: "A", "1", "Left Arrow", "Fn"; "Key 300" for a
// code the table lacks.
function keyName(code) {
  checkCode(code);
  const entry = byCode.get(code);
  return entry ? entry.name : `Key ${code}`;
}

// The key's identifier ("Digit1", "LeftArrow"), or undefined for a code the
// table lacks.
function keyId(code) {
  checkCode(code);
  const entry = byCode.get(code);
  return entry ? entry.key : undefined;
}

module.exports = { keyCodes, keyName, keyId };
