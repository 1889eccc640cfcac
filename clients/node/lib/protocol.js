'use strict';

// The event stream's lines, read strictly: each kind with exactly its keys and
// their types, as docs/protocol.md lists them. Anything else is refused with a
// reason, never thrown.

const isBoolean = (value) => typeof value === 'boolean';
const isInteger = (value) => Number.isInteger(value);
const isTextOrNull = (value) => value === null || typeof value === 'string';
const isBooleanOrNull = (value) => value === null || typeof value === 'boolean';

const modifierNames = Object.freeze(['alt', 'cmd', 'ctrl', 'fn', 'ralt', 'rcmd', 'shift']);

// Per kind, its keys besides "t" and the test each value must pass.
const kinds = {
  down: { key: isInteger },
  up: { key: isInteger },
  flags: Object.fromEntries(modifierNames.map((name) => [name, isBoolean])),
  ready: {},
  reset: {},
  error: { reason: (value) => value === 'no-permission' },
  conflict: { app: isTextOrNull },
  focus: { app: isTextOrNull, id: isTextOrNull, textField: isBooleanOrNull },
};

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const lenientUtf8 = new TextDecoder('utf-8', { ignoreBOM: true });

// The text of one line's bytes: { ok: true, text } or, when they are not
// UTF-8, { ok: false, problem, text } with the text decoded leniently.
function decodeLine(bytes) {
  try {
    return { ok: true, text: utf8.decode(bytes) };
  } catch {
    return { ok: false, problem: 'not UTF-8', text: lenientUtf8.decode(bytes) };
  }
}

function decodeLenient(bytes) {
  return lenientUtf8.decode(bytes);
}

// One event line (without its line feed): { ok: true, message } with a frozen
// message object, or { ok: false, problem }.
function parseLine(line) {
  if (typeof line !== 'string') return { ok: false, problem: 'not a text' };
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return { ok: false, problem: 'not JSON' };
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return { ok: false, problem: 'not a JSON object' };
  }
  if (!hasOwn(value, 't')) return { ok: false, problem: 'no "t" key' };
  if (typeof value.t !== 'string') return { ok: false, problem: '"t" is not a text' };
  if (!hasOwn(kinds, value.t)) return { ok: false, problem: `unknown kind "${value.t}"` };
  const keys = kinds[value.t];
  for (const key of Object.keys(value)) {
    if (key !== 't' && !hasOwn(keys, key)) {
      return { ok: false, problem: `unexpected key "${key}" in a ${value.t} line` };
    }
  }
  const message = { t: value.t };
  for (const [key, valid] of Object.entries(keys)) {
    if (!hasOwn(value, key)) return { ok: false, problem: `${value.t} line lacks "${key}"` };
    if (!valid(value[key])) {
      return { ok: false, problem: `bad "${key}" in a ${value.t} line: ${JSON.stringify(value[key])}` };
    }
    message[key] = value[key];
  }
  return { ok: true, message: Object.freeze(message) };
}

module.exports = { parseLine, decodeLine, decodeLenient, modifierNames };
