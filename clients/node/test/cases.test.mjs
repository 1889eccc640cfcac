// The shared cases of clients/cases (see its README): the same files the
// Python clients' suites run, so both clients read every line alike, pair
// focus answers alike, tell the same gestures and keep the same schedules.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import { FnGestures } from 'qavex-keys';
import { simulate } from 'qavex-keys/testing';

import restart from '../lib/restart.js';
import { next, within } from './support.mjs';

const { CrashSchedule, PermissionSchedule, restartPolicy } = restart;

const relayPath = fileURLToPath(new URL('./fixtures/relay-helper.mjs', import.meta.url));
const load = (name) => JSON.parse(readFileSync(new URL(`../../cases/${name}`, import.meta.url), 'utf8'));

const hex = (text) => Buffer.from(text, 'utf8').toString('hex');

// Expected values: {"fill": [BEFORE, COUNT, AFTER]} stands for a long text.
function expand(value) {
  if (Array.isArray(value)) return value.map(expand);
  if (value && typeof value === 'object') {
    if (Array.isArray(value.fill)) return value.fill[0] + 'x'.repeat(value.fill[1]) + value.fill[2];
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, expand(item)]));
  }
  return value;
}

// Has the relay write one line item to `stream` ('out' or 'err'); resolves
// once the client has read it.
function writeItem(world, stream, item) {
  if (typeof item === 'string') return world.command(`${stream} ${hex(`${item}\n`)}`);
  if ('hex' in item) return world.command(`${stream} ${item.hex}0a`);
  if ('fill' in item) {
    const [before, count, after] = item.fill;
    return world.command(`fill ${stream} ${hex(before)} ${count} ${hex(`${after}\n`)}`);
  }
  if ('tail' in item) {
    if (typeof item.tail === 'string') return world.command(`${stream} ${hex(item.tail)}`);
    const [before, count, after] = item.tail.fill;
    return world.command(`fill ${stream} ${hex(before)} ${count} ${hex(after)}`);
  }
  throw new Error(`unknown line item ${JSON.stringify(item)}`);
}

async function relay(t, options = {}) {
  const { helper, world } = await simulate({ path: relayPath, clock: 'real', ...options });
  t.after(() => helper.close({ timeout: 500 }));
  return { helper, world };
}


describe('lines.json', () => {
  for (const c of load('lines.json').cases) {
    test(c.name, async (t) => {
      const { helper, world } = await relay(t);
      const events = [];
      const logs = [];
      helper.on('message', (message) => events.push({ message: { ...message } }));
      helper.on('diagnostic', (diagnostic) => events.push({ diagnostic }));
      helper.on('log', (line) => logs.push(line));
      const exited = next(helper, 'exit');
      let ended = false;
      for (const item of c.stderr || []) await writeItem(world, 'err', item);
      for (const item of c.stdout) {
        if (typeof item === 'object' && 'tail' in item) {
          await writeItem(world, 'out', item);
          world.command('exit 0').catch(() => {});
          await within(exited, 5000, 'exit');
          ended = true;
        } else {
          await writeItem(world, 'out', item);
        }
      }
      if (!ended) await world.command('sync');

      const expected = expand(c.events);
      assert.equal(events.length, expected.length,
        `events: ${JSON.stringify(events.map((e) => e.message || e.diagnostic.reason))}`);
      expected.forEach((want, i) => {
        const got = events[i];
        if ('message' in want) {
          assert.deepEqual(got, want, `event ${i}`);
          return;
        }
        assert.ok(got.diagnostic, `event ${i}: expected a diagnostic, got ${JSON.stringify(got)}`);
        const spec = typeof want.diagnostic === 'string' ? { reason: want.diagnostic } : want.diagnostic;
        assert.equal(got.diagnostic.reason, spec.reason, `event ${i}: ${got.diagnostic.detail}`);
        if ('line' in spec) assert.equal(got.diagnostic.line, spec.line, `event ${i} line`);
        if ('lineLength' in spec) assert.equal(got.diagnostic.line.length, spec.lineLength, `event ${i} line length`);
        assert.equal(typeof got.diagnostic.detail, 'string');
        assert.equal(got.diagnostic.error, null);
        assert.equal(got.diagnostic.restartIn, null);
      });
      if (c.logs) assert.deepEqual(logs, expand(c.logs));
      if (c.state) {
        const state = {
          ready: helper.ready,
          permissionMissing: helper.permissionMissing,
          conflict: helper.conflict,
          modifiers: { ...helper.modifiers },
          keysDown: [...helper.keysDown].sort((a, b) => a - b),
          permissions: helper.permissions && { ...helper.permissions },
        };
        for (const [key, value] of Object.entries(expand(c.state))) assert.deepEqual(state[key], value, key);
      }
    });
  }
});

describe('focus.json', () => {
  for (const c of load('focus.json').cases) {
    test(c.name, async (t) => {
      const { helper, world } = await relay(t);
      const requests = new Map(); // name -> { promise, abort }
      const diagnostics = [];
      helper.on('diagnostic', (d) => diagnostics.push(d.reason));
      const outcome = (promise) => promise.then(
        (value) => value,
        (error) => {
          if (error && error.name === 'AbortError') return { error: 'ABORTED' };
          if (error && error.code) {
            const result = { error: error.code };
            if (error.code === 'HELPER_EXITED') result.exitCode = error.exitCode;
            return result;
          }
          throw error;
        });
      for (const step of c.steps) {
        if ('request' in step) {
          const controller = new AbortController();
          const timeout = step.timeout === 'short' ? 50 : 60000;
          const promise = outcome(helper.focus({ timeout, signal: controller.signal }));
          requests.set(step.request, { promise, controller });
        } else if ('abort' in step) {
          requests.get(step.abort).controller.abort();
        } else if ('expire' in step) {
          await within(requests.get(step.expire).promise, 2000, step.expire);
        } else if ('answer' in step) {
          await writeItem(world, 'out', step.answer);
        } else if ('exit' in step) {
          const exited = next(helper, 'exit');
          world.command(`exit ${step.exit}`).catch(() => {});
          await within(exited, 5000, 'exit');
        } else if ('close' in step) {
          await helper.close();
        } else {
          throw new Error(`unknown step ${JSON.stringify(step)}`);
        }
      }
      for (const [name, want] of Object.entries(c.results)) {
        const got = await within(requests.get(name).promise, 2000, name);
        if ('error' in want) {
          assert.equal(got.error, want.error, name);
          if ('exitCode' in want) assert.equal(got.exitCode, want.exitCode, `${name} exitCode`);
        } else {
          assert.deepEqual(got, want, name);
        }
      }
      if (c.diagnostics) assert.deepEqual(diagnostics, c.diagnostics);
    });
  }
});

// A clock moved by hand: timers fire in order of their time, then of setting.
function manualClock() {
  let now = 0;
  let serial = 0;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(callback, ms) {
      serial += 1;
      timers.set(serial, { at: now + ms, serial, callback });
      return serial;
    },
    clearTimeout(handle) {
      timers.delete(handle);
    },
    advanceTo(time) {
      for (;;) {
        let due = null;
        for (const timer of timers.values()) {
          if (timer.at <= time && (!due || timer.at < due.at || (timer.at === due.at && timer.serial < due.serial))) {
            due = timer;
          }
        }
        if (!due) break;
        timers.delete(due.serial);
        now = due.at;
        due.callback();
      }
      now = time;
    },
  };
}

const modifierNames = ['alt', 'cmd', 'ctrl', 'fn', 'ralt', 'rcmd', 'shift'];

function stepMessage(step) {
  if ('flags' in step) {
    const on = new Set(step.flags.split(' ').filter(Boolean));
    return { t: 'flags', ...Object.fromEntries(modifierNames.map((name) => [name, on.has(name)])) };
  }
  if ('down' in step) return { t: 'down', key: step.down };
  if ('up' in step) return { t: 'up', key: step.up };
  if ('message' in step) return step.message;
  return null;
}

describe('gestures.json', () => {
  for (const c of load('gestures.json').cases) {
    test(c.name, () => {
      const clock = manualClock();
      const gestures = new FnGestures({ ...c.options, clock });
      const seen = [];
      for (const kind of ['tap', 'double-tap', 'hold-start', 'hold-end']) {
        gestures.on(kind, (event) => seen.push({ t: kind, ...event }));
      }
      for (const step of c.steps) {
        clock.advanceTo(step.at);
        if (step.end) gestures.end();
        else gestures.feed(stepMessage(step));
      }
      clock.advanceTo(c.until);
      assert.deepEqual(seen, c.gestures);
    });
  }
});

describe('restart.json', () => {
  for (const c of load('restart.json').cases) {
    test(c.name, () => {
      if (c.kind === 'crash') {
        const schedule = new CrashSchedule(restartPolicy(c.policy === null ? undefined : c.policy));
        assert.deepEqual(c.ranFor.map((ms) => schedule.next(ms)), c.delays);
      } else {
        const schedule = new PermissionSchedule();
        const delays = c.events.map((event) => {
          if (event === 'ready') {
            schedule.reset();
            return null;
          }
          return schedule.next();
        });
        assert.deepEqual(delays, c.delays);
      }
    });
  }
});
