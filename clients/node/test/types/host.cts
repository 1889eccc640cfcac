// The same declarations seen from a CommonJS module.
import qavex = require('qavex-keys');
import testing = require('qavex-keys/testing');

export async function host(): Promise<void> {
  const helper = new qavex.QavexKeys({ path: '/usr/local/bin/qavex-keys' });
  helper.on('message', (message) => {
    if (message.t === 'down') void message.key;
  });
  const sim = await testing.simulate();
  const delivery: testing.Delivery = await sim.world.keyDown(12, { repeat: true });
  void delivery;
  await sim.helper.close();
}
