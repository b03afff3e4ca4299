// Where playback starts for a place in the text: the page's lookup (worked out by the compile)
// against the native compiler's score map, at the start of every command the map names. And a
// long score's command tokens, which come after its result.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir, mkdtemp, writeFile, copyFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { openSession, closeSession, setScore, examplesDir, nativeCompiler } from './harness.mjs';

let studio, page, errors;
before(async () => { ({ page, errors } = studio = await openSession({ page: true })); }, { timeout: 30000 });
after(() => closeSession(studio));

async function nativeMap(text) {
  const dir = await mkdtemp(join(tmpdir(), 'orvate-start-'));
  try {
    for (const f of await readdir(examplesDir)) if (f.endsWith('.xi')) await copyFile(join(examplesDir, f), join(dir, f));
    await writeFile(join(dir, 'score.mml'), Buffer.from(text, 'utf8'));
    await new Promise((ok, bad) => execFile(nativeCompiler, ['score.mml', 'score.xm', '-map'], { cwd: dir, timeout: 20000 },
      (err, out) => (err ? bad(new Error(`${err.message}: ${out}`)) : ok())));
    const name = (await readdir(dir)).find((f) => f.endsWith('.map.json'));
    return JSON.parse(await readFile(join(dir, name), 'utf8'));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// The rule, read off the map file: a command leads to a cell when it wrote it or is a step of
// the way the writer was reached; at an offset, the commands whose text holds it count, and the
// earliest order position (then row) of the cells they lead to wins.
function expectedStarts(map) {
  const firstOrder = new Map();
  map.orders.forEach((p, o) => { if (!firstOrder.has(p)) firstOrder.set(p, o); });
  const best = new Map();   // "offset:length" -> [order, row]
  const spans = new Map();
  const better = (a, b) => !b || a[0] < b[0] || (a[0] === b[0] && a[1] < b[1]);
  for (const c of map.cells) {
    const o = firstOrder.get(c.pattern);
    const key = o !== undefined && c.row < (map.pattern_rows[c.pattern] ?? 0) ? [o, c.row] : null;
    for (const s of c.sources) {
      for (const span of [s, ...s.macro_calls]) {
        const k = `${span.offset}:${span.length}`;
        spans.set(k, span);
        if (key && better(key, best.get(k))) best.set(k, key);
      }
    }
  }
  const list = [...spans.values()];
  const out = new Map();
  for (const { offset } of list) {
    let win = null;
    for (const s of list) {
      if (offset < s.offset || offset >= s.offset + Math.max(s.length, 1)) continue;
      const b = best.get(`${s.offset}:${s.length}`);
      if (b && better(b, win)) win = b;
    }
    out.set(offset, win);
  }
  return out;
}

// Macros within macros, a #copy, a loop and a pattern played twice.
const made = [
  '#instrument "lead.xi"',
  '#setorder 1, 0, 1, 2',
  '$n{ c8 d8 }',
  '$m{ $n e4 $n }',
  '#pt 0 #ch 1 @1 o4 l16 $m (f)2 #ch 2 @1 $n',
  '#pt 1 #ch 1 @1 o5 l16 a b $m',
  '#pt 2 #ch 2 @1 c4',
  '#ch 3 #copy 0, 1',
  '',
].join('\n');

// The made score and every example, as [name, text] with LF line endings.
async function madeAndExamples() {
  const names = (await readdir(examplesDir)).filter((f) => f.endsWith('.mml')).sort();
  const scores = [['made', made]];
  for (const n of names) scores.push([n, (await readFile(join(examplesDir, n), 'utf8')).replace(/\r\n?/g, '\n')]);
  return scores;
}

test('Play from the cursor starts where the native map says, at every command', { timeout: 120000 }, async () => {
  const scores = await madeAndExamples();
  let checked = 0;
  for (const [name, text] of scores) {
    await setScore(page, text);
    assert.equal(await page.evaluate(() => window.studio.result.success), true, `${name}: ${await page.$eval('#status', (e) => e.textContent)}`);
    const expected = expectedStarts(await nativeMap(text));
    assert.ok(expected.size > 5, `${name}: ${expected.size} commands in the map`);
    const offsets = [...expected.keys()];
    const got = await page.evaluate(async (list) => (await window.studio.good.map.startsFor(list))
      .map((at) => at && [at.order, at.row, at.pattern]), offsets);
    const map = await nativeMap(text);
    offsets.forEach((o, i) => {
      const want = expected.get(o);
      const have = got[i] && got[i].slice(0, 2);
      assert.deepEqual(have, want, `${name}: offset ${o} "${Buffer.from(text, 'utf8').subarray(o, o + 8).toString()}"`);
      if (want) assert.equal(got[i][2], map.orders[want[0]], `${name}: offset ${o}: the pattern of order ${want[0]}`);
    });
    checked += offsets.length;
  }
  console.log(`# ${checked} command starts in ${scores.length} scores: the same start as the native map`);
});

const PARTS = { note: 1, instrument: 2, volume: 4, effect: 8 };

// Every pattern's part of the map as the page fetches it: per cell channel, row and the sources
// (offset, length, parts), in the order of the map file.
function pagePatterns(page, patterns) {
  return page.evaluate(async (list) => {
    const map = window.studio.good.map;
    const out = {};
    for (const p of list) {
      const pm = await map.pattern(p);
      if (!pm) { out[p] = null; continue; }
      out[p] = Array.from({ length: pm.cellCount }, (_, ci) => {
        const [, , first, count] = pm.cells.subarray(ci * 4, ci * 4 + 4);
        return [pm.cellChannel(ci), pm.cellRow(ci),
          Array.from({ length: count }, (_, k) => [...pm.sourceSpan(first + k), pm.sourceParts(first + k)])];
      });
    }
    return out;
  }, patterns);
}

function nativePatterns(map) {
  const out = {};
  for (const c of map.cells) {
    (out[c.pattern] ??= []).push([c.channel, c.row,
      c.sources.map((s) => [s.offset, s.length, s.parts.reduce((b, n) => b | PARTS[n], 0)])]);
  }
  return out;
}

test("a pattern's part of the map, fetched when shown, is the native map's", { timeout: 120000 }, async () => {
  const scores = await madeAndExamples();
  let cells = 0;
  for (const [name, text] of scores) {
    await setScore(page, text);
    assert.equal(await page.evaluate(() => window.studio.result.success), true, name);
    const want = nativePatterns(await nativeMap(text));
    const patterns = Object.keys(want).map(Number);
    // One pattern past the last: no cells.
    const got = await pagePatterns(page, [...patterns, Math.max(...patterns) + 1]);
    assert.deepEqual(got[Math.max(...patterns) + 1], [], name);
    for (const p of patterns) assert.deepEqual(got[p], want[p], `${name}: pattern ${p}`);
    cells += patterns.reduce((n, p) => n + want[p].length, 0);
  }
  console.log(`# ${cells} cells in ${scores.length} scores: the same sources as the native map`);
});

test("after an edit the map answers for the new result only; a failed compile keeps the good one's", { timeout: 60000 }, async () => {
  await setScore(page, made);
  const everyOffset = (from) => Array.from({ length: made.length + 1 }, (_, i) => from + i);
  const startsOf = (offsets) => page.evaluate(async (list) => window.studio.good.map.startsFor(list), offsets);
  const before = await pagePatterns(page, [0, 1]);
  const startsBefore = await startsOf(everyOffset(0));
  assert.ok(before[0].length > 4 && startsBefore.filter(Boolean).length > 20, JSON.stringify(before));
  // Everything moves by the comment's length.
  const shifted = '// moved\n' + made;
  const shift = shifted.length - made.length;
  const r = await page.evaluate(async (text, offsets) => {
    const st = window.studio;
    const old = st.good.map;
    st.oldMap = old;
    const n = st.compiles;
    st.view.dispatch({ changes: { from: 0, to: st.view.state.doc.length, insert: text } });
    // Asked once the edit's compile was sent, so answered after it: still the old result's own
    // starts (its map is the one kept), or nothing.
    await new Promise((ok) => setTimeout(ok, 0));
    const during = await old.startsFor(offsets);
    while (st.compiles === n) await new Promise((ok) => setTimeout(ok, 20));
    return { during, success: st.result.success };
  }, shifted, everyOffset(0));
  assert.equal(r.success, true);
  if (r.during !== null) assert.deepEqual(r.during, startsBefore, 'the old result asked during the edit');
  const moved = (cells) => cells.map(([ch, row, src]) => [ch, row, src.map(([o, l, parts]) => [o + shift, l, parts])]);
  const after = await pagePatterns(page, [0, 1]);
  assert.deepEqual(after, { 0: moved(before[0]), 1: moved(before[1]) });
  assert.deepEqual(await startsOf(everyOffset(shift)), startsBefore);
  // Now that the new result's map is the one kept, the old result gets nothing.
  assert.deepEqual(await page.evaluate(async () => [await window.studio.oldMap.pattern(2), await window.studio.oldMap.startsFor([0, 40])]), [null, null]);

  // A compile that fails leaves the last good result, and its map still answers for it.
  const broken = shifted + '#ch 99 c4\n';
  await setScore(page, broken);
  const kept = await page.evaluate(() => ({ failed: !window.studio.result.success, good: window.studio.good.text }));
  assert.deepEqual(kept, { failed: true, good: shifted });
  assert.deepEqual(await pagePatterns(page, [0, 1]), after);
  assert.deepEqual(await startsOf(everyOffset(shift)), startsBefore);
});

test("a long score's command tokens follow its result, the same as a compile that asked for them", { timeout: 60000 }, async () => {
  const bar = Array.from({ length: 16 }, (_, r) => 'cdefgab'[r % 7]).join(' ');
  const parts = ['#instrument "lead.xi"', `#setorder ${Array.from({ length: 64 }, (_, p) => p).join(',')}`];
  for (let p = 0; p < 64; p++) for (let c = 1; c <= 12; c++) parts.push(`#pt ${p} #ch ${c} @1 l*2 o4 v30 ${bar} ${bar}`);
  const text = parts.join('\n') + '\n';
  assert.ok(text.length > 65536, `${text.length} characters`);
  await setScore(page, text);
  const shown = await page.evaluate(() => ({ ok: window.studio.result.success, tokens: window.studio.result.tokens }));
  assert.equal(shown.ok, true);
  assert.equal(shown.tokens, null, 'the result comes without the tokens');
  await page.waitForFunction(() => window.studio.result.tokens !== null, { timeout: 15000 });
  const same = await page.evaluate(async () => {
    const r = window.studio.result;
    const full = await window.studio.compiler.once(r.text, { map: true });
    return { n: r.tokens.length, equal: r.tokens.length === full.tokens.length && r.tokens.every((v, i) => v === full.tokens[i]) };
  });
  assert.ok(same.n / 3 > 64 * 12 * 32, `${same.n / 3} tokens`);
  assert.equal(same.equal, true);
  // The map, made in the same compile as the tokens, is this text's.
  const want = nativePatterns(await nativeMap(text));
  assert.deepEqual(await pagePatterns(page, [0, 63]), { 0: want[0], 63: want[63] });
});

test('no page errors', () => {
  assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
});
