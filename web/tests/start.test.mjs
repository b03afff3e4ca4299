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

test('Play from the cursor starts where the native map says, at every command', { timeout: 120000 }, async () => {
  const names = (await readdir(examplesDir)).filter((f) => f.endsWith('.mml')).sort();
  const scores = [['made', made]];
  for (const n of names) scores.push([n, (await readFile(join(examplesDir, n), 'utf8')).replace(/\r\n?/g, '\n')]);
  let checked = 0;
  for (const [name, text] of scores) {
    await setScore(page, text);
    assert.equal(await page.evaluate(() => window.studio.result.success), true, `${name}: ${await page.$eval('#status', (e) => e.textContent)}`);
    const expected = expectedStarts(await nativeMap(text));
    assert.ok(expected.size > 5, `${name}: ${expected.size} commands in the map`);
    const offsets = [...expected.keys()];
    const got = await page.evaluate((list) => list.map((o) => {
      const at = window.studio.good.map.startFor(o);
      return at && [at.order, at.row, at.pattern];
    }), offsets);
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
});

test('no page errors', () => {
  assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
});
