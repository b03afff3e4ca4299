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

// One pattern's part of the score map, as the worker hands it: cells (channel, row, first source,
// source count; in the order of channel, then row) and their sources (offset and length of the
// command, the parts it wrote). Cell indices count within the pattern.
export class PatternMap {
  constructor({ cells, sources }) {
    this.cells = cells;
    this.sources = sources;
    this.cellCount = cells.length / 4;
    this.byChannel = null;
  }

  cellChannel(ci) { return this.cells[ci * 4]; }
  cellRow(ci) { return this.cells[ci * 4 + 1]; }

  // Per channel, the cell indices in row order (built on first use).
  channels() {
    if (this.byChannel) return this.byChannel;
    const e = new Map();
    for (let i = 0; i < this.cellCount; i++) {
      const ch = this.cellChannel(i);
      let list = e.get(ch);
      if (!list) { list = []; e.set(ch, list); }
      list.push(i);
    }
    this.byChannel = e;
    return e;
  }

  // The cell of a channel at a row, or the last one before it whose sources wrote a note.
  // Returns cell indices: every cell on the row, and per channel the note still sounding.
  cellsForRow(row, isKeyOff) {
    const out = [];
    for (const [ch, list] of this.channels()) {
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

  // The cell of a channel at a row, or undefined.
  cellAt(ch, row) {
    return this.channels().get(ch)?.find((i) => this.cellRow(i) === row);
  }

  sourceParts(s) { return this.sources[s * 3 + 2] & 15; }
  sourceSpan(s) { return [this.sources[s * 3], this.sources[s * 3 + 1]]; }

  cellParts(ci) {
    const first = this.cells[ci * 4 + 2], count = this.cells[ci * 4 + 3];
    let parts = 0;
    for (let s = first; s < first + count; s++) parts |= this.sourceParts(s);
    return parts;
  }

  // The span of the command whose note a cell holds: the last that wrote its note column.
  lastNoteSpans(ci) {
    const first = this.cells[ci * 4 + 2], count = this.cells[ci * 4 + 3];
    for (let s = first + count - 1; s >= first; s--) {
      if (this.sourceParts(s) & PART_NOTE) return [this.sourceSpan(s)];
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
    if (!keyOff) for (let s = first; s < first + count; s++) if (this.sourceParts(s) & PART_NOTE) lastNote = s;
    for (let s = first; s < first + count; s++) {
      if (this.sourceParts(s) === PART_NOTE && s !== lastNote) continue;
      out.push(this.sourceSpan(s));
    }
    return out;
  }

  // Byte spans of the commands that wrote a cell (only those that wrote one of `mask`'s parts).
  cellSpans(ci, mask = 0xff) {
    const out = [];
    const first = this.cells[ci * 4 + 2], count = this.cells[ci * 4 + 3];
    for (let s = first; s < first + count; s++) if (this.sourceParts(s) & mask) out.push(this.sourceSpan(s));
    return out;
  }
}

// The score map of one result. The page holds the song's layout (orders, patternRows); the rest
// stays with the compiler, and ask(question) fetches what a view needs: a pattern's part when it
// is shown or played, where playback starts for the offset at the cursor. An answer is null once
// the compiler has moved on to a newer result: never another result's.
export class ScoreMap {
  constructor(m, ask) {
    Object.assign(this, m);
    this.ask = ask;
    this.patterns = new Map();   // pattern -> Promise of its PatternMap (or null)
    this.shown = new Map();      // pattern -> PatternMap, once fetched
  }

  // One pattern's part: a promise of a PatternMap, or null when the compiler no longer has it.
  pattern(p) {
    let e = this.patterns.get(p);
    if (e) return e;
    e = this.ask({ type: 'pattern', pattern: p }).then((a) => {
      const pm = a && new PatternMap(a);
      if (pm) this.shown.set(p, pm); else this.patterns.delete(p);
      return pm;
    });
    if (this.patterns.size >= 64) { this.patterns.clear(); this.shown.clear(); }
    this.patterns.set(p, e);
    return e;
  }

  // The pattern's part if fetched already, else undefined (and it is asked for).
  patternNow(p) {
    const pm = this.shown.get(p);
    if (!pm) this.pattern(p);
    return pm;
  }

  // Where playback should start to hear the command at each byte offset (the commands whose text
  // holds it, else the first ones after it): the earliest order position whose pattern holds a
  // cell written by it (directly, or through a macro call or a copy that led to it), at the first
  // such row; null where no cell came from there. The whole answer is null when the compiler no
  // longer has this map.
  async startsFor(offsets) {
    const a = await this.ask({ type: 'starts', offsets: Array.from(offsets) });
    if (!a) return null;
    return Array.from(a, (at) => (at < 0 ? null : { order: at >> 20, pattern: this.orders[at >> 20], row: at & 0xfffff }));
  }

  // The number of cells, or null.
  async size() {
    return (await this.ask({ type: 'size' }))?.cellCount ?? null;
  }

  async startFor(offset) {
    if (this.lastStart?.offset === offset) return this.lastStart.at;
    const a = await this.startsFor([offset]);
    if (!a) return null;
    this.lastStart = { offset, at: a[0] };
    return a[0];
  }
}
