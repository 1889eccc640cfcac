// Compiled with tsc --noEmit only: a host written in TypeScript (an ES module)
// against the declarations the package ships. Lines marked @ts-expect-error
// must stay errors: they show the types are exact, not merely present.
import { once } from 'node:events';

import {
  QavexKeys, QavexKeysError, parseLine, keyCodes, keyName, keyId, createFnGestures, FnGestures,
  type Message, type FocusInfo, type Phase, type KeyId,
} from 'qavex-keys';
import { simulate, flagBits, type Delivery, type TapEntry } from 'qavex-keys/testing';

export async function host(): Promise<void> {
  const helper = new QavexKeys({ restart: { delay: 100, maxDelay: 5000 }, focusTimeout: 1000 });
  helper.on('message', (message: Message) => {
    switch (message.t) {
      case 'down':
      case 'up': {
        const key: number = message.key;
        void key;
        break;
      }
      case 'flags': {
        const fn: boolean = message.fn;
        void fn;
        // @ts-expect-error flags lines carry no key code
        void message.key;
        break;
      }
      case 'conflict': {
        const app: string | null = message.app;
        void app;
        break;
      }
      case 'error': {
        const reason: 'no-permission' = message.reason;
        void reason;
        break;
      }
      case 'permissions': {
        const granted: boolean = message.accessibility && message.inputMonitoring;
        void granted;
        break;
      }
      case 'focus':
      case 'ready':
      case 'reset':
        break;
      default: {
        const none: never = message;
        void none;
      }
    }
  });
  helper.on('exit', ({ expected, restartIn }) => {
    const delay: number | null = restartIn;
    void expected;
    void delay;
  });
  helper.on('log', (line: string) => void line);
  // @ts-expect-error a log line is text
  helper.on('log', (line: number) => void line);
  // @ts-expect-error there is no such event
  helper.on('keydown', () => {});
  helper.once('exit', (e) => {
    const code: number | null = e.code;
    const signal: NodeJS.Signals | null = e.signal;
    void code;
    void signal;
  });
  helper.on('diagnostic', ({ error, restartIn }) => {
    if (error && error.code === 'SPAWN_FAILED') void restartIn;
  });
  await helper.start({ signal: AbortSignal.timeout(5000) });
  const phase: Phase = helper.phase;
  void phase;
  helper.consumeFn();
  const focus: FocusInfo = await helper.focus({ timeout: 500, signal: new AbortController().signal });
  const textField: boolean | null = focus.textField;
  void textField;
  const held: ReadonlySet<number> = helper.keysDown;
  void held;
  // @ts-expect-error the state is read-only
  helper.ready = true;
  try {
    await helper.focus();
  } catch (error) {
    if (error instanceof QavexKeysError && error.code === 'FOCUS_TIMEOUT') return;
  }
  const parsed = parseLine('{"t":"ready"}');
  if (parsed.ok) void parsed.message.t;
  else if (parsed.reason === 'bad-line') void parsed.detail;
  helper.on('permissions', (p) => {
    if (p === null) return;
    const missing: boolean = !p.accessibility || !p.inputMonitoring;
    void missing;
  });
  const known = helper.permissions;
  if (known) void known.inputMonitoring;
  helper.askForAccessibility();
  helper.askForInputMonitoring();
  const trees: boolean = helper.openTrees() && helper.openingTrees;
  void trees;
  helper.leaveTrees();
  try {
    await helper.focus();
  } catch (error) {
    if (error instanceof QavexKeysError && error.code === 'HELPER_EXITED') {
      const status: number | null | undefined = error.exitCode;
      void status;
    }
  }
  // Node's own types give events.once() no event map: its result is any[].
  const [ended] = await once(helper, 'exit');
  void ended;
  await helper.close({ timeout: Infinity });
}

export async function keysAndGestures(): Promise<void> {
  const a: number = keyCodes.A;
  const globe: number = keyCodes.Globe;
  const name: string = keyName(globe);
  const id: KeyId | undefined = keyId(a);
  void name;
  void id;
  // @ts-expect-error no such key
  void keyCodes.Hyper;
  await using keys = new QavexKeys();
  const gestures = createFnGestures(keys, { holdMs: 250 });
  gestures.on('hold-end', ({ cancelled, duration }) => {
    const held: number = duration;
    void cancelled;
    void held;
  });
  gestures.on('double-tap', ({ at }) => void at);
  // @ts-expect-error no such gesture
  gestures.on('triple-tap', () => {});
  const byHand = new FnGestures({
    clock: { now: () => 0, setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms), clearTimeout },
  });
  byHand.feed({ t: 'ready' });
  byHand.dispose();
  gestures.dispose();
}

export async function hostTest(): Promise<void> {
  const { helper, world } = await simulate({ clock: 'manual', worldTimeout: 10000 });
  await world.process(501, { app: true, name: 'TextEdit', bundle: 'com.apple.TextEdit' });
  await world.frontmost(501);
  await world.focus({ role: 'AXTextArea', editable: null });
  await world.permission('input', 'reduced');
  // @ts-expect-error only input permission can be reduced
  await world.permission('accessibility', 'reduced');
  await world.chromium(501, { attribute: 'manual', buildMs: 20 });
  await world.start();
  const chromium: { manual: number; open: boolean } = await world.queryChromium(501);
  const prompts: { accessibility: number; input: number } = await world.queryPrompts();
  void chromium;
  void prompts;
  // @ts-expect-error no such attribute
  await world.chromium(501, { attribute: 'both' });
  await world.untilRestarted({ timeout: 1000 });
  await world.permission('listen', false);
  await world.secureInput('on');
  const delivery: Delivery = await world.flags(flagBits.fn, { key: keyCodes.Function });
  void delivery;
  const id: number = await world.rivalAdd(700, { drop: [12], at: 'hid' });
  await world.rivalRemove(id);
  await world.advance(2);
  const taps: TapEntry[] = await world.queryTaps();
  void taps;
  // @ts-expect-error key codes are numbers
  await world.keyDown('12');
  await helper.close();
}
