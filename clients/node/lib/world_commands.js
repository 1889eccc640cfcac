'use strict';

// The text of each world command (docs/simulation.md), built from typed
// arguments, and the reading of the replies that carry data. Every argument is
// checked here, so a mistake throws at the call instead of reaching the
// simulator as a line it answers with an error.

function text(value, what) {
  if (typeof value !== 'string') throw new TypeError(`${what} must be a string`);
  // Always quoted, so spaces, '#' and keywords stay text. Control bytes are
  // written as \xHH: a raw line feed would end the command.
  let quoted = '"';
  for (const character of value) {
    const code = character.codePointAt(0);
    if (character === '"' || character === '\\') {
      quoted += `\\${character}`;
    } else if (code < 0x20 || code === 0x7f) {
      quoted += `\\x${code.toString(16).padStart(2, '0')}`;
    } else {
      quoted += character;
    }
  }
  return `${quoted}"`;
}

function integer(value, what, min, max) {
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new RangeError(`${what} must be an integer from ${min} to ${max}`);
  }
  return String(value);
}

const keyCode = (value) => integer(value, 'key code', 0, 0xffff);
const processId = (value, what = 'process id') => integer(value, what, 1, 0x7fffffff);
const milliseconds = (value) => integer(value, 'milliseconds', 0, 86400000);

// A flag word or event mask: a number or a bigint, written in hex.
function word(value, what) {
  if (typeof value === 'bigint') {
    if (value < 0n || value >= 1n << 64n) throw new RangeError(`${what} must fit in 64 bits`);
  } else if (!Number.isSafeInteger(value) || value < 0) {
    throw new RangeError(`${what} must be an integer of at least 0 (a bigint above 2^53)`);
  }
  return `0x${value.toString(16)}`;
}

function seconds(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
    throw new RangeError('seconds must be a finite number of at least 0');
  }
  let written = String(value);
  if (/e/i.test(written)) {
    if (value >= 1e21) throw new RangeError('seconds too large');
    written = value.toFixed(20).replace(/\.?0+$/, '');
  }
  return written;
}

function oneOf(value, allowed, what) {
  if (!allowed.includes(value)) {
    throw new TypeError(`${what} must be one of ${allowed.map((a) => JSON.stringify(a)).join(', ')}`);
  }
  return value;
}

function onOff(value, what) {
  if (value === true || value === 'on') return 'on';
  if (value === false || value === 'off') return 'off';
  throw new TypeError(`${what} must be true, false, 'on' or 'off'`);
}

const at = (location, allowed) =>
  location === undefined ? '' : ` at ${oneOf(location, allowed, 'at')}`;

const commands = {
  start: () => 'start',
  sync: () => 'sync',
  clock: (mode) => `clock ${oneOf(mode, ['manual', 'real'], 'clock')}`,
  advance: (value) => `advance ${seconds(value)}`,
  sleep: (ms) => `sleep ${milliseconds(ms)}`,
  permission(which, state) {
    oneOf(which, ['input', 'accessibility', 'listen'], 'permission');
    const value = which === 'input' && state === 'reduced' ? 'reduced' : onOff(state, 'permission state');
    return `permission ${which} ${value}`;
  },
  secureInput: (on) => `secure-input ${onOff(on, 'secure input')}`,
  keyDown: (code, options = {}) =>
    `key down ${keyCode(code)}${options.repeat ? ' repeat' : ''}${at(options.at, ['hid', 'session'])}`,
  keyUp: (code, options = {}) => `key up ${keyCode(code)}${at(options.at, ['hid', 'session'])}`,
  flags: (flagWord, options = {}) =>
    `flags ${word(flagWord, 'flag word')}${options.key === undefined ? '' : ` key ${keyCode(options.key)}`}` +
    at(options.at, ['hid', 'session']),
  keystate: (code, state) => `keystate ${keyCode(code)} ${oneOf(state, ['up', 'down'], 'key state')}`,
  modstate: (flagWord) => `modstate ${word(flagWord, 'flag word')}`,
  tapDisable: (tap, how) =>
    `tap disable ${oneOf(tap, ['main', 'globe'], 'tap')} ${oneOf(how, ['timeout', 'user', 'silent'], 'how')}`,
  tapStuck: (tap, stuck) => `tap stuck ${oneOf(tap, ['main', 'globe'], 'tap')} ${onOff(stuck, 'stuck')}`,
  tapKill: (tap) => `tap kill ${oneOf(tap, ['main', 'globe'], 'tap')}`,
  tapTimeout: (value) => `tap timeout ${seconds(value)}`,
  taplist: (state) => `taplist ${oneOf(state, ['ok', 'fail'], 'tap list state')}`,
  rivalAdd(pid, options = {}) {
    let line = `rival add pid ${processId(pid)}${at(options.at, ['hid', 'session', 'annotated'])}`;
    if (options.listen) line += ' listen';
    if (options.mask !== undefined) line += ` mask ${word(options.mask, 'mask')}`;
    if (options.target !== undefined) line += ` target ${integer(options.target, 'target', 0, 0x7fffffff)}`;
    if (options.disabled) line += ' disabled';
    if (options.tail) line += ' tail';
    if (options.drop !== undefined) {
      if (!Array.isArray(options.drop) || options.drop.length === 0) {
        throw new TypeError('drop must be a non-empty array of key codes');
      }
      line += ` drop ${options.drop.map(keyCode).join(',')}`;
    }
    return line;
  },
  rivalRemove: (id) => `rival remove ${integer(id, 'tap id', 0, 0xffffffff)}`,
  rivalFront: (id) => `rival front ${integer(id, 'tap id', 0, 0xffffffff)}`,
  process(pid, options = {}) {
    let line = `process ${processId(pid)}`;
    if (options.app) line += ' app';
    for (const field of ['name', 'bundle', 'path']) {
      if (options[field] !== undefined && options[field] !== null) {
        line += ` ${field} ${text(options[field], field)}`;
      }
    }
    return line;
  },
  processGone: (pid) => `process ${processId(pid)} gone`,
  chromium(pid, options = {}) {
    let line = `process ${processId(pid)} chromium`;
    if (options.attribute !== undefined) line += ` ${oneOf(options.attribute, ['manual', 'enhanced'], 'attribute')}`;
    if (options.buildMs !== undefined) line += ` build ${milliseconds(options.buildMs)}`;
    if (options.unsupported) line += ' unsupported';
    return line;
  },
  frontmost: (pid) => `frontmost ${pid === null ? 'none' : processId(pid)}`,
  focus(spec) {
    if (spec === null || spec === 'none') return 'focus none';
    if (spec === 'notelement') return 'focus notelement';
    if (typeof spec !== 'object') throw new TypeError("focus takes null, 'none', 'notelement' or an object");
    if ('error' in spec) return `focus error ${integer(spec.error, 'error code', -0x80000000, 0x7fffffff)}`;
    let line = 'focus element';
    if (spec.role === null) {
      line += ' norole';
    } else if (typeof spec.role === 'object' && spec.role.notText === true) {
      line += ' notext';
    } else if (spec.role !== undefined) {
      line += ` role ${text(spec.role, 'role')}`;
    }
    if (spec.editable !== undefined) {
      const editable = spec.editable === null ? 'none' : spec.editable;
      line += ` editable ${oneOf(editable, [true, false, 'none', 'notbool'], 'editable')}`;
    }
    if (spec.settable !== undefined) {
      line += ` settable ${oneOf(spec.settable, [true, false, 'error'], 'settable')}`;
    }
    if (spec.delay !== undefined) line += ` delay ${milliseconds(spec.delay)}`;
    return line;
  },
  focusSlow: (ms) => `focus slow ${milliseconds(ms)}`,
  wake: (kind) => `wake ${oneOf(kind, ['did', 'screens', 'session'], 'wake')}`,
  queryTaps: () => 'query taps',
  queryAx: () => 'query ax',
  queryChromium: (pid) => `query chromium ${processId(pid)}`,
  queryPrompts: () => 'query prompts',
};

// Every form of the world language (as `qavex-keys-sim --world-grammar`
// prints it) and the World method that sends it.
const forms = Object.freeze({
  'start': 'start',
  'sync': 'sync',
  'clock manual|real': 'clock',
  'advance SECONDS': 'advance',
  'sleep MS': 'sleep',
  'permission input on|off|reduced': 'permission',
  'permission accessibility on|off': 'permission',
  'permission listen on|off': 'permission',
  'secure-input on|off': 'secureInput',
  'key down CODE [repeat] [at hid|session]': 'keyDown',
  'key up CODE [at hid|session]': 'keyUp',
  'flags WORD [key CODE] [at hid|session]': 'flags',
  'keystate CODE up|down': 'keystate',
  'modstate WORD': 'modstate',
  'tap disable main|globe timeout|user|silent': 'tapDisable',
  'tap stuck main|globe on|off': 'tapStuck',
  'tap kill main|globe': 'tapKill',
  'tap timeout SECONDS': 'tapTimeout',
  'taplist ok|fail': 'taplist',
  'rival add pid PID [at hid|session|annotated] [listen] [mask WORD] [target PID] [disabled] [tail] [drop CODE[,CODE…]]': 'rivalAdd',
  'rival remove ID': 'rivalRemove',
  'rival front ID': 'rivalFront',
  'process PID [app] [name TEXT] [bundle TEXT] [path TEXT]': 'process',
  'process PID gone': 'processGone',
  'process PID chromium [manual|enhanced] [build MS] [unsupported]': 'chromium',
  'frontmost PID|none': 'frontmost',
  'focus none': 'focus',
  'focus error CODE': 'focus',
  'focus notelement': 'focus',
  'focus element [role TEXT|norole|notext] [editable true|false|none|notbool] [settable true|false|error] [delay MS]': 'focus',
  'focus slow MS': 'focusSlow',
  'wake did|screens|session': 'wake',
  'query taps': 'queryTaps',
  'query ax': 'queryAx',
  'query chromium PID': 'queryChromium',
  'query prompts': 'queryPrompts',
});

// "taps 4:0:0:0x1c00:812:0:1 …": every tap, head of the HID chain first.
function parseTaps(reply) {
  const words = reply.split(' ');
  if (words[0] !== 'taps') return null;
  const taps = [];
  for (const entry of words.slice(1)) {
    const match = /^(\d+):(\d+):(\d+):0x([0-9a-f]+):(-?\d+):(-?\d+):([01])$/.exec(entry);
    if (!match) return null;
    taps.push({
      id: Number(match[1]),
      location: Number(match[2]),
      options: Number(match[3]),
      mask: Number.parseInt(match[4], 16),
      pid: Number(match[5]),
      target: Number(match[6]),
      enabled: match[7] === '1',
    });
  }
  return taps;
}

// "ax calls=N created=N released=N"
function parseAx(reply) {
  const match = /^ax calls=(\d+) created=(\d+) released=(\d+)$/.exec(reply);
  if (!match) return null;
  return { calls: Number(match[1]), created: Number(match[2]), released: Number(match[3]) };
}

// "chromium manual=N enhanced=N open=yes|no"
function parseChromium(reply) {
  const match = /^chromium manual=(\d+) enhanced=(\d+) open=(yes|no)$/.exec(reply);
  if (!match) return null;
  return { manual: Number(match[1]), enhanced: Number(match[2]), open: match[3] === 'yes' };
}

// "prompts accessibility=N input=N"
function parsePrompts(reply) {
  const match = /^prompts accessibility=(\d+) input=(\d+)$/.exec(reply);
  if (!match) return null;
  return { accessibility: Number(match[1]), input: Number(match[2]) };
}

// "tap ID"
function parseTapId(reply) {
  const match = /^tap (\d+)$/.exec(reply);
  return match ? Number(match[1]) : null;
}

const deliveries = ['pass', 'drop hid', 'drop session', 'drop annotated'];

module.exports = {
  commands, forms, text, parseTaps, parseAx, parseTapId, parseChromium, parsePrompts, deliveries,
};
