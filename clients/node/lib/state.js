'use strict';

const { modifierNames } = require('./protocol');

const noModifiers = Object.freeze(Object.fromEntries(modifierNames.map((name) => [name, false])));

// What a host knows from the event stream so far, kept as docs/protocol.md
// says: nothing before the first "ready"; a "reset" forgets held keys and
// modifiers (no "up" lines come for them); an "error" means no tap works.
class HostState {
  constructor() {
    this.clear();
  }

  // A new helper process: nothing is known until it says so.
  clear() {
    this.ready = false;
    this.permissionMissing = false;
    this.conflict = null;
    this.modifiers = noModifiers;
    this.keysDown = new Set();
  }

  apply(message) {
    switch (message.t) {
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
      case 'down':
        this.keysDown.add(message.key);
        break;
      case 'up':
        this.keysDown.delete(message.key);
        break;
      case 'flags':
        this.modifiers = Object.freeze(
          Object.fromEntries(modifierNames.map((name) => [name, message[name]])));
        break;
      case 'conflict':
        this.conflict = message.app;
        break;
      default:
        break;
    }
  }
}

module.exports = { HostState, noModifiers };
