// The ES module face of testing.js.
import testing from './testing.js';

export const { simulate, findSimulator, World, flagBits, keyCodes } = testing;
