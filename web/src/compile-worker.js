// The compiler in a Worker: the page posts scores and instrument files, the compile call
// runs in WebAssembly, and the outcome comes back in transferable arrays. The score map stays
// here: the page asks for one pattern's part of it or for where playback starts, naming the
// result it holds, and gets null once that result is neither the map kept in the module nor the
// latest successful compile. An edit's compile (lazyMap) goes without the map, which costs it
// about as much again; the first question about that result compiles its score once more with
// the map.
import createOrvate from './orvate.mjs';
import { wordsFrom, patternAnswer } from './wasm-answers.js';
import { SLOT, WARN_WORDS, WANT_LOG, WANT_MAP, WANT_WARNINGS, WANT_TOKENS, PAGE_RESULT } from './wasm-layout.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
let M = null;
let helpSent = false;
let mapId = null;   // the request whose map the module keeps
let cellCount = 0;  // the kept map's cells
let files = 0;      // changes to the instrument files so far
let good = null;    // the latest successful compile without its map: { id, bytes, budget, files }
let lastResult = null;   // the latest successful result sent to the page (its id)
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

// The score's bytes, in a buffer of the module's kept from one compile to the next: a text is
// encoded straight into it (a fresh array and a copy took several milliseconds on a long score).
const input = { ptr: 0, size: 0, cap: 0 };
function putScore(score) {
  const need = Math.max(typeof score === 'string' ? score.length * 3 : score.length, 1);
  if (need > input.cap) {
    if (input.ptr) M._free(input.ptr);
    input.cap = Math.max(need, input.cap * 2);
    input.ptr = M._malloc(input.cap);
    if (!input.ptr) { input.cap = 0; throw new Error('out of memory for the score'); }
  }
  if (typeof score === 'string') {
    input.size = encoder.encodeInto(score, M.HEAPU8.subarray(input.ptr, input.ptr + need)).written;
  } else {
    M.HEAPU8.set(score, input.ptr);
    input.size = score.length;
  }
}

function compile(score, flags, budget) {
  const t0 = performance.now();
  putScore(score);
  const table = M._orv_compile(input.ptr, input.size, flags, budget);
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
    scoreBytes: input.size,
    compileMs: t1 - t0,
    callMs: w[SLOT.callMicros] / 1000,   // CompileScore alone, without the packing for the page
    moduleSame: w[SLOT.moduleSame] === 1,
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
    const h = wordsFrom(M, () => M._orv_command_help(), 2);
    r.help = JSON.parse(text(h[0], h[1]));
    const v = wordsFrom(M, () => M._orv_verdicts(), 2);
    r.verdicts = JSON.parse(text(v[0], v[1]));
    helpSent = true;
  }
  r.packMs = performance.now() - t1;
  return r;
}

// Where playback starts for byte offsets of the kept map's score: order << 20 | row, or -1.
function starts(offsets) {
  const n = offsets.length;
  const words = withBytes(new Uint8Array(Uint32Array.from(offsets).buffer), (p) => M._orv_starts(p, n));
  return new Int32Array(M.HEAPU8.buffer.slice(words, words + n * 4));
}

// The map of result id in the module, compiled now if it is the latest good one: true when kept.
function ensureMap(id) {
  if (id === mapId) return true;
  if (!good || good.id !== id || good.files !== files) return false;
  const b = good.bytes;
  const table = withBytes(b, (p) => M._orv_compile(p, b.length, WANT_MAP, good.budget));
  const w = new Int32Array(M.HEAPU8.buffer, table, SLOT.count);
  if (!w[SLOT.mapPresent]) return false;
  mapId = id;
  cellCount = w[SLOT.cellCount];
  return true;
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
  const received = performance.now();
  await ready;
  try {
    if (msg.type === 'files') {
      if (msg.clear) M._orv_files_clear();
      addFiles(msg.files);
      files++;
      self.postMessage({ type: 'files', id: msg.id });
    } else if (msg.type === 'compile') {
      const tokens = msg.tokens === false ? 0 : WANT_TOKENS;
      // The tokens of the latest good result: its map in the same compile, unless kept already.
      const withMap = msg.tokensOnly && good !== null && msg.result === good.id && good.files === files && mapId !== good.id;
      const flags = msg.tokensOnly ? WANT_TOKENS | (withMap ? WANT_MAP : 0)
        : (msg.log ? WANT_LOG : 0) | (msg.lazyMap ? tokens : msg.map === false ? 0 : WANT_MAP | tokens) | WANT_WARNINGS
          | (msg.warm ? 0 : PAGE_RESULT);
      const helpWasSent = helpSent;
      const r = compile(msg.score, flags, msg.budget ?? 0);
      if (r.map) { mapId = withMap ? good.id : msg.id; cellCount = r.map.cellCount; }
      if (msg.lazyMap && r.success) {
        good = { id: msg.id, bytes: M.HEAPU8.slice(input.ptr, input.ptr + input.size), budget: msg.budget ?? 0, files };
        r.mapLater = true;
      }
      // A spare's warm-up: nothing to hand on (the help table goes with its first real result).
      if (msg.warm) { helpSent = helpWasSent; self.postMessage({ type: 'warmed' }); return; }
      if (msg.tokensOnly) {
        helpSent = helpWasSent;
        self.postMessage({ type: 'tokens', id: msg.id, tokens: r.tokens }, [r.tokens.buffer]);
        return;
      }
      r.type = 'result';
      r.id = msg.id;
      // The page tells a new module from the one it shows by this, not by its bytes: the same
      // module as the result sameAs (an id), or one that differs from it.
      if (r.success) {
        r.sameAs = lastResult;
        lastResult = msg.id;
      }
      r.workerMs = performance.now() - received;   // from the request's arrival to the answer
      self.postMessage(r, transfers(r));
    } else if (msg.type === 'starts' || msg.type === 'pattern' || msg.type === 'size') {
      // Asked about a result whose map is gone: nothing, rather than another's.
      if (!ensureMap(msg.result)) { self.postMessage({ type: 'answer', qid: msg.qid, answer: null }); return; }
      if (msg.type === 'size') {
        self.postMessage({ type: 'answer', qid: msg.qid, answer: { cellCount } });
      } else if (msg.type === 'starts') {
        const a = starts(msg.offsets);
        self.postMessage({ type: 'answer', qid: msg.qid, answer: a }, [a.buffer]);
      } else {
        const a = patternAnswer(M, msg.pattern);
        self.postMessage({ type: 'answer', qid: msg.qid, answer: a }, [a.cells.buffer, a.sources.buffer]);
      }
    }
  } catch (err) {
    self.postMessage({ type: 'error', id: msg.id, message: String(err && err.message || err) });
  }
};

ready.then(() => self.postMessage({ type: 'ready' }), (err) => self.postMessage({ type: 'error', message: String(err) }));
