// The page in Japanese and English: one table of the page's own words per language, the
// language of the browser, the switch and the kept choice, the compiler's messages as it words
// them with their English rendering in English, and Japanese labels that fit at both sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launch, serve, openStudio, setScore, startStudio, sleep, webDir, rootDir, hoverHelpAt } from './harness.mjs';
import en from '../src/strings/en.js';
import ja from '../src/strings/ja.js';

const TABLES = { en, ja };
const srcDir = join(webDir, 'src');
const placeholders = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

async function sources() {
  const files = (await readdir(srcDir)).filter((f) => f.endsWith('.js')).sort();
  return Promise.all(files.map(async (f) => ({ name: f, text: await readFile(join(srcDir, f), 'utf8') })));
}

// Keys the code asks for: the first argument of t() and later() (each of its literals after
// "(", "?" or ":"), data-i18n attributes and dataset.i18n* assignments, and the editor's phrases.
function usedKeys(js, html) {
  const keys = new Set();
  for (const { text } of js) {
    for (const m of text.matchAll(/\b(?:t|later)\(((?:[^,()]|\([^()]*\))*)/g)) {
      for (const k of m[1].matchAll(/(?:^|[?:])\s*'([^']+)'/g)) keys.add(k[1]);
    }
    for (const m of text.matchAll(/dataset\.i18n\w*\s*=\s*'([^']+)'/g)) keys.add(m[1]);
    const phrases = /export const PHRASES = \[([^\]]*)\]/.exec(text);
    if (phrases) for (const p of phrases[1].matchAll(/'([^']+)'/g)) keys.add(`cm.${p[1]}`);
  }
  for (const m of html.matchAll(/data-i18n(?:-[a-z-]+)?="([^"]+)"/g)) keys.add(m[1]);
  keys.add('language.name');   // each language named in itself, in the switch
  return keys;
}

test('both tables hold every key the page uses, none empty, with the same placeholders, and no key unused', async () => {
  const js = await sources();
  const html = await readFile(join(webDir, 'index.html'), 'utf8');
  const used = usedKeys(js, html);
  assert.ok(used.size > 100, `only ${used.size} keys found: the scan is broken`);
  const problems = [];
  for (const [lang, table] of Object.entries(TABLES)) {
    for (const key of used) if (!(key in table)) problems.push(`${lang}: "${key}" is used but missing`);
    for (const [key, text] of Object.entries(table)) {
      if (typeof text !== 'string' || !text.trim()) problems.push(`${lang}: "${key}" is empty`);
      if (!used.has(key)) problems.push(`${lang}: "${key}" is used nowhere`);
    }
  }
  for (const key of Object.keys(en)) {
    if (key in ja && placeholders(en[key]).join() !== placeholders(ja[key]).join()) problems.push(`"${key}": placeholders differ`);
  }
  // The Japanese table is Japanese: all but names, codes and file kinds hold Japanese characters.
  const latin = Object.entries(ja).filter(([k, v]) => !/[\u3040-\u30ff\u4e00-\u9fff]/.test(v) &&
    !['page.title', 'window.title', 'problem.head', 'status.midi-refused'].includes(k));
  assert.deepEqual(problems, []);
  assert.deepEqual(latin, []);
});

// A user-visible text written into the page straight from a literal (with letters outside ${...}).
const LITERAL = '(?:\'[^\']*[A-Za-z\\u3040-\\u9fff][^\']*\'|`(?:[^`$]|\\$(?!\\{)|\\$\\{[^}]*\\})*[A-Za-z\\u3040-\\u9fff](?:[^`$]|\\$(?!\\{)|\\$\\{[^}]*\\})*`)';
const SINKS = [
  new RegExp(`\\.(?:textContent|title|placeholder|innerText)\\s*=\\s*${LITERAL}`, 'g'),
  new RegExp(`setAttribute\\('(?:aria-label|title|placeholder)',\\s*${LITERAL}`, 'g'),
  new RegExp(`\\b(?:setStatus|diskMessage|status|confirm|alert)\\(\\s*${LITERAL}`, 'g'),
];

test('no text of the page\'s own is written from a literal in the code or left untagged in index.html', async () => {
  const found = [];
  for (const { name, text } of await sources()) {
    // Only what reaches the screen: the text with the ${...} parts taken out must show letters.
    const code = text.replace(/^\s*\/\/.*$/gm, '');
    for (const re of SINKS) for (const m of code.matchAll(re)) {
      const bare = m[0].replace(/\$\{[^}]*\}/g, '');
      if (/[A-Za-z\u3040-\u9fff]{2}/.test(bare.slice(bare.search(/['`]/)))) found.push(`${name}: ${m[0]}`);
    }
  }
  // The check finds what it is for.
  assert.equal(SINKS.some((re) => new RegExp(re.source).test("b.textContent = 'Play';")), true);
  assert.equal(SINKS.some((re) => new RegExp(re.source).test('x.setAttribute(\'aria-label\', `Mute channel ${n}`);')), true);
  assert.equal(SINKS.some((re) => new RegExp(re.source).test('b.textContent = `${i}:${p}`;')), false);
  assert.deepEqual(found, []);
});

// ---------------------------------------------------------------- in the browser
let chrome, chromeJa, srv;
before(async () => {
  srv = await serve();
  chrome = await launch();
  // A Japanese browser as Chromium makes one: its languages from the command line.
  chromeJa = await launch({ extraArgs: ['--accept-lang=ja,en-US'] });
}, { timeout: 60000 });
after(async () => { await chrome?.close(); await chromeJa?.close(); await srv?.close(); });

// Every element's table text and attributes, as the page shows them now.
const shownTexts = (page) => page.evaluate(() => {
  const out = [];
  for (const el of document.querySelectorAll('[data-i18n],[data-i18n-title],[data-i18n-aria-label],[data-i18n-placeholder]')) {
    // The window's title names the score too: looked at on its own.
    if (el.tagName === 'TITLE') continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    if (el.dataset.i18n) out.push([el.dataset.i18n, own || el.textContent.trim()]);
    if (el.dataset.i18nTitle) out.push([el.dataset.i18nTitle, el.title]);
    if (el.dataset.i18nAriaLabel) out.push([el.dataset.i18nAriaLabel, el.getAttribute('aria-label')]);
    if (el.dataset.i18nPlaceholder) out.push([el.dataset.i18nPlaceholder, el.placeholder]);
  }
  return out;
});

// What a reader meets: the text of every leaf element and every title, aria-label and placeholder.
const everyText = (page) => page.evaluate(() => {
  const out = new Set();
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('.cm-content, #reference, #patterns canvas')) continue;
    if (!el.children.length && el.textContent.trim()) out.add(el.textContent.trim());
    for (const a of ['title', 'aria-label', 'placeholder']) if (el.getAttribute(a)) out.add(el.getAttribute(a));
  }
  return [...out];
});

async function checkLanguage(page, lang) {
  const table = TABLES[lang];
  assert.equal(await page.evaluate(() => window.studio.language()), lang);
  assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
  assert.equal(await page.$eval('#language', (s) => s.value), lang);
  for (const [key, text] of await shownTexts(page)) assert.equal(text, table[key], key);
  // Dynamic texts too: the channel strip, the order list, the problems tab.
  assert.equal(await page.$eval('#channels button[data-role=mute]', (b) => b.textContent), table.mute);
  assert.equal(await page.$eval('#channels .ch', (b) => b.getAttribute('aria-label')), table.channel.replace('{n}', '1'));
  assert.equal(await page.$eval('#orders .label', (b) => b.textContent), table['orders.label']);
  assert.deepEqual(await page.evaluate(() => window.studio.missingStrings()), []);
  // No English left in Japanese (nor Japanese in English): no text is a word of the other table.
  const other = TABLES[lang === 'ja' ? 'en' : 'ja'];
  const foreign = new Set(Object.entries(other).filter(([k, v]) => v !== table[k] && !k.startsWith('language')).map(([, v]) => v));
  assert.deepEqual((await everyText(page)).filter((s) => foreign.has(s)), []);
}

test('every text of index.html, and every title, aria-label and placeholder, is named in the table', { timeout: 30000 }, async () => {
  const { page } = await openStudio(chrome.browser, srv.url);
  const untagged = await page.evaluate(async () => {
    const doc = new DOMParser().parseFromString(await (await fetch('index.html')).text(), 'text/html');
    const out = [];
    for (const el of doc.querySelectorAll('*')) {
      if (['SCRIPT', 'STYLE'].includes(el.tagName)) continue;
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      if (own && !el.dataset.i18n) out.push(`<${el.tagName}> "${el.textContent.trim()}"`);
      for (const [a, d] of [['title', 'i18nTitle'], ['aria-label', 'i18nAriaLabel'], ['placeholder', 'i18nPlaceholder']]) {
        if (el.hasAttribute(a) && !el.dataset[d]) out.push(`<${el.tagName} id=${el.id}> ${a}`);
      }
    }
    return { out, count: doc.querySelectorAll('[data-i18n]').length };
  });
  assert.ok(untagged.count > 20, `${untagged.count} tagged elements`);
  assert.deepEqual(untagged.out, []);
  await page.close();
});

test('an English browser gets the page in English, a Japanese one in Japanese', { timeout: 90000 }, async () => {
  const { page, errors } = await openStudio(chrome.browser, srv.url);
  await page.waitForFunction(() => window.studio.good?.xm?.channels === 6, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => [...navigator.languages]), ['en-US', 'en']);
  await checkLanguage(page, 'en');
  assert.equal(await page.$eval('#play', (b) => b.textContent), 'Play');
  await page.close();

  const ja1 = await openStudio(chromeJa.browser, srv.url);
  await ja1.page.waitForFunction(() => window.studio.good?.xm?.channels === 6, { timeout: 10000 });
  assert.deepEqual(await ja1.page.evaluate(() => [...navigator.languages]), ['ja', 'en-US']);
  await checkLanguage(ja1.page, 'ja');
  assert.equal(await ja1.page.$eval('#play', (b) => b.textContent), '再生');
  assert.equal(await ja1.page.$eval('#status', (s) => s.textContent), 'コンパイル成功.');
  await ja1.page.close();

  // The first language the page has decides: Japanese after one it has not.
  for (const [languages, want] of [[['fr-FR', 'ja-JP', 'en'], 'ja'], [['de', 'en-GB', 'ja'], 'en'], [['ko'], 'en']]) {
    const o = await openStudio(chrome.browser, srv.url, { languages });
    assert.equal(await o.page.evaluate(() => window.studio.language()), want, languages.join());
    assert.equal(await o.page.$eval('#tab-problems', (b) => b.firstChild.textContent.trim()), TABLES[want]['tab.problems']);
    await o.page.close();
  }
  assert.deepEqual(errors, []);
});

test('the switch changes the language at once, and the choice outlives a reload', { timeout: 90000 }, async () => {
  const { page, errors } = await openStudio(chromeJa.browser, srv.url);
  await page.waitForFunction(() => window.studio.good?.xm?.channels === 6, { timeout: 10000 });
  await checkLanguage(page, 'ja');
  await page.click('#tab-instruments');
  await page.select('#language', 'en');
  await checkLanguage(page, 'en');
  assert.equal(await page.$eval('#instruments li button', (b) => b.textContent), 'Play');
  assert.equal(await page.evaluate(() => localStorage.getItem('orvate.lang')), 'en');
  assert.deepEqual(await status(page), ['コンパイル成功.', 'Compilation succeeded.']);
  // A Japanese browser, English kept.
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.studio?.ready && window.studio.good?.xm?.channels === 6, { timeout: 15000 });
  await checkLanguage(page, 'en');
  await page.select('#language', 'ja');
  await checkLanguage(page, 'ja');
  assert.equal(await page.$eval('#instruments li button', (b) => b.textContent), '試聴');
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.studio?.ready && window.studio.good?.xm?.channels === 6, { timeout: 15000 });
  await checkLanguage(page, 'ja');
  // The editor's own panel speaks it too.
  await page.evaluate(() => window.studio.view.focus());
  await page.keyboard.down('Control');
  await page.keyboard.press('f');
  await page.keyboard.up('Control');
  await page.waitForSelector('.cm-search', { timeout: 5000 });
  assert.equal(await page.$eval('.cm-search input[name=search]', (i) => i.placeholder), '検索');
  assert.deepEqual(errors, []);
  await page.close();
});

const problems = (page) => page.$$eval('#problems li', (ls) => ls.map((l) => ({
  where: l.querySelector('.problem-where')?.textContent,
  text: l.querySelector('.problem-text')?.textContent,
  lang: l.querySelector('.problem-text')?.lang,
  english: l.querySelector('.problem-english')?.textContent ?? null,
  range: l.querySelector('.problem-range')?.textContent ?? null,
  ref: l.querySelector('.problem-ref')?.textContent,
})));
// The status line, and the English rendering beside it (null when none is shown).
const status = (page) => page.evaluate(() => [document.getElementById('status').textContent,
  document.getElementById('status-english').hidden ? null : document.getElementById('status-english').textContent]);

test('compiler messages stay as the compiler words them, with their English rendering in English only', { timeout: 90000 }, async () => {
  const { page, errors } = await openStudio(chrome.browser, srv.url);
  await page.click('#tab-problems');
  const error = '停止:[Y2,X14]: ｢p｣ : 指定された値に問題があります.';
  const errorEn = "stopped at [line 2, column 14] 'p': the given value is wrong.";
  const w1 = '警告:[Y2,X0]: スピード40は31を超えています: libxmpはこのモジュールを読み込みません.';
  const w1En = 'warning at [line 2, column 0]: speed 40 is above 31: libxmp does not load this module.';
  const w2 = '警告:[Y3,X9]: 音色(3)はモジュールにありません: この音は鳴りません.';
  const w2En = 'warning at [line 3, column 9]: instrument (3) is not in the module: this note makes no sound.';
  // [language, score, [status line, its English rendering], problems]
  const cases = [
    ['en', '#setorder 0\nl4 c d e f p16 g\n', [`コンパイル失敗. ${error}`, `Compilation failed. ${errorEn}`],
      [{ where: 'Error · line 2, column 12', text: error, lang: 'ja', english: errorEn,
        range: 'Allowed for p n | +n | -n: result 0 to 15 (8 = centre)', ref: 'Reference' }]],
    ['en', '#setorder 0\n#speed 40\n#ch 1 @3 c d\n',
      [`コンパイル成功. 2 warnings: ${w1} / ${w2}`, `Compilation succeeded. 2 warnings: ${w1En} / ${w2En}`],
      [{ where: 'Warning · line 2, column 1', text: w1, lang: 'ja', english: w1En, range: null, ref: 'Reference' },
        { where: 'Warning · line 3, column 10', text: w2, lang: 'ja', english: w2En, range: null, ref: 'Reference' }]],
    ['ja', '#setorder 0\n#speed 40\n#ch 1 @3 c d\n', [`コンパイル成功. 警告 2 件: ${w1} / ${w2}`, null],
      [{ where: '警告 · 2 行目、1 桁目', text: w1, lang: 'ja', english: null, range: null, ref: 'リファレンス' },
        { where: '警告 · 3 行目、10 桁目', text: w2, lang: 'ja', english: null, range: null, ref: 'リファレンス' }]],
    ['ja', '#setorder 0\nl4 c d e f p16 g\n', [`コンパイル失敗. ${error}`, null],
      [{ where: 'エラー · 2 行目、12 桁目', text: error, lang: 'ja', english: null,
        range: 'p n | +n | -n に使える値: 結果が 0〜15（8 が中央）', ref: 'リファレンス' }]],
    // Switched with the error shown: worded again without a compile.
    ['en', null, [`コンパイル失敗. ${error}`, `Compilation failed. ${errorEn}`],
      [{ where: 'Error · line 2, column 12', text: error, lang: 'ja', english: errorEn,
        range: 'Allowed for p n | +n | -n: result 0 to 15 (8 = centre)', ref: 'Reference' }]],
  ];
  for (const [lang, score, line, want] of cases) {
    if (await page.evaluate(() => window.studio.language()) !== lang) await page.select('#language', lang);
    if (score) await setScore(page, score);
    assert.deepEqual(await status(page), line);
    assert.deepEqual(await problems(page), want, `${lang} ${score}`);
  }
  // The same texts as the compile outcome's own: nothing reworded in the page.
  const r = await page.evaluate(() => ({ message: window.studio.result.message, english: window.studio.result.diagnostic.english }));
  assert.deepEqual(r, { message: error, english: errorEn });
  await page.select('#language', 'ja');
  await setScore(page, '#instrument "lead.xi"\n#setorder 0\nc4\n');
  assert.deepEqual(await page.$$eval('#problems li', (ls) => ls.map((l) => l.textContent)), [ja['problems.none']]);
  assert.deepEqual(await status(page), ['コンパイル成功.', null]);
  await page.select('#language', 'en');
  assert.deepEqual(await status(page), ['コンパイル成功.', 'Compilation succeeded.']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the command help speaks the page\'s language: the table\'s Japanese alone in Japanese, both in English', { timeout: 60000 }, async () => {
  const { page, errors } = await openStudio(chromeJa.browser, srv.url);
  await setScore(page, '#setorder 0\n#speed 6\nc\n');
  const pos = '#setorder 0\n'.length;
  assert.deepEqual(await hoverHelpAt(page, pos, 5000), ['-|#speed n', 'ja|1行あたりのティック数（以降の音長を割る）。モジュールの初期スピード', 'ja|範囲: 1〜96']);
  await page.select('#language', 'en');
  assert.deepEqual(await hoverHelpAt(page, pos, 5000), ['-|#speed n', 'en|ticks per row: divides every length after it; the module\'s default speed',
    'ja|1行あたりのティック数（以降の音長を割る）。モジュールの初期スピード', 'en|Range: 1 to 96']);
  assert.deepEqual(errors, []);
  await page.close();
});

// The headings of the reference sections shown, and the one scrolled to the top.
const referenceShown = (page) => page.evaluate(() => {
  const root = document.getElementById('reference');
  const top = root.getBoundingClientRect().top;
  const heads = [...root.querySelectorAll('section:not([hidden]) > :is(h1, h2, h3, h4)')];
  const atTop = heads.find((h) => Math.abs(h.getBoundingClientRect().top - top) < 40);
  return { query: document.getElementById('reference-search').value, heads: heads.map((h) => h.textContent), atTop: atTop?.textContent ?? null };
});
const referenceLoaded = (page, heading) => page.waitForFunction((h) => !document.getElementById('panel-reference').hidden &&
  [...document.querySelectorAll('#reference h3')].some((e) => e.textContent === h), { timeout: 10000 }, heading);

test('the reference panel reads the reference in the page\'s language, and a problem opens it on its message', { timeout: 60000 }, async () => {
  const { page, errors } = await openStudio(chromeJa.browser, srv.url);
  await setScore(page, '#setorder 0\nl4 c d e f p16 g\n');
  await page.click('#tab-problems');
  await page.click('#problems .problem-ref');
  await referenceLoaded(page, '15.2 コンソールメッセージ一覧');
  let shown = await referenceShown(page);
  assert.equal(shown.query, '指定された値に問題があります.');
  assert.ok(shown.heads.includes('15.2 コンソールメッセージ一覧'), shown.heads.join(' / '));
  assert.equal(await page.$eval('#reference-count', (e) => e.textContent), `${shown.heads.length} 節が該当`);
  // A section named by its English anchor is found by its number in either language.
  for (const [lang, heading] of [['ja', '16b. 警告 (-warn)'], ['en', '16b. Warnings (-warn)']]) {
    if (lang === 'en') {
      await page.select('#language', 'en');
      await referenceLoaded(page, '15.2 All console messages');
    }
    await page.evaluate(() => window.studio.reference.show('no such words at all', '16b-player-warnings--warn'));
    shown = await referenceShown(page);
    assert.equal(shown.atTop, heading, lang);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the question before unsaved edits are replaced, and the kept score\'s bar, in Japanese', { timeout: 60000 }, async () => {
  const { page, errors, dialogs } = await openStudio(chromeJa.browser, srv.url);
  await setScore(page, '#setorder 0\nc d e\n');
  page.answer = false;
  await page.click('::-p-aria(作例 demo.mml を開く)');
  for (let i = 0; i < 200 && !dialogs.length; i++) await sleep(50);
  assert.deepEqual(dialogs, ['未保存の編集があります。代わりに「demo.mml」を開きますか？\n\n今のテキストは最近のスコアに残り、エディタで Ctrl+Z を押せば元に戻せます。']);
  assert.equal(await page.evaluate(() => window.studio.view.state.doc.toString()), '#setorder 0\nc d e\n');
  // The bar follows the kept score's next write, which may come after the question.
  await page.waitForFunction(() => /^demo\.mml \(編集あり\): /.test(document.getElementById('kept').textContent), { timeout: 5000 }).catch(() => {});
  assert.match(await page.$eval('#kept', (e) => e.textContent), /^demo\.mml \(編集あり\): 入力するたびにこのブラウザに保存しています。/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a score on disk: the bar and its messages in Japanese', { timeout: 60000 }, async () => {
  const studio = await startStudio('song.mml', '#setorder 0\nl8 c d e f\n');
  try {
    const { page, errors } = await openStudio(chromeJa.browser, studio.url);
    await page.waitForFunction(() => document.getElementById('disk-state')?.textContent, { timeout: 10000 });
    assert.deepEqual(await page.evaluate(() => [document.getElementById('save').textContent, document.getElementById('disk-state').textContent,
      document.getElementById('disk-bar').getAttribute('aria-label'), document.title]), ['保存', '保存済み', 'ディスク上のファイル', 'song.mml – ORVATE Studio']);
    await page.evaluate(() => window.studio.view.dispatch({ changes: { from: 0, insert: '// more\n' } }));
    await page.waitForFunction(() => document.getElementById('disk-state').textContent === '未保存の変更あり', { timeout: 5000 });
    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('disk-message').textContent === 'song.mml を保存しました。', { timeout: 10000 });
    assert.equal(await readFile(studio.scorePath, 'utf8'), '// more\n#setorder 0\nl8 c d e f\n');
    await page.select('#language', 'en');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('disk-state').textContent, document.getElementById('disk-message').textContent]),
      ['Saved', 'Saved song.mml.']);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await studio.stop();
  }
});

// ---------------------------------------------------------------- Japanese at both sizes
// Screenshots to look at go beside the built page (web/dist/screenshots, not committed);
// ORVATE_DOCS_SCREENSHOTS=1 also writes the one the docs show.
const shots = join(webDir, 'dist', 'screenshots');

// What is clipped, overflows or wraps among the controls in sight, and whether the page scrolls.
const clipped = (page, tab) => page.evaluate((tab) => {
  const out = [];
  const name = (el) => `${tab}: ${el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + el.className} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 30)}"`;
  const sel = 'button, label, summary, select, [role=tab], .toolbar, #score-bar, #side-tabs, #channels .ch, #orders, .panel-head, .problem-where, .panel, header';
  let seen = 0;
  for (const el of document.querySelectorAll(sel)) {
    if (el.closest('[hidden]') || el.classList.contains('visually-hidden')) continue;
    seen++;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) { out.push(`${name(el)} is not shown`); continue; }
    if (el.scrollWidth > el.clientWidth + 1) out.push(`${name(el)} overflows: ${el.scrollWidth} > ${el.clientWidth}`);
    if (el.matches('button, label, summary, [role=tab], select') && el.scrollHeight > el.clientHeight + 1) out.push(`${name(el)} is cut below`);
    if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) out.push(`${name(el)} outside the window`);
    // A one-line control whose text wrapped: taller than two lines of its font.
    if (el.matches('button, [role=tab], summary') && !el.closest('#problems')) {
      const lh = parseFloat(getComputedStyle(el).fontSize) * 1.6;
      if (el.clientHeight > lh * 1.9) out.push(`${name(el)} wraps: ${el.clientHeight}px high`);
    }
  }
  if (seen < 20) out.push(`only ${seen} controls looked at`);
  if (document.documentElement.scrollWidth > innerWidth) out.push('page scrolls sideways');
  if (document.documentElement.scrollHeight > innerHeight) out.push('page scrolls down');
  return out;
}, tab);

for (const [width, height] of [[1280, 800], [800, 600]]) {
  test(`in Japanese at ${width}x${height} no button, label, toolbar or panel is clipped or overflows`, { timeout: 60000 }, async () => {
    const { page, errors } = await openStudio(chromeJa.browser, srv.url, { width, height });
    await page.waitForFunction(() => window.studio.good?.xm?.channels === 6, { timeout: 10000 });
    const bad = [];
    for (const tab of ['instruments', 'reference', 'patterns']) {
      await page.click(`#tab-${tab}`);
      if (tab === 'instruments') await page.waitForFunction(() => document.querySelectorAll('#instruments li button').length === 4, { timeout: 5000 });
      bad.push(...await clipped(page, tab));
    }
    await mkdir(shots, { recursive: true });
    const path = join(shots, `studio-ja-${width}x${height}.png`);
    await page.screenshot({ path });
    console.log(`# Japanese screenshot: ${path}`);
    if (process.env.ORVATE_DOCS_SCREENSHOTS && width === 800) await writeFile(join(rootDir, 'docs', 'studio-ja.png'), await readFile(path));
    // The longest problem entry: an error with its allowed values.
    await setScore(page, '#setorder 0\n#ch 1 l4 c d e f p16 g\n');
    await page.click('#tab-problems');
    bad.push(...await clipped(page, 'problems'));
    await page.screenshot({ path: join(shots, `studio-ja-${width}x${height}-problems.png`) });
    assert.deepEqual(bad, []);
    assert.deepEqual(errors, []);
    await page.close();
  });
}
