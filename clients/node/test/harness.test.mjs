// The testing harness beyond single world calls: its world API against the
// grammar the simulator under test prints, time limits, closing before the
// world started, waiting for a restarted simulator, and the host flows the
// newer world words make testable (Chromium-style apps, permission prompts).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { World, simulate } from 'qavex-keys/testing';

import { next, scriptedHelperPath, simulatorPath, startSim, within } from './support.mjs';

const { forms } = createRequire(import.meta.url)('../lib/world_commands.js');

const grammar = JSON.parse(execFileSync(simulatorPath, ['--world-grammar'], { encoding: 'utf8' }));
const printed = grammar.commands.map((command) => command.usage);
const knows = (usage) => printed.includes(usage);
const tick = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Forms the harness already speaks for simulators that know them; a
// simulator built before them simply lacks them.
const newerForms = [
  'process PID chromium [manual|enhanced] [build MS] [unsupported]',
  'query chromium PID',
  'query prompts',
];

test('the world API covers exactly the grammar the simulator prints', () => {
  assert.ok(printed.length > 20, JSON.stringify(grammar));
  for (const { word, usage } of grammar.commands) {
    assert.equal(usage.split(' ')[0], word, usage);
    assert.ok(Object.hasOwn(forms, usage), `no world call sends "${usage}"`);
  }
  for (const [usage, method] of Object.entries(forms)) {
    assert.equal(typeof World.prototype[method], 'function', `${usage}: World.${method}`);
    if (!knows(usage)) assert.ok(newerForms.includes(usage), `the simulator does not know "${usage}"`);
  }
});

test('a world call that gets no reply rejects after its time limit, and so does simulate()', async () => {
  // A stand-in that never reads its world channel.
  process.env.SCRIPTED_HELPER = JSON.stringify([{ pause: 60000 }]);
  const began = Date.now();
  await assert.rejects(within(simulate({ path: scriptedHelperPath, worldTimeout: 300, closeTimeout: 200 }), 5000,
    'simulate() on a simulator that never answers'),
    (error) => error.code === 'WORLD_TIMEOUT' && error.command === 'clock manual' && error.timeout === 300);
  assert.ok(Date.now() - began < 5000);

  const { helper, world } = await simulate({ path: scriptedHelperPath, clock: 'real', closeTimeout: 200 });
  try {
    await assert.rejects(within(world.command('sync', { timeout: 100 }), 5000, 'sync'), { code: 'WORLD_TIMEOUT' });
  } finally {
    await helper.close();
  }
});

test('an abort at any await of simulate() rejects it and ends the simulator', async (t) => {
  // A stand-in that tells its pid and never answers its world channel.
  const folder = mkdtempSync(join(tmpdir(), 'qavex-simulate-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const stand = join(folder, 'sim.sh');
  writeFileSync(stand, `#!/bin/sh\necho $$ > "${folder}/pid"\nexec sleep 60\n`, { mode: 0o755 });
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  const cases = {
    'aborted already': (controller) => controller.abort(),
    'at the launch': (controller) => setImmediate(() => controller.abort()),
    'at the first world call': (controller) => setTimeout(() => controller.abort(), 300),
  };
  for (const [name, abort] of Object.entries(cases)) {
    rmSync(join(folder, 'pid'), { force: true });
    const controller = new AbortController();
    const simulation = simulate({ path: stand, signal: controller.signal, closeTimeout: 200 });
    abort(controller);
    await assert.rejects(within(simulation, 5000, name), { name: 'AbortError' }, name);
    let pid = null;
    try {
      pid = Number(readFileSync(join(folder, 'pid'), 'utf8'));
    } catch {
      // never got so far as to run
    }
    for (let waited = 0; pid && alive(pid) && waited < 3000; waited += 50) await tick(50);
    assert.ok(!pid || !alive(pid), `${name}: the simulator ${pid} still runs`);
  }
  await assert.rejects(simulate({ signal: 'stop' }), TypeError);
});

test('a timed-out world call keeps its place: later calls get their own replies', async (t) => {
  const { world } = await startSim(t);
  // "sleep 300" answers after 300 ms; its call gave up after 50.
  await assert.rejects(world.command('sleep 300', { timeout: 50 }), { code: 'WORLD_TIMEOUT' });
  assert.equal(await world.command('sync'), 'ok');
  assert.deepEqual(await world.queryAx(), { calls: 0, created: 0, released: 0 });
});

test('closing a simulation whose world never started is quick and clean', async () => {
  const { helper } = await simulate();
  const began = Date.now();
  assert.deepEqual(await within(helper.close(), 5000, 'close()'), { code: 0, signal: null });
  assert.ok(Date.now() - began < 1500, `${Date.now() - began} ms`);
});

test('untilRestarted() resolves once a restarted simulator waits for start()', async (t) => {
  const { helper, world } = await startSim(t, { restart: { delay: 10 } });
  await world.start();
  const restarted = world.untilRestarted();
  process.kill(helper.pid, 'SIGKILL');
  await restarted;
  await world.clock('manual');
  await world.start();
  assert.equal(helper.ready, true);
  // Called again with nothing to wait for: the current world is started.
  await assert.rejects(world.untilRestarted({ timeout: 50 }), { code: 'WORLD_TIMEOUT' });
  const end = world.untilRestarted();
  await helper.close();
  await assert.rejects(end, { code: 'WORLD_CLOSED' });
});

test('untilRestarted() right after the restart has begun resolves at once', async (t) => {
  const { helper, world } = await startSim(t, { restart: { delay: 10 } });
  await world.start();
  const spawned = next(helper, 'spawn');
  process.kill(helper.pid, 'SIGKILL');
  await within(spawned, 5000, 'the restart');
  await world.untilRestarted({ timeout: 1000 });
  await world.start();
  assert.equal(helper.ready, true);
});

const unknownWords = (...usages) => {
  const missing = usages.filter((usage) => !knows(usage));
  return missing.length ? `the simulator does not know ${missing.join(', ')} yet` : false;
};

test('onboarding: start without permission, see which is missing, ask, the user grants, ready follows',
  { skip: unknownWords('query prompts') }, async (t) => {
    const { helper, world } = await startSim(t);
    const changes = [];
    helper.on('permissions', (p) => changes.push(p));
    // Without Accessibility the simulated macOS makes no taps either.
    await world.permission('accessibility', 'off');
    await world.permission('input', 'off');
    await world.start();
    assert.equal(helper.permissionMissing, true);
    assert.deepEqual(helper.permissions, { accessibility: false, inputMonitoring: true });

    assert.equal(helper.askForAccessibility(), true);
    await world.sync();
    assert.deepEqual(await world.queryPrompts(), { accessibility: 1, input: 0 });
    assert.deepEqual(helper.permissions, { accessibility: false, inputMonitoring: true });

    await world.permission('accessibility', 'on'); // the user ticks the box
    await world.permission('input', 'on');
    await world.advance(2); // the helper's next check
    await world.sync();
    assert.equal(helper.ready, true);
    assert.equal(helper.permissionMissing, false);
    assert.deepEqual(helper.permissions, { accessibility: true, inputMonitoring: true });
    assert.ok(changes.length >= 2, JSON.stringify(changes));

    helper.askForInputMonitoring();
    await world.sync();
    assert.deepEqual(await world.queryPrompts(), { accessibility: 1, input: 1 });
  });

test('tree mode: a Chromium-style app answers null until the host opens trees, then true',
  { skip: unknownWords('process PID chromium [manual|enhanced] [build MS] [unsupported]', 'query chromium PID') },
  async (t) => {
    const { helper, world } = await startSim(t);
    await world.process(501, { app: true, name: 'Slack', bundle: 'com.tinyspeck.slackmacgap' });
    await world.chromium(501, { buildMs: 20 });
    await world.frontmost(501);
    await world.focus({ role: 'AXTextArea' });
    await world.start();
    assert.deepEqual(await helper.focus(), { app: 'Slack', id: 'com.tinyspeck.slackmacgap', textField: null });
    assert.equal(helper.openTrees(), true);
    assert.deepEqual(await helper.focus(), { app: 'Slack', id: 'com.tinyspeck.slackmacgap', textField: true });
    await helper.focus();
    assert.deepEqual(await world.queryChromium(501), { manual: 1, enhanced: 0, open: true });
  });
