// What the tests share: the simulator built from this repository, the event
// schema, and a simulator whose every line is checked against that schema.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import Ajv2020 from 'ajv/dist/2020.js';
import { QavexKeys } from 'qavex-keys';
import { simulate } from 'qavex-keys/testing';

// Set by the build's test run; by hand, the default build. simulate() without
// a path finds it the same way.
export const simulatorPath = process.env.QAVEX_KEYS_SIM ||
  fileURLToPath(new URL('../../../build/default/qavex-keys-sim', import.meta.url));
process.env.QAVEX_KEYS_SIM = simulatorPath;

export const scriptedHelperPath = fileURLToPath(new URL('./fixtures/scripted-helper.mjs', import.meta.url));

const schema = JSON.parse(readFileSync(new URL('../../../docs/protocol.schema.json', import.meta.url), 'utf8'));
const ajv = new Ajv2020({ strict: true, allErrors: true });
export const validateEvent = ajv.compile(schema);

// Why a line is not an event line the schema allows, or null.
export function lineProblem(line) {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return 'not JSON';
  }
  return validateEvent(value) ? null : ajv.errorsText(validateEvent.errors);
}

// Every message the helper sends, kept until taken; but `permissions`, which
// a helper that knows it sends at every install (its own tests watch it).
export function record(helper) {
  let messages = [];
  helper.on('message', (message) => {
    if (message.t !== 'permissions') messages.push(message);
  });
  return {
    take() {
      const taken = messages;
      messages = [];
      return taken;
    },
  };
}

export const flagsLine = (set = {}) => ({
  t: 'flags', alt: false, cmd: false, ctrl: false, fn: false, ralt: false, rcmd: false, shift: false, ...set,
});

// Fails the test after the fact unless every line the helper wrote matched
// the schema and parsed without a diagnostic. Closes the helper first.
export function checkLines(t, helper) {
  const problems = [];
  helper.on('line', (line) => {
    const problem = lineProblem(line);
    if (problem) problems.push(`${line}: ${problem}`);
  });
  helper.on('diagnostic', ({ reason, line }) => problems.push(`diagnostic: ${reason}: ${line}`));
  t.after(async () => {
    await helper.close();
    assert.deepEqual(problems, [], 'every event line matches docs/protocol.schema.json');
  });
}

// qavex-keys-sim with its world channel and the manual clock, its lines checked.
export async function startSim(t, options = {}) {
  const { helper, world } = await simulate(options);
  checkLines(t, helper);
  return { helper, world, seen: record(helper) };
}

export const readyLine = { out: '{"t":"ready"}\n' };

// A client of the scripted stand-in helper (see fixtures/scripted-helper.mjs),
// closed after the test. Like the helper, it says "ready" first (so that
// start() resolves), unless the steps begin with that line's own steps.
export function scripted(t, steps, options = {}) {
  const { ready = true, ...rest } = options;
  process.env.SCRIPTED_HELPER = JSON.stringify(ready ? [readyLine, ...steps] : steps);
  const helper = new QavexKeys({ path: scriptedHelperPath, restart: false, ...rest });
  t.after(() => helper.close({ timeout: 200 }));
  return helper;
}

// Resolves with the arguments of the next `count` emissions of `event`.
export function next(emitter, event, count = 1) {
  return new Promise((resolve) => {
    const got = [];
    const listener = (value) => {
      got.push(value);
      if (got.length === count) {
        emitter.off(event, listener);
        resolve(count === 1 ? got[0] : got);
      }
    };
    emitter.on(event, listener);
  });
}

// Settles like `promise`, or rejects after `ms` saying what did not come: a
// missing line fails the test in seconds, not at the runner's time-out.
export function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}
