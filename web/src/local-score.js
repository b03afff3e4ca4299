// The score without a file on disk: New, Open (a .mml from disk), Save (a download of the .mml,
// in the encoding it came in) and the recent list. Every score worked on is kept in the browser.
import * as store from './score-store.js';
import { decodeText, encodeText, lineEnds, songFileName } from './text-codec.js';
import { download } from './download.js';
import { t, later, lang } from './i18n.js';

// app: { studio, editor, compiler, $, setStatus, isDiskDirty }
export function createLocalScores(app) {
  const { studio, editor, compiler, $ } = app;
  // id: where it is kept (null until first kept); name: its file's name (null for a new one);
  // saved: the text as last opened or saved, to tell unsaved edits.
  let cur = { id: null, name: null, encoding: 'utf-8', eol: 'lf', saved: '' };
  let putTimer = 0;
  let putting = Promise.resolve();
  studio.local = { current: () => ({ ...cur }), flush: () => flush() };

  const fileName = (text = editor.text()) => cur.name ?? songFileName(text);

  let shownName = null;
  function showKept(text = editor.text()) {
    const name = fileName(text);
    // Downloads are named after it; set only when it changes, so a name given meanwhile stays.
    if (name !== shownName) studio.name = shownName = name;
    const dirty = text !== cur.saved;
    $('kept').textContent = t('kept', { name, edited: dirty ? t('kept.edited') : '' });
    const title = t('window.title', { dirty: dirty ? '• ' : '', name });
    if (document.title !== title) document.title = title;
  }

  // After every edit (and when the page is left): the text is kept at once in localStorage and,
  // shortly after, in IndexedDB under its own record. A long text, typed, goes to its record at
  // once and localStorage only names the record; `leaving` writes it whole there all the same.
  function keep({ leaving = false } = {}) {
    const text = editor.text();
    showKept(text);
    clearTimeout(putTimer);
    const clean = cur.id === null && text === cur.saved;
    if (text.length < store.LONG_TEXT || leaving || clean) {
      store.saveCurrent({ ...cur, text });
      if (!clean) putTimer = setTimeout(flush, 300);
      return;
    }
    flush();
  }

  // Puts run one after another, and each takes the record's id when it runs: a score is kept
  // under one record however many puts were asked for before the first one finished.
  function flush() {
    clearTimeout(putTimer);
    const text = editor.text();
    const mine = cur;
    if (mine.id === null && text === mine.saved) return putting;
    const record = { name: fileName(text), text, encoding: mine.encoding, eol: mine.eol, updated: Date.now() };
    if (text !== mine.saved) record.saved = mine.saved;
    putting = putting.then(() => store.put({ ...record, id: mine.id })).then((id) => {
      const first = mine.id === null;
      mine.id = id;
      if (mine !== cur) return;
      const now = editor.text();
      // A long text is named by its record once the record holds it; a newer one waits for its own put.
      if (now.length >= store.LONG_TEXT) { if (now === text) store.pointCurrent(cur); }
      else if (first) store.saveCurrent({ ...cur, text: now });
    }).catch((e) => console.error(e));
    return putting;
  }

  // Asks before the editor's text is replaced while it holds unsaved edits.
  function mayReplace(what) {
    // A file on disk knows its own unsaved edits; otherwise the text since it was opened or saved.
    const dirty = app.isDiskDirty?.() ?? editor.text() !== cur.saved;
    if (!dirty) return true;
    return window.confirm(t('confirm.replace', { what }));
  }

  // Puts a score into the editor as one undoable change.
  function adopt(text, meta) {
    flush();
    cur = { id: null, name: null, encoding: 'utf-8', eol: 'lf', ...meta, saved: meta.saved ?? text };
    editor.setText(text);
    keep();
  }

  function newScore() {
    if (!mayReplace(t('confirm.new-score'))) return false;
    adopt('', { saved: '' });
    app.setStatus(later('status.new'));
    return true;
  }

  // A .mml file's bytes: its encoding as the compiler reads it, then its text.
  async function openBytes(bytes, name) {
    let encoding = 'utf-8';
    try {
      const r = await compiler.once(bytes, { budget: 1 });
      encoding = r.encoding === 'cp932' ? 'cp932' : 'utf-8';
    } catch (e) { console.error(e); }
    if (encoding === 'utf-8' && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) encoding = 'utf-8-bom';
    const raw = decodeText(bytes, encoding);
    if (!mayReplace(name)) return false;
    adopt(raw.replace(/\r\n?/g, '\n'), { name, encoding, eol: lineEnds(raw) });
    app.setStatus(later('status.opened', { name, encoding: encoding === 'cp932' ? 'cp932' : 'UTF-8' }), 'ok');
    return true;
  }

  async function openFile(file) {
    return openBytes(new Uint8Array(await file.arrayBuffer()), file.name);
  }

  function save() {
    const text = editor.text();
    const name = fileName(text);
    const out = encodeText(text, cur.encoding, cur.eol);
    if (out.error) {
      const { character, line, column } = out.error;
      const cp = character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
      app.setStatus(later('status.not-encodable', { character, code: cp, line, column }), 'error');
      return false;
    }
    download(name, out.bytes, 'text/plain');
    cur.saved = text;
    cur.name = name;
    keep();
    flush();
    app.setStatus(later('status.saved', { name, bytes: out.bytes.length, encoding: cur.encoding === 'cp932' ? 'cp932' : 'UTF-8' }), 'ok');
    return true;
  }

  async function openRecent(id) {
    const r = await store.get(id);
    if (!r || r.id === cur.id) return false;
    if (!mayReplace(r.name)) return false;
    flush();
    cur = { id: r.id, name: r.name, encoding: r.encoding ?? 'utf-8', eol: r.eol ?? 'lf', saved: r.text };
    editor.setText(r.text);
    keep();
    return true;
  }

  async function showRecent() {
    await flush();
    const list = $('recent-list');
    list.textContent = '';
    for (const r of await store.recent()) {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.type = 'button';
      const when = new Date(r.updated);
      b.textContent = `${r.name}  ${when.toLocaleDateString(lang())} ${when.toLocaleTimeString(lang())}`;
      b.dataset.id = r.id;
      if (r.id === cur.id) b.setAttribute('aria-current', 'true');
      b.addEventListener('click', async () => { if (await openRecent(r.id)) $('recent').open = false; });
      li.append(b);
      list.append(li);
    }
    if (!list.childElementCount) list.textContent = t('recent.none');
  }

  // The score of the last visit, or null.
  async function restore() {
    const c = await store.loadCurrent();
    if (!c) return null;
    cur = { id: c.id ?? null, name: c.name ?? null, encoding: c.encoding ?? 'utf-8', eol: c.eol ?? 'lf', saved: c.saved ?? c.text };
    return c.text;
  }

  function wire() {
    $('score-bar').hidden = false;
    $('new').addEventListener('click', newScore);
    $('open').addEventListener('click', () => $('open-file').click());
    $('open-file').addEventListener('change', (e) => { const f = e.target.files[0]; e.target.value = ''; if (f) openFile(f); });
    $('save-mml').addEventListener('click', save);
    $('recent').addEventListener('toggle', () => { if ($('recent').open) showRecent(); });
  }

  return { keep, flush, adopt, mayReplace, openFile, openBytes, save, restore, wire, showKept };
}
