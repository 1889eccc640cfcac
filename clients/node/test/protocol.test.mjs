// The client's reading of event lines agrees with docs/protocol.schema.json:
// it takes exactly the lines the schema allows, as the objects they are.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { parseLine } from 'qavex-keys';

import { validateEvent } from './support.mjs';

const lines = [
  '{"key":0,"t":"down"}',
  '{"key":179,"t":"up"}',
  '{"alt":false,"cmd":true,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":true,"t":"flags"}',
  '{"t":"ready"}',
  '{"t":"reset"}',
  '{"reason":"no-permission","t":"error"}',
  '{"app":"Remapper","t":"conflict"}',
  '{"app":"pid 812","t":"conflict"}',
  '{"app":null,"t":"conflict"}',
  '{"app":"TextEdit","id":"com.apple.TextEdit","t":"focus","textField":true}',
  '{"app":null,"id":null,"t":"focus","textField":null}',
  '{"app":"a\\/b \\"c\\" \\u0001 é","id":"x","t":"focus","textField":false}',
  ' {"t":"ready"} ',
  '',
  'ready',
  'null',
  '[]',
  '"ready"',
  '{"t":"ready"} x',
  '{"t":1}',
  '{"key":12}',
  '{"t":"quit"}',
  '{"t":"__proto__"}',
  '{"t":"constructor"}',
  '{"__proto__":{},"t":"ready"}',
  '{"t":"ready","x":1}',
  '{"key":"12","t":"down"}',
  '{"key":1.5,"t":"down"}',
  '{"key":null,"t":"up"}',
  '{"alt":false,"cmd":true,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"t":"flags"}',
  '{"alt":0,"cmd":true,"ctrl":false,"fn":false,"ralt":false,"rcmd":false,"shift":true,"t":"flags"}',
  '{"reason":"other","t":"error"}',
  '{"t":"error"}',
  '{"app":7,"t":"conflict"}',
  '{"t":"conflict"}',
  '{"app":null,"id":null,"t":"focus"}',
  '{"app":null,"id":null,"t":"focus","textField":"yes"}',
  '{"key":65535,"t":"up"}',
];

// Lines whose parsed value the schema allows but that the helper never
// writes: a key written twice, a number with a fraction, exponent or sign, a
// text with a lone surrogate (the schema sees only the parsed value; the
// client reads the text), and key codes past the 16 bits macOS has.
const refusedByText = new Set([
  '{"key":-1,"t":"down"}',
  '{"key":65536,"t":"up"}',
  '{"key":9007199254740993,"t":"down"}',
  '{"app":"\\ud800","t":"conflict"}',
  '{"key":1e2,"t":"down"}',
  '{"key":12.0,"t":"down"}',
  '{"key":-0,"t":"down"}',
  '{"t":"down","t":"up","key":3}',
  '{"key":3,"key":3,"t":"down"}',
]);

test('takes exactly the lines the schema allows', () => {
  for (const line of [...lines, ...refusedByText]) {
    let value;
    let allowed = false;
    try {
      value = JSON.parse(line);
      allowed = validateEvent(value);
    } catch {
      allowed = false;
    }
    const parsed = parseLine(line);
    assert.equal(parsed.ok, allowed && !refusedByText.has(line), line);
    if (parsed.ok) {
      assert.deepEqual({ ...parsed.message }, value, line);
      assert.ok(Object.isFrozen(parsed.message));
    } else {
      assert.equal(typeof parsed.detail, 'string');
    }
  }
});

test('says why a line is refused', () => {
  const cases = [
    ['{"t":"quit"}', 'unknown-kind', 'unknown kind "quit"', null],
    ['{"t":"ready","x":1}', 'bad-line', 'unexpected key "x" in a ready line', 'ready'],
    ['{"key":"12","t":"down"}', 'bad-line', 'bad "key" in a down line: "12"', 'down'],
    ['{"t":"conflict"}', 'bad-line', 'conflict line lacks "app"', 'conflict'],
    ['{"key":12}', 'bad-line', 'no "t" key', null],
    ['{"t":"down","t":"up","key":3}', 'bad-line', 'a key is written twice in a up line', 'up'],
    ['{"key":12.0,"t":"down"}', 'bad-line', 'a number is not written as plain digits in a down line', 'down'],
    ['ready', 'not-json', 'not one JSON text', null],
  ];
  for (const [line, reason, detail, kind] of cases) {
    assert.deepEqual(parseLine(line), { ok: false, reason, detail, kind }, line);
  }
});
