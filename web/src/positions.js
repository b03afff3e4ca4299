// Where things are: the compiler counts UTF-8 bytes of the score it was given, the editor counts
// UTF-16 units. One pass over the text records every non-ASCII character; between two of them
// bytes and units advance together, so each conversion is a binary search.

export class TextPositions {
  constructor(text) {
    this.length = text.length;
    const starts = [];   // unit index of each non-ASCII character
    const bytes = [];    // its byte offset
    const widths = [];   // units << 3 | bytes
    if (/[^\x00-\x7f]/.test(text)) {
      let b = 0;
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        if (c < 0x80) { b++; continue; }
        let units = 1;
        let n;
        if (c < 0x800) n = 2;
        else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length &&
                 (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) { n = 4; units = 2; }
        else n = 3; // a lone surrogate is encoded as U+FFFD, three bytes
        starts.push(i); bytes.push(b); widths.push((units << 3) | n);
        b += n; i += units - 1;
      }
      this.byteLength = b;
    } else {
      this.byteLength = text.length;
    }
    this.starts = Int32Array.from(starts);
    this.bytes = Int32Array.from(bytes);
    this.widths = Uint8Array.from(widths);
  }

  // Last index k with arr[k] <= v, or -1.
  static floor(arr, v) {
    let lo = 0, hi = arr.length - 1, r = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (arr[mid] <= v) { r = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return r;
  }

  // A byte offset inside a character gives that character's start.
  byteToChar(b) {
    const k = TextPositions.floor(this.bytes, b);
    if (k < 0) return Math.min(b, this.length);
    const w = this.widths[k];
    const nb = w & 7, units = w >> 3;
    if (b < this.bytes[k] + nb) return this.starts[k];
    return Math.min(this.starts[k] + units + (b - this.bytes[k] - nb), this.length);
  }

  charToByte(c) {
    const k = TextPositions.floor(this.starts, c);
    if (k < 0) return c;
    const w = this.widths[k];
    const nb = w & 7, units = w >> 3;
    if (c < this.starts[k] + units) return this.bytes[k];
    return this.bytes[k] + nb + (c - this.starts[k] - units);
  }

  // A byte span as an editor range, never empty so that an underline shows.
  span(offset, length) {
    let from = this.byteToChar(offset);
    let to = this.byteToChar(offset + length);
    if (to <= from) to = Math.min(from + 1, this.length);
    if (to <= from && from > 0) from = to - 1;
    return { from, to };
  }
}

// Cell parts, as the map gives them.
export const PART_NOTE = 1, PART_INST = 2, PART_VCOL = 4, PART_EFFECT = 8;

// The score map in flat arrays: commands (offset, length), cells (pattern | channel << 16, row,
// first source, source count), sources (command << 4 | parts), spots (from, order << 20 | row: ranges
// of byte offsets with where playback starts for them, -1 for nowhere).
export class ScoreMap {
  constructor(m) {
    Object.assign(this, m);
    this.cellCount = m.cells.length / 4;
    this.rowIndex = new Map();
  }

  cellPattern(ci) { return this.cells[ci * 4] & 0xffff; }
  cellChannel(ci) { return this.cells[ci * 4] >>> 16; }
  cellRow(ci) { return this.cells[ci * 4 + 1]; }

  // Cells of one pattern: [first, end).
  patternRange(p) {
    const c = this.cells, n = this.cellCount;
    let lo = 0, hi = n;
    while (lo < hi) { const mid = (lo + hi) >> 1; if ((c[mid * 4] & 0xffff) < p) lo = mid + 1; else hi = mid; }
    const first = lo;
    hi = n;
    while (lo < hi) { const mid = (lo + hi) >> 1; if ((c[mid * 4] & 0xffff) <= p) lo = mid + 1; else hi = mid; }
    return [first, lo];
  }

  // For one pattern: per channel, the cell indices in row order (built on first use).
  patternChannels(p) {
    let e = this.rowIndex.get(p);
    if (e) return e;
    const [first, end] = this.patternRange(p);
    e = new Map();
    for (let i = first; i < end; i++) {
      const ch = this.cellChannel(i);
      let list = e.get(ch);
      if (!list) { list = []; e.set(ch, list); }
      list.push(i);
    }
    if (this.rowIndex.size > 64) this.rowIndex.clear();
    this.rowIndex.set(p, e);
    return e;
  }

  // The cell of a channel at a row, or the last one before it whose sources wrote a note.
  // Returns cell indices: every cell on the row, and per channel the note still sounding.
  cellsForRow(p, row, isKeyOff) {
    const out = [];
    for (const [ch, list] of this.patternChannels(p)) {
      // last cell with row <= row
      let lo = 0, hi = list.length - 1, k = -1;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        if (this.cellRow(list[mid]) <= row) { k = mid; lo = mid + 1; } else hi = mid - 1;
      }
      if (k < 0) continue;
      if (this.cellRow(list[k]) === row) out.push(list[k]);
      // walk back to the latest note on this channel
      for (let j = k; j >= 0; j--) {
        const ci = list[j];
        if (this.cellParts(ci) & PART_NOTE) {
          const r = this.cellRow(ci);
          if (!(isKeyOff && isKeyOff(ch, r)) && !(r === row && out[out.length - 1] === ci)) out.push(ci);
          break;
        }
      }
    }
    return out;
  }

  cellParts(ci) {
    const first = this.cells[ci * 4 + 2], count = this.cells[ci * 4 + 3];
    let parts = 0;
    for (let s = first; s < first + count; s++) parts |= (this.sources[s] & 15);
    return parts;
  }

  // The span of the command whose note a cell holds: the last that wrote its note column.
  lastNoteSpans(ci) {
    const first = this.cells[ci * 4 + 2], count = this.cells[ci * 4 + 3];
    for (let s = first + count - 1; s >= first; s--) {
      if (!((this.sources[s] & 15) & PART_NOTE)) continue;
      const cmd = this.sources[s] >>> 4;
      return [[this.commands[cmd * 2], this.commands[cmd * 2 + 1]]];
    }
    return [];
  }

  // Byte spans of the commands behind a cell on the row being played. The note column may have
  // been written twice (a key-off that the next note replaced): only its last writer sounds, and
  // a key-off sounds nothing. Commands that wrote other columns are all shown.
  rowSpans(ci, keyOff) {
    const out = [];
    const first = this.cells[ci * 4 + 2], count = this.cells[ci * 4 + 3];
    let lastNote = -1;
    if (!keyOff) for (let s = first; s < first + count; s++) if ((this.sources[s] & 15) & PART_NOTE) lastNote = s;
    for (let s = first; s < first + count; s++) {
      const parts = (this.sources[s] & 15);
      if (parts === PART_NOTE && s !== lastNote) continue;
      const cmd = this.sources[s] >>> 4;
      out.push([this.commands[cmd * 2], this.commands[cmd * 2 + 1]]);
    }
    return out;
  }

  // Byte spans of the commands that wrote a cell (only those that wrote one of `mask`'s parts).
  cellSpans(ci, mask = 0xff) {
    const out = [];
    const first = this.cells[ci * 4 + 2], count = this.cells[ci * 4 + 3];
    for (let s = first; s < first + count; s++) {
      if (!((this.sources[s] & 15) & mask)) continue;
      const cmd = this.sources[s] >>> 4;
      out.push([this.commands[cmd * 2], this.commands[cmd * 2 + 1]]);
    }
    return out;
  }

  // Where playback should start to hear the command at a byte offset (the commands whose text
  // holds it, else the first ones after it): the earliest order position whose pattern holds a
  // cell written by it (directly, or through a macro call or a copy that led to it), at the first
  // such row. null when no cell came from there. The compile worked it out for every offset.
  startFor(offset) {
    const spots = this.spots;
    let lo = 0, hi = spots.length / 2 - 1, k = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (spots[mid * 2] <= offset) { k = mid; lo = mid + 1; } else hi = mid - 1;
    }
    const at = k < 0 ? -1 : spots[k * 2 + 1];
    if (at < 0) return null;
    const order = at >> 20;
    return { order, pattern: this.orders[order], row: at & 0xfffff };
  }
}
