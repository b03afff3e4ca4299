// The score file orvatek-studio was started with: the page reads it, saves back to it, and
// follows changes made to it (or to its instruments) on disk. Without the server's token in the
// address there is no file, and no session.
import * as storage from './storage.js';
import { DiskApi, HttpError, instrumentRequests, textChange } from './disk.js';
import { takeToken } from './address-token.js';
import { t, later, applyStatic } from './i18n.js';

// app: { studio, editor, compiler, $, scheduleCompile, keepText }
export function createDiskSession(app) {
  const token = takeToken();
  if (!token) return null;
  const { editor, compiler, $ } = app;
  const keepText = () => app.keepText();
  const scheduleCompile = () => app.scheduleCompile();
  const disk = {
    api: new DiskApi(token),
    ready: false,
    name: 'score.mml',
    version: null,    // the file version the editor's text is based on
    text: '',         // the file's text at that version
    encoding: null,
    eol: null,
    lossy: false,
    saving: false,
    heard: null,      // the newest version the server reported
    checking: null,   // a running comparison with the disk
    conflict: null,   // { score, mine? } while the user has to choose
    instruments: new Map(), // "name\0instlib" -> { name, instlib, found }
    loads: [],        // when disk versions reached the editor (ms since the epoch)
  };
  app.studio.disk = disk;
  const studio = app.studio;
  let diskUi = null;
  let instrumentTimer = 0;

  // After an edit: the saved/unsaved state, and the instruments the text now names.
  function edited() {
    scheduleDiskState();
    clearTimeout(instrumentTimer);
    instrumentTimer = setTimeout(() => { if (disk.ready) syncInstruments(editor.text()); }, 250);
  }

  function diskSetup() {
    const bar = document.createElement('div');
    bar.id = 'disk-bar';
    bar.setAttribute('role', 'group');
    bar.setAttribute('aria-label', t('disk.bar'));
    const save = document.createElement('button');
    save.type = 'button';
    save.id = 'save';
    save.textContent = t('save');
    save.title = t('disk.save.title');
    save.setAttribute('aria-keyshortcuts', 'Control+S');
    save.addEventListener('click', () => saveToDisk());
    const name = document.createElement('span');
    name.id = 'disk-name';
    const state = document.createElement('span');
    state.id = 'disk-state';
    const message = document.createElement('span');
    message.id = 'disk-message';
    message.setAttribute('role', 'status');
    message.setAttribute('aria-live', 'polite');
    bar.append(save, name, state, message);
    $('status-bar').before(bar);
    diskUi = { bar, save, name, state, message, banner: null };
    // Ctrl+S outside the editor too, instead of the browser's "save page".
    document.addEventListener('keydown', (e) => {
      // The editor's own key binding has handled it when the editor has the focus.
      if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== 's') return;
      e.preventDefault();
      saveToDisk();
    });
  }

  // text: a string, or a function that words it (worded again when the language changes).
  let messageShown = null;
  function diskMessage(text, kind = 'info') {
    messageShown = { text, kind };
    diskUi.message.textContent = typeof text === 'function' ? text() : text;
    diskUi.message.dataset.kind = kind;
  }

  let diskStateQueued = false;
  function scheduleDiskState() {
    if (diskStateQueued) return;
    diskStateQueued = true;
    queueMicrotask(() => { diskStateQueued = false; showDiskState(); });
  }

  function isDirty() { return !!disk?.ready && editor.text() !== disk.text; }

  function showDiskState() {
    if (!diskUi) return;
    const dirty = isDirty();
    diskUi.bar.dataset.dirty = String(dirty);
    diskUi.state.textContent = !disk.ready ? '' : t(dirty ? 'disk.unsaved' : 'disk.saved');
    diskUi.name.textContent = disk.name + (disk.lossy ? t('disk.lossy-name') : '');
    diskUi.save.disabled = !disk.ready || disk.saving || disk.lossy;
    const title = t('window.title', { dirty: dirty ? '• ' : '', name: disk.name });
    if (document.title !== title) document.title = title;
  }

  // The editor's text is now based on this file version.
  function adopt(score) {
    disk.version = score.version;
    disk.text = score.text;
    disk.name = score.name ?? disk.name;
    disk.encoding = score.encoding;
    disk.eol = score.eol;
    disk.lossy = !!score.lossy;
    studio.name = disk.name;
  }

  function loadIntoEditor(text) {
    editor.replace(textChange(editor.text(), text));
    disk.loads.push({ at: performance.timeOrigin + performance.now(), heardAt: disk.heardAt, version: disk.version });
  }

  // The banner shown while the editor holds edits that the file on disk no longer matches.
  // `mine` is the text to keep when it is not the editor's (unsaved edits from before a reload).
  function showConflict(score, { mine, reason } = {}) {
    disk.conflict = { score, mine: mine ?? disk.conflict?.mine };
    if (!diskUi.banner) {
      const banner = document.createElement('div');
      banner.id = 'conflict';
      banner.setAttribute('role', 'alert');
      const text = document.createElement('span');
      const keep = document.createElement('button');
      keep.type = 'button';
      keep.dataset.i18n = 'disk.keep-mine';
      keep.dataset.i18nTitle = 'disk.keep-mine.title';
      keep.addEventListener('click', keepMine);
      const load = document.createElement('button');
      load.type = 'button';
      load.dataset.i18n = 'disk.load';
      load.dataset.i18nTitle = 'disk.load.title';
      load.addEventListener('click', loadFromDisk);
      banner.append(text, keep, load);
      diskUi.bar.after(banner);
      applyStatic(banner);
      diskUi.banner = { el: banner, text };
    }
    diskUi.banner.reason = reason ?? later('disk.changed', { name: score.name ?? disk.name });
    diskUi.banner.text.textContent = diskUi.banner.reason();
  }

  function closeConflict() {
    disk.conflict = null;
    diskUi.banner?.el.remove();
    diskUi.banner = null;
  }

  function keepMine() {
    const c = disk.conflict;
    if (!c) return;
    adopt(c.score);
    if (c.mine !== undefined) loadIntoEditor(c.mine);
    closeConflict();
    diskMessage(later('disk.kept-mine', { name: disk.name }));
    syncInstruments(editor.text());
    keepText();
    showDiskState();
  }

  function loadFromDisk() {
    const c = disk.conflict;
    if (!c) return;
    adopt(c.score);
    loadIntoEditor(c.score.text);
    closeConflict();
    diskMessage(later('disk.loaded', { name: disk.name }));
    syncInstruments(disk.text);
    keepText();
    showDiskState();
  }

  // The server reported a version: compare it with the editor's base, one look at a time.
  function diskChanged(version) {
    disk.heard = version ?? null;
    disk.heardAt = performance.timeOrigin + performance.now();
    if (disk.checking || disk.saving || !disk.ready) return;
    if (version && version === disk.version && !disk.conflict) return;
    disk.checking = checkDisk().finally(() => {
      disk.checking = null;
      if (disk.heard && disk.heard !== disk.version && disk.heard !== disk.conflict?.score.version) diskChanged(disk.heard);
    });
  }

  async function checkDisk() {
    let score;
    try { score = await disk.api.score(); } catch (e) { diskMessage(later('disk.read-failed', { error: e.message }), 'error'); return; }
    if (!score) return;
    if (score.version === disk.version) {
      // Back to the version the editor is based on: nothing to choose any more.
      if (disk.conflict && disk.conflict.mine === undefined) closeConflict();
      return;
    }
    if (!isDirty() && disk.conflict?.mine === undefined) {
      closeConflict();
      adopt(score);
      loadIntoEditor(score.text);
      syncInstruments(score.text);
      keepText();
      diskMessage(later('disk.loaded-new', { name: disk.name }));
    } else {
      showConflict(score);
    }
    showDiskState();
  }

  async function saveToDisk() {
    if (!disk) return;
    if (!disk.ready || disk.saving) return;
    if (disk.lossy) {
      diskMessage(later('disk.lossy-save', { name: disk.name }), 'error');
      return;
    }
    const text = editor.text();
    disk.saving = true;
    showDiskState();
    diskMessage(later('disk.saving', { name: disk.name }));
    try {
      const { status, body } = await disk.api.save(text, disk.version);
      if (status === 200) {
        disk.version = body.version;
        disk.text = text;
        if (disk.conflict?.mine === undefined) closeConflict();
        diskMessage(later('disk.saved-name', { name: disk.name }), 'ok');
        keepText();
      } else if (status === 409) {
        const score = await disk.api.score();
        if (score) showConflict(score, { reason: later('disk.conflict-save', { name: disk.name }) });
        diskMessage(later('disk.not-saved-changed'), 'error');
      } else if (status === 422) {
        const ch = body.character ?? '?';
        const cp = ch.codePointAt(0)?.toString(16).toUpperCase().padStart(4, '0');
        const encoding = disk.encoding;
        diskMessage(() => t('disk.not-encodable', { character: ch, code: cp, line: body.line, column: body.column, encoding: encoding ?? t('disk.file-encoding') }), 'error');
        selectCharacter(body.line, body.column);
      } else if (status === 403 && body.message) {
        diskMessage(later('disk.not-saved', { error: body.message }), 'error');
      } else if (status === 403) {
        diskMessage(later('disk.refused-save'), 'error');
      } else {
        diskMessage(later('disk.server-answered', { status, error: body.error ? ` (${body.error})` : '' }), 'error');
      }
    } catch (e) {
      diskMessage(later('disk.not-saved', { error: e.message }), 'error');
    } finally {
      disk.saving = false;
      showDiskState();
      if (disk.heard && disk.heard !== disk.version) diskChanged(disk.heard);
    }
  }

  // Line and column (from 1, in characters) of a character the file's encoding cannot hold.
  function selectCharacter(line, column) {
    const doc = editor.view.state.doc;
    if (!(line >= 1 && line <= doc.lines && column >= 1)) return;
    const l = doc.line(line);
    let at = l.from;
    for (let c = 1; c < column && at < l.to; c++) at += doc.sliceString(at, at + 2).codePointAt(0) > 0xffff ? 2 : 1;
    if (at >= l.to) return;
    editor.select(at, at + (doc.sliceString(at, at + 2).codePointAt(0) > 0xffff ? 2 : 1));
  }

  // Instrument files come from disk, found as the command line finds them, under the name the
  // score gives them. Names not found are asked for again when the score names them again.
  // The text's requests are looked up (again for those not found before), and entries the text
  // no longer makes are forgotten: a result depends on the current text and files only.
  async function syncInstruments(text) {
    const wanted = instrumentRequests(text);
    const keys = new Set(wanted.map(keyOf));
    for (const key of [...disk.instruments.keys()]) if (!keys.has(key)) disk.instruments.delete(key);
    const fetches = [];
    for (const req of wanted) {
      const key = keyOf(req);
      const known = disk.instruments.get(key);
      if (known?.found) continue;
      const entry = known ?? { ...req, found: false, bytes: null };
      disk.instruments.set(key, entry);
      fetches.push(fetchInstrument(entry));
    }
    const changed = (await Promise.all(fetches)).some(Boolean);
    if (changed && disk.ready) scheduleCompile();
    return changed;
  }

  function keyOf(req) { return `${req.name}\0${req.instlib ?? ''}`; }

  // The files the compiler holds: name -> bytes, exactly those the text asks for and the disk has.
  const given = new Map();

  // Called before every compile: the compiler is given the files this text finds. False when
  // some request was never looked up: it is, and the text is compiled again after.
  function prepare(text) {
    if (!disk.hasScore) return true;
    const wanted = instrumentRequests(text);
    if (wanted.some((r) => !disk.instruments.has(keyOf(r)))) {
      syncInstruments(text).then((changed) => { if (!changed) scheduleCompile(); });
      return false;
    }
    const files = new Map();
    for (const r of wanted) {
      const e = disk.instruments.get(keyOf(r));
      if (e?.bytes && !files.has(r.name)) files.set(r.name, e.bytes);
    }
    for (const name of [...given.keys()]) if (!files.has(name)) { given.delete(name); compiler.deleteFile(name); }
    for (const [name, bytes] of files) if (given.get(name) !== bytes) { given.set(name, bytes); compiler.setFile(name, bytes); }
    return true;
  }

  // True when what the disk holds for the entry changed.
  async function fetchInstrument(entry) {
    try {
      const bytes = await disk.api.file(entry.name, entry.instlib);
      const had = entry.bytes;
      entry.found = !!bytes;
      entry.bytes = bytes;
      if (!had || !bytes) return !!had !== !!bytes;
      return had.length !== bytes.length || had.some((b, i) => b !== bytes[i]);
    } catch (e) {
      diskMessage(later('disk.instrument-failed', { name: entry.name, error: e.message }), 'error');
      return false;
    }
  }

  async function instrumentChanged(name) {
    const entries = [...disk.instruments.values()].filter((e) => e.name === name);
    const changed = (await Promise.all(entries.map(fetchInstrument))).some(Boolean);
    if (changed) { scheduleCompile(); diskMessage(later('disk.instrument-changed', { name })); }
  }

  async function startFromDisk() {
    diskSetup();
    showDiskState();
    let score;
    try {
      score = await disk.api.score();
    } catch (e) {
      diskMessage(e instanceof HttpError && e.status === 403
        ? later('disk.refused')
        : later('disk.score-failed', { error: e.message }), 'error');
      return null;
    }
    if (!score) {
      // Then the page is on its own: the score is kept in the browser, as without a server.
      diskUi.bar.remove();
      return null;
    }
    adopt(score);
    disk.hasScore = true;
    await syncInstruments(score.text);
    disk.draft = await storage.loadDraft(score.name);
    return score.text;
  }

  // Once the file's text is in the editor: unsaved edits from before a reload are offered, and
  // changes on disk are followed from now on.
  function followDisk() {
    disk.ready = true;
    disk.loads.push({ at: performance.timeOrigin + performance.now(), version: disk.version });
    const draft = disk.draft;
    disk.draft = null;
    if (draft?.dirty && draft.text !== disk.text) {
      showConflict({ name: disk.name, text: disk.text, version: disk.version, encoding: disk.encoding, eol: disk.eol, lossy: disk.lossy }, {
        mine: draft.text,
        reason: later(draft.base === disk.version ? 'disk.draft' : 'disk.draft-changed', { name: disk.name }),
      });
    }
    if (disk.lossy) diskMessage(later('disk.lossy', { name: disk.name }), 'warning');
    disk.api.events({
      onScore: ({ version }) => diskChanged(version),
      onFile: ({ name }) => instrumentChanged(name),
      // A change made before the stream was open, or while it was broken, is looked up.
      onOpen: () => diskChanged(null),
      onState: (up) => followState(up),
    });
  }

  // While the event stream is down, changes on disk are not seen: the page says so until it is back.
  function followState(up) {
    const was = disk.following;
    disk.following = up;
    if (!up && was !== false) diskMessage(later('disk.lost'), 'warning');
    else if (up && was === false) diskMessage(later('disk.back', { name: disk.name }), 'ok');
  }


  // Another language: the bar, the banner and the last message worded again.
  function relabel() {
    if (!diskUi) return;
    diskUi.bar.setAttribute('aria-label', t('disk.bar'));
    diskUi.save.textContent = t('save');
    diskUi.save.title = t('disk.save.title');
    if (messageShown) diskMessage(messageShown.text, messageShown.kind);
    if (diskUi.banner) {
      applyStatic(diskUi.banner.el);
      diskUi.banner.text.textContent = diskUi.banner.reason();
    }
    showDiskState();
  }

  Object.assign(disk, { relabel, isDirty, prepare, edited, save: saveToDisk, start: startFromDisk, follow: followDisk, showState: showDiskState });
  return disk;
}
