// How fast the page answers: an edit shown, Play heard, and a score of over a megabyte
// pasted, played and scrolled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, closeSession, openExample, setScore, median, denseScore, sleep } from './harness.mjs';

let studio, page, errors;
before(async () => { ({ page, errors } = studio = await openSession({ page: true })); }, { timeout: 30000 });
after(() => closeSession(studio));

const fmt = (l) => l.map((v) => v.toFixed(1)).join(' ');

test('with the demo loaded, an edit is compiled and shown within 50 ms (median of 20)', { timeout: 60000 }, async () => {
  await openExample(page, 'demo.mml');
  // Each edit selects the last digit of "#tempo 125" and types another over it: 20 edits,
  // 20 different modules.
  const at = await page.evaluate(() => window.studio.view.state.doc.toString().indexOf('#tempo 125') + 10);
  // Five edits first, unmeasured, so that the figures are those of steady typing.
  await page.evaluate(() => { window.studio.metrics.editToApplied = []; window.studio.metrics.editToPainted = []; });
  for (let i = -5; i < 20; i++) {
    if (i === 0) await page.evaluate(() => { window.studio.metrics.editToApplied = []; window.studio.metrics.editToPainted = []; });
    await page.evaluate((pos) => { window.studio.view.focus(); window.studio.view.dispatch({ selection: { anchor: pos, head: pos - 1 } }); }, at);
    await sleep(50);
    const n = await page.evaluate(() => window.studio.metrics.editToPainted.length);
    await page.keyboard.type(String((i + 10) % 10));
    await page.waitForFunction((k) => window.studio.metrics.editToPainted.length > k, { timeout: 5000 }, n);
    await sleep(100);
  }
  const m = await page.evaluate(() => ({ ...window.studio.metrics, ok: window.studio.result.success, text: window.studio.result.text }));
  assert.equal(m.ok, true, await page.$eval('#status', (e) => e.textContent));
  assert.ok(m.text.includes('#tempo 129'));
  const applied = median(m.editToApplied), painted = median(m.editToPainted);
  console.log(`# edit to shown (ms, 20 edits): median ${applied.toFixed(1)} applied, ${painted.toFixed(1)} painted; painted: ${fmt(m.editToPainted)}`);
  console.log(`# compile in the worker (ms): median ${median(m.compileMs.slice(-20)).toFixed(2)}`);
  assert.equal(m.editToPainted.length, 20);
  assert.ok(painted < 50, `median ${painted} ms`);
});

test('Play starts sound within 200 ms', { timeout: 60000 }, async () => {
  await page.evaluate(() => { window.studio.metrics.playToSound = []; });
  for (let i = 0; i < 5; i++) {
    await page.click('::-p-aria(Play)');
    await page.waitForFunction((k) => window.studio.metrics.playToSound.length > k, { timeout: 5000 }, i);
    await sleep(200);
    await page.click('::-p-aria(Stop)');
    await sleep(300);
  }
  const list = await page.evaluate(() => window.studio.metrics.playToSound);
  console.log(`# Play to sound (ms): ${fmt(list)}; median ${median(list).toFixed(1)}`);
  assert.ok(median(list) < 200, fmt(list));
  assert.ok(Math.max(...list) < 400, fmt(list));
});

test('a dense score of over a megabyte compiles, plays and scrolls without freezing', { timeout: 120000 }, async () => {
  // One instrument on top of the benchmark's dense score, so that it is heard.
  const big = '#instrument "lead.xi"\n' + denseScore(256);
  assert.ok(big.length > 1_000_000, `${big.length} bytes`);
  // Watch the main thread: the longest gap between timer ticks while all this happens.
  await page.evaluate(() => {
    window.__gap = 0;
    let last = performance.now();
    window.__ticker = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 10);
  });
  const t0 = Date.now();
  await setScore(page, big);
  const shownMs = Date.now() - t0;
  const r = await page.evaluate(async () => ({ ok: window.studio.result.success, ms: window.studio.result.compileMs, cells: await window.studio.good.map.size(), size: window.studio.result.module.length, gap: window.__gap }));
  assert.equal(r.ok, true);
  assert.equal(r.cells, 256 * 32 * 64);
  console.log(`# dense score: ${big.length} bytes, module ${r.size} bytes, ${r.cells} cells; compile in the worker ${r.ms.toFixed(0)} ms, paste to shown ${shownMs} ms, longest main-thread gap ${r.gap.toFixed(0)} ms`);

  // A one-letter edit in it (a note changed) is compiled and shown again.
  await page.evaluate(() => { window.__gap = 0; });
  const edits = [];
  for (const letter of ['d', 'e', 'g']) {
    const n = await page.evaluate(() => window.studio.compiles);
    const t1 = Date.now();
    await page.evaluate((l) => {
      const view = window.studio.view;
      const at = view.state.doc.toString().indexOf('#ch 1 l*1 o4\n') + 13;
      view.dispatch({ changes: { from: at, to: at + 1, insert: l } });
    }, letter);
    await page.waitForFunction((k) => window.studio.compiles > k, { timeout: 15000 }, n);
    edits.push(Date.now() - t1);
  }
  const gapEdit = await page.evaluate(() => window.__gap);
  const editOk = await page.evaluate(() => window.studio.result.success && window.studio.good.xm.cells(0)[0] === 44);
  assert.ok(editOk, 'the edited note is in the module');
  console.log(`# dense score: one-letter edits shown after ${edits.join(', ')} ms; longest main-thread gap ${gapEdit.toFixed(0)} ms`);

  // Playing it.
  await page.evaluate(() => { window.__gap = 0; window.studio.metrics.playToSound = []; });
  await page.click('::-p-aria(Play)');
  await page.waitForFunction(() => window.studio.metrics.playToSound.length > 0, { timeout: 10000 });
  // The pattern's part of the map comes from the worker, which first compiles the map of an
  // edit's result: the notes are marked from the first row shown after it arrived.
  await page.waitForFunction(() => {
    const p = window.studio.lastShownPosition;
    return (p?.row ?? 0) > 4 && window.studio.good.map.shown.has(p.pattern);
  }, { timeout: 10000 });
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  const play = await page.evaluate(() => {
    const marks = [...document.querySelectorAll('.cm-playing')];
    return { ms: window.studio.metrics.playToSound[0], gap: window.__gap, marks: marks.length,
      lines: new Set(marks.map((m) => m.closest('.cm-line'))).size };
  });
  console.log(`# dense score: Play to sound ${play.ms.toFixed(0)} ms, ${play.marks} notes marked, longest gap ${play.gap.toFixed(0)} ms`);
  assert.ok(play.gap < 300, `main thread blocked ${play.gap} ms while playing`);
  // One note sounds per channel: one mark on each channel's line in sight (the editor draws
  // only the lines near the window), never the previous note beside it.
  assert.ok(play.marks >= 8, `${play.marks} marks`);
  assert.equal(play.lines, play.marks, `${play.marks} marks on ${play.lines} lines`);

  // Scrolling the text to the end and the pattern view down, a frame at a time.
  const scroll = await page.evaluate(async () => {
    const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
    const times = [];
    const sc = document.querySelector('.cm-scroller');
    const pv = document.querySelector('.pv-scroll');
    for (let i = 1; i <= 10; i++) {
      const s = performance.now();
      sc.scrollTop = (sc.scrollHeight * i) / 10;
      pv.scrollTop = (pv.scrollHeight * i) / 10;
      await frame();
      await frame();
      times.push(performance.now() - s);
    }
    const lines = document.querySelectorAll('.cm-line').length;
    return { times, lines, gap: window.__gap };
  });
  console.log(`# dense score: scroll steps (ms) ${fmt(scroll.times)}; lines in the page ${scroll.lines}; longest gap ${scroll.gap.toFixed(0)} ms`);
  await page.click('::-p-aria(Stop)');
  await page.evaluate(() => clearInterval(window.__ticker));
  assert.ok(r.gap < 1000, `main thread blocked ${r.gap} ms while pasting`);
  assert.ok(gapEdit < 300, `main thread blocked ${gapEdit} ms on an edit`);
  assert.ok(Math.max(...scroll.times) < 250, fmt(scroll.times));
  assert.ok(scroll.lines < 2000, 'only the visible part of the text is in the page');
});

test('no page errors', () => {
  assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
});
