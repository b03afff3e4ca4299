// A MIDI file dropped on the page is imported by the importer built to WebAssembly: the score
// opens in the editor, compiles to the module the native compiler writes from the same text, and
// the import's report is shown in the problems panel; a file that is no MIDI file is refused on the status line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, closeSession, openStudio, allowDownloads, compileNative } from './harness.mjs';

let studio;
before(async () => { studio = await openSession(); }, { timeout: 30000 });
after(() => closeSession(studio));

// One track at 96 ticks a quarter: tempo 120, a quarter-note C4, then a kick on channel 10.
const tune = Buffer.from([
  0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
  0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 27,
  0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,
  0x00, 0x90, 60, 100, 0x60, 0x90, 60, 0,
  0x00, 0x99, 36, 100, 0x18, 0x99, 36, 0,
  0x00, 0xff, 0x2f, 0x00,
]);

const expectedScore = [
  '// Imported from "tune.mid" by orvatek-midi: 4 rows a quarter note (#speed 6), 1 pattern of 64 rows.',
  "// The import report is shown in the studio's Problems panel.",
  '// Channels:',
  '//   1: track 1, MIDI channel 1',
  '//   2: track 1, MIDI channel 10',
  '#instrument "piano.xi"   // @1: piano',
  '#instrument "kit.xi"   // @2: kit',
  '#speed 6',
  '#tempo 120',
  '#setorder 0',
  '',
  '#pt 0   // rows 0-5',
  '#ch 1 v50 c4 r8',
  '#ch 2 r4 @2 v50 o2 c16 r16',
  '',
].join('\n');

async function drop(page, name, bytes) {
  await page.evaluate((fileName, data) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], fileName));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name, [...bytes]);
}

test('a dropped MIDI file opens as its imported score', { timeout: 60000 }, async () => {
  const { page } = await openStudio(studio.chrome.browser, studio.srv.url);
  await drop(page, 'tune.mid', tune);
  await page.waitForFunction(() => window.studio.view.state.doc.toString().startsWith('// Imported from'), { timeout: 20000 });
  assert.equal(await page.evaluate(() => window.studio.view.state.doc.toString()), expectedScore);
  await page.waitForFunction(() => window.studio.result?.success, { timeout: 10000 });
  const report = await page.evaluate(() => document.getElementById('import-report').textContent);
  // With the compiler's own problems, in the panel that is opened for it.
  assert.deepEqual(await page.evaluate(() => {
    const box = document.getElementById('import-report');
    return { inPanel: box.closest('#panel-problems') !== null, shown: !document.getElementById('panel-problems').hidden };
  }), { inPanel: true, shown: true });
  assert.match(report, /^orvatek-midi: wrote tune\.mml\n {2}notes: 2 read, 2 written, 0 moved by rounding/);
  const downloads = await allowDownloads(page);
  await page.click('::-p-aria(Download XM)');
  const fromPage = await downloads.file('tune.xm');
  const native = await compileNative(Buffer.from(expectedScore));
  assert.ok(fromPage.equals(native.module));
  await downloads.cleanup();
  await page.close();
});

test('a file that is no MIDI file is refused and the score stays', { timeout: 60000 }, async () => {
  const { page } = await openStudio(studio.chrome.browser, studio.srv.url);
  const before = await page.evaluate(() => window.studio.view.state.doc.toString());
  await drop(page, 'bad.mid', Buffer.from('RIFF, but no MIDI'));
  await page.waitForFunction(() => /orvatek-midi/.test(document.getElementById('status').textContent), { timeout: 20000 });
  assert.equal(await page.evaluate(() => document.getElementById('status').textContent),
    'orvatek-midi: bad.mid: not a MIDI file (no MThd header)');
  assert.equal(await page.evaluate(() => window.studio.view.state.doc.toString()), before);
  await page.close();
});
