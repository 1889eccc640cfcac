// A host's test in a folder where the package was installed from its tarball,
// run with neither a path nor QAVEX_KEYS_SIM nor the simulator on PATH.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

import { keyCodes, keyName } from 'qavex-keys';
import { simulate, flagBits } from 'qavex-keys/testing';

const { helper, world } = await simulate();
const seen = [];
helper.on('message', (message) => {
  if (message.t !== 'permissions') seen.push(message.t === 'down' ? keyName(message.key) : message.t);
});
await world.process(501, { app: true, name: 'TextEdit', bundle: 'com.apple.TextEdit' });
await world.frontmost(501);
await world.start();
await world.flags(flagBits.shift, { key: keyCodes.Shift });
await world.keyDown(keyCodes.Q);
assert.deepEqual(seen, ['ready', 'flags', 'flags', 'Q']);
assert.equal((await helper.focus()).app, 'TextEdit');
assert.deepEqual(await helper.close(), { code: 0, signal: null });

// A crash, the restart, and the fresh world it brings, as the README shows.
const crashing = await simulate({ restart: { delay: 10 } });
await crashing.world.start();
process.kill(crashing.helper.pid, 'SIGKILL');
await crashing.world.untilRestarted({ timeout: 10000 });
await crashing.world.clock('manual');
await crashing.world.start();
assert.equal(crashing.helper.ready, true);
assert.deepEqual(await crashing.helper.close(), { code: 0, signal: null });

// A simulation never started closes at once, without a kill.
const unstarted = await simulate();
assert.deepEqual(await unstarted.helper.close(), { code: 0, signal: null });

// The CommonJS face finds the same executable.
const testing = createRequire(import.meta.url)('qavex-keys/testing');
console.log(testing.findSimulator());
