// Focus answers pair with requests in order, also after a request timed out.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { QavexKeys } from 'qavex-keys';

import { next, scripted } from './support.mjs';

const answer = (app) => ({ out: `${JSON.stringify({ app, id: null, t: 'focus', textField: null })}\n` });

test('an answer that comes after its time-out goes to nobody', async (t) => {
  // The helper holds back the first answer until the second request is in,
  // then answers both: the first belongs to the request that timed out.
  const helper = scripted(t, [
    { awaitLine: 'focus' },
    { awaitLine: 'focus' },
    answer('first'),
    answer('second'),
  ]);
  await helper.start();
  await assert.rejects(helper.focus({ timeout: 20 }), { code: 'FOCUS_TIMEOUT' });
  const messages = next(helper, 'message', 2);
  assert.deepEqual(await helper.focus(), { app: 'second', id: null, textField: null });
  // Both answers are still messages for anyone listening.
  assert.deepEqual((await messages).map((m) => m.app), ['first', 'second']);
});

test('answers requests in the order they were made', async (t) => {
  const helper = scripted(t, [
    { awaitLine: 'focus' },
    { awaitLine: 'focus' },
    { awaitLine: 'focus' },
    { out: ['1', '2', '3'].map((app) => answer(app).out).join('') },
  ]);
  await helper.start();
  const answers = await Promise.all([helper.focus(), helper.focus(), helper.focus()]);
  assert.deepEqual(answers.map((a) => a.app), ['1', '2', '3']);
});

test('rejects what the helper will never answer', async (t) => {
  const helper = scripted(t, [{ awaitLine: 'focus' }, { awaitLine: 'focus' }, { exit: 1 }]);
  await assert.rejects(helper.focus(), { code: 'NOT_RUNNING' });
  await helper.start();
  const pending = [helper.focus(), helper.focus()];
  await assert.rejects(pending[0], { code: 'HELPER_EXITED' });
  await assert.rejects(pending[1], { code: 'HELPER_EXITED' });
  await assert.rejects(helper.focus(), { code: 'NOT_RUNNING' });

  const closing = scripted(t, [{ awaitLine: 'never' }]);
  await closing.start();
  const unanswered = closing.focus();
  const closed = closing.close();
  await assert.rejects(unanswered, { code: 'CLOSED' });
  assert.deepEqual(await closed, { code: 0, signal: null });
});

test('an unanswered request times out', async (t) => {
  const helper = scripted(t, [], { focusTimeout: 30 });
  await helper.start();
  await assert.rejects(helper.focus(), { code: 'FOCUS_TIMEOUT', name: 'QavexKeysError' });
  assert.throws(() => new QavexKeys({ focusTimeout: 0 }), TypeError);
});
