// What no helper and no host listener may do to the client: lines of any
// length, listeners that throw, helpers whose pipes outlive them, time-outs
// beyond what Node's timers hold.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { QavexKeys } from 'qavex-keys';
import { simulate } from 'qavex-keys/testing';

import {
  flagsLine, next, readyLine, scripted, scriptedHelperPath, within,
} from './support.mjs';

const focusLine = (app) => `${JSON.stringify({ app, id: null, t: 'focus', textField: null })}\n`;
const mebibyte = 1 << 20;

// Uncaught exceptions are the test's to look at until it ends.
function catchUncaught(t) {
  const caught = [];
  const saved = process.listeners('uncaughtException');
  process.removeAllListeners('uncaughtException');
  process.on('uncaughtException', (error) => caught.push(error));
  t.after(() => {
    process.removeAllListeners('uncaughtException');
    for (const listener of saved) process.on('uncaughtException', listener);
  });
  return caught;
}

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

test('a line too long to keep costs only its own request its answer', async (t) => {
  const helper = scripted(t, [
    { awaitLine: 'focus' }, { awaitLine: 'focus' }, { awaitLine: 'focus' },
    { out: focusLine('%FILL%'), fill: mebibyte + 10 },
    // A conflict line as long is no answer: it takes no request's place.
    { out: `{"app":"%FILL%","t":"conflict"}\n`, fill: mebibyte + 10 },
    { out: focusLine('second') + focusLine('third') },
  ]);
  const diagnostics = [];
  helper.on('diagnostic', (d) => diagnostics.push(d.reason));
  await helper.start();
  const answers = await Promise.allSettled([helper.focus(), helper.focus(), helper.focus()]);
  assert.equal(answers[0].status, 'rejected');
  assert.equal(answers[0].reason.code, 'ANSWER_TOO_LONG');
  assert.deepEqual(answers.slice(1).map((a) => a.value && a.value.app), ['second', 'third']);
  assert.deepEqual(diagnostics, ['line-too-long', 'line-too-long']);
});

test('a world reply too long to keep rejects its own command, and the next gets its own reply', { timeout: 10000 }, async (t) => {
  process.env.SCRIPTED_HELPER = JSON.stringify([
    { reply: 'ok' }, // clock manual
    { reply: 'taps %FILL%', fill: mebibyte + 10 },
    { reply: 'ok' },
  ]);
  const { helper, world } = await simulate({ path: scriptedHelperPath });
  t.after(() => helper.close({ timeout: 200 }));
  const long = world.command('query taps');
  const after = world.sync();
  await assert.rejects(long, { code: 'ANSWER_TOO_LONG' });
  assert.equal(await after, undefined);
});

// Every listener of one event throws; the client goes on as if nobody listened.
test('a listener that throws leaves the client whole', async (t) => {
  const chunk = ['not json\n', JSON.stringify(flagsLine({ shift: true })), '\n', '{"key":12,"t":"down"}\n',
    focusLine('first'), '{"key":13,"t":"down"}\n', focusLine('second')].join('');
  for (const event of ['line', 'message', 'diagnostic', 'log', 'spawn', 'exit']) {
    const caught = catchUncaught(t);
    const helper = scripted(t, [
      { err: 'started\n' },
      { awaitLine: 'focus' }, { awaitLine: 'focus' },
      { out: chunk },
      { err: 'a log line cut off at the end' },
      { awaitLine: 'never' },
    ]);
    // Listeners after a throwing one are not called, as with any emitter.
    const exit = next(helper, 'exit');
    const thrown = new Error(`thrown by a ${event} listener`);
    helper.on(event, () => {
      throw thrown;
    });
    await helper.start();
    const answers = await Promise.all([helper.focus(), helper.focus()]);
    assert.deepEqual(answers.map((a) => a.app), ['first', 'second'], event);
    assert.deepEqual([...helper.keysDown], [12, 13], event);
    assert.equal(helper.modifiers.shift, true, event);
    assert.deepEqual(await helper.close(), { code: 0, signal: null }, event);
    assert.equal((await exit).expected, true, event);
    await tick();
    assert.ok(caught.length > 0 && caught.every((error) => error === thrown), event);
  }
});

test('notices the end of a helper whose pipes another process keeps open', { timeout: 10000 }, async (t) => {
  const holders = [];
  t.after(() => {
    for (const pid of holders) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
  });
  const keepHolders = (helper) => helper.on('log', (line) => {
    const match = /^holder (\d+)$/.exec(line);
    if (match) holders.push(Number(match[1]));
  });

  const crashing = scripted(t, [{ holdPipes: true }, { pause: 50 }, { exit: 1 }]);
  keepHolders(crashing);
  const exit = next(crashing, 'exit');
  await crashing.start();
  assert.deepEqual(await exit, { code: 1, signal: null, expected: false, restartIn: null });
  assert.equal(crashing.phase, 'stopped');

  const quitting = scripted(t, [{ holdPipes: true }]);
  keepHolders(quitting);
  await quitting.start();
  assert.deepEqual(await quitting.close(), { code: 0, signal: null });
  assert.equal(holders.length, 2);
});

test('time-outs: Infinity waits for good, and what Node cannot time is refused', async (t) => {
  const deaf = scripted(t, [{ deaf: true }]);
  await deaf.start();
  let ended = false;
  deaf.on('exit', () => {
    ended = true;
  });
  const controller = new AbortController();
  const closing = deaf.close({ timeout: Infinity, signal: controller.signal });
  await tick(200);
  assert.equal(ended, false);
  assert.equal(deaf.phase, 'closing');
  // An abort stops the wait: the helper is killed and this call rejects.
  const exit = next(deaf, 'exit');
  controller.abort();
  await assert.rejects(closing, { name: 'AbortError' });
  assert.equal((await exit).signal, 'SIGKILL');

  const tooLong = 2 ** 31;
  for (const call of [
    () => new QavexKeys({ focusTimeout: tooLong }),
    () => new QavexKeys({ closeTimeout: 2 ** 40 }),
    () => new QavexKeys({ restart: { delay: tooLong } }),
    () => new QavexKeys({ restart: { maxDelay: Infinity } }),
    () => deaf.focus({ timeout: tooLong }),
    () => deaf.close({ timeout: tooLong }),
  ]) {
    assert.throws(call, RangeError, call.toString());
  }
  assert.doesNotThrow(() => new QavexKeys({ focusTimeout: Infinity, closeTimeout: 2 ** 31 - 1 }));
});

test('start() resolves at ready or at missing permission, and fails when the helper ends first', async (t) => {
  const late = scripted(t, [{ pause: 50 }, readyLine], { ready: false });
  await late.start();
  assert.equal(late.ready, true);
  assert.equal(late.phase, 'running');

  const refused = scripted(t, [{ out: '{"reason":"no-permission","t":"error"}\n' }], { ready: false });
  await refused.start();
  assert.equal(refused.permissionMissing, true);

  const dying = scripted(t, [{ exit: 4 }], { ready: false, restart: { delay: 1 } });
  const exit = next(dying, 'exit');
  await assert.rejects(dying.start(), { code: 'HELPER_EXITED' });
  assert.deepEqual(await exit, { code: 4, signal: null, expected: false, restartIn: null });
  assert.equal(dying.phase, 'stopped');

  const closed = scripted(t, [], { ready: false });
  const starting = assert.rejects(closed.start(), { code: 'CLOSED' });
  assert.equal(closed.phase, 'starting');
  await closed.close();
  await starting;
});

test('aborts: a start closes the helper, a focus request keeps its place', async (t) => {
  const controller = new AbortController();
  const waiting = scripted(t, [], { ready: false });
  const exit = next(waiting, 'exit');
  const starting = waiting.start({ signal: controller.signal });
  controller.abort(new Error('no longer needed'));
  await assert.rejects(starting, /no longer needed/);
  assert.equal((await exit).expected, true);
  assert.equal(waiting.phase, 'stopped');
  await assert.rejects(waiting.start({ signal: AbortSignal.abort() }), { name: 'AbortError' });
  assert.equal(waiting.phase, 'stopped');

  const helper = scripted(t, [
    { awaitLine: 'focus' }, { awaitLine: 'focus' },
    { out: focusLine('first') + focusLine('second') },
  ]);
  await helper.start();
  const asking = new AbortController();
  const first = helper.focus({ signal: asking.signal });
  const second = helper.focus();
  asking.abort();
  await assert.rejects(first, { name: 'AbortError' });
  assert.equal((await second).app, 'second');
  await assert.rejects(helper.focus({ signal: AbortSignal.abort() }), { name: 'AbortError' });
  assert.throws(() => helper.focus({ signal: {} }), TypeError);
});

test('an abort from a listener of the line that makes start() resolve still closes the helper', async (t) => {
  // The line has settled start() inside the client, but the caller has not
  // seen it yet: the abort wins, so the helper must not be left running.
  for (const event of ['line', 'message']) {
    const controller = new AbortController();
    const helper = scripted(t, []);
    const exit = next(helper, 'exit');
    helper.once(event, () => controller.abort());
    await assert.rejects(helper.start({ signal: controller.signal }), { name: 'AbortError' }, event);
    assert.equal((await within(exit, 3000, `the helper's end after an abort in '${event}'`)).expected, true);
    assert.equal(helper.phase, 'stopped', event);
  }
});

test('the phases of a life, restarts and their failures with a code', async (t) => {
  const phases = [];
  const helper = scripted(t, [{ exit: 1 }], { restart: { delay: 20, resetAfter: 60000 } });
  const seen = () => phases.push(helper.phase);
  seen();
  const started = helper.start();
  seen();
  await started;
  seen();
  await next(helper, 'exit');
  seen();
  await next(helper, 'spawn');
  seen();
  await next(helper, 'exit');
  const closing = helper.close();
  seen();
  await closing;
  seen();
  assert.deepEqual(phases, ['stopped', 'starting', 'running', 'waiting', 'running', 'stopped', 'stopped']);

  // The executable is gone when the restart is due: the host hears why, with a code.
  const folder = mkdtempSync(join(tmpdir(), 'qavex-keys-test-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const copy = join(folder, 'helper.mjs');
  copyFileSync(scriptedHelperPath, copy);
  const gone = scripted(t, [], { path: copy, restart: { delay: 10, maxDelay: 10 } });
  await gone.start();
  rmSync(copy);
  const diagnostic = next(gone, 'diagnostic');
  process.kill(gone.pid, 'SIGKILL');
  const { error, restartIn } = await diagnostic;
  assert.equal(error.code, 'SPAWN_FAILED');
  assert.equal(restartIn, 10);
  assert.equal(gone.phase, 'waiting');
  await gone[Symbol.asyncDispose]();
  assert.equal(gone.phase, 'stopped');
});
