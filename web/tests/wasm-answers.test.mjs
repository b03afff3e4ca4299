// Reading the compiler's answers out of its memory when the call that makes an answer grows that
// memory: the buffer HEAPU8 held before the call is detached then, and the answer is in the new one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wordsFrom, patternAnswer } from '../src/wasm-answers.js';
import { PATTERN_CELL_WORDS, PATTERN_SOURCE_WORDS } from '../src/wasm-layout.js';

// A stand-in for the module: `answer(heap)` writes an answer into a heap and returns its address;
// with `grow`, the call first moves to a heap twice as large and detaches the old one, as a
// memory growth does.
function fakeModule(answer, grow) {
  const M = { HEAPU8: new Uint8Array(256) };
  M.call = () => {
    if (grow) {
      const old = M.HEAPU8;
      const bigger = new Uint8Array(old.length * 2);
      bigger.set(old);
      structuredClone(old.buffer, { transfer: [old.buffer] });
      assert.equal(old.buffer.byteLength, 0);
      M.HEAPU8 = bigger;
    }
    return answer(new Int32Array(M.HEAPU8.buffer));
  };
  return M;
}

for (const grow of [false, true]) {
  test(`a pattern's part is read whole${grow ? ' when the call grows the memory' : ''}`, { timeout: 10000 }, () => {
    // Two cells (channel, row, first source, count) and three sources (offset, length, parts).
    const cells = [0, 3, 0, 2, 1, 5, 2, 1];
    const sources = [10, 2, 1, 14, 3, 2, 20, 1, 1];
    const M = fakeModule((h32) => {
      h32.set([2, 64, 3, 160], 8);     // the table at byte 32: counts and addresses
      h32.set(cells, 16);               // byte 64
      h32.set(sources, 40);             // byte 160
      return 32;
    }, grow);
    M._orv_pattern = (p) => { assert.equal(p, 7); return M.call(); };
    assert.equal(cells.length, 2 * PATTERN_CELL_WORDS);
    assert.equal(sources.length, 3 * PATTERN_SOURCE_WORDS);
    const a = patternAnswer(M, 7);
    assert.deepEqual(Array.from(a.cells), cells);
    assert.deepEqual(Array.from(a.sources), sources);
  });

  test(`a table's words are read${grow ? ' when the call grows the memory' : ''}`, { timeout: 10000 }, () => {
    const M = fakeModule((h32) => { h32.set([123, 45], 4); return 16; }, grow);
    assert.deepEqual(Array.from(wordsFrom(M, M.call, 2)), [123, 45]);
  });
}
