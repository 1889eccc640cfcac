// The testing entry point: a host's test as clients/node/README.md shows it,
// and every world command the simulator takes.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { flagBits, keyCodes, simulate } from 'qavex-keys/testing';

import { checkLines, startSim } from './support.mjs';

const { commands, parseAx, parseTaps } = createRequire(import.meta.url)('../lib/world_commands.js');

// Stands for the host's own code, which takes the client it is given.
function startMyHost(helper) {
  const typed = [];
  helper.on('message', (message) => {
    if (message.t === 'down') typed.push(message.key);
  });
  return { typed };
}

test('a host test as the README shows it', async (t) => {
  const { helper, world } = await simulate();
  checkLines(t, helper); // closes the helper after the test
  const host = startMyHost(helper);

  await world.process(501, { app: true, name: 'TextEdit', bundle: 'com.apple.TextEdit' });
  await world.frontmost(501);
  await world.focus({ role: 'AXTextArea' });
  await world.start();
  assert.equal(helper.ready, true);

  await world.flags(flagBits.shift, { key: keyCodes.Shift });
  await world.keyDown(12);
  assert.deepEqual(host.typed, [12]);
  assert.equal(helper.modifiers.shift, true);
  assert.deepEqual(await helper.focus(), { app: 'TextEdit', id: 'com.apple.TextEdit', textField: true });

  await world.wake('did');
  await world.sync();
  assert.deepEqual([...helper.keysDown], []);
  assert.equal(helper.modifiers.shift, false);

  await world.process(700, { app: true, name: 'Remapper' });
  await world.rivalAdd(700);
  await world.advance(2);
  await world.rivalAdd(700);
  await world.advance(2);
  assert.equal(helper.conflict, 'Remapper');
});

test('texts reach the simulated desktop exactly as given', async (t) => {
  const { helper, world } = await startSim(t);
  await world.start();
  const names = ['Text "Edit"', 'back\\slash', 'new\nline', 'tab\there', '# no comment', 'é 😀 中文',
    'norole', '', '\u0001\u007f', 'a\\x41'];
  for (const name of names) {
    await world.process(501, { app: true, name, bundle: name });
    await world.frontmost(501);
    assert.deepEqual(await helper.focus(), { app: name, id: name, textField: null }, JSON.stringify(name));
  }
});

test('the simulator takes every typed world command', async (t) => {
  const { helper, world } = await startSim(t);
  await world.process(501, { app: true, name: 'TextEdit', bundle: 'com.apple.TextEdit', path: '/Applications/TextEdit.app' });
  await world.start();
  const own = [
    { id: 1, location: 0, options: 0, mask: 0x1c00, pid: helper.pid, target: 0, enabled: true },
    { id: 2, location: 1, options: 0, mask: 0xc00, pid: helper.pid, target: 0, enabled: true },
  ];
  assert.deepEqual(await world.queryTaps(), own);
  await world.clock('real');
  await world.clock('manual');
  await world.advance(0.25);
  await world.sleep(1);
  await world.permission('input', 'off');
  await world.permission('input', true);
  await world.permission('accessibility', 'off');
  await world.permission('accessibility', 'on');
  await world.permission('listen', false);
  await world.permission('listen', 'on');
  await world.secureInput(true);
  assert.equal(await world.keyDown(14), 'pass');
  assert.equal(helper.keysDown.has(14), false); // no tap saw it
  await world.secureInput('off');
  assert.equal(await world.keyDown(12, { repeat: true }), 'pass');
  assert.equal(await world.keyDown(13, { at: 'session' }), 'pass');
  assert.equal(await world.keyUp(13, { at: 'hid' }), 'pass');
  assert.equal(await world.flags(0x20002, { key: keyCodes.Shift }), 'pass');
  await world.keystate(5, 'down');
  await world.modstate(0);
  await world.tapDisable('main', 'timeout');
  await world.tapDisable('globe', 'silent');
  await world.tapStuck('main', true);
  await world.tapStuck('main', false);
  await world.tapTimeout(1.5);
  await world.taplist('fail');
  await world.taplist('ok');
  const rival = await world.rivalAdd(900, { at: 'session', listen: true, mask: 0x400, target: 501,
    disabled: true, tail: true, drop: [1, 2] });
  assert.equal(typeof rival, 'number');
  await world.rivalFront(rival);
  await world.rivalRemove(rival);
  await world.frontmost(501);
  await world.frontmost(null);
  for (const spec of [null, 'none', 'notelement', { error: -25204 }, { role: null },
    { role: { notText: true }, editable: 'notbool', settable: 'error', delay: 0 },
    { role: 'AXGroup', editable: null, settable: true }]) {
    await world.focus(spec);
  }
  await world.focusSlow(0);
  assert.deepEqual(await helper.focus(), { app: null, id: null, textField: true });
  const ax = await world.queryAx();
  assert.ok(ax.calls > 0 && ax.created === ax.released, JSON.stringify(ax));
  for (const kind of ['did', 'screens', 'session']) await world.wake(kind);
  await world.processGone(501);
  await world.tapKill('main');
  await world.advance(2);
  await world.sync();
  assert.equal(helper.ready, true);
});

test('a refused command rejects, and nothing breaks the pairing of replies', async (t) => {
  const { world } = await startSim(t);
  assert.match(await world.command('key down 99999'), /^error: /);
  await world.start();
  await assert.rejects(world.start(), (error) => error.code === 'WORLD' && error.reply === 'error: already started');
  await assert.rejects(world.rivalRemove(424242), { code: 'WORLD' });
  for (const line of ['', '   ', '# a comment', 'sync\nsync', 'sync\r']) {
    await assert.rejects(world.command(line), TypeError, JSON.stringify(line));
  }
  await assert.rejects(world.keyDown(-1), RangeError);
  await assert.rejects(world.process(501, { name: 5 }), TypeError);
  assert.equal(await world.command('  sync'), 'ok');
  assert.equal(await world.keyDown(12), 'pass');
});

test('world commands are written as the simulator reads them', () => {
  const cases = [
    [commands.keyDown(12), 'key down 12'],
    [commands.keyDown(12, { repeat: true, at: 'session' }), 'key down 12 repeat at session'],
    [commands.keyUp(179, { at: 'hid' }), 'key up 179 at hid'],
    [commands.flags(flagBits.fn, { key: keyCodes.Function }), 'flags 0x800000 key 63'],
    [commands.flags(flagBits.fn, { key: keyCodes.Function, at: 'session' }), 'flags 0x800000 key 63 at session'],
    [commands.flags(0), 'flags 0x0'],
    [commands.flags(1n << 63n), 'flags 0x8000000000000000'],
    [commands.modstate(0x20002), 'modstate 0x20002'],
    [commands.keystate(0, 'up'), 'keystate 0 up'],
    [commands.advance(2), 'advance 2'],
    [commands.advance(0.25), 'advance 0.25'],
    [commands.advance(1e-7), 'advance 0.0000001'],
    [commands.tapTimeout(1.5), 'tap timeout 1.5'],
    [commands.sleep(20), 'sleep 20'],
    [commands.clock('manual'), 'clock manual'],
    [commands.permission('input', 'reduced'), 'permission input reduced'],
    [commands.permission('input', false), 'permission input off'],
    [commands.permission('accessibility', 'on'), 'permission accessibility on'],
    [commands.permission('listen', false), 'permission listen off'],
    [commands.secureInput(true), 'secure-input on'],
    [commands.secureInput('off'), 'secure-input off'],
    [commands.process(501, { app: true, name: 'Text "Edit"', bundle: 'a\\b', path: '/x y\n' }),
      'process 501 app name "Text \\"Edit\\"" bundle "a\\\\b" path "/x y\\x0a"'],
    [commands.process(502), 'process 502'],
    [commands.process(503, { name: 'é\t😀' }), 'process 503 name "é\\x09😀"'],
    [commands.processGone(501), 'process 501 gone'],
    [commands.frontmost(501), 'frontmost 501'],
    [commands.frontmost(null), 'frontmost none'],
    [commands.focus(null), 'focus none'],
    [commands.focus('notelement'), 'focus notelement'],
    [commands.focus({ error: -25204 }), 'focus error -25204'],
    [commands.focus({}), 'focus element'],
    [commands.focus({ role: null }), 'focus element norole'],
    [commands.focus({ role: { notText: true } }), 'focus element notext'],
    [commands.focus({ role: 'AXTextArea', editable: null, settable: 'error', delay: 5 }),
      'focus element role "AXTextArea" editable none settable error delay 5'],
    [commands.focus({ editable: 'notbool', settable: false }), 'focus element editable notbool settable false'],
    [commands.focusSlow(300), 'focus slow 300'],
    [commands.rivalAdd(700), 'rival add pid 700'],
    [commands.rivalAdd(700, { at: 'annotated', listen: true, mask: 0x400, target: 501, disabled: true,
      tail: true, drop: [12, 13] }), 'rival add pid 700 at annotated listen mask 0x400 target 501 disabled tail drop 12,13'],
    [commands.rivalRemove(3), 'rival remove 3'],
    [commands.rivalFront(3), 'rival front 3'],
    [commands.tapDisable('globe', 'user'), 'tap disable globe user'],
    [commands.tapStuck('main', true), 'tap stuck main on'],
    [commands.tapKill('globe'), 'tap kill globe'],
    [commands.taplist('fail'), 'taplist fail'],
    [commands.wake('session'), 'wake session'],
    [commands.queryTaps(), 'query taps'],
    [commands.queryAx(), 'query ax'],
  ];
  for (const [written, expected] of cases) assert.equal(written, expected);

  const refused = [
    [() => commands.keyDown(65536), RangeError],
    [() => commands.keyDown(1.5), RangeError],
    [() => commands.advance(-1), RangeError],
    [() => commands.advance(Number.NaN), RangeError],
    [() => commands.advance(1e21), RangeError],
    [() => commands.flags(-1), RangeError],
    [() => commands.flags(2 ** 53), RangeError],
    [() => commands.flags(1n << 64n), RangeError],
    [() => commands.permission('accessibility', 'reduced'), TypeError],
    [() => commands.permission('listen', 'reduced'), TypeError],
    [() => commands.secureInput(1), TypeError],
    [() => commands.process(0), RangeError],
    [() => commands.frontmost('501'), RangeError],
    [() => commands.focus({ role: 5 }), TypeError],
    [() => commands.focus({ editable: 'yes' }), TypeError],
    [() => commands.rivalAdd(700, { drop: [] }), TypeError],
    [() => commands.keyDown(12, { at: 'annotated' }), TypeError],
    [() => commands.wake('now'), TypeError],
  ];
  for (const [call, type] of refused) assert.throws(call, type, call.toString());
});

test('data replies are read into values', () => {
  assert.deepEqual(parseTaps('taps'), []);
  assert.deepEqual(parseTaps('taps 4:0:0:0x1c00:812:0:1 3:2:1:0xffff:700:501:0'), [
    { id: 4, location: 0, options: 0, mask: 0x1c00, pid: 812, target: 0, enabled: true },
    { id: 3, location: 2, options: 1, mask: 0xffff, pid: 700, target: 501, enabled: false },
  ]);
  assert.equal(parseTaps('taps 4:0:0'), null);
  assert.equal(parseTaps('ok'), null);
  assert.deepEqual(parseAx('ax calls=4 created=2 released=2'), { calls: 4, created: 2, released: 2 });
  assert.equal(parseAx('ax calls=4'), null);
});
