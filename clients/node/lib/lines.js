'use strict';

const { decodeStrict } = require('./protocol');

// How many bytes of the end of an over-long line are kept: enough to tell
// what kind of line it was (an object's last keys come last).
const tailLength = 64;

// Cuts a byte stream into lines at line feeds. A line split between two
// chunks is joined as bytes, so a character cut in two is whole again before
// anyone decodes it (a line feed byte never occurs inside a UTF-8 sequence).
//
// Bytes mode (no onText): onLine(bytes) gets each line without its line feed.
// Text mode (onText given): onText(text) gets each line that is UTF-8, and
// onInvalid(bytes) each that is not, in stream order. The whole lines of a
// chunk are decoded in one go and cut as text: one decoder call per chunk,
// not per line.
//
// A line that grows past maxLength bytes is not kept: when it ends (at its
// line feed, or at the end of the stream) onOverflow(head, tail) gets its
// first maxLength bytes and its last bytes, in its place among the lines.
class LineReader {
  constructor(onLine, {
    maxLength = 1 << 20, onOverflow = () => {}, onText = null, onInvalid = () => {},
  } = {}) {
    this._onLine = onLine;
    this._onText = onText;
    this._onInvalid = onInvalid;
    this._onOverflow = onOverflow;
    this._maxLength = maxLength;
    // A text of more than this many UTF-16 units may be over maxLength bytes.
    this._safeUnits = Math.floor(maxLength / 3);
    this._pending = [];
    this._pendingLength = 0;
    this._skipped = null; // { head, tail } while the rest of an over-long line streams past
  }

  push(chunk) {
    let start = 0;
    if (this._skipped || this._pendingLength > 0) {
      const feed = chunk.indexOf(0x0a);
      if (feed < 0) {
        this._keep(chunk);
        return;
      }
      this._finish(chunk.subarray(0, feed));
      start = feed + 1;
    }
    const last = chunk.lastIndexOf(0x0a);
    if (last >= start) {
      if (this._onText) this._textLines(chunk, start, last);
      else this._byteLines(chunk, start, last);
      start = last + 1;
    }
    if (start < chunk.length) this._keep(chunk.subarray(start));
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

  // The lines in chunk[start, end), end being the last line feed.
  _byteLines(chunk, start, end) {
    for (;;) {
      const feed = chunk.indexOf(0x0a, start);
      this._line(chunk.subarray(start, feed));
      if (feed >= end) return;
      start = feed + 1;
    }
  }

  _textLines(chunk, start, end) {
    const text = decodeStrict(chunk.subarray(start, end));
    if (text === null) {
      this._byteLines(chunk, start, end); // some line is not UTF-8: each alone
      return;
    }
    let from = 0;
    for (;;) {
      const feed = text.indexOf('\n', from);
      const line = feed < 0 ? text.slice(from) : text.slice(from, feed);
      if (line.length > this._safeUnits && Buffer.byteLength(line) > this._maxLength) {
        const bytes = Buffer.from(line);
        this._onOverflow(bytes.subarray(0, this._maxLength), bytes.subarray(-tailLength));
      } else {
        this._onText(line);
      }
      if (feed < 0) return;
      from = feed + 1;
    }
  }

  // One whole line's bytes, not over maxLength.
  _line(bytes) {
    if (bytes.length > this._maxLength) {
      this._onOverflow(bytes.subarray(0, this._maxLength), bytes.subarray(-tailLength));
      return;
    }
    if (!this._onText) {
      this._onLine(bytes);
      return;
    }
    const text = decodeStrict(bytes);
    if (text === null) this._onInvalid(bytes);
    else this._onText(text);
  }

  // The end of the line begun in earlier chunks.
  _finish(piece) {
    if (this._skipped || this._pendingLength + piece.length > this._maxLength) {
      this._skip(piece);
      this._endSkipped();
      return;
    }
    this._line(this._take(piece));
  }

  // Bytes of a line whose end has not come yet.
  _keep(piece) {
    if (this._skipped || this._pendingLength + piece.length > this._maxLength) {
      this._skip(piece);
      return;
    }
    // Copied: the caller may reuse its chunk.
    this._pending.push(Buffer.from(piece));
    this._pendingLength += piece.length;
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
