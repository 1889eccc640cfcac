// Key names, and the gestures of Fn pressed alone.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { FnGestures, createFnGestures, keyCodes, keyId, keyName } from 'qavex-keys';
import { flagBits } from 'qavex-keys/testing';

import { flagsLine, startSim } from './support.mjs';

const shared = JSON.parse(readFileSync(new URL('../../keycodes.json', import.meta.url), 'utf8'));

test('the package carries the shared key table, and names every code', () => {
  const own = JSON.parse(readFileSync(new URL('../lib/keycodes.json', import.meta.url), 'utf8'));
  assert.deepEqual(own, shared);
  assert.ok(Object.isFrozen(keyCodes));
  assert.equal(Object.keys(keyCodes).length, shared.keys.length);
  for (const { code, key, name } of shared.keys) {
    assert.equal(keyCodes[key], code);
    assert.equal(keyName(code), name);
    assert.equal(keyId(code), key);
  }
  // The declarations name exactly the table's identifiers.
  const declared = /export type KeyId =([^;]*);/.exec(readFileSync(new URL('../index.d.ts', import.meta.url), 'utf8'));
  assert.deepEqual([...declared[1].matchAll(/'([^']+)'/g)].map((m) => m[1]).sort(),
    shared.keys.map((k) => k.key).sort());

  const cases = [[0, 'A', 'A'], [18, 'Digit1', '1'], [179, 'Globe', 'Globe'], [63, 'Function', 'Fn'],
    [123, 'LeftArrow', 'Left Arrow'], [300, undefined, 'Key 300'], [0xffff, undefined, 'Key 65535']];
  for (const [code, id, name] of cases) {
    assert.equal(keyId(code), id);
    assert.equal(keyName(code), name);
  }
  for (const [bad, type] of [[-1, RangeError], [1.5, TypeError], ['12', TypeError], [Number.NaN, TypeError],
    [12n, TypeError], [2 ** 60, RangeError], [undefined, TypeError]]) {
    assert.throws(() => keyName(bad), type, String(bad));
    assert.throws(() => keyId(bad), type, String(bad));
  }
});

// A clock moved by hand: timers fire, in order, as time passes them.
function manualClock() {
  let now = 0;
  let timers = [];
  return {
    now: () => now,
    setTimeout(callback, ms) {
      const timer = { at: now + ms, callback };
      timers.push(timer);
      return timer;
    },
    clearTimeout(timer) {
      timers = timers.filter((t) => t !== timer);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.callback();
      }
      now = end;
    },
  };
}

const fn = (on, set = {}) => flagsLine({ fn: on, ...set });

// Each row: what happens (a message, or a number of ms passing) and the
// gestures told, as "kind@at" (hold-end with "!" when cancelled).
const gestureCases = [
  ['a tap, told when the window ends', [fn(true), 100, fn(false), 299, 1], ['tap@400']],
  ['a double tap', [fn(true), 100, fn(false), 100, fn(true), 50, fn(false), 1000], ['double-tap@250']],
  ['a hold', [fn(true), 300, 200, fn(false)], ['hold-start@300', 'hold-end@500']],
  ['a tap, then a hold', [fn(true), 50, fn(false), 100, fn(true), 400, fn(false)],
    ['tap@450', 'hold-start@450', 'hold-end@550']],
  ['three presses: a double tap, then a tap', [fn(true), 10, fn(false), 10, fn(true), 10, fn(false), 10,
    fn(true), 10, fn(false), 300], ['double-tap@30', 'tap@350']],
  ['a key during the press: nothing', [fn(true), 50, { t: 'down', key: 0 }, { t: 'up', key: 0 }, 50, fn(false), 1000], []],
  ['another modifier during the press: nothing', [fn(true), 50, fn(true, { shift: true }), fn(true), fn(false), 1000], []],
  ['a hold ended by a key', [fn(true), 400, { t: 'down', key: 0 }, 100, fn(false)],
    ['hold-start@300', 'hold-end@400!']],
  ['a second press interrupted: the first was a tap', [fn(true), 10, fn(false), 10, fn(true), 10,
    { t: 'down', key: 0 }, fn(false), 1000], ['tap@30']],
  ['Fn pressed with a key held: nothing', [{ t: 'down', key: 0 }, fn(true), 400, fn(false), { t: 'up', key: 0 }], []],
  ['Fn pressed with Shift held: nothing', [flagsLine({ shift: true }), fn(true, { shift: true }), fn(false, { shift: true }), 1000], []],
  ['Fn held at ready is no gesture until released', [{ t: 'ready' }, fn(true), 1000, fn(false), 1000,
    fn(true), 10, fn(false), 300], ['tap@2310']],
  ['a reset ends a hold and drops a pending tap', [fn(true), 400, { t: 'reset' }, { t: 'ready' }, fn(false),
    fn(true), 10, fn(false), 10, { t: 'reset' }, 1000], ['hold-start@300', 'hold-end@400!']],
  ['missing permission ends a hold', [fn(true), 300, { t: 'error', reason: 'no-permission' }, fn(false)],
    ['hold-start@300', 'hold-end@300!']],
  ['the helper ending ends a hold', [fn(true), 350, 'end'], ['hold-start@300', 'hold-end@350!']],
];

test('tells taps, double taps and holds of Fn alone', () => {
  for (const [name, steps, expected] of gestureCases) {
    const clock = manualClock();
    const gestures = new FnGestures({ clock });
    const told = [];
    for (const kind of ['tap', 'double-tap', 'hold-start', 'hold-end']) {
      gestures.on(kind, (event) => told.push(`${kind}@${event.at}${event.cancelled ? '!' : ''}`));
    }
    for (const step of steps) {
      if (typeof step === 'number') clock.advance(step);
      else if (step === 'end') gestures.end();
      else gestures.feed(step);
    }
    assert.deepEqual(told, expected, name);
  }

  // Other times; a window of 0 tells a tap at its release.
  const clock = manualClock();
  const quick = new FnGestures({ clock, holdMs: 100, doubleTapMs: 0 });
  const told = [];
  quick.on('tap', ({ at }) => told.push(`tap@${at}`));
  quick.on('hold-end', ({ at, duration, cancelled }) => told.push(`hold-end@${at}:${duration}:${cancelled}`));
  for (const step of [fn(true), 50, fn(false), fn(true), 150, fn(false)]) {
    if (typeof step === 'number') clock.advance(step);
    else quick.feed(step);
  }
  assert.deepEqual(told, ['tap@50', 'hold-end@200:150:false']);
  assert.throws(() => new FnGestures({ holdMs: -1 }), RangeError);
});

test('gestures from the simulated helper, fed by the client', async (t) => {
  const { helper, world } = await startSim(t);
  await world.start();
  const clock = manualClock();
  const gestures = createFnGestures(helper, { clock });
  const told = [];
  gestures.on('double-tap', ({ at }) => told.push(`double-tap@${at}`));
  gestures.on('hold-start', ({ at }) => told.push(`hold-start@${at}`));
  gestures.on('hold-end', ({ at, cancelled }) => told.push(`hold-end@${at}${cancelled ? '!' : ''}`));
  const fnKey = { key: keyCodes.Function };
  for (let i = 0; i < 2; i++) {
    await world.flags(flagBits.fn, fnKey);
    clock.advance(40);
    await world.flags(0, fnKey);
    clock.advance(40);
  }
  await world.flags(flagBits.fn, fnKey);
  clock.advance(500);
  helper.reinstall();
  await world.sync();
  assert.deepEqual(told, ['double-tap@120', 'hold-start@460', 'hold-end@660!']);
  gestures.dispose();
  await world.flags(0, fnKey);
  await world.flags(flagBits.fn, fnKey);
  clock.advance(1000);
  assert.equal(told.length, 3);
});
