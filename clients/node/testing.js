'use strict';

// For a host's tests: qavex-keys-sim, the whole helper on a simulated macOS,
// run with its world channel, so a test scripts the keyboard and the desktop
// and watches how the host reacts. See README.md and docs/simulation.md.

const { QavexKeys, kHelperName, kLaunch, kWorldChannel } = require('./lib/client');
const { QavexKeysError } = require('./lib/errors');
const { keyCodes } = require('./lib/keys');
const { besideDirectory, findExecutable } = require('./lib/locate');
const { signalOption, untilAborted } = require('./lib/options');
const { World } = require('./lib/world');

// Modifier bits of a flag word, as macOS sets them.
const flagBits = Object.freeze({
  shift: 0x20000,
  ctrl: 0x40000,
  alt: 0x80000,
  cmd: 0x100000,
  fn: 0x800000,
  leftAlt: 0x20,
  rightAlt: 0x40,
  leftCmd: 0x08,
  rightCmd: 0x10,
});

// Where simulate() finds qavex-keys-sim without a path: QAVEX_KEYS_SIM, in the
// package (its executables for this system, or its bin folder), or on PATH.
function findSimulator() {
  return process.env.QAVEX_KEYS_SIM || findExecutable('qavex-keys-sim');
}

// Starts qavex-keys-sim with its world channel. The world waits for
// world.start(); commands before it set up the world the helper starts in.
// The clock is manual unless { clock: 'real' }; restarts (and permission
// restarts) are off unless asked. Every world call has a time limit,
// { worldTimeout } ms (default 30 s). An abort of { signal } rejects it and
// ends the simulator.
async function simulate(options = {}) {
  const { clock = 'manual', worldTimeout, signal: signalValue, ...rest } = options;
  if (clock !== 'manual' && clock !== 'real') throw new TypeError("clock must be 'manual' or 'real'");
  const signal = signalOption(signalValue);
  if (signal && signal.aborted) throw signal.reason;
  let path = options.path;
  if (path === undefined) {
    path = findSimulator();
    if (!path) {
      throw new QavexKeysError('NOT_FOUND', `qavex-keys-sim was found neither in $QAVEX_KEYS_SIM, nor in ${besideDirectory}, nor on PATH; pass { path }`);
    }
  }
  const helper = new QavexKeys({
    restart: false,
    permissionRestart: false,
    ...rest,
    path,
    [kHelperName]: 'qavex-keys-sim',
    [kWorldChannel]: true,
  });
  const world = new World(helper, { timeout: worldTimeout });
  // An abort closes the simulator (the launch closes it by itself).
  await helper[kLaunch]({ signal: signal || undefined });
  if (clock === 'manual') {
    try {
      await untilAborted(world.clock('manual'), signal);
    } catch (error) {
      await helper.close();
      throw error;
    }
  }
  return { helper, world };
}

module.exports = { simulate, findSimulator, World, flagBits, keyCodes };
