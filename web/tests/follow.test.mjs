// The page on a score file on disk, served by the real orvatek-studio: it follows edits made to
// the file and to its instruments, saves back byte for byte where nothing changed, and lets the
// user choose when the file and the editor disagree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { launch, openStudio, startStudio, compileNative, examplesDir, sleep, median } from './harness.mjs';

let chrome;

before(async () => { chrome = await launch(); }, { timeout: 30000 });
after(async () => { await chrome?.close(); });

const sjis = (hex) => Buffer.from(hex.replace(/\s+/g, ''), 'hex');
const editorText = (page) => page.evaluate(() => window.studio.view.state.doc.toString());
const moduleBytes = async (page) => Buffer.from(await page.evaluate(() => Array.from(window.studio.result.module ?? [])));

async function bundledInstruments() {
  const out = {};
  for (const f of await readdir(examplesDir)) if (f.endsWith('.xi')) out[f] = await readFile(join(examplesDir, f));
  return out;
}

// Puts the cursor before the n-th occurrence of `needle` (or at the end) and types `typed`.
async function typeAt(page, needle, typed, nth = 0) {
  await page.evaluate((needle, nth) => {
    const view = window.studio.view;
    const text = view.state.doc.toString();
    let at = needle === null ? text.length : -1;
    for (let i = 0; i <= nth && needle !== null; i++) at = text.indexOf(needle, at + 1);
    if (at < 0) throw new Error(`${needle} not in the score`);
    view.dispatch({ selection: { anchor: at } });
    view.focus();
  }, needle, nth);
  await page.keyboard.type(typed);
}

async function pressSave(page) {
  await page.keyboard.down('Control');
  await page.keyboard.press('s');
  await page.keyboard.up('Control');
}

// Waits for the message after a save attempt and returns it.
async function saved(page, pattern) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('disk-message')?.textContent ?? ''),
    { timeout: 10000 }, pattern.source);
  return page.$eval('#disk-message', (e) => e.textContent);
}

test('the score on disk opens and compiles with its instruments from disk, as the command line does', { timeout: 60000 }, async () => {
  // cp932 with CR LF; 和 is 98 61 and 0x61 is "a": read wrongly, it would be an extra note.
  const score = Buffer.concat([
    sjis('2f2f208381838d83668342815b 0d0a'),
    Buffer.from('#instlib "lib"\r\n#instrument "inst/tone.xi"\r\n#instrument "pad.xi"\r\n#setorder 0\r\nl8 @1 c d '),
    sjis('986189b9'),
    Buffer.from(' @2 e f g4\r\n'),
  ]);
  const xi = await bundledInstruments();
  const studio = await startStudio('song.mml', score, { files: { 'inst/tone.xi': xi['lead.xi'], 'lib/pad.xi': xi['bass.xi'] } });
  try {
    const { page, errors } = await openStudio(chrome.browser, studio.url);
    assert.equal(await editorText(page), '// メロディー\n#instlib "lib"\n#instrument "inst/tone.xi"\n#instrument "pad.xi"\n#setorder 0\nl8 @1 c d 和音 @2 e f g4\n');
    assert.equal(await page.evaluate(() => window.studio.result.success), true,
      await page.$eval('#status', (e) => e.textContent));
    // The command line in the score's directory finds inst/tone.xi beside it and pad.xi in lib/.
    const native = await compileNative(score, { extraFiles: { 'tone.xi': xi['lead.xi'], 'pad.xi': xi['bass.xi'] } });
    assert.ok(native.module, native.stdout);
    const fromPage = await moduleBytes(page);
    assert.ok(fromPage.equals(native.module), `page ${fromPage.length} bytes, native ${native.module.length}`);
    assert.equal(await page.$eval('#disk-state', (e) => e.textContent), 'Saved');
    assert.equal(await page.evaluate(() => document.title.startsWith('song.mml')), true);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await studio.stop();
  }
});

test('an edit made on disk shows within 300 ms, and playback goes on from the same place', { timeout: 90000 }, async () => {
  const demo = await readFile(join(examplesDir, 'demo.mml'), 'utf8');
  const studio = await startStudio('demo.mml', Buffer.from(demo), { files: await bundledInstruments() });
  try {
    const { page, errors } = await openStudio(chrome.browser, studio.url);
    await page.waitForFunction(() => window.studio.good?.xm?.channels === 6, { timeout: 10000 });
    // The player loads after the page (13 to 17 s under heavy load, see docs/studio.md); with the
    // first pattern's 7.7 s that outran the wait for order 1 below.
    await page.waitForFunction(() => window.studio.playerReady, { timeout: 30000 });
    await page.click('::-p-aria(Play)');
    // Into the song: past the first pattern.
    await page.waitForFunction(() => (window.studio.player.position?.order ?? 0) >= 1, { timeout: 15000 });
    const shown = [];
    const heard = [];
    const jumps = [];
    for (let i = 1; i <= 5; i++) {
      const text = demo.replace('#songname "Square Dance"', `#songname "Square Dance ${i}"`);
      const before = await page.evaluate(() => {
        const s = window.studio;
        s.swapWatch = { module: s.good.module, at: { ...s.player.position }, t: performance.now() };
        return s.player.position;
      });
      const t0 = Date.now();
      await writeFile(studio.scorePath, text);
      await page.waitForFunction((t) => window.studio.view.state.doc.toString() === t, { timeout: 5000, polling: 5 }, text);
      // When the page put it into the editor (the same clock: one machine).
      const load = await page.evaluate(() => window.studio.disk.loads.at(-1));
      shown.push(Math.round(load.at - t0));
      heard.push(Math.round(load.heardAt - t0));
      // The new module is played, from where the old one was: a moment later the song is where
      // it would have been without the change (one row of the demo lasts 120 ms).
      await page.waitForFunction(() => window.studio.good.module !== window.studio.swapWatch.module, { timeout: 5000 });
      await sleep(400);
      const after = await page.evaluate(() => ({ at: window.studio.player.position, ms: performance.now() - window.studio.swapWatch.t }));
      assert.ok(before && after.at, 'playing');
      const distance = (after.at.order - before.order) * 64 + after.at.row - before.row;
      const expected = after.ms / 120;
      jumps.push(`${before.order}:${before.row}->${after.at.order}:${after.at.row} (${Math.round(after.ms)} ms)`);
      assert.ok(Math.abs(distance - expected) <= 3, `${jumps.at(-1)}: ${distance} rows on, ${expected.toFixed(1)} expected`);
      assert.equal(await page.evaluate(() => window.studio.result.success), true);
    }
    const level = await page.evaluate(() => new Promise((ok) => {
      let peak = 0;
      const t = setInterval(() => { peak = Math.max(peak, window.studio.player.level()); }, 20);
      setTimeout(() => { clearInterval(t); ok(peak); }, 600);
    }));
    assert.ok(level > 0.01, `still sounding: RMS ${level}`);
    console.log(`# disk edit to editor: ${shown.join(', ')} ms (median ${median(shown)}), of which the server's report took ${heard.join(', ')} ms; playing ${jumps.join(', ')}`);
    // Within 300 ms as a rule; a single late one on a busy machine is tolerated, a page that
    // does not follow at once is not.
    assert.ok(median(shown) < 300, `shown after ${shown} ms`);
    for (const ms of shown) assert.ok(ms < 1000, `shown after ${shown} ms`);
    await page.click('::-p-aria(Stop)');
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await studio.stop();
  }
});

// [what, file name, bytes on disk, where to type (before this text; null: at the end), typed, bytes expected after]
// ￢ is EE F9 in the cp932 file (an IBM extension); written anew it would be 81 CA, so a save
// that re-encoded the untouched lines would change them.
const saveCases = [
  ['cp932 with CR LF', 'cp.mml',
    Buffer.concat([sjis('2f2f20eef9208381838d8366 0d0a'), Buffer.from('#setorder 0\r\nl8 c d e f\r\n'), sjis('2f2f20eef9 0d0a')]),
    ' e f', ' g 和', 0,
    Buffer.concat([sjis('2f2f20eef9208381838d8366 0d0a'), Buffer.from('#setorder 0\r\nl8 c d'), Buffer.from(' g '), sjis('9861'), Buffer.from(' e f\r\n'), sjis('2f2f20eef9 0d0a')])],
  ['UTF-8', 'u8.mml',
    Buffer.from('// メロディー\n#setorder 0\nl8 c d e f\n// 終わり\n'),
    null, 'g4 // 追加\n', 0,
    Buffer.from('// メロディー\n#setorder 0\nl8 c d e f\n// 終わり\ng4 // 追加\n')],
  ['UTF-8 with a byte-order mark and LF', 'bom.mml',
    Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('// ド\n#setorder 0\nl8 c d e f\n')]),
    'c d', '\n// 二行目\n', 0,
    Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('// ド\n#setorder 0\nl8 \n// 二行目\nc d e f\n')])],
  // Not on disk yet: it opens empty, and the first save creates it in UTF-8 with LF.
  ['new (not yet on disk)', 'new.mml', null, null, '#setorder 0\nc d // ド\n', 0,
    Buffer.from('#setorder 0\nc d // ド\n')],
];

for (const [what, name, bytes, needle, typed, nth, expected] of saveCases) {
  test(`Ctrl+S saves a ${what} score: only the edit changes bytes`, { timeout: 45000 }, async () => {
    const studio = await startStudio(name, bytes);
    try {
      const { page, errors } = await openStudio(chrome.browser, studio.url);
      await typeAt(page, needle, typed, nth);
      await page.waitForFunction(() => document.getElementById('disk-state').textContent === 'Unsaved changes', { timeout: 5000 });
      assert.equal(await page.evaluate(() => document.title.startsWith('•')), true);
      await pressSave(page);
      await saved(page, /^Saved /);
      const onDisk = await readFile(studio.scorePath);
      assert.equal(onDisk.toString('hex'), expected.toString('hex'));
      await page.waitForFunction(() => document.getElementById('disk-state').textContent === 'Saved', { timeout: 5000 });
      // Its own save coming back as a change on disk is no conflict.
      await sleep(400);
      assert.equal(await page.$('#conflict'), null);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await studio.stop();
    }
  });
}

test('a character cp932 cannot hold is refused by name and place; the file is untouched', { timeout: 45000 }, async () => {
  const bytes = Buffer.from('#setorder 0\r\nl8 c d e f\r\n');
  const studio = await startStudio('cp.mml', bytes);
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    await typeAt(page, ' e f', ' // 🎵');
    await page.click('::-p-aria(Save)');
    const message = await saved(page, /^Not saved/);
    assert.match(message, /🎵/);
    assert.match(message, /line 2, column 11\b/);
    assert.ok((await readFile(studio.scorePath)).equals(bytes));
    assert.equal(await page.$eval('#disk-state', (e) => e.textContent), 'Unsaved changes');
    await page.close();
  } finally {
    await studio.stop();
  }
});

test('a cp932 file with bytes that do not decode is not saved', { timeout: 45000 }, async () => {
  // 81 20 is a lead byte without its second half.
  const bytes = Buffer.concat([Buffer.from('// '), sjis('8120'), Buffer.from('\r\n#setorder 0\r\nc4\r\n')]);
  const studio = await startStudio('odd.mml', bytes);
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    await typeAt(page, null, 'd4\n');
    await pressSave(page);
    const message = await saved(page, /^Not saved/);
    assert.match(message, /not cp932/);
    await sleep(300);
    assert.ok((await readFile(studio.scorePath)).equals(bytes));
    await page.close();
  } finally {
    await studio.stop();
  }
});

// Controls cut off or pushed out of an 800x600 window.
const outsideWindow = (page) => page.evaluate(() => {
  const bad = [];
  for (const el of document.querySelectorAll('button, [role=status], [role=alert], .cm-scroller')) {
    // The side panels behind the other tabs are not drawn.
    if (el.closest('[hidden]')) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
      bad.push(el.getAttribute('aria-label') || el.textContent || el.id);
    }
  }
  if (document.documentElement.scrollHeight > innerHeight) bad.push('page scrolls down');
  return bad;
});

test('unsaved edits and a change on disk: the banner, and both choices', { timeout: 60000 }, async () => {
  const start = '#setorder 0\nl8 c d e f\n';
  const studio = await startStudio('c.mml', Buffer.from(start));
  try {
    const { page } = await openStudio(chrome.browser, studio.url, { width: 800, height: 600 });
    // Load from disk.
    await typeAt(page, null, 'g4\n');
    const mine = await editorText(page);
    await writeFile(studio.scorePath, '#setorder 0\nl8 c c c c\n');
    await page.waitForSelector('#conflict', { timeout: 3000 });
    assert.match(await page.$eval('#conflict', (e) => `${e.getAttribute('role')} ${e.textContent}`), /^alert .*changed on disk/);
    assert.equal(await editorText(page), mine);
    assert.deepEqual(await outsideWindow(page), []);
    await page.click('::-p-aria(Load from disk)');
    assert.equal(await editorText(page), '#setorder 0\nl8 c c c c\n');
    assert.equal(await page.$('#conflict'), null);
    assert.equal(await page.$eval('#disk-state', (e) => e.textContent), 'Saved');
    // Keep mine: the next save overwrites the file.
    await typeAt(page, null, 'a4\n');
    const kept = await editorText(page);
    await writeFile(studio.scorePath, '#setorder 0\nl8 e e e e\n');
    await page.waitForSelector('#conflict', { timeout: 3000 });
    await page.click('::-p-aria(Keep mine)');
    assert.equal(await page.$('#conflict'), null);
    assert.equal(await editorText(page), kept);
    await pressSave(page);
    await saved(page, /^Saved /);
    assert.equal(await readFile(studio.scorePath, 'utf8'), kept);
    await page.close();
  } finally {
    await studio.stop();
  }
});

test('two pages on one file: the second save meets the conflict and nothing is lost', { timeout: 60000 }, async () => {
  const start = '#setorder 0\nl8 c d e f\n';
  const studio = await startStudio('two.mml', Buffer.from(start));
  try {
    const a = (await openStudio(chrome.browser, studio.url)).page;
    const b = (await openStudio(chrome.browser, studio.url)).page;
    await typeAt(a, null, '// from A\n');
    await typeAt(b, null, '// from B\n');
    await a.bringToFront();
    await pressSave(a);
    await saved(a, /^Saved /);
    assert.equal(await readFile(studio.scorePath, 'utf8'), `${start}// from A\n`);
    // B still holds its own text; its save is refused, not written over A's.
    await b.bringToFront();
    await pressSave(b);
    await saved(b, /^Not saved/);
    assert.equal(await readFile(studio.scorePath, 'utf8'), `${start}// from A\n`);
    assert.equal(await editorText(b), `${start}// from B\n`);
    await b.waitForSelector('#conflict', { timeout: 3000 });
    await b.click('::-p-aria(Keep mine)');
    await pressSave(b);
    await saved(b, /^Saved /);
    assert.equal(await readFile(studio.scorePath, 'utf8'), `${start}// from B\n`);
    // A had nothing unsaved: it follows, in its background tab too (polled by timer: a hidden
    // tab gets no animation frames).
    await a.waitForFunction((t) => window.studio.view.state.doc.toString() === t, { timeout: 5000, polling: 50 }, `${start}// from B\n`);
    assert.equal(await a.$('#conflict'), null);
    await a.close();
    await b.close();
  } finally {
    await studio.stop();
  }
});

test('unsaved edits survive a reload, and the disk is offered against them', { timeout: 60000 }, async () => {
  const start = '#setorder 0\nl8 c d e f\n';
  const studio = await startStudio('r.mml', Buffer.from(start));
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    await typeAt(page, null, 'b4\n');
    const mine = await editorText(page);
    await sleep(500);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.studio?.ready && window.studio.result, { timeout: 15000 });
    assert.equal(await editorText(page), start);
    await page.waitForSelector('#conflict', { timeout: 3000 });
    await page.click('::-p-aria(Keep mine)');
    assert.equal(await editorText(page), mine);
    assert.equal(await page.$eval('#disk-state', (e) => e.textContent), 'Unsaved changes');
    await page.close();
  } finally {
    await studio.stop();
  }
});

// A long text's draft goes to IndexedDB while typed (localStorage naming it), and whole to
// localStorage when the page is left: both come back.
test('unsaved edits to a long score survive, kept once typing stops and over a reload', { timeout: 90000 }, async () => {
  const start = `#setorder 0\n// ${'x'.repeat(70000)}\nl8 c d e f\n`;
  const studio = await startStudio('long.mml', Buffer.from(start));
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    const keptInStore = () => page.waitForFunction(() => JSON.parse(localStorage.getItem('orvate.draft:long.mml') ?? 'null')?.inStore === true, { timeout: 15000 });
    await typeAt(page, null, 'b4\n');
    const mine = await editorText(page);
    await keptInStore();
    assert.ok((await page.evaluate(() => localStorage.getItem('orvate.draft:long.mml'))).length < 100);
    // A second page on the file (this one never left) offers the edits from the store.
    const other = await openStudio(chrome.browser, studio.url, { clearStorage: false });
    await other.page.waitForSelector('#conflict', { timeout: 5000 });
    await other.page.click('::-p-aria(Keep mine)');
    assert.equal(await editorText(other.page), mine);
    await other.page.close();
    // One more edit and a reload at once.
    await typeAt(page, null, 'a4\n');
    const last = await editorText(page);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.studio?.ready && window.studio.result, { timeout: 15000 });
    assert.equal(await editorText(page), start);
    await page.waitForSelector('#conflict', { timeout: 5000 });
    await page.click('::-p-aria(Keep mine)');
    assert.equal(await editorText(page), last);
    await page.close();
  } finally {
    await studio.stop();
  }
});

test('an instrument file changed on disk is read again and the module changes', { timeout: 60000 }, async () => {
  const xi = await bundledInstruments();
  const score = Buffer.from('#instrument "inst/tone.xi"\n#setorder 0\nl8 @1 c d e f g4\n');
  const studio = await startStudio('i.mml', score, { files: { 'inst/tone.xi': xi['lead.xi'] } });
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    assert.equal(await page.evaluate(() => window.studio.result.success), true);
    const first = await moduleBytes(page);
    await page.evaluate(() => { window.firstModule = window.studio.result.module; });
    const nativeLead = await compileNative(score, { extraFiles: { 'tone.xi': xi['lead.xi'] } });
    assert.ok(first.equals(nativeLead.module));
    const t0 = Date.now();
    await writeFile(join(studio.dir, 'inst/tone.xi'), xi['pad.xi']);
    await page.waitForFunction(() => window.studio.result.module !== window.firstModule, { timeout: 3000, polling: 10 });
    const ms = Date.now() - t0;
    const second = await moduleBytes(page);
    const nativePad = await compileNative(score, { extraFiles: { 'tone.xi': xi['pad.xi'] } });
    assert.ok(!second.equals(first));
    assert.ok(second.equals(nativePad.module));
    assert.equal(await editorText(page), score.toString());
    console.log(`# instrument changed on disk: new module after ${ms} ms`);
    await page.close();
  } finally {
    await studio.stop();
  }
});

