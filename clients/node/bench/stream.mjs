#!/usr/bin/env node
// What a host pays per event line, side by side with the obvious minimal
// reader: a pipe of a million prebuilt lines (45% down, 45% up, 10% flags)
// read by QavexKeys (with a 'message' listener, as a host has) and by
// setEncoding('utf8') + split + JSON.parse. Also the memory of a pending
// focus request and of the client over the whole stream.
//
//   node --expose-gc bench/stream.mjs [--lines N] [--rounds N]
//
// Times are the CPU time of this process (user + system) per line, so the
// writer (cat, another process) costs nothing; the median of the rounds,
// run alternately.
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { QavexKeys } from 'qavex-keys';

import focusQueueModule from '../lib/focus_queue.js';

const { FocusQueue } = focusQueueModule;

const { values } = parseArgs({
  options: { lines: { type: 'string', default: '1000000' }, rounds: { type: 'string', default: '5' } },
});
const lineCount = Number(values.lines);
const rounds = Number(values.rounds);

// The stream: a ready and a flags line, then keys typed on a real layout's
// worth of codes, with modifier changes among them.
function buildStream() {
  const names = ['alt', 'cmd', 'ctrl', 'fn', 'ralt', 'rcmd', 'shift'];
  const flags = (bits) => `{${names.map((n, i) => `"${n}":${(bits >> i) & 1 ? 'true' : 'false'}`).join(',')},"t":"flags"}`;
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x80000000;
  };
  const parts = ['{"t":"ready"}', flags(0)];
  for (let i = 0; i < lineCount; i += 1) {
    const r = random();
    const key = Math.floor(random() * 60);
    if (r < 0.45) parts.push(`{"key":${key},"t":"down"}`);
    else if (r < 0.9) parts.push(`{"key":${key},"t":"up"}`);
    else parts.push(flags(Math.floor(random() * 4) === 0 ? 1 << 6 : Math.floor(random() * 128) & 0b1000111));
  }
  return `${parts.join('\n')}\n`;
}

const folder = mkdtempSync(join(tmpdir(), 'qavex-keys-bench-'));
const linesPath = join(folder, 'lines');
const helperPath = join(folder, 'helper');
writeFileSync(linesPath, buildStream());
// The "helper": writes the stream and ends (its standard input is ignored).
writeFileSync(helperPath, `#!/bin/sh\nexec cat '${linesPath}'\n`);
chmodSync(helperPath, 0o755);

const cpu = () => {
  const { user, system } = process.cpuUsage();
  return user + system; // µs
};

function bare() {
  return new Promise((resolve) => {
    const child = spawn(helperPath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    let rest = '';
    let count = 0;
    const start = cpu();
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      const parts = (rest + chunk).split('\n');
      rest = parts.pop();
      for (const part of parts) if (JSON.parse(part).t) count += 1;
    });
    child.on('close', () => resolve({ us: cpu() - start, count }));
  });
}

function client() {
  return new Promise((resolve, reject) => {
    const keys = new QavexKeys({ path: helperPath, restart: false });
    let count = 0;
    keys.on('message', (message) => {
      if (message.t) count += 1;
    });
    const start = cpu();
    keys.once('exit', () => resolve({ us: cpu() - start, count }));
    keys.start().catch(reject);
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const gc = () => (globalThis.gc ? globalThis.gc() : undefined);

const results = { bare: [], client: [] };
const heap = []; // after each round's client run, settled
for (let round = 0; round < rounds; round += 1) {
  for (const [name, run] of [['bare', bare], ['client', client]]) {
    const { us, count } = await run();
    if (count !== lineCount + 2) throw new Error(`${name} read ${count} lines of ${lineCount + 2}`);
    results[name].push(us);
  }
  gc();
  heap.push(process.memoryUsage().heapUsed);
}

// A pending focus request: the queue's record, its promise and functions.
gc();
const queue = new FocusQueue();
const pendingCount = 100000;
const pendingBefore = process.memoryUsage().heapUsed;
const pending = [];
for (let i = 0; i < pendingCount; i += 1) pending.push(queue.add(60000));
gc();
const perRequest = (process.memoryUsage().heapUsed - pendingBefore) / pendingCount - 8; // minus the array slot
queue.failAll(new Error('done'));
await Promise.allSettled(pending);
rmSync(folder, { recursive: true, force: true });

const ns = (us) => (us * 1000) / (lineCount + 2);
const bareNs = ns(median(results.bare));
const clientNs = ns(median(results.client));
console.log(`lines per run         ${lineCount + 2} (45% down, 45% up, 10% flags), ${rounds} rounds, median CPU time`);
console.log(`bare reader           ${bareNs.toFixed(0)} ns/line  (setEncoding + split + JSON.parse)`);
console.log(`QavexKeys             ${clientNs.toFixed(0)} ns/line  (state, 'message' listener)`);
console.log(`ratio                 ${(clientNs / bareNs).toFixed(2)}x`);
console.log(`pending focus request ${perRequest.toFixed(0)} bytes`);
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;
console.log(`heap after each round ${heap.map(kib).join(', ')}${globalThis.gc ? '' : ' (run with --expose-gc for settled figures)'}`);
