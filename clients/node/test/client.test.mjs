// The client against the simulated helper built from this repository: the
// state a host reads, the commands, and supervision of a real process.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { noModifiers } from 'qavex-keys';
import { flagBits, keyCodes } from 'qavex-keys/testing';

import { flagsLine, next, startSim } from './support.mjs';

test('keeps held keys and modifiers, and forgets them on reset', async (t) => {
  const { helper, world, seen } = await startSim(t);
  assert.equal(helper.ready, false);
  await world.start();
  assert.equal(helper.ready, true);
  assert.deepEqual(seen.take(), [{ t: 'ready' }, flagsLine()]);

  await world.flags(flagBits.shift | 0x2, { key: keyCodes.Shift });
  await world.keyDown(4);
  await world.keyDown(34);
  await world.keyUp(4);
  await world.flags(flagBits.cmd | flagBits.rightCmd, { key: keyCodes.RightCommand });
  assert.deepEqual([...helper.keysDown], [34]);
  assert.deepEqual(helper.modifiers, { ...noModifiers, rcmd: true });

  // A key whose up never came is reported up at the next modifier change.
  await world.keyDown(0);
  await world.keystate(0, 'up');
  await world.flags(0, { key: keyCodes.RightCommand });
  assert.deepEqual([...helper.keysDown], [34]);
  seen.take();

  await world.flags(flagBits.alt | flagBits.leftAlt, { key: keyCodes.Option });
  assert.equal(helper.modifiers.alt, true);
  seen.take();
  let duringReset = null;
  const onReset = (message) => {
    if (message.t !== 'reset') return;
    helper.off('message', onReset);
    duringReset = { t: message.t, ready: helper.ready, keys: helper.keysDown.size, modifiers: helper.modifiers };
  };
  helper.on('message', onReset);
  assert.equal(helper.reinstall(), true);
  await world.sync();
  assert.deepEqual(duringReset, { t: 'reset', ready: false, keys: 0, modifiers: noModifiers });
  assert.deepEqual(seen.take(), [{ t: 'reset' }, { t: 'ready' }, flagsLine()]);
  assert.equal(helper.ready, true);
  assert.deepEqual([...helper.keysDown], []);
});

test('tells when permission is missing, and when it came', async (t) => {
  const { helper, world, seen } = await startSim(t);
  await world.permission('input', false);
  await world.start();
  assert.deepEqual(seen.take(), [{ t: 'error', reason: 'no-permission' }]);
  assert.equal(helper.permissionMissing, true);
  assert.equal(helper.ready, false);
  await world.advance(2);
  assert.deepEqual(seen.take(), []);
  await world.permission('input', true);
  await world.advance(2);
  assert.deepEqual(seen.take(), [{ t: 'ready' }, flagsLine()]);
  assert.equal(helper.permissionMissing, false);
  assert.equal(helper.ready, true);
});

test('a tap that would see no keys counts as missing permission', async (t) => {
  const { helper, world, seen } = await startSim(t);
  await world.permission('input', 'reduced');
  await world.start();
  assert.deepEqual(seen.take(), [{ t: 'error', reason: 'no-permission' }]);
  assert.equal(helper.permissionMissing, true);
  assert.deepEqual(await world.queryTaps(), []);
  await world.permission('input', true);
  await world.advance(2);
  assert.deepEqual(seen.take(), [{ t: 'ready' }, flagsLine()]);
  assert.equal(helper.ready, true);
});

test('keeps the standing conflict, named by the program or by its process id', async (t) => {
  const { helper, world } = await startSim(t);
  await world.process(700, { app: true, name: 'Remapper' });
  await world.start();
  for (const [pid, name] of [[700, 'Remapper'], [812, 'pid 812']]) {
    await world.rivalAdd(pid);
    await world.advance(2); // taken back once
    assert.equal(helper.conflict, null);
    const rival = await world.rivalAdd(pid, { drop: [12] });
    await world.advance(2);
    assert.equal(helper.conflict, name);
    assert.equal(await world.keyDown(12), 'drop hid');
    await world.rivalRemove(rival);
    await world.advance(2);
    assert.equal(helper.conflict, null);
    await world.advance(60); // the next program starts a fresh window
  }
});

test('answers focus requests with the focus at the time each is served', async (t) => {
  const { helper, world } = await startSim(t);
  await world.process(501, { app: true, name: 'TextEdit', bundle: 'com.apple.TextEdit' });
  await world.frontmost(501);
  await world.focus({ role: 'AXTextArea' });
  await world.start();
  const textEdit = { app: 'TextEdit', id: 'com.apple.TextEdit', textField: true };
  assert.deepEqual(await helper.focus(), textEdit);
  assert.deepEqual(await Promise.all([helper.focus(), helper.focus(), helper.focus()]),
    [textEdit, textEdit, textEdit]);
  await world.focus({ role: 'AXButton', editable: false, settable: false });
  assert.deepEqual(await helper.focus(), { ...textEdit, textField: false });
  await world.frontmost(null);
  await world.permission('accessibility', false);
  assert.deepEqual(await helper.focus(), { app: null, id: null, textField: null });
});

test('a restarted helper gets the consume mode the host had set', async (t) => {
  const { helper, world } = await startSim(t, { restart: { delay: 10 } });
  await world.start();
  helper.consumeFn();
  await world.sync();
  assert.equal(await world.flags(flagBits.fn, { key: keyCodes.Function }), 'drop hid');
  assert.equal(helper.modifiers.fn, true);

  const exit = next(helper, 'exit');
  const spawn = next(helper, 'spawn');
  const firstPid = helper.pid;
  process.kill(firstPid, 'SIGKILL');
  assert.deepEqual(await exit, { code: null, signal: 'SIGKILL', expected: false, restartIn: 10 });
  assert.equal(helper.ready, false);
  assert.equal(helper.modifiers.fn, false);
  const spawned = await spawn;
  assert.equal(spawned.restart, true);
  assert.notEqual(spawned.pid, firstPid);

  // The world follows the new process: a fresh world, waiting for start.
  await world.clock('manual');
  await world.start();
  assert.equal(helper.ready, true);
  await world.sync();
  assert.equal(await world.flags(flagBits.fn, { key: keyCodes.Function }), 'drop hid');
  helper.passFn();
  await world.sync();
  // A release goes where its press went; the next press follows the mode.
  assert.equal(await world.flags(0, { key: keyCodes.Function }), 'drop hid');
  assert.equal(await world.flags(flagBits.fn, { key: keyCodes.Function }), 'pass');
});

test('an end without restart rejects what was asked and stays down', async (t) => {
  const { helper, world } = await startSim(t);
  // Before start the helper reads no commands: this request waits.
  const unanswered = helper.focus();
  const exit = next(helper, 'exit');
  process.kill(helper.pid, 'SIGKILL');
  await assert.rejects(unanswered, { code: 'HELPER_EXITED' });
  assert.equal((await exit).restartIn, null);
  assert.equal(helper.running, false);
  await assert.rejects(world.sync(), { code: 'WORLD_CLOSED' });
});

test('close quits the helper with status 0', async (t) => {
  const { helper, world } = await startSim(t);
  await world.start();
  const exit = next(helper, 'exit');
  assert.deepEqual(await helper.close(), { code: 0, signal: null });
  assert.equal((await exit).expected, true);
  assert.equal(helper.pid, null);
});
