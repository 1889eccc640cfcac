'use strict';

// Cuts a byte stream into lines at line feeds. Lines are handed on as bytes, so
// a character split between two chunks is whole again before anyone decodes it
// (a line feed byte never occurs inside a UTF-8 sequence).
class LineReader {
  // onLine(bytes) gets each line without its line feed. onOverflow(bytes) gets
  // the start of a line that grew past maxLength; the rest of that line, up to
  // its line feed, is dropped.
  constructor(onLine, { maxLength = 1 << 20, onOverflow = () => {} } = {}) {
    this._onLine = onLine;
    this._onOverflow = onOverflow;
    this._maxLength = maxLength;
    this._pending = [];
    this._pendingLength = 0;
    this._skipping = false;
  }

  push(chunk) {
    let start = 0;
    for (;;) {
      const feed = chunk.indexOf(0x0a, start);
      if (feed < 0) break;
      const piece = chunk.subarray(start, feed);
      start = feed + 1;
      if (this._skipping) {
        this._skipping = false;
        continue;
      }
      if (this._pendingLength + piece.length > this._maxLength) {
        this._overflow(piece);
        this._skipping = false;
        continue;
      }
      this._onLine(this._take(piece));
    }
    const rest = chunk.subarray(start);
    if (rest.length === 0 || this._skipping) return;
    if (this._pendingLength + rest.length > this._maxLength) {
      this._overflow(rest);
      return;
    }
    // Copied: the caller may reuse its chunk.
    this._pending.push(Buffer.from(rest));
    this._pendingLength += rest.length;
  }

  // The stream has ended: the bytes after the last line feed, if any.
  end() {
    if (this._skipping || this._pendingLength === 0) return null;
    return this._take(Buffer.alloc(0));
  }

  _take(piece) {
    if (this._pendingLength === 0) return Buffer.from(piece);
    const line = Buffer.concat([...this._pending, piece]);
    this._pending = [];
    this._pendingLength = 0;
    return line;
  }

  _overflow(piece) {
    const line = this._take(piece);
    this._onOverflow(line.subarray(0, this._maxLength));
    this._skipping = true;
  }
}

module.exports = { LineReader };
