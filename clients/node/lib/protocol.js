'use strict';

// The event stream's lines, read strictly (clients/CONTRACT.md, "Bad lines"):
// each kind with exactly its keys, each key once, integers as plain digits,
// texts without lone surrogates. Anything else is refused with a reason code
// and a detail for people, never thrown.

const isBoolean = (value) => typeof value === 'boolean';
// Plain digits only is checked on the line's text; here the range.
const isKeyCode = (value) => Number.isInteger(value) && value >= 0 && value <= 0xffff;
const loneSurrogate = /\p{Surrogate}/u;
const isText = (value) => typeof value === 'string' && !loneSurrogate.test(value);
const isTextOrNull = (value) => value === null || isText(value);
const isBooleanOrNull = (value) => value === null || typeof value === 'boolean';

const modifierNames = Object.freeze(['alt', 'cmd', 'ctrl', 'fn', 'ralt', 'rcmd', 'shift']);

// Per kind, its keys besides "t" (in the order messages are built) and the
// test each value must pass.
const kinds = {
  down: { key: isKeyCode },
  up: { key: isKeyCode },
  flags: Object.fromEntries(modifierNames.map((name) => [name, isBoolean])),
  ready: {},
  reset: {},
  error: { reason: (value) => value === 'no-permission' },
  conflict: { app: isTextOrNull },
  focus: { app: isTextOrNull, id: isTextOrNull, textField: isBooleanOrNull },
  permissions: { accessibility: isBoolean, inputMonitoring: isBoolean },
};
const kindKeys = Object.fromEntries(Object.entries(kinds).map(([kind, keys]) => [kind, Object.keys(keys)]));

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const lenientUtf8 = new TextDecoder('utf-8', { ignoreBOM: true });

// The text of bytes that should be UTF-8, or null when they are not.
function decodeStrict(bytes) {
  try {
    return utf8.decode(bytes);
  } catch {
    return null;
  }
}

function decodeLenient(bytes) {
  return lenientUtf8.decode(bytes);
}

// JSON texts ("…" with escapes) and what is left between them.
const jsonText = /"(?:[^"\\]|\\.)*"/g;
// A number token with a sign, a fraction or an exponent.
const notPlainDigits = /-|[0-9][.eE]/;

// Checks on the line's own text that JSON.parse cannot make: every key once
// (a duplicate is silently collapsed by it) and integers as plain digits
// (12.0 and -0 parse to integers). keyCount is the number of keys the parsed
// value holds, in all its objects: every ':' outside texts is one key.
function textProblem(line, keyCount) {
  const between = line.replace(jsonText, '');
  let colons = 0;
  for (let at = between.indexOf(':'); at >= 0; at = between.indexOf(':', at + 1)) colons += 1;
  if (colons !== keyCount) return 'a key is written twice';
  if (notPlainDigits.test(between)) return 'a number is not written as plain digits';
  return null;
}

// A refusal. `written` marks a line refused for how it is written (not JSON,
// a key twice, a number or a text the helper never writes): whether it was
// meant as a focus answer can then be told only from its bytes.
const refuse = (reason, detail, kind = null, written = false) => ({ ok: false, reason, detail, kind, written });

// The keys of every object in a parsed value, and whether a text in it
// (a key or a value) holds a lone surrogate.
function walk(value, found) {
  if (typeof value === 'string') {
    if (loneSurrogate.test(value)) found.surrogate = true;
  } else if (Array.isArray(value)) {
    for (const item of value) walk(item, found);
  } else if (typeof value === 'object' && value !== null) {
    for (const key in value) {
      found.keys += 1;
      walk(key, found);
      walk(value[key], found);
    }
  }
}

// The writing rules for a line of a kind this client does not know, whose
// values may nest: every ':' outside texts is still one key of some object.
function nestedProblem(line, value) {
  const found = { keys: 0, surrogate: false };
  walk(value, found);
  return textProblem(line, found.keys) || (found.surrogate ? 'a text holds a lone surrogate' : null);
}

// One event line (without its line feed), as the client reads it: { ok:
// true, message } with a frozen message object, or { ok: false, reason,
// detail, kind, written } with reason one of 'not-json', 'unknown-kind' and
// 'bad-line', kind the line's known kind (or null when it has none), and
// written as for refuse().
function readLine(line) {
  if (typeof line !== 'string') return refuse('bad-line', 'not a text');
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return refuse('not-json', 'not one JSON text', null, true);
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return refuse('bad-line', 'not a JSON object');
  }
  if (!hasOwn(value, 't')) return refuse('bad-line', 'no "t" key');
  const kind = value.t;
  if (typeof kind !== 'string') return refuse('bad-line', '"t" is not a text');
  if (!hasOwn(kinds, kind)) {
    const problem = nestedProblem(line, value);
    if (problem) return refuse('bad-line', `${problem} in a line of an unknown kind`, null, true);
    return refuse('unknown-kind', `unknown kind "${kind}"`);
  }
  const valid = kinds[kind];
  const keys = kindKeys[kind];
  const message = { t: kind };
  let count = 1;
  for (const key in value) {
    if (key === 't') continue;
    if (!hasOwn(valid, key)) return refuse('bad-line', `unexpected key "${key}" in a ${kind} line`, kind);
    count += 1;
  }
  for (let i = 0; i < keys.length; i += 1) {
    const key = keys[i];
    if (!hasOwn(value, key)) return refuse('bad-line', `${kind} line lacks "${key}"`, kind);
    const item = value[key];
    if (!valid[key](item)) {
      return refuse('bad-line', `bad "${key}" in a ${kind} line: ${JSON.stringify(item)}`, kind);
    }
    message[key] = item;
  }
  const problem = textProblem(line, count);
  if (problem) return refuse('bad-line', `${problem} in a ${kind} line`, kind, true);
  return { ok: true, message: Object.freeze(message) };
}

// readLine() for hosts: { ok: true, message } or { ok: false, reason,
// detail, kind }.
function parseLine(line) {
  const read = readLine(line);
  if (read.ok) return read;
  return { ok: false, reason: read.reason, detail: read.detail, kind: read.kind };
}

// Whether a line that could not be read was meant as a focus answer: the
// helper writes "t" right after "app" and "id", so a real answer always holds
// these bytes unescaped; a text never does (its quotes are escaped). A line
// that parsed tells by its own "t" instead (a nested value may hold these
// bytes too), unless it was refused for how it is written (a "t" twice).
const focusMark = '"t":"focus"';
const focusMarkBytes = Buffer.from(focusMark);

function isFocusText(text) {
  return text.includes(focusMark);
}

// Whether a refused line (from readLine) takes a focus request's place.
function isRefusedAnswer(refused, text) {
  return refused.kind === 'focus' || (refused.written && isFocusText(text));
}

function isFocusBytes(bytes) {
  return bytes.indexOf(focusMarkBytes) >= 0;
}

module.exports = {
  parseLine, readLine, decodeStrict, decodeLenient, modifierNames, isFocusText, isFocusBytes, isRefusedAnswer,
};
