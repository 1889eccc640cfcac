// Finding the helper without a path: beside the package, then on PATH.
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { QavexKeys } from 'qavex-keys';

import { checkLines, simulatorPath } from './support.mjs';

function scratch(t) {
  const directory = mkdtempSync(join(tmpdir(), 'qavex-keys-test-'));
  t.after(() => rmSync(directory, { recursive: true, force: true }));
  return directory;
}

// Runs the found helper: without a world channel the simulator starts at once
// in the default world.
async function runs(t, helper) {
  checkLines(t, helper);
  const ready = new Promise((resolve) => {
    helper.on('message', (message) => {
      if (message.t !== 'permissions') resolve(message);
    });
  });
  await helper.start();
  assert.deepEqual(await ready, { t: 'ready' });
  assert.deepEqual(await helper.close(), { code: 0, signal: null });
}

test('finds qavex-keys on PATH', async (t) => {
  const bin = scratch(t);
  symlinkSync(simulatorPath, join(bin, 'qavex-keys'));
  const saved = process.env.PATH;
  t.after(() => { process.env.PATH = saved; });
  process.env.PATH = ['/nonexistent', bin].join(delimiter);
  await runs(t, new QavexKeys());

  process.env.PATH = '/nonexistent';
  await assert.rejects(new QavexKeys().start(), (error) => error.code === 'NOT_FOUND' && /PATH/.test(error.message));
});

test('finds qavex-keys in the bin folder beside the package first', async (t) => {
  const copy = scratch(t);
  const source = fileURLToPath(new URL('..', import.meta.url));
  for (const entry of ['package.json', 'index.js', 'lib']) cpSync(join(source, entry), join(copy, entry), { recursive: true });
  mkdirSync(join(copy, 'bin'));
  symlinkSync(simulatorPath, join(copy, 'bin', 'qavex-keys'));
  const saved = process.env.PATH;
  t.after(() => { process.env.PATH = saved; });
  process.env.PATH = '/nonexistent';
  const { QavexKeys: Copied } = createRequire(join(copy, 'index.js'))('./index.js');
  await runs(t, new Copied());
});
