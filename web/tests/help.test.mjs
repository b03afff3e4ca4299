// Help at hand: the problems panel, the reference inside the page, readable text everywhere,
// the tracker keys, the first Play, the loop mode, the notes lit while playing, the order list
// and the instruments panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serve, openStudio, setScore, sleep } from './harness.mjs';
import { textContrasts } from './contrast.mjs';

let chrome, srv;
before(async () => { chrome = await launch(); srv = await serve(); }, { timeout: 30000 });
after(async () => { await chrome?.close(); await srv?.close(); });

const selected = (page) => page.evaluate(() => {
  const v = window.studio.view;
  const r = v.state.selection.main;
  return v.state.sliceDoc(r.from, r.to);
});

// [score, [severity, line, column, message, text selected by a click, the message in English]]
const problemCases = [
  ['#setorder 0\nl4 c d e f p16 g\n', [['error', 2, 12, '停止:[Y2,X14]: ｢p｣ : 指定された値に問題があります.', 'p16',
    "stopped at [line 2, column 14] 'p': the given value is wrong."]]],
  ['#setorder 0\n#speed 40\n#ch 1 @3 c d\n', [
    ['warning', 2, 1, '警告:[Y2,X0]: スピード40は31を超えています: libxmpはこのモジュールを読み込みません.', '#speed 40',
      'warning at [line 2, column 0]: speed 40 is above 31: libxmp does not load this module.'],
    ['warning', 3, 10, '警告:[Y3,X9]: 音色(3)はモジュールにありません: この音は鳴りません.', 'c',
      'warning at [line 3, column 9]: instrument (3) is not in the module: this note makes no sound.'],
  ]],
  ['#instrument "lead.xi"\n#setorder 0\nc4\n', []],
];

test('the problems panel lists the error and every warning, each a click away from its place and from the reference', { timeout: 60000 }, async () => {
  const { page, errors } = await openStudio(chrome.browser, srv.url);
  for (const [score, want] of problemCases) {
    await setScore(page, score);
    await page.click('#tab-problems');
    const items = await page.$$eval('#problems li', (ls) => ls.map((l) => ({
      severity: l.dataset.severity, where: l.querySelector('.problem-where')?.textContent, text: l.querySelector('.problem-text')?.textContent,
      english: l.querySelector('.problem-english')?.textContent,
    })));
    if (!want.length) {
      assert.deepEqual(await page.$$eval('#problems li', (ls) => ls.map((l) => l.textContent)), ['No problems: the score compiles without warnings.']);
      assert.equal(await page.$eval('#problem-count', (e) => e.textContent), '');
      continue;
    }
    assert.deepEqual(items, want.map(([severity, line, column, text, , english]) => ({
      severity, where: `${severity === 'error' ? 'Error' : 'Warning'} · line ${line}, column ${column}`, text, english,
    })));
    assert.equal(await page.$eval('#problem-count', (e) => e.textContent), `(${want.length})`);
    const buttons = await page.$$('#problems .problem');
    for (const [i, w] of want.entries()) {
      await buttons[i].click();
      assert.equal(await selected(page), w[4]);
    }
    // The status line is no longer the only copy: the panel holds the whole message.
    await page.click('#problems .problem-ref');
    await page.waitForFunction(() => !document.getElementById('panel-reference').hidden &&
      document.querySelectorAll('#reference section').length > 10, { timeout: 10000 });
    const found = await page.evaluate(() => ({
      query: document.getElementById('reference-search').value,
      shown: [...document.querySelectorAll('#reference section:not([hidden])')].map((s) => s.textContent),
    }));
    assert.ok(found.shown.length > 0, found.query);
    for (const s of found.shown) assert.ok(s.toLowerCase().includes(found.query.toLowerCase()), found.query);
    assert.ok(want[0][3].includes(found.query), found.query);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// [query, a heading that must be among the sections shown]
const searches = [
  ['#instlib', '7. Song directives'],
  ['legato', '5. Timing model'],
  ['サポート外のオプション', '15.2 All console messages'],
];

test('the reference is readable in the page and searchable', { timeout: 60000 }, async () => {
  const { page } = await openStudio(chrome.browser, srv.url);
  await page.click('#tab-reference');
  await page.waitForFunction(() => document.querySelectorAll('#reference section').length > 10, { timeout: 10000 });
  const all = await page.$$eval('#reference section', (s) => s.length);
  assert.equal(await page.$eval('#reference h1', (h) => h.textContent), 'ORVATE language and command reference');
  for (const [query, heading] of searches) {
    await page.$eval('#reference-search', (e) => { e.value = ''; });
    await page.type('#reference-search', query);
    const r = await page.evaluate(() => ({
      count: document.getElementById('reference-count').textContent,
      shown: [...document.querySelectorAll('#reference section:not([hidden])')].map((s) => ({ h: s.firstElementChild.textContent, text: s.textContent })),
    }));
    assert.ok(r.shown.length > 0 && r.shown.length < all, `${query}: ${r.shown.length} of ${all}`);
    assert.equal(r.count, `${r.shown.length} section${r.shown.length === 1 ? '' : 's'}`);
    for (const s of r.shown) assert.ok(s.text.toLowerCase().includes(query.toLowerCase()), `${query} in ${s.h}`);
    assert.ok(r.shown.some((s) => s.h === heading), `${query}: ${r.shown.map((s) => s.h).join(' | ')}`);
  }
  // The contents links lead to their sections.
  await page.$eval('#reference-search', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
  await page.click('#reference a[href="#10-loops"]');
  const top = await page.$eval('[id="10-loops"]', (h) => h.getBoundingClientRect().top - document.getElementById('reference').getBoundingClientRect().top);
  assert.ok(Math.abs(top) < 5, `heading at ${top}`);
  await page.close();
});

test('every text in sight, the error tooltip included, has a contrast of at least 4.5:1', { timeout: 90000 }, async () => {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    const { page } = await openStudio(chrome.browser, srv.url, { width, height });
    const low = [];
    const check = async (state) => {
      const all = await page.evaluate(textContrasts);
      assert.ok(all.length > 10, state);
      for (const c of all) if (c.ratio < 4.5) low.push(`${state}: "${c.text}" (${c.where}) ${c.ratio}`);
    };
    await check('the demo');
    await setScore(page, '#setorder 0\nl4 c d e f p16 g\n');
    await page.hover('.cm-lintRange-error');
    await page.waitForSelector('.cm-tooltip-lint', { timeout: 5000 });
    await check('the error tooltip');
    for (const tab of ['Problems', 'Instruments', 'Reference']) {
      await page.click(`#tab-${tab.toLowerCase()}`);
      await sleep(300);
      await check(tab);
    }
    await page.click('#recent summary');
    await check('the recent list');
    assert.deepEqual(low, [], `${width}x${height}`);
    await page.close();
  }
});

test('F5 plays, F6 plays from the cursor, F8 stops; the buttons say so', { timeout: 60000 }, async () => {
  const { page } = await openStudio(chrome.browser, srv.url);
  await page.waitForFunction(() => window.studio.playerReady && window.studio.good, { timeout: 20000 });
  assert.deepEqual(await page.$$eval('#play, #play-cursor, #stop', (bs) => bs.map((b) => [b.title.match(/\((F\d)\)$/)?.[1], b.getAttribute('aria-keyshortcuts')])),
    [['F5', 'F5'], ['F6', 'F6'], ['F8', 'F8']]);
  await page.focus('.cm-content');
  await page.keyboard.press('F5');
  await page.waitForFunction(() => window.studio.player.position, { timeout: 10000 });
  await page.keyboard.press('F8');
  assert.equal(await page.evaluate(() => window.studio.player.playing), false);
  // The cursor in pattern 2's text: F6 starts there.
  await page.evaluate(() => {
    const v = window.studio.view;
    v.dispatch({ selection: { anchor: v.state.doc.toString().indexOf('#pt 2') + 6 } });
  });
  await page.keyboard.press('F6');
  await page.waitForFunction(() => window.studio.player.position, { timeout: 10000 });
  const at = await page.evaluate(() => ({ from: window.studio.playFromCursor, pos: window.studio.player.position }));
  assert.equal(at.from.pattern, 2);
  assert.equal(at.pos.pattern, 2);
  await page.keyboard.press('F8');
  // The page was not reloaded by F5.
  assert.equal(await page.evaluate(() => window.studio.player.playing), false);
  await page.close();
});

test('the first Play, clicked as soon as the page shows the score, starts: Stop is enabled at once and sound follows', { timeout: 60000 }, async () => {
  const page = await chrome.browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const t0 = Date.now();
  await page.goto(srv.url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.studio?.good && !document.getElementById('play').disabled, { timeout: 20000, polling: 5 });
  const ready = await page.evaluate(() => !!window.studio.playerReady);
  await page.click('#play');
  const right = await page.evaluate(() => ({ stop: document.getElementById('stop').disabled, busy: document.getElementById('play').getAttribute('aria-busy') }));
  assert.equal(right.stop, false);
  await page.waitForFunction(() => window.studio.metrics.playToSound.length > 0, { timeout: 20000, polling: 10 });
  console.log(`# first Play: clicked ${ready ? 'with the player ready' : 'while the player was loading'}; sound ${Date.now() - t0} ms after the page was asked for`);
  await page.click('#stop');
  await page.close();
});

test('Loop pattern plays the pattern under the cursor again and again', { timeout: 60000 }, async () => {
  const { page } = await openStudio(chrome.browser, srv.url);
  await setScore(page, '#setorder 0, 1, 0\n#pt 0\n#ch 1 l4 c d e f\n#pt 1\n#ch 1 l16 g a b a\n');
  await page.waitForFunction(() => window.studio.playerReady, { timeout: 20000 });
  await page.evaluate(() => {
    const v = window.studio.view;
    v.dispatch({ selection: { anchor: v.state.doc.toString().indexOf('g a b') } });
  });
  await page.click('#loop');
  await page.click('#play');
  const seen = [];
  for (let i = 0; i < 60; i++) {
    const p = await page.evaluate(() => window.studio.lastShownPosition);
    if (p) seen.push(p);
    await sleep(30);
  }
  await page.click('#stop');
  assert.ok(seen.length > 10);
  assert.deepEqual([...new Set(seen.map((p) => p.pattern))], [1]);
  // It came round: a row lower than the one before it.
  assert.ok(seen.some((p, i) => i > 0 && p.row < seen[i - 1].row), JSON.stringify(seen.map((p) => p.row)));
  await page.close();
});

test('while playing, only the notes that sound are lit, and selection matches look different', { timeout: 60000 }, async () => {
  const { page } = await openStudio(chrome.browser, srv.url);
  // q0: each key-off falls on the next note's row, which replaces it; the rest keeps its key-off.
  await setScore(page, '#setorder 0\n#ch 1 l4 c d e r4 f\n');
  await page.waitForFunction(() => window.studio.playerReady, { timeout: 20000 });
  await page.click('#play');
  const lit = new Map();
  for (let i = 0; i < 120; i++) {
    const [row, text] = await page.evaluate(() => [window.studio.lastShownPosition?.row,
      [...document.querySelectorAll('.cm-playing')].map((m) => m.textContent).join('+')]);
    if (Number.isInteger(row)) (lit.get(row) ?? lit.set(row, new Set()).get(row)).add(text);
    if (row >= 36) break;
    await sleep(20);
  }
  await page.click('#stop');
  const want = (row) => (row < 8 ? 'c' : row < 16 ? 'd' : row < 24 ? 'e' : row < 32 ? '' : 'f');
  assert.ok(lit.size > 15, `${lit.size} rows seen`);
  for (const [row, texts] of lit) assert.deepEqual([...texts], [want(row)], `row ${row}`);
  // The selection's other matches: a colour of their own.
  await page.evaluate(() => {
    const v = window.studio.view;
    const at = v.state.doc.toString().indexOf('l4');
    v.dispatch({ selection: { anchor: at, head: at + 2 } });
    v.dispatch({ changes: { from: v.state.doc.length, insert: 'l4 c\n' } });
  });
  await page.waitForSelector('.cm-selectionMatch', { timeout: 5000 });
  const looks = await page.evaluate(() => {
    const m = getComputedStyle(document.querySelector('.cm-selectionMatch'));
    const probe = document.createElement('span');
    probe.className = 'cm-playing';
    document.querySelector('.cm-content').append(probe);
    const p = getComputedStyle(probe);
    const out = { match: [m.backgroundColor, m.outlineColor], playing: [p.backgroundColor, p.outlineColor] };
    probe.remove();
    return out;
  });
  assert.notEqual(looks.match[0], looks.playing[0]);
  assert.notEqual(looks.match[1], looks.playing[1]);
  await page.close();
});

test('the order list and the instruments panel: names, numbers, and each instrument heard alone', { timeout: 60000 }, async () => {
  const { page } = await openStudio(chrome.browser, srv.url);
  await page.waitForFunction(() => window.studio.good?.xm?.channels === 6 && window.studio.playerReady, { timeout: 20000 });
  const orders = await page.$$eval('#orders button', (bs) => bs.map((b) => b.textContent));
  const xmOrders = await page.evaluate(() => [...window.studio.good.xm.orders]);
  assert.deepEqual(orders, xmOrders.map((p, i) => `${i}:${p}`));
  await page.click('#orders button:last-of-type');
  assert.equal(await page.evaluate(() => window.studio.patternView.pattern), xmOrders.at(-1));
  await page.click('#tab-instruments');
  const rows = await page.$$eval('#instruments li', (ls) => ls.map((l) => [l.querySelector('.ins-num').textContent, l.querySelector('.ins-name').textContent]));
  assert.deepEqual(rows, [['01', 'Square Lead'], ['02', 'Soft Pad'], ['03', 'Saw Bass'], ['04', 'Drum Kit']]);
  await page.select('#preview-note', '61');
  await page.click('::-p-aria(Play instrument 2)');
  await page.waitForFunction(() => window.studio.player.level() > 0.01, { timeout: 10000, polling: 10 });
  const heard = await page.evaluate(() => ({ p: window.studio.previewing, bytes: window.studio.player.position }));
  assert.deepEqual(heard.p, { instrument: 2, note: 61 });
  await page.click('#stop');
  await page.close();
});
