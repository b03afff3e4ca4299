// Answers read out of the compiler's memory. A call into the module may grow its memory, and
// growing it detaches the ArrayBuffer that HEAPU8 held before: the buffer is taken only after
// the call has returned, never before it.
import { PATTERN_CELL_WORDS, PATTERN_SOURCE_WORDS } from './wasm-layout.js';

// `n` words at the address the call returns.
export function wordsFrom(M, call, n) {
  const at = call();
  return new Int32Array(M.HEAPU8.buffer, at, n);
}

// One pattern's part of the kept map (see orv_pattern), copied out of the module's memory.
export function patternAnswer(M, p) {
  const [nCells, cellPtr, nSources, sourcePtr] = wordsFrom(M, () => M._orv_pattern(p), 4);
  return {
    cells: new Int32Array(M.HEAPU8.buffer.slice(cellPtr, cellPtr + nCells * PATTERN_CELL_WORDS * 4)),
    sources: new Int32Array(M.HEAPU8.buffer.slice(sourcePtr, sourcePtr + nSources * PATTERN_SOURCE_WORDS * 4)),
  };
}
