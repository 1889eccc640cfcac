// Supervision beyond the ordinary restart: a host out of descriptors, fresh
// helpers while permission is missing, and the host's modes on every helper.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { next, scripted, scriptedHelperPath, within } from './support.mjs';

const noDescriptorsHost = fileURLToPath(new URL('./fixtures/no-descriptors-host.mjs', import.meta.url));

test('a restart with no descriptors left waits and tries again, and nothing throws', async () => {
  const output = await new Promise((resolve, reject) => {
    execFile('bash', ['-c', 'ulimit -n 64 && exec "$0" "$1" "$2"', process.execPath, noDescriptorsHost,
      scriptedHelperPath], { timeout: 20000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stdout}\n${stderr}`));
      else resolve(stdout);
    });
  });
  const report = JSON.parse(output.trim().split('\n').pop());
  assert.equal(report.exhausted, 'EMFILE');
  assert.deepEqual(report.uncaught, []);
  assert.deepEqual(report.diagnostics[0],
    { reason: 'restart-failed', code: 'SPAWN_FAILED', cause: 'EMFILE', restartIn: 20 });
  // Between tries: waiting, with no process, never running without a pid.
  assert.deepEqual(report.during, { phase: 'waiting', running: false, pid: null });
  assert.equal(report.spawned, true);
  assert.equal(report.closeThrew, undefined);
  assert.deepEqual(report.closed, { code: 0, signal: null });
});

const errorLine = { out: '{"reason":"no-permission","t":"error"}\n' };

test('while permission is missing a fresh helper replaces the old one after 5 s', async (t) => {
  const helper = scripted(t, [errorLine], { ready: false });
  const diagnostic = next(helper, 'diagnostic');
  const exit = next(helper, 'exit');
  const spawns = next(helper, 'spawn', 2);
  const began = Date.now();
  await helper.start();
  assert.equal(helper.permissionMissing, true);
  const firstPid = helper.pid;
  // The fresh helper is granted: it says ready.
  process.env.SCRIPTED_HELPER = JSON.stringify([{ out: '{"t":"ready"}\n' }]);
  const d = await within(diagnostic, 10000, 'the permission restart');
  assert.ok(Date.now() - began >= 4900, `after ${Date.now() - began} ms`);
  assert.deepEqual({ ...d, detail: typeof d.detail },
    { reason: 'permission-restart', detail: 'string', line: null, error: null, restartIn: 0 });
  assert.deepEqual(await within(exit, 5000, 'exit'), { code: 0, signal: null, expected: true, restartIn: 0 });
  const [, fresh] = await within(spawns, 5000, 'the fresh helper');
  assert.equal(fresh.restart, true);
  assert.notEqual(fresh.pid, firstPid);
  await within(next(helper, 'message'), 5000, 'ready');
  assert.equal(helper.ready, true);
  assert.equal(helper.phase, 'running');
});

test('close() from any listener of a permission restart ends the client for good', async (t) => {
  // Each event of the restart, in the order they come; all three run at once.
  const cases = ['diagnostic', 'exit', 'spawn'].map(async (event) => {
    const helper = scripted(t, [errorLine], { ready: false });
    const spawns = [];
    helper.on('spawn', ({ restart }) => spawns.push(restart));
    const closed = new Promise((resolve) => {
      const listener = (value) => {
        if (event === 'spawn' && !value.restart) return; // the first helper's own
        helper.off(event, listener);
        resolve(helper.close({ timeout: 500 }));
      };
      helper.on(event, listener);
    });
    await helper.start();
    const end = await within(closed, 10000, `close() from '${event}'`);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return { event, end: end && typeof end, phase: helper.phase, running: helper.running, spawns };
  });
  assert.deepEqual(await Promise.all(cases), [
    { event: 'diagnostic', end: 'object', phase: 'stopped', running: false, spawns: [false] },
    { event: 'exit', end: 'object', phase: 'stopped', running: false, spawns: [false] },
    { event: 'spawn', end: 'object', phase: 'stopped', running: false, spawns: [false, true] },
  ]);
});

test('permissionRestart: false keeps the helper that lacks permission', async (t) => {
  const helper = scripted(t, [errorLine], { ready: false, permissionRestart: false });
  const events = [];
  helper.on('diagnostic', (d) => events.push(d.reason));
  helper.on('exit', () => events.push('exit'));
  await helper.start();
  const pid = helper.pid;
  await new Promise((resolve) => setTimeout(resolve, 5500));
  assert.deepEqual(events, []);
  assert.equal(helper.pid, pid);
});

test('the host\'s modes reach every helper first, and asks are sent without waiting', async (t) => {
  const steps = [
    { awaitLine: 'consume-fn' }, { awaitLine: 'open-trees' }, { out: '{"t":"ready"}\n' },
    { awaitLine: 'ask-accessibility' }, { awaitLine: 'ask-input-monitoring' }, { awaitLine: 'leave-trees' },
    { exit: 4 },
  ];
  const helper = scripted(t, steps, { ready: false, openTrees: true, restart: { delay: 10 } });
  assert.equal(helper.openingTrees, true);
  assert.equal(helper.askForAccessibility(), false); // nothing runs: nothing sent, nothing thrown
  helper.consumeFn();
  await helper.start();
  assert.equal(helper.askForAccessibility(), true);
  assert.equal(helper.askForInputMonitoring(), true);
  // A helper that never answers them: the calls do not wait.
  assert.equal(helper.leaveTrees(), true);
  assert.equal(helper.openingTrees, false);
  const exit = await within(next(helper, 'exit'), 5000, 'exit');
  assert.equal(exit.code, 4);
  // The restarted helper gets consume mode only: the trees were left.
  helper.openTrees();
  process.env.SCRIPTED_HELPER = JSON.stringify([
    { awaitLine: 'consume-fn' }, { awaitLine: 'open-trees' }, { out: '{"t":"ready"}\n' }]);
  await within(next(helper, 'spawn'), 5000, 'the restart');
  await within(next(helper, 'message'), 5000, 'ready');
  assert.equal(helper.ready, true);
});

test('a permissions line is state until the helper ends', async (t) => {
  const helper = scripted(t, [
    { out: '{"accessibility":true,"inputMonitoring":false,"t":"permissions"}\n' }, { awaitLine: 'go' }, { exit: 1 },
  ]);
  const seen = [];
  helper.on('permissions', (p) => seen.push(p));
  const told = next(helper, 'permissions');
  await helper.start();
  await within(told, 5000, 'permissions');
  assert.deepEqual(helper.permissions, { accessibility: true, inputMonitoring: false });
  assert.ok(Object.isFrozen(helper.permissions));
  const exit = next(helper, 'exit');
  helper.reinstall(); // any line; the stand-in waits for "go"
  process.kill(helper.pid, 'SIGTERM');
  await within(exit, 5000, 'exit');
  assert.equal(helper.permissions, null);
  assert.deepEqual(seen, [{ accessibility: true, inputMonitoring: false }, null]);
});
