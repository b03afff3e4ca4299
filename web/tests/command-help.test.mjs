// The compiler's command help in the page: a tooltip over a command in the editor, and the
// allowed values of a command whose value failed, in the problems panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serve, openStudio, setScore, hoverHelpAt } from './harness.mjs';
import { textContrasts } from './contrast.mjs';

let chrome, srv;
before(async () => { chrome = await launch(); srv = await serve(); }, { timeout: 30000 });
after(async () => { await chrome?.close(); await srv?.close(); });

const score = '#setorder 0\n#speed 6\n// p is for panning\nl4 c P8 @vib 3,4 $m{ d } $m e\n';
// [text whose first character is pointed at (its first match after `after`), tooltip lines or null]
const hoverCases = [
  ['#speed', '', ['-|#speed n', 'en|ticks per row: divides every length after it; the module\'s default speed',
    'ja|1行あたりのティック数（以降の音長を割る）。モジュールの初期スピード', 'en|Range: 1 to 96']],
  ['P8', '', ['-|p n | +n | -n', 'en|panning of the following notes; p+n / p-n change it and write it at once',
    'ja|以降の音符のパン。p+n / p-n は相対変更で即座に書き込む', 'en|Range: result 0 to 15 (8 = centre)']],
  ['@vib', '', ['-|@vib (@@4) x, y · XM 4', 'en|vibrato (speed, depth)', 'ja|ビブラート（速さ、深さ）',
    'en|Range: two nibbles: 0 to 15 each']],
  ['$m', '} ', ['-|$ name [{ body }]', 'en|$name{ body } defines a macro; $name runs it',
    'ja|$name{ 本体 } でマクロを定義し、$name で実行する', 'en|Range: name: letters, digits and _']],
  ['panning', '', null],   // a comment is no command
  ['3,4', '', null],       // an argument is no command name
];

test('hovering a command shows what it does, its arguments and their range, from the compiler\'s table', { timeout: 60000 }, async () => {
  const { page, errors } = await openStudio(chrome.browser, srv.url);
  await setScore(page, score);
  for (const [text, after, want] of hoverCases) {
    const pos = score.indexOf(text, score.indexOf(after));
    assert.ok(pos >= 0, text);
    assert.deepEqual(await hoverHelpAt(page, pos), want, text);
  }
  // Readable: every text in sight, the tooltip's included, at 4.5:1 or more.
  assert.ok(await hoverHelpAt(page, score.indexOf('@vib')));
  const all = await page.evaluate(textContrasts);
  assert.ok(all.some((c) => c.text.includes('vibrato')));
  assert.deepEqual(all.filter((c) => c.ratio < 4.5).map((c) => `"${c.text}" ${c.ratio}`), []);
  assert.deepEqual(errors, []);
  await page.close();
});

// [score, the problem's range line or null]
const rangeCases = [
  ['#setorder 0\nl4 c d e f p16 g\n', 'Allowed for p n | +n | -n: result 0 to 15 (8 = centre)'],
  ['#setorder 0\n#ch 1 @1 c @vib 99\n', 'Allowed for @vib x, y: two nibbles: 0 to 15 each'],
  ['#setorder 0\n#speed 0\nc\n', 'Allowed for #speed n: 1 to 96'],
  ['#setorder 0\nc $zz\n', null],   // not a value: no range
];

test('a failed value\'s problem says the values its command allows', { timeout: 60000 }, async () => {
  const { page, errors } = await openStudio(chrome.browser, srv.url);
  for (const [text, want] of rangeCases) {
    await setScore(page, text);
    const got = await page.$$eval('#problems li', (ls) => ls.map((l) => ({
      severity: l.dataset.severity, range: l.querySelector('.problem-range')?.textContent ?? null,
    })));
    assert.deepEqual(got, [{ severity: 'error', range: want }], text);
  }
  assert.deepEqual(errors, []);
  await page.close();
});
