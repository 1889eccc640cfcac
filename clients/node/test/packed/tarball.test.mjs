// The package as a host gets it: packed by scripts/package-npm with the
// simulator inside, installed from the tarball into a fresh folder, used
// there with no path, no environment variable and nothing on PATH; inside a
// packaged Electron application's layout; and compiled against by a strict
// TypeScript host.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const client = fileURLToPath(new URL('../..', import.meta.url));
const repository = join(client, '..', '..');
const buildDir = process.env.QAVEX_BUILD_DIR || join(repository, 'build', 'default');

// Nothing of the build or of this checkout is found by accident.
const { QAVEX_KEYS_SIM: _ignored, ...cleanEnv } = process.env;
const hostEnv = { ...cleanEnv, PATH: [dirname(process.execPath), '/usr/bin', '/bin'].join(':') };
const run = (file, args, options = {}) =>
  execFileSync(file, args, { encoding: 'utf8', env: hostEnv, stdio: ['ignore', 'pipe', 'pipe'], ...options });

test('the packed package runs the simulator it carries, and types a strict host', { timeout: 300000 }, (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'qavex-keys-package-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));

  const made = run(join(repository, 'scripts', 'package-npm'), ['--build-dir', buildDir, '--out', join(scratch, 'out')],
    { env: process.env });
  const tarball = made.trim().split('\n').at(-1);
  const listing = run('tar', ['-tvzf', tarball]);
  const arch = process.arch;
  assert.match(listing, new RegExp(`^-rwxr-xr-x .* package/bin/linux-${arch}/qavex-keys-sim$`, 'm'));
  for (const file of ['LICENSE', 'lib/keycodes.json', 'index.d.ts', 'testing.d.ts', 'README.md']) {
    assert.match(listing, new RegExp(` package/${file.replace('.', '\\.')}$`, 'm'), file);
  }
  assert.doesNotMatch(listing, /package\/test\//);

  // A fresh host folder; the package has no dependencies, so no registry is asked.
  const host = join(scratch, 'host');
  mkdirSync(host);
  writeFileSync(join(host, 'package.json'), JSON.stringify({ name: 'host', private: true, type: 'module' }));
  run('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', tarball], { cwd: host });
  cpSync(join(client, 'test', 'packed', 'host.mjs'), join(host, 'host.mjs'));
  const installed = join(host, 'node_modules', 'qavex-keys');
  const found = run(process.execPath, ['host.mjs'], { cwd: host }).trim();
  assert.equal(found, join(installed, 'bin', `linux-${arch}`, 'qavex-keys-sim'));

  // In a packaged Electron application the package's code is read from
  // app.asar, its executables from app.asar.unpacked beside it.
  const resources = join(scratch, 'YourApp', 'resources');
  const packed = join(resources, 'app.asar', 'node_modules', 'qavex-keys');
  const unpacked = join(resources, 'app.asar.unpacked', 'node_modules', 'qavex-keys');
  cpSync(installed, packed, { recursive: true, filter: (source) => !source.startsWith(join(installed, 'bin')) });
  cpSync(join(installed, 'bin'), join(unpacked, 'bin'), { recursive: true });
  const inApp = run(process.execPath, ['-e', 'console.log(require(process.argv[1]).findSimulator())',
    join(packed, 'testing.js')]).trim();
  assert.equal(inApp, join(unpacked, 'bin', `linux-${arch}`, 'qavex-keys-sim'));

  // A strict TypeScript host with Node's types installed and a tsconfig that
  // names no types: the declarations bring what they need.
  const devModules = join(client, 'node_modules');
  for (const name of readdirSync(devModules, { withFileTypes: true })) {
    if (name.name === 'typescript' || name.name.startsWith('undici-types')) {
      symlinkSync(join(devModules, name.name), join(host, 'node_modules', name.name));
    }
  }
  for (const scope of ['@types', '@typescript']) {
    mkdirSync(join(host, 'node_modules', scope), { recursive: true });
    for (const name of readdirSync(join(devModules, scope))) {
      if (scope === '@types' && name !== 'node') continue;
      symlinkSync(join(devModules, scope, name), join(host, 'node_modules', scope, name));
    }
  }
  cpSync(join(client, 'test', 'types', 'host.mts'), join(host, 'host.mts'));
  cpSync(join(client, 'test', 'types', 'host.cts'), join(host, 'host.cts'));
  writeFileSync(join(host, 'tsconfig.json'), JSON.stringify({
    compilerOptions: { strict: true, noEmit: true, target: 'es2022', module: 'nodenext', skipLibCheck: false },
    include: ['host.mts', 'host.cts'],
  }));
  run(process.execPath, [join(host, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', host], { cwd: host });
});
