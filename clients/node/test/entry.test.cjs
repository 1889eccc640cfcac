// The package as CommonJS: the same classes as its ES module face.
const assert = require('node:assert/strict');
const { test } = require('node:test');

const qavex = require('qavex-keys');
const testing = require('qavex-keys/testing');

test('require and import give the same package', async () => {
  const esm = await import('qavex-keys');
  const esmTesting = await import('qavex-keys/testing');
  assert.equal(esm.QavexKeys, qavex.QavexKeys);
  assert.equal(esm.QavexKeysError, qavex.QavexKeysError);
  assert.equal(esmTesting.World, testing.World);
  assert.equal(esmTesting.simulate, testing.simulate);
  assert.deepEqual(Object.keys(esm).sort(), Object.keys(qavex).sort());
  assert.deepEqual(Object.keys(esmTesting).sort(), Object.keys(testing).sort());
  assert.equal(typeof require('qavex-keys/package.json').version, 'string');
});
