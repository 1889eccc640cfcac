'use strict';

// How many bytes of the end of an over-long line are kept: enough to tell
// what kind of line it was (an object's last keys come last).
const tailLength = 64;

// Cuts a byte stream into lines at line feeds. Lines are handed on as bytes, so
// a character split between two chunks is whole again before anyone decodes it
// (a line feed byte never occurs inside a UTF-8 sequence).
class LineReader {
  // onLine(bytes) gets each line without its line feed. A line that grows
  // past maxLength is not kept: when it ends (at its line feed, or at the end
  // of the stream) onOverflow(head, tail) gets its first maxLength bytes and
  // its last bytes, in its place among the lines.
  constructor(onLine, { maxLength = 1 << 20, onOverflow = () => {} } = {}) {
    this._onLine = onLine;
    this._onOverflow = onOverflow;
    this._maxLength = maxLength;
    this._pending = [];
    this._pendingLength = 0;
    this._skipped = null; // { head, tail } while the rest of an over-long line streams past
  }

  push(chunk) {
    let start = 0;
    for (;;) {
      const feed = chunk.indexOf(0x0a, start);
      if (feed < 0) break;
      const piece = chunk.subarray(start, feed);
      start = feed + 1;
      if (this._skipped || this._pendingLength + piece.length > this._maxLength) {
        this._skip(piece);
        this._endSkipped();
        continue;
      }
      this._onLine(this._take(piece));
    }
    const rest = chunk.subarray(start);
    if (rest.length === 0) return;
    if (this._skipped || this._pendingLength + rest.length > this._maxLength) {
      this._skip(rest);
      return;
    }
    // Copied: the caller may reuse its chunk.
    this._pending.push(Buffer.from(rest));
    this._pendingLength += rest.length;
  }

  // The stream has ended: the bytes after the last line feed, if any. An
  // over-long line cut off there goes to onOverflow instead.
  end() {
    if (this._skipped) {
      this._endSkipped();
      return null;
    }
    if (this._pendingLength === 0) return null;
    return this._take(Buffer.alloc(0));
  }

  _take(piece) {
    if (this._pendingLength === 0) return Buffer.from(piece);
    const line = Buffer.concat([...this._pending, piece]);
    this._pending = [];
    this._pendingLength = 0;
    return line;
  }

  _skip(piece) {
    if (!this._skipped) {
      const line = this._take(piece);
      this._skipped = { head: line.subarray(0, this._maxLength), tail: line.subarray(-tailLength) };
      return;
    }
    const tail = Buffer.concat([this._skipped.tail, piece]);
    this._skipped.tail = Buffer.from(tail.subarray(-tailLength));
  }

  _endSkipped() {
    const { head, tail } = this._skipped;
    this._skipped = null;
    this._onOverflow(head, tail);
  }
}

module.exports = { LineReader };
