// An unexpected end: an event, then restarts with a growing delay.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { QavexKeys } from 'qavex-keys';

import { next, scripted } from './support.mjs';

test('restarts with a delay that grows to its limit', async (t) => {
  const helper = scripted(t, [{ exit: 1 }],
    { restart: { delay: 10, factor: 2, maxDelay: 50, resetAfter: 60000 } });
  const spawns = next(helper, 'spawn', 5);
  const exits = next(helper, 'exit', 5);
  await helper.start();
  assert.deepEqual((await spawns).map((s) => s.restart), [false, true, true, true, true]);
  const ends = await exits;
  assert.deepEqual(ends.map((e) => e.restartIn), [10, 20, 40, 50, 50]);
  assert.ok(ends.every((e) => e.code === 1 && e.expected === false));
  // Closing while a restart waits: no further process.
  await helper.close();
  assert.equal(helper.running, false);
  let later = 0;
  helper.on('spawn', () => later++);
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal(later, 0);
});

test('a helper that ran for a while is restarted after the first delay again', async (t) => {
  const helper = scripted(t, [{ pause: 150 }, { exit: 1 }],
    { restart: { delay: 10, factor: 2, maxDelay: 1000, resetAfter: 100 } });
  const exits = next(helper, 'exit', 3);
  await helper.start();
  assert.deepEqual((await exits).map((e) => e.restartIn), [10, 10, 10]);
});

test('without restarts an end is final', async (t) => {
  const helper = scripted(t, [{ exit: 0 }], { restart: false });
  const exit = next(helper, 'exit');
  await helper.start();
  assert.deepEqual(await exit, { code: 0, signal: null, expected: false, restartIn: null });
  assert.equal(helper.running, false);
  assert.equal(helper.reinstall(), false);
  // The host may start it again.
  const again = next(helper, 'exit');
  await helper.start();
  await again;
});

test('close sends quit, and kills a helper that does not listen', async (t) => {
  const polite = scripted(t, []);
  await polite.start();
  await assert.rejects(polite.start(), { code: 'ALREADY_STARTED' });
  const exit = next(polite, 'exit');
  assert.deepEqual(await polite.close(), { code: 0, signal: null });
  assert.deepEqual(await exit, { code: 0, signal: null, expected: true, restartIn: null });
  await polite.start();
  assert.equal(polite.running, true);
  assert.deepEqual(await polite.close(), { code: 0, signal: null });

  const deaf = scripted(t, [{ deaf: true }]);
  await deaf.start();
  assert.deepEqual(await deaf.close({ timeout: 50 }), { code: null, signal: 'SIGKILL' });
});

test('a helper that cannot be started is reported by start()', async () => {
  const missing = new QavexKeys({ path: '/nonexistent/qavex-keys' });
  await assert.rejects(missing.start(), { code: 'SPAWN_FAILED' });
  assert.equal(missing.running, false);
  await assert.rejects(new QavexKeys({ path: '/' }).start(), { code: 'SPAWN_FAILED' });
});

test('a process that never started gives no exit, however its start ends', async () => {
  const cases = {
    'start() alone': (keys) => keys.start(),
    'close() before the failure shows': (keys) => {
      const started = keys.start();
      keys.close();
      return started;
    },
    'an abort before the failure shows': (keys) => {
      const controller = new AbortController();
      const started = keys.start({ signal: controller.signal });
      controller.abort();
      return started;
    },
  };
  for (const [name, begin] of Object.entries(cases)) {
    const keys = new QavexKeys({ path: '/nonexistent/qavex-keys', restart: false });
    const exits = [];
    keys.on('exit', (exit) => exits.push(exit));
    await assert.rejects(begin(keys), name);
    assert.deepEqual(await keys.close(), { code: null, signal: null }, name);
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(exits, [], name);
    assert.equal(keys.phase, 'stopped', name);
  }
});
