// The score without a file on disk: Open and Save in the encoding the file came in, New, the
// recent list kept in the browser, and the question before unsaved edits are replaced.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, serve, openStudio, allowDownloads, openExample } from './harness.mjs';

let chrome, srv, tmp;
before(async () => { chrome = await launch(); srv = await serve(); tmp = await mkdtemp(join(tmpdir(), 'orvate-open-')); }, { timeout: 30000 });
after(async () => { await chrome?.close(); await srv?.close(); await rm(tmp, { recursive: true, force: true }); });

const sjis = (hex) => Buffer.from(hex.replace(/\s+/g, ''), 'hex');
const editorText = (page) => page.evaluate(() => window.studio.view.state.doc.toString());

async function openFile(page, name, bytes) {
  await writeFile(join(tmp, name), bytes);
  const n = await page.evaluate(() => window.studio.compiles);
  const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 5000 }), page.click('::-p-aria(Open…)')]);
  await chooser.accept([join(tmp, name)]);
  await page.waitForFunction((k, nm) => window.studio.compiles > k && window.studio.name === nm &&
    window.studio.result.text === window.studio.view.state.doc.toString(), { timeout: 15000 }, n, name);
}

async function typeAtEnd(page, typed) {
  await page.evaluate(() => {
    const view = window.studio.view;
    view.dispatch({ selection: { anchor: view.state.doc.length } });
    view.focus();
  });
  await page.keyboard.type(typed);
}

// [file name, bytes, text shown, what typing "c\n" at the end saves]
const files = [
  ['melody.mml', Buffer.concat([sjis('2f2f208381838d83668342815b0d0a'), Buffer.from('#setorder 0\r\nl8 c d e // '), sjis('986189b9'), Buffer.from('\r\n')]),
    '// メロディー\n#setorder 0\nl8 c d e // 和音\n',
    Buffer.concat([sjis('2f2f208381838d83668342815b0d0a'), Buffer.from('#setorder 0\r\nl8 c d e // '), sjis('986189b9'), Buffer.from('\r\nc\r\n')])],
  ['utf8.mml', Buffer.from('// メロディー\n#setorder 0\nl8 c d e\n'), '// メロディー\n#setorder 0\nl8 c d e\n',
    Buffer.from('// メロディー\n#setorder 0\nl8 c d e\nc\n')],
  ['bom.mml', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('// 和\n#setorder 0\nc4\n')]), '// 和\n#setorder 0\nc4\n',
    Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('// 和\n#setorder 0\nc4\nc\n')])],
  // Pure ASCII reads as cp932 and is written back as it came.
  ['ascii.mml', Buffer.from('#setorder 0\r\nc4 d4\r\n'), '#setorder 0\nc4 d4\n', Buffer.from('#setorder 0\r\nc4 d4\r\nc\r\n')],
];

test('Open reads cp932 and UTF-8 files; Save downloads them under their name in the same encoding', { timeout: 90000 }, async () => {
  const { page, errors } = await openStudio(chrome.browser, srv.url);
  const downloads = await allowDownloads(page);
  try {
    for (const [name, bytes, shown, saved] of files) {
      await openFile(page, name, bytes);
      assert.equal(await editorText(page), shown, name);
      // Unchanged: the same bytes.
      await page.click('::-p-aria(Save)');
      assert.ok((await downloads.file(name)).equals(bytes), `${name} unchanged`);
      await rm(join(downloads.dir, name));
      await typeAtEnd(page, 'c\n');
      await page.keyboard.down('Control');
      await page.keyboard.press('s');
      await page.keyboard.up('Control');
      assert.deepEqual(await downloads.file(name), saved, `${name} edited`);
      await rm(join(downloads.dir, name));
    }
    assert.deepEqual(errors, []);
  } finally {
    await downloads.cleanup();
    await page.close();
  }
});

test('a new score is saved as UTF-8 under its #songname; a character cp932 lacks is refused by place', { timeout: 60000 }, async () => {
  const { page } = await openStudio(chrome.browser, srv.url);
  const downloads = await allowDownloads(page);
  try {
    await page.click('::-p-aria(New)');
    assert.equal(await editorText(page), '');
    await typeAtEnd(page, '#songname "Night Walk"\n#setorder 0\nc4 // ♪\n');
    // Ctrl+S outside the editor saves the score too, not the page.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.down('Control');
    await page.keyboard.press('s');
    await page.keyboard.up('Control');
    assert.deepEqual(await downloads.file('Night Walk.mml'), Buffer.from('#songname "Night Walk"\n#setorder 0\nc4 // ♪\n'));
    // A cp932 file cannot hold an emoji: nothing is downloaded and the place is named.
    await openFile(page, 'melody.mml', files[0][1]);
    await typeAtEnd(page, '// 😀\n');
    await page.click('::-p-aria(Save)');
    assert.match(await page.$eval('#status', (e) => e.textContent), /"😀" \(U\+1F600\) at line 4, column 4 cannot be written in cp932/);
  } finally {
    await downloads.cleanup();
    await page.close();
  }
});

test('opening over unsaved edits asks first; Ctrl+Z brings the text back; every score is in the recent list', { timeout: 90000 }, async () => {
  const { page, dialogs } = await openStudio(chrome.browser, srv.url);
  try {
    await askedAndKept(page, dialogs);
  } finally {
    await page.close();
  }
});

async function askedAndKept(page, dialogs) {
  // The demo as opened: no question.
  await openExample(page, 'demo.mml');
  assert.equal(dialogs.length, 0);
  await typeAtEnd(page, '// mine\n');
  const mine = await editorText(page);
  // Declined: nothing changes.
  page.answer = false;
  await page.click('::-p-aria(Open example demo.mml)');
  await page.waitForFunction((n) => window.studio && n >= 0, {}, dialogs.length);
  for (let i = 0; i < 50 && dialogs.length < 1; i++) await new Promise((ok) => setTimeout(ok, 100));
  assert.equal(dialogs.length, 1);
  assert.match(dialogs[0], /unsaved edits/);
  assert.equal(await editorText(page), mine);
  // Accepted: the example, and undo brings the edits back.
  page.answer = true;
  const other = (await page.$$eval('#examples button', (bs) => bs.map((b) => b.getAttribute('aria-label'))))
    .map((l) => l.replace('Open example ', '')).find((n) => n !== 'demo.mml');
  await openExample(page, other);
  assert.equal(dialogs.length, 2);
  assert.notEqual(await editorText(page), mine);
  await page.focus('.cm-content');
  await page.keyboard.down('Control');
  await page.keyboard.press('z');
  await page.keyboard.up('Control');
  assert.equal(await editorText(page), mine);
  // Both are kept: the recent list names them with a time, newest first, and opens the older.
  await page.keyboard.down('Control');
  await page.keyboard.press('y');
  await page.keyboard.up('Control');
  await typeAtEnd(page, '// theirs\n');
  const theirs = await editorText(page);
  await page.click('#recent summary');
  await page.waitForSelector('#recent-list button');
  const listed = await page.$$eval('#recent-list button', (bs) => bs.map((b) => b.textContent));
  assert.equal(listed.length, 2, listed.join(' | '));
  assert.match(listed[0], new RegExp(`^${other.replace('.', '\\.')}  \\S+ \\S+`));
  assert.match(listed[1], /^demo\.mml  \S+ \S+/);
  await page.click('#recent-list li:nth-child(2) button');
  await page.waitForFunction((t) => window.studio.view.state.doc.toString() === t, { timeout: 5000 }, mine);
  // Kept across a reload: the score open last.
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.studio?.ready && window.studio.result, { timeout: 15000 });
  assert.equal(await editorText(page), mine);
  await page.click('#recent summary');
  await page.waitForSelector('#recent-list button');
  assert.equal((await page.$$eval('#recent-list button', (bs) => bs.map((b) => b.textContent))).length, 2);
  assert.notEqual(theirs, mine);
}

test('without a file the page says where the score is kept, and warns about nothing', { timeout: 30000 }, async () => {
  const { page } = await openStudio(chrome.browser, srv.url);
  assert.equal(await page.$eval('#kept', (e) => e.textContent), 'demo.mml: kept in this browser as you type; Save downloads it as a .mml file.');
  assert.deepEqual(await page.$$eval('[data-kind=warning], [data-kind=error]', (es) => es.map((e) => e.textContent)), []);
  await page.close();
});
