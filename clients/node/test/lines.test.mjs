// Cutting the output into lines, wherever the pipe splits it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createRequire } from 'node:module';

const { LineReader } = createRequire(import.meta.url)('../lib/lines.js');

function read(chunks, options) {
  const lines = [];
  const overflows = [];
  const reader = new LineReader((bytes) => lines.push(bytes.toString('utf8')),
    { ...options, onOverflow: (bytes) => overflows.push(bytes.toString('utf8')) });
  for (const chunk of chunks) reader.push(Buffer.from(chunk));
  const rest = reader.end();
  return { lines, overflows, rest: rest && rest.toString('utf8') };
}

const stream = Buffer.from('{"app":"é😀","t":"conflict"}\nnext\n\nlast');

test('gives the same lines wherever the stream is split', () => {
  const whole = read([stream]);
  assert.deepEqual(whole, { lines: ['{"app":"é😀","t":"conflict"}', 'next', ''], overflows: [], rest: 'last' });
  for (let first = 0; first <= stream.length; first++) {
    for (let second = first; second <= stream.length; second += 3) {
      const split = read([stream.subarray(0, first), stream.subarray(first, second), stream.subarray(second)]);
      assert.deepEqual(split, whole, `split at ${first} and ${second}`);
    }
  }
  const bytes = [...stream].map((byte) => [byte]);
  assert.deepEqual(read(bytes), whole);
});

test('drops a line that grows too long, and only that line', () => {
  const long = 'x'.repeat(20);
  const expected = { lines: ['short', 'ok'], overflows: ['xxxxxxxx'], rest: null };
  assert.deepEqual(read([`short\n${long}\nok\n`], { maxLength: 8 }), expected);
  assert.deepEqual(read(['short\n', long.slice(0, 5), long.slice(5), '\nok\n'], { maxLength: 8 }), expected);
  assert.deepEqual(read(['short\n', long, 'x', '\nok\n'], { maxLength: 8 }), expected);
  assert.deepEqual(read(['12345678\n'], { maxLength: 8 }), { lines: ['12345678'], overflows: [], rest: null });
  assert.deepEqual(read(['short\n', long], { maxLength: 8 }), { lines: ['short'], overflows: ['xxxxxxxx'], rest: null });
});
