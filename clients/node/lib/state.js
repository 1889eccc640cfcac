'use strict';

const { modifierNames } = require('./protocol');

// Every combination of the seven modifiers as one frozen object, indexed by
// a bit per name: a flags line picks its object instead of making one.
const modifierSets = Array.from({ length: 1 << modifierNames.length }, (_, bits) =>
  Object.freeze(Object.fromEntries(modifierNames.map((name, i) => [name, (bits & (1 << i)) !== 0]))));
const noModifiers = modifierSets[0];

function modifiersOf(message) {
  let bits = 0;
  for (let i = 0; i < modifierNames.length; i += 1) if (message[modifierNames[i]]) bits |= 1 << i;
  return modifierSets[bits];
}

// What a host knows from the event stream so far, kept as docs/protocol.md
// says: nothing before the first "ready"; a "reset" forgets held keys and
// modifiers (no "up" lines come for them); an "error" means no tap works.
class HostState {
  constructor() {
    this.keysDown = new Set();
    this.clear();
  }

  // A new helper process: nothing is known until it says so.
  clear() {
    this.ready = false;
    this.permissionMissing = false;
    this.conflict = null;
    this.modifiers = noModifiers;
    this.permissions = null;
    this.keysDown.clear();
  }

  apply(message) {
    switch (message.t) {
      case 'down':
        this.keysDown.add(message.key);
        break;
      case 'up':
        this.keysDown.delete(message.key);
        break;
      case 'flags':
        this.modifiers = modifiersOf(message);
        break;
      case 'ready':
        this.ready = true;
        this.permissionMissing = false;
        break;
      case 'reset':
        this.ready = false;
        this.keysDown.clear();
        this.modifiers = noModifiers;
        break;
      case 'error':
        this.ready = false;
        this.permissionMissing = true;
        break;
      case 'conflict':
        this.conflict = message.app;
        break;
      case 'permissions':
        this.permissions = Object.freeze({
          accessibility: message.accessibility, inputMonitoring: message.inputMonitoring,
        });
        break;
      default:
        break;
    }
  }
}

module.exports = { HostState, noModifiers };
