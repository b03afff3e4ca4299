// The page on a score file on disk: the compiler is given only the instrument files the current
// text finds, and opening an example over unsaved edits asks first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { launch, openStudio, startStudio, compileNative, examplesDir, sleep } from './harness.mjs';

let chrome;

before(async () => { chrome = await launch(); }, { timeout: 30000 });
after(async () => { await chrome?.close(); });

const editorText = (page) => page.evaluate(() => window.studio.view.state.doc.toString());
const moduleBytes = async (page) => Buffer.from(await page.evaluate(() => Array.from(window.studio.result.module ?? [])));

async function bundledInstruments() {
  const out = {};
  for (const f of await readdir(examplesDir)) if (f.endsWith('.xi')) out[f] = await readFile(join(examplesDir, f));
  return out;
}

// Puts the cursor at the end and types `typed`.
async function typeAtEnd(page, typed) {
  await page.evaluate(() => {
    const view = window.studio.view;
    view.dispatch({ selection: { anchor: view.state.doc.length } });
    view.focus();
  });
  await page.keyboard.type(typed);
}

// Each step changes the score on disk or in the page; the page's verdict and module must then be
// what the command line gives on the same text in the score's folder (lib/liblead.xi exists, kit.xi does not).
const instlibSteps = [
  ['disk', '#instlib "lib"\n#instrument "liblead.xi"\n#setorder 0\nl8 @1 c d e\n', true],
  ['disk', '#instrument "liblead.xi"\n#setorder 0\nl8 @1 c d e\n', false],
  ['page', '#instlib "lib"\n#instrument "liblead.xi"\n#setorder 0\nl8 @1 c d e\n', true],
  ['page', '#instrument "liblead.xi"\n#setorder 0\nl8 @1 c d e\n', false],
  ['page', '#instlib "lib/"\n#instrument "liblead.xi"\n#setorder 0\nl8 @1 c d e f\n', true],
];

test('a deleted #instlib line is not compiled with the instrument found through it', { timeout: 90000 }, async () => {
  const xi = await bundledInstruments();
  const studio = await startStudio('k.mml', Buffer.from(instlibSteps[0][1]), { files: { 'lib/liblead.xi': xi['lead.xi'] } });
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    for (const [i, [where, text, ok]] of instlibSteps.entries()) {
      // The first step is the file the page opened.
      if (i > 0) {
        const n = await page.evaluate(() => window.studio.compiles);
        if (where === 'disk') await writeFile(studio.scorePath, text);
        else {
          await page.evaluate((t) => {
            const view = window.studio.view;
            view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
          }, text);
        }
        await page.waitForFunction((k, t) => window.studio.compiles > k && window.studio.result.text === t,
          { timeout: 10000 }, n, text);
      }
      // Settled: no compile follows within a moment.
      await sleep(600);
      const shown = await page.evaluate(() => ({ ok: window.studio.result.success, text: window.studio.result.text, message: window.studio.result.message }));
      assert.equal(shown.text, text);
      // The command line in the score's folder: with #instlib it finds lib/liblead.xi (as kit.xi here).
      const native = await compileNative(Buffer.from(text), { extraFiles: text.includes('#instlib') ? { 'lib/liblead.xi': xi['lead.xi'] } : {} });
      assert.equal(shown.ok, ok, `${where}: ${text} -> ${shown.message}`);
      assert.equal(!!native.module, ok, native.stdout);
      if (ok) assert.ok((await moduleBytes(page)).equals(native.module), `${where}: ${text}`);
      else assert.match(shown.message, /xiファイルが見つかりません/);
    }
    await page.close();
  } finally {
    await studio.stop();
  }
});

test('an example clicked over unsaved edits to the file asks first; declined, nothing changes', { timeout: 60000 }, async () => {
  const start = '#setorder 0\nl8 c d e f\n';
  const studio = await startStudio('e.mml', Buffer.from(start));
  try {
    const { page, dialogs } = await openStudio(chrome.browser, studio.url);
    // Saved: an example opens without a question.
    await page.click('::-p-aria(Open example basics.mml)');
    await page.waitForFunction(() => window.studio.view.state.doc.toString().startsWith('//'), { timeout: 10000 });
    assert.equal(dialogs.length, 0);
    await page.focus('.cm-content');
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    await page.waitForFunction((t) => window.studio.view.state.doc.toString() === t, { timeout: 5000 }, start);
    await typeAtEnd(page, 'g4\n');
    const mine = await editorText(page);
    page.answer = false;
    await page.click('::-p-aria(Open example basics.mml)');
    for (let i = 0; i < 50 && !dialogs.length; i++) await sleep(100);
    assert.equal(dialogs.length, 1);
    assert.equal(await editorText(page), mine);
    assert.equal(await readFile(studio.scorePath, 'utf8'), start);
    await page.close();
  } finally {
    await studio.stop();
  }
});
