'use strict';

const fs = require('node:fs');
const path = require('node:path');

// Inside a packaged Electron application this file is read from the app.asar
// archive, but an executable cannot be started from there: packagers put
// executables in app.asar.unpacked beside it, at the same relative path.
function unpackedPath(file) {
  return file.replace(/([\\/])app\.asar(?=[\\/]|$)/, '$1app.asar.unpacked');
}

// The package's own folder, outside any asar archive.
const packageDirectory = unpackedPath(path.join(__dirname, '..'));

// The folders of the package that may hold executables, most specific first:
// the package's prebuilt ones for this system (macOS ones are universal), and
// bin itself, where `cmake --install BUILD --prefix node_modules/qavex-keys`
// puts a helper built by hand.
function packagedDirectories(platform = process.platform, arch = process.arch) {
  const bin = path.join(packageDirectory, 'bin');
  return [path.join(bin, `${platform}-${arch}`), path.join(bin, `${platform}-universal`), bin];
}

function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The executable `name` in the package, else the first on searchPath (PATH by
// default); null when there is none.
function findExecutable(name, searchPath = process.env.PATH) {
  for (const directory of packagedDirectories()) {
    const candidate = path.join(directory, name);
    if (isExecutableFile(candidate)) return candidate;
  }
  for (const directory of (searchPath || '').split(path.delimiter)) {
    if (!directory) continue;
    const candidate = path.resolve(directory, name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return null;
}

const besideDirectory = path.join(packageDirectory, 'bin');

module.exports = { findExecutable, besideDirectory, packageDirectory, packagedDirectories, unpackedPath };
