// The page under the real orvatek-studio's rules: its content security policy, the token leaving
// the address bar, an event stream the server refuses, and a score the server may not write.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, chmod, writeFile, mkdir } from 'node:fs/promises';
import { join, dirname } from 'node:path';
import net from 'node:net';
import { launch, openStudio, startStudio, sleep } from './harness.mjs';

let chrome;

before(async () => { chrome = await launch(); }, { timeout: 30000 });
after(async () => { await chrome?.close(); });

const score = '#setorder 0\nl8 c d e f g4\n';

async function pressSave(page) {
  await page.keyboard.down('Control');
  await page.keyboard.press('s');
  await page.keyboard.up('Control');
}

async function typeAtEnd(page, typed) {
  await page.evaluate(() => {
    const view = window.studio.view;
    view.dispatch({ selection: { anchor: view.state.doc.length } });
    view.focus();
  });
  await page.keyboard.type(typed);
}

const message = (page) => page.$eval('#disk-message', (e) => e.textContent);

async function waitMessage(page, pattern, timeout = 10000) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('disk-message')?.textContent ?? ''),
    { timeout }, pattern.source);
  return message(page);
}

// An event stream opened from here, as another page would; resolves once the server answered.
function listen(studio) {
  const { port } = new URL(studio.url);
  return new Promise((ok, fail) => {
    const sock = net.connect(Number(port), '127.0.0.1', () => {
      sock.write(`GET /api/events?token=${studio.token} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    });
    sock.once('data', (d) => (String(d).startsWith('HTTP/1.1 200') ? ok(sock) : fail(new Error(String(d)))));
    sock.once('error', fail);
  });
}

test('the page runs under the policy: compiles, plays, and nothing is refused', { timeout: 60000 }, async () => {
  const studio = await startStudio('song.mml', Buffer.from(score));
  try {
    const page = await chrome.browser.newPage();
    const violations = [];
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) violations.push(m.text()); });
    await page.evaluateOnNewDocument(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    const response = await page.goto(studio.url, { waitUntil: 'load' });
    const policy = response.headers()['content-security-policy'] ?? '';
    assert.match(policy, /script-src 'self' 'wasm-unsafe-eval';/);
    assert.match(policy, /frame-ancestors 'none'/);
    await page.waitForFunction(() => window.studio?.ready && window.studio.result, { timeout: 15000 });
    assert.equal(await page.evaluate(() => window.studio.result.success), true);
    await page.click('::-p-aria(Play)');
    await page.waitForFunction(() => document.querySelectorAll('.cm-playing').length >= 1, { timeout: 30000 });
    await page.click('::-p-aria(Stop)');
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(violations, []);
    // An inline script is refused.
    assert.equal(await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.inlineRan = true';
      document.body.append(s);
      return window.inlineRan === true;
    }), false);
    await page.close();
  } finally {
    await studio.stop();
  }
});

test('the token leaves the address bar; saves and reloads still work', { timeout: 60000 }, async () => {
  const studio = await startStudio('song.mml', Buffer.from(score));
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    assert.equal(page.url(), new URL('/', studio.url).href);
    assert.equal(await page.evaluate(() => location.search), '');
    await typeAtEnd(page, 'a');
    await pressSave(page);
    await waitMessage(page, /^Saved/);
    assert.equal(await readFile(studio.scorePath, 'utf8'), `${score}a`);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.studio?.ready && window.studio.disk?.ready, { timeout: 15000 });
    assert.equal(await page.evaluate(() => location.search), '');
    await page.close();
  } finally {
    await studio.stop();
  }
});

test('a refused event stream: the page says it is not following, retries, and follows again', { timeout: 90000 }, async () => {
  const studio = await startStudio('song.mml', Buffer.from(score));
  const others = [];
  try {
    // Every slot taken: the page's stream is refused.
    for (let i = 0; i < 32; i++) others.push(await listen(studio));
    const { page } = await openStudio(chrome.browser, studio.url);
    assert.match(await waitMessage(page, /^Not following/), /connection to the server is lost/);
    // A change on disk is not seen while the page cannot listen.
    await writeFile(studio.scorePath, `${score}b\n`);
    await sleep(500);
    assert.equal(await page.evaluate(() => window.studio.view.state.doc.toString()), score);
    assert.equal(await page.evaluate(() => window.studio.disk.following), false);
    // One other page leaves: its slot is free within 2 s, and the page's next try gets it (the
    // tries come 1, 2, 4, 8, 16 s apart). The change it missed is then loaded (its message may
    // follow "Following ... again" at once).
    others.pop().destroy();
    await page.waitForFunction(() => window.studio.disk.following === true, { timeout: 40000 });
    await page.waitForFunction((t) => window.studio.view.state.doc.toString() === t, { timeout: 10000 }, `${score}b\n`);
    assert.match(await message(page), /^(Following song\.mml on disk again|Loaded the new version of song\.mml)/);
    await page.close();
  } finally {
    for (const s of others) s.destroy();
    await studio.stop();
  }
});

test('a score the server may not write is refused with the server\'s message; the file is unchanged', { timeout: 60000 }, async () => {
  const studio = await startStudio('song.mml', Buffer.from(score));
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    await chmod(studio.scorePath, 0o444);
    await typeAtEnd(page, 'c');
    await pressSave(page);
    assert.equal(await waitMessage(page, /^Not saved/), 'Not saved: song.mml is read-only on disk: nothing was written.');
    assert.equal(await readFile(studio.scorePath, 'utf8'), score);
    assert.equal(await page.$eval('#disk-state', (e) => e.textContent), 'Unsaved changes');
    await page.close();
  } finally {
    await chmod(studio.scorePath, 0o644);
    await studio.stop();
  }
});

test('an instrument file over 16 MiB is not read into the page', { timeout: 60000 }, async () => {
  const studio = await startStudio('song.mml', Buffer.from('#instrument "big.xi"\n#setorder 0\nc4\n'));
  try {
    const { page } = await openStudio(chrome.browser, studio.url);
    const big = join(studio.dir, 'chosen', 'big.xi');
    await mkdir(dirname(big), { recursive: true });
    await writeFile(big, Buffer.alloc(16 * 1024 * 1024 + 1));
    const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 5000 }), page.click('::-p-aria(Add instruments)')]);
    await chooser.accept([big]);
    await page.waitForFunction(() => /larger than 16 MiB/.test(document.getElementById('status').textContent), { timeout: 10000 });
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'big.xi is larger than 16 MiB: not added.');
    assert.equal(await page.evaluate(() => window.studio.result.success), false);
    await page.close();
  } finally {
    await studio.stop();
  }
});
