// A stream the real helper never writes: lines in pieces, lines that are no
// event line. The client turns each bad line into a diagnostic and goes on.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { next, scripted } from './support.mjs';

test('reads lines cut anywhere, and reports what it cannot read without stopping', async (t) => {
  const helper = scripted(t, [
    { out: '{"t":"re' },
    { pause: 30 },
    { out: 'ady"}\n{"app":"Caf' },
    { outHex: 'c3' },
    { pause: 30 },
    { outHex: 'a9' },
    { out: ' \\/ \\"x\\"","t":"conflict"}\n' },
    { out: 'not json\n{"t":"quit"}\n{"key":12,"t":"down","extra":true}\n' },
    { outHex: '7b22617070223a22ff222c2274223a22636f6e666c696374227d0a' },
    { err: 'tap: reinstall (req' },
    { pause: 30 },
    { err: 'uested)\n' },
    { out: '{"key":12,"t":"down"}\n' },
    { out: '{"t":"up","key":' },
    { exit: 3 },
  ], { ready: false });
  const messages = [];
  const diagnostics = [];
  const logs = [];
  helper.on('message', (message) => messages.push(message));
  helper.on('diagnostic', (diagnostic) => diagnostics.push(diagnostic));
  helper.on('log', (line) => logs.push(line));
  const exit = next(helper, 'exit');
  await helper.start();
  assert.deepEqual(await exit, { code: 3, signal: null, expected: false, restartIn: null });

  assert.deepEqual(messages, [
    { t: 'ready' },
    { t: 'conflict', app: 'Café / "x"' },
    { t: 'down', key: 12 },
  ]);
  const diagnostic = (reason, detail, line) => ({ reason, detail, line, error: null, restartIn: null });
  assert.deepEqual(diagnostics, [
    diagnostic('not-json', 'not one JSON text', 'not json'),
    diagnostic('unknown-kind', 'unknown kind "quit"', '{"t":"quit"}'),
    diagnostic('bad-line', 'unexpected key "extra" in a down line', '{"key":12,"t":"down","extra":true}'),
    diagnostic('not-utf8', 'the line is not UTF-8', '{"app":"\ufffd","t":"conflict"}'),
    diagnostic('cut-off', 'the output ended inside a line', '{"t":"up","key":'),
  ]);
  assert.deepEqual(logs, ['tap: reinstall (requested)']);
  // What the helper said before it ended counted until then; an end forgets it.
  assert.equal(helper.conflict, null);
  assert.equal(helper.ready, false);
  assert.deepEqual([...helper.keysDown], []);
});
