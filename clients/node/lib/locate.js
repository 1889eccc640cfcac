'use strict';

const fs = require('node:fs');
const path = require('node:path');

// The folder beside the package where a host can put the helper's executable
// (for example with `cmake --install BUILD --prefix node_modules/qavex-keys`).
const besideDirectory = path.join(__dirname, '..', 'bin');

function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The executable `name` beside the package, else the first on searchPath
// (PATH by default); null when there is none.
function findExecutable(name, searchPath = process.env.PATH) {
  const beside = path.join(besideDirectory, name);
  if (isExecutableFile(beside)) return beside;
  for (const directory of (searchPath || '').split(path.delimiter)) {
    if (!directory) continue;
    const candidate = path.resolve(directory, name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return null;
}

module.exports = { findExecutable, besideDirectory };
