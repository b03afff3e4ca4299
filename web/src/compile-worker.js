// The compiler in a Worker: the page posts scores and instrument files, the compile call
// runs in WebAssembly, and the outcome comes back in transferable arrays. The score map of the
// latest successful compile stays in the module: the page asks for one pattern's part of it or
// for where playback starts, naming the result it holds, and gets null once that is not the map
// kept here.
import createOrvate from './orvate.mjs';
import { SLOT, WARN_WORDS, PATTERN_CELL_WORDS, PATTERN_SOURCE_WORDS, WANT_LOG, WANT_MAP, WANT_WARNINGS, WANT_TOKENS } from './wasm-layout.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
let M = null;
let helpSent = false;
let mapId = null;   // the request whose map the module keeps
const ready = createOrvate().then((m) => {
  M = m;
  // A page and a compiler built from different sources would read the table wrongly.
  if (M._orv_slot_count() !== SLOT.count) throw new Error(`result table of ${M._orv_slot_count()} words, the page reads ${SLOT.count}`);
  M._orv_init();
});

function withBytes(bytes, fn) {
  const ptr = M._malloc(Math.max(bytes.length, 1));
  M.HEAPU8.set(bytes, ptr);
  try { return fn(ptr); } finally { M._free(ptr); }
}

function addFiles(files) {
  for (const { name, bytes } of files) {
    const nameBytes = encoder.encode(name + '\0');
    withBytes(nameBytes, (np) => withBytes(bytes, (bp) => M._orv_file_add(np, bp, bytes.length)));
  }
}

function compile(score, flags, budget) {
  const t0 = performance.now();
  const bytes = typeof score === 'string' ? encoder.encode(score) : score;
  const table = withBytes(bytes, (p) => M._orv_compile(p, bytes.length, flags, budget));
  const t1 = performance.now();
  // Views are taken after the call: the memory may have grown during it.
  const w = new Int32Array(M.HEAPU8.buffer, table, SLOT.count);
  const u8 = (ptr, len) => M.HEAPU8.slice(ptr, ptr + len);
  const i32 = (ptr, len) => new Int32Array(M.HEAPU8.buffer.slice(ptr, ptr + len * 4));
  const text = (ptr, len) => decoder.decode(M.HEAPU8.subarray(ptr, ptr + len));
  const r = {
    success: w[SLOT.success] === 1,
    message: text(w[SLOT.msgPtr], w[SLOT.msgLen]),
    module: w[SLOT.success] ? u8(w[SLOT.modPtr], w[SLOT.modLen]) : null,
    log: flags & WANT_LOG ? text(w[SLOT.logPtr], w[SLOT.logLen]) : null,
    encoding: w[SLOT.encoding] ? 'utf-8' : 'cp932',
    diagnostic: null,
    warnings: [],
    map: null,
    scoreBytes: bytes.length,
    compileMs: t1 - t0,
    callMs: w[SLOT.callMicros] / 1000,   // CompileScore alone, without the packing for the page
  };
  if (w[SLOT.diagPresent]) {
    r.diagnostic = {
      positioned: !!w[SLOT.diagPositioned],
      line: w[SLOT.diagLine],
      column: w[SLOT.diagColumn],
      span: w[SLOT.diagHasSpan] ? {
        line: w[SLOT.diagSpanLine], column: w[SLOT.diagSpanColumn],
        offset: w[SLOT.diagSpanOffset] >>> 0, length: w[SLOT.diagSpanLength] >>> 0,
      } : null,
      token: text(w[SLOT.diagTokenPtr], w[SLOT.diagTokenLen]),
      reason: text(w[SLOT.diagReasonPtr], w[SLOT.diagReasonLen]),
      english: text(w[SLOT.diagEnglishPtr], w[SLOT.diagEnglishLen]),
      code: text(w[SLOT.diagCodePtr], w[SLOT.diagCodeLen]),
      help: w[SLOT.diagHelp],
    };
  }
  const nw = w[SLOT.warnCount];
  if (nw > 0) {
    const recs = new Int32Array(M.HEAPU8.buffer, w[SLOT.warnPtr], nw * WARN_WORDS);
    const wt = M.HEAPU8.subarray(w[SLOT.warnTextPtr], w[SLOT.warnTextPtr] + w[SLOT.warnTextLen]);
    for (let i = 0; i < nw; i++) {
      const o = i * WARN_WORDS;
      r.warnings.push({
        span: recs[o] ? { line: recs[o + 1], column: recs[o + 2], offset: recs[o + 3] >>> 0, length: recs[o + 4] >>> 0 } : null,
        pattern: recs[o + 5],
        code: decoder.decode(wt.subarray(recs[o + 6], recs[o + 6] + recs[o + 7])),
        text: decoder.decode(wt.subarray(recs[o + 8], recs[o + 8] + recs[o + 9])),
        english: decoder.decode(wt.subarray(recs[o + 10], recs[o + 10] + recs[o + 11])),
      });
    }
  }
  if (w[SLOT.mapPresent]) {
    r.map = {
      cellCount: w[SLOT.cellCount],
      orders: u8(w[SLOT.orderPtr], w[SLOT.orderCount]),
      patternRows: i32(w[SLOT.patternRowsPtr], w[SLOT.patternCount]),
      channelCount: w[SLOT.channelCount],
      speed: w[SLOT.speed],
      tempo: w[SLOT.tempo],
      restartPos: w[SLOT.restartPos],
    };
  }
  // Command names with help: offset, length, index into the help table.
  r.tokens = flags & WANT_TOKENS ? i32(w[SLOT.tokenPtr], w[SLOT.tokenCount] * 3) : null;
  // The help table goes with this worker's first result; the page keeps it.
  if (!helpSent) {
    const h = new Int32Array(M.HEAPU8.buffer, M._orv_command_help(), 2);
    r.help = JSON.parse(text(h[0], h[1]));
    const v = new Int32Array(M.HEAPU8.buffer, M._orv_verdicts(), 2);
    r.verdicts = JSON.parse(text(v[0], v[1]));
    helpSent = true;
  }
  r.packMs = performance.now() - t1;
  return r;
}

async function digest(bytes) {
  if (!self.crypto?.subtle) return null;
  const h = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(h, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Where playback starts for byte offsets of the kept map's score: order << 20 | row, or -1.
function starts(offsets) {
  const n = offsets.length;
  const words = withBytes(new Uint8Array(Uint32Array.from(offsets).buffer), (p) => M._orv_starts(p, n));
  return new Int32Array(M.HEAPU8.buffer.slice(words, words + n * 4));
}

// One pattern's part of the kept map (see orv_pattern).
function pattern(p) {
  const t = new Int32Array(M.HEAPU8.buffer, M._orv_pattern(p), 4);
  const [nCells, cellPtr, nSources, sourcePtr] = t;
  return {
    cells: new Int32Array(M.HEAPU8.buffer.slice(cellPtr, cellPtr + nCells * PATTERN_CELL_WORDS * 4)),
    sources: new Int32Array(M.HEAPU8.buffer.slice(sourcePtr, sourcePtr + nSources * PATTERN_SOURCE_WORDS * 4)),
  };
}

function transfers(r) {
  const list = [];
  if (r.module) list.push(r.module.buffer);
  if (r.tokens) list.push(r.tokens.buffer);
  if (r.map) for (const k of ['orders', 'patternRows']) list.push(r.map[k].buffer);
  return list;
}

self.onmessage = async (e) => {
  const msg = e.data;
  await ready;
  try {
    if (msg.type === 'files') {
      if (msg.clear) M._orv_files_clear();
      addFiles(msg.files);
      self.postMessage({ type: 'files', id: msg.id });
    } else if (msg.type === 'compile') {
      const flags = msg.tokensOnly ? WANT_TOKENS
        : (msg.log ? WANT_LOG : 0) | (msg.map === false ? 0 : WANT_MAP | (msg.tokens === false ? 0 : WANT_TOKENS)) | WANT_WARNINGS;
      const helpWasSent = helpSent;
      const r = compile(msg.score, flags, msg.budget ?? 0);
      if (r.map) mapId = msg.id;
      // A spare's warm-up: nothing to hand on (the help table goes with its first real result).
      if (msg.warm) { helpSent = helpWasSent; self.postMessage({ type: 'warmed' }); return; }
      if (msg.tokensOnly) {
        helpSent = helpWasSent;
        self.postMessage({ type: 'tokens', id: msg.id, tokens: r.tokens }, [r.tokens.buffer]);
        return;
      }
      r.type = 'result';
      r.id = msg.id;
      // The page tells a new module from the one it shows by this, not by its bytes.
      const d0 = performance.now();
      r.moduleDigest = r.module ? await digest(r.module) : null;
      r.digestMs = performance.now() - d0;
      self.postMessage(r, transfers(r));
    } else if (msg.type === 'starts' || msg.type === 'pattern') {
      // Asked about a result whose map is no longer the one kept: nothing, rather than another's.
      if (msg.result !== mapId) { self.postMessage({ type: 'answer', qid: msg.qid, answer: null }); return; }
      if (msg.type === 'starts') {
        const a = starts(msg.offsets);
        self.postMessage({ type: 'answer', qid: msg.qid, answer: a }, [a.buffer]);
      } else {
        const a = pattern(msg.pattern);
        self.postMessage({ type: 'answer', qid: msg.qid, answer: a }, [a.cells.buffer, a.sources.buffer]);
      }
    }
  } catch (err) {
    self.postMessage({ type: 'error', id: msg.id, message: String(err && err.message || err) });
  }
};

ready.then(() => self.postMessage({ type: 'ready' }), (err) => self.postMessage({ type: 'error', message: String(err) }));
