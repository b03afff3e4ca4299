// The studio's page: the score is compiled on every edit, shown as patterns, and played.
import { createEditor } from './editor.js';
import { CompileClient } from './compile-client.js';
import { renderAll } from './player.js';
import { PatternView } from './pattern-view.js';
import { TextPositions, ScoreMap } from './positions.js';
import { commandAt, helpElement, allowedRange } from './command-help.js';
import { XmModule } from './xm.js';
import { encodeWav } from './wav.js';
import { download } from './download.js';
import * as storage from './storage.js';
import { ChannelStrip } from './channel-strip.js';
import { createTransport } from './transport.js';
import { createDiskSession } from './disk-session.js';
import { createLocalScores } from './local-score.js';
import { LONG_TEXT } from './score-store.js';
import { SidePanels, showProblems, createReference, referenceUrl, showOrders, markOrder, fillNotes, showInstruments } from './panels.js';
import { dropMidi } from './midi-drop.js';
import { t, later, lang, onLanguage, applyStatic, languageSwitch, missing } from './i18n.js';

const $ = (id) => document.getElementById(id);
const statusEl = $('status');
const detailEl = $('detail');
const statusEnglishEl = $('status-english');
applyStatic();
languageSwitch($('language'));

// Everything the tests read back is here too.
const studio = {
  result: null,       // the latest outcome shown
  good: null,         // the latest successful one: { xm, map, positions, module }
  metrics: { editToApplied: [], editToPainted: [], playToSound: [], compileMs: [] },
  compiles: 0,
  timeouts: 0,
  muted: new Set(),
  soloed: new Set(),
  name: 'score',
  ready: false,
};
window.studio = studio;
// The page's language, and the keys asked for that no table has.
studio.language = () => lang();
studio.missingStrings = () => [...missing];

// text: a string, or a function that words it (worded again when the language changes).
// english: the English rendering of a compiler message, shown beside it in English.
let statusShown = null;
function setStatus(text, kind = 'info', english = null) {
  statusShown = { text, kind, english };
  if (typeof text === 'function') text = text();
  if (statusEl.textContent !== text) statusEl.textContent = text;
  const en = english && lang() !== 'ja' ? english() : '';
  if (statusEnglishEl.textContent !== en) { statusEnglishEl.textContent = en; statusEnglishEl.title = en; }
  statusEnglishEl.hidden = !en;
  if (statusEl.dataset.kind !== kind) statusEl.dataset.kind = kind;
}

// ---------------------------------------------------------------- compiling
let editStartedAt = null;
let lastEditAt = -Infinity;   // when the text was last changed
let saveTimer = 0;
let compileQueued = false;
let shownDiagnostics = 0;

const compiler = new CompileClient({
  timeoutMs: 3000,
  budget: 0,
  onResult: (r) => applyResult(r),
  // A long score's command tokens come after its result.
  onTokens: ({ text, tokens }) => { if (studio.result?.text === text) studio.result.tokens = tokens; },
  onTimeout: ({ ms }) => {
    studio.timeouts++;
    const message = later('status.timeout', { seconds: (ms / 1000).toFixed(1) });
    setStatus(message, 'error');
    setDetail('');
    editor.setDiagnostics([]);
    showProblems($, studio.problems = [{ severity: 'error', message, query: 'loop', anchor: '10-loops' }], problemActions);
    setButtons();
  },
  onFailure: ({ message }) => {
    setStatus(message ? later('status.crashed', { message }) : later('status.crashedSilently'), 'error');
    setButtons();
  },
});

// Edits made in one task (a paste, a replace-all) are sent as one request.
function scheduleCompile() {
  if (compileQueued) return;
  compileQueued = true;
  queueMicrotask(() => {
    compileQueued = false;
    const text = editor.text();
    // A score on disk is compiled with the instrument files it finds now, as the command line would.
    if (disk && !disk.prepare(text)) return;
    compiler.request(text);
  });
}

function applyResult(r) {
  const applyStart = performance.now();
  const positions = new TextPositions(r.text);
  studio.result = r;
  studio.positions = positions;
  studio.compiles++;
  studio.metrics.compileMs.push(r.compileMs);
  const diags = [];
  const problems = [];
  if (r.success) {
    let xm = null;
    try { xm = new XmModule(r.module); } catch (e) { console.error(e); }
    // The map comes later, when a view asks; the song's layout is the module's.
    const layout = r.map ?? (r.mapLater && xm ? { orders: xm.orders, patternRows: Int32Array.from(xm.patterns, (p) => p.rows) } : null);
    const map = layout ? new ScoreMap(layout, (q) => compiler.ask(r.id, q)) : null;
    const changed = !studio.good || !sameModule(studio.good, r);
    studio.good = { id: r.id, xm, map, positions, module: r.module, text: r.text };
    for (const w of r.warnings) {
      const at = w.span ? positions.span(w.span.offset, w.span.length) : {};
      problems.push({ severity: 'warning', line: w.span?.line, column: w.span?.column, ...at, message: w.text,
        english: w.english, query: lookupWords(w.text), anchor: '16b-player-warnings--warn' });
      if (!w.span) continue;
      diags.push({ from: at.from, to: at.to, severity: 'warning', message: w.text, source: w.code });
    }
    setStatus(() => successLine(r), r.warnings.length ? 'warning' : 'ok', () => successLine(r, true));
    setDetail(xm ? later('detail.module', { patterns: xm.patternCount, channels: xm.channels, orders: xm.songLength,
      bytes: r.module.length, ms: r.compileMs.toFixed(1) }) : '');
    if (changed) patternView.setModule(xm);
    showOrders($, xm, { onPick: (i, p) => patternView.showPattern(p) });
    showInstruments($, xm, { onPlay: (n) => transport.preview(n, Number($('preview-note').value)) });
    channels.build(xm?.channels ?? 0);
    if (changed) transport.follow();
    if (!player.playing) $('position').textContent = '';
    if (!player.playing) cursorPatternSoon();
  } else {
    const d = r.diagnostic;
    if (d && d.span) {
      const { from, to } = positions.span(d.span.offset, d.span.length);
      diags.push({ from, to, severity: 'error', message: r.message });
      problems.push({ severity: 'error', line: d.span.line, column: d.span.column, from, to });
    } else if (d && d.positioned) {
      // No span: mark the character at the reported place.
      const line = editor.view.state.doc.line(Math.min(Math.max(d.line, 1), editor.view.state.doc.lines));
      const from = Math.min(line.from + d.column, line.to);
      diags.push({ from: Math.max(from - 1, line.from), to: Math.max(from, line.from + 1), severity: 'error', message: r.message });
      problems.push({ severity: 'error', line: d.line, column: d.column, from: diags[0].from, to: diags[0].to });
    } else {
      problems.push({ severity: 'error' });
    }
    Object.assign(problems[0], { message: r.message, english: d?.english, range: allowedRange(d, compiler.help),
      query: d?.reason || lookupWords(r.message), anchor: '152-all-console-messages' });
    // As the console words it: the verdict, then the reason.
    setStatus(() => failureLine(r), 'error', () => failureLine(r, true));
    if (!player.playing && studio.good) $('position').textContent = t('position.last-good');
    setDetail(later('detail.failed', { ms: r.compileMs.toFixed(1) }));
  }
  // Places as the editor counts them: lines and columns from 1.
  const doc = editor.view.state.doc;
  for (const p of problems) {
    if (p.from === undefined || r.text !== editor.text()) continue;
    const line = doc.lineAt(Math.min(p.from, doc.length));
    p.line = line.number;
    p.column = p.from - line.from + 1;
  }
  showProblems($, problems, problemActions);
  studio.problems = problems;
  // An unchanged empty list is not sent again: every dispatch costs the editor a measure.
  if (diags.length || shownDiagnostics) editor.setDiagnostics(diags);
  shownDiagnostics = diags.length;
  setButtons();
  r.applyMs = performance.now() - applyStart;
  if (editStartedAt !== null && r.requestedAt >= editStartedAt) {
    const started = editStartedAt;
    editStartedAt = null;
    studio.metrics.editToApplied.push(performance.now() - started);
    (studio.metrics.stages ??= []).push({ toRequest: r.requestedAt - started, queued: r.queuedMs, roundTrip: r.roundTripMs, compile: r.compileMs, apply: performance.now() - applyStart });
    requestAnimationFrame(() => studio.metrics.editToPainted.push(performance.now() - started));
  }
}

// The pattern under the cursor, after a result: at once, unless the text is being typed; then
// when no edit has come for 350 ms after it (finding it compiles the score's map, which would
// hold up the next edit's compile). A long score's command tokens are compiled 300 ms after its
// result, with the map: by then it is there. An edit cancels the wait.
let cursorPatternTimer = 0;
function cursorPatternSoon() {
  clearTimeout(cursorPatternTimer);
  if (performance.now() - lastEditAt > 1000) { transport.showCursorPattern(); return; }
  cursorPatternTimer = setTimeout(() => { if (!player.playing) transport.showCursorPattern(); }, 350);
}

// The compiler's verdict as the console words it, or its English rendering.
function successLine(r, english = false) {
  const n = r.warnings.length;
  const verdict = english ? compiler.verdicts?.success?.english : r.message || compiler.verdicts?.success?.japanese;
  if (!verdict) return '';
  const list = r.warnings.map((w) => (english ? w.english : w.text)).join(' / ');
  return n ? t(n > 1 ? 'status.success-warnings' : 'status.success-warning', { verdict, count: n, list }) : verdict;
}

function failureLine(r, english = false) {
  const verdict = compiler.verdicts?.failure?.[english ? 'english' : 'japanese'];
  const message = english ? r.diagnostic?.english : r.message;
  return verdict && message ? `${verdict} ${message}` : verdict ?? message ?? '';
}

let detailShown = '';
function setDetail(text) {
  detailShown = text;
  detailEl.textContent = typeof text === 'function' ? text() : text;
}

// The words of a message to look up in the reference: its longest stretch without numbers.
function lookupWords(text) {
  return text.split(/[\d%()[\]]+/).sort((a, b) => b.length - a.length)[0]?.trim() ?? '';
}

// As the compiler found when it compared the module with that of the result it sent before, when
// that is the one shown; else byte for byte.
function sameModule(good, r) {
  if (r.sameAs != null && r.sameAs === good.id) return r.moduleSame;
  return sameBytes(good.module, r.module);
}

function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// ---------------------------------------------------------------- editor
const editor = createEditor($('editor'), {
  doc: '',
  // The help of the command under the pointer, as the last compilation of this very text found it.
  hover: (pos) => {
    const r = studio.result;
    if (!r || r.text !== editor.text()) return null;
    const at = commandAt(r.tokens, studio.positions, compiler.help, pos);
    return at && { from: at.from, to: at.to, dom: helpElement(at.entry) };
  },
  onChange: () => {
    lastEditAt = performance.now();
    clearTimeout(cursorPatternTimer);
    if (editStartedAt === null) editStartedAt = performance.now();
    scheduleCompile();
    scheduleKeep();
    disk?.edited();
  },
  onCursor: () => { if (!player.playing) transport.showCursorPattern(); },
  keys: [{ key: 'Mod-s', run: () => { if (disk?.hasScore) disk.save(); else local.save(); return true; } }],
});
studio.view = editor.view;
window.addEventListener('pagehide', () => keepText({ leaving: true }));

// The text is kept in the browser as it is typed: for a file on disk under the file's name,
// with the version it is based on, so that a reload loses nothing.
// Each keep copies the whole text (a long one only into IndexedDB, see score-store.js): a long
// one is kept once typing pauses for a second, and at least every five seconds while it goes on
// (leaving the page keeps it at once, whole in localStorage).
let keepDue = 0;
let draftKeeps = 0;
function scheduleKeep() {
  clearTimeout(saveTimer);
  if (editor.view.state.doc.length < LONG_TEXT) { saveTimer = setTimeout(keepText, 300); return; }
  const now = performance.now();
  if (!keepDue) keepDue = now + 5000;
  saveTimer = setTimeout(keepText, Math.max(0, Math.min(1000, keepDue - now)));
}

function keepText({ leaving = false } = {}) {
  clearTimeout(saveTimer);
  keepDue = 0;
  // A server without a score: kept as on a page of its own.
  if (!disk?.ready) { local.keep({ leaving }); return; }
  const text = editor.text();
  const dirty = text !== disk.text;
  // Unsaved edits from before a reload are not overwritten until the user has chosen.
  if (!dirty && disk.conflict?.mine !== undefined) return;
  const seq = ++draftKeeps;
  // As a page of its own keeps a long text: through IndexedDB while typed, whole when leaving.
  if (text.length >= LONG_TEXT && !leaving) storage.storeDraft(disk.name, { text, base: disk.version, dirty }, () => seq === draftKeeps);
  else storage.saveDraft(disk.name, { text, base: disk.version, dirty });
}

// ---------------------------------------------------------------- patterns and playback
const patternView = new PatternView($('patterns'), {
  onCellClick: async (p, ch, row) => {
    const g = studio.good;
    if (!g?.map) return;
    const pm = await g.map.pattern(p);
    const ci = pm?.cellAt(ch, row);
    if (ci === undefined) return;
    const spans = pm.cellSpans(ci);
    if (spans.length && studio.good === g && g.text === editor.text()) {
      const { from, to } = g.positions.span(spans[spans.length - 1][0], spans[spans.length - 1][1]);
      editor.select(from, to);
    }
  },
});

const channels = new ChannelStrip($('channels'), {
  muted: studio.muted,
  soloed: studio.soloed,
  onChange: () => transport.follow(),
});
const panels = new SidePanels($);
const reference = createReference($);
panels.onShow.reference = () => reference.load();
fillNotes($('preview-note'));
const problemActions = {
  select: (from, to) => editor.select(from, to),
  reference: (query, anchor) => { panels.show('reference'); reference.show(query, anchor); },
};
// Ctrl+S outside the editor, for the score kept in the browser (a file on disk has its own).
document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== 's' || disk?.hasScore) return;
  e.preventDefault();
  local.save();
});
const app = {
  studio, editor, compiler, patternView, channels, $, setStatus, setButtons, scheduleCompile, keepText,
  loopPattern: () => $('loop').checked,
  onOrder: (order) => markOrder($, order),
};
const transport = createTransport(app);
const player = transport.player;
const disk = createDiskSession(app);
app.isDiskDirty = () => (disk?.hasScore ? disk.isDirty() : null);
const local = createLocalScores(app);
studio.patternView = patternView;
studio.compiler = compiler;
studio.panels = panels;
studio.reference = reference;

// Another language picked: everything the page wrote is worded again (index.html's texts already are).
onLanguage(() => {
  if (statusShown) setStatus(statusShown.text, statusShown.kind, statusShown.english);
  setDetail(detailShown);
  if (studio.problems) showProblems($, studio.problems, problemActions);
  const xm = studio.good?.xm ?? null;
  $('orders').dataset.key = '';
  showOrders($, xm, { onPick: (i, p) => patternView.showPattern(p) });
  $('instruments').dataset.key = '';
  showInstruments($, xm, { onPlay: (n) => transport.preview(n, Number($('preview-note').value)) });
  channels.el.textContent = '';
  channels.build(xm?.channels ?? 0);
  patternView.layout();
  reference.showCount();
  if (reference.setUrl(referenceUrl()) && panels.current === 'reference') reference.load().then(() => reference.filter(reference.search.value));
  editor.relabel?.();
  for (const b of $('examples').querySelectorAll('button[data-example]')) b.setAttribute('aria-label', t('example.open', { name: b.dataset.example }));
  $('import-report')?.setAttribute('aria-label', t('midi.report'));
  if (!player.playing && studio.good && studio.result && !studio.result.success) $('position').textContent = t('position.last-good');
  setButtons();
  disk?.relabel();
  if (!disk?.hasScore && studio.ready) local.showKept();
});

// ---------------------------------------------------------------- files out
function baseName() { return studio.name.replace(/\.[^.]*$/, '') || 'score'; }

$('download-xm').addEventListener('click', () => {
  const r = studio.result;
  if (r?.success) download(`${baseName()}.xm`, r.module);
});

$('export-wav').addEventListener('click', async () => {
  const r = studio.result;
  if (!r?.success) return;
  const button = $('export-wav');
  button.disabled = true;
  setStatus(later('status.rendering'));
  try {
    const t0 = performance.now();
    const audio = await renderAll(r.module);
    const wav = encodeWav(audio.left, audio.right, audio.sampleRate);
    studio.metrics.wavMs = performance.now() - t0;
    download(`${baseName()}.wav`, wav, 'audio/wav');
    setStatus(later('status.wav', { seconds: (audio.left.length / audio.sampleRate).toFixed(1), bytes: wav.length }), 'ok');
  } catch (e) {
    setStatus(later('status.wav-failed', { error: e.message }), 'error');
  } finally {
    setButtons();
  }
});

$('download-log').addEventListener('click', async () => {
  try {
    const r = await compiler.once(editor.text(), { log: true });
    download(`${baseName()}.log`, r.log, 'text/plain');
  } catch (e) {
    setStatus(later('status.log-failed', { error: e.message }), 'error');
  }
});

function setButtons() {
  const ok = !!studio.result?.success;
  $('download-xm').disabled = !ok;
  $('export-wav').disabled = !ok;
  $('play').disabled = !studio.good;
  $('play-cursor').disabled = !studio.good;
  // Until the player can start, Play says so (a click then starts it when it is ready).
  const loading = !studio.playerReady;
  $('play').setAttribute('aria-busy', String(loading || transport.starting()));
  $('play').textContent = t(transport.starting() ? 'play.loading' : 'play');
  $('stop').disabled = !player.playing && !transport.starting();
}

// ---------------------------------------------------------------- instruments and examples
// The same cap as the server's: a file larger than this is no instrument or score, and is not read.
const MAX_FILE_BYTES = 16 * 1024 * 1024;

async function addInstrumentFiles(fileList) {
  const names = [];
  for (const f of fileList) {
    if (f.size > MAX_FILE_BYTES) { setStatus(later('status.too-large-added', { name: f.name }), 'error'); continue; }
    const bytes = new Uint8Array(await f.arrayBuffer());
    compiler.setFile(f.name, bytes);
    storage.saveFile(f.name, bytes);
    names.push(f.name);
  }
  if (names.length) {
    setStatus(later(names.length > 1 ? 'status.added-many' : 'status.added-one', { names: names.join(', ') }), 'ok');
    scheduleCompile();
  }
}

$('add-xi-button').addEventListener('click', () => $('add-xi').click());
$('add-xi').addEventListener('change', (e) => { addInstrumentFiles(e.target.files); e.target.value = ''; });
document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dropping'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dropping');
  const files = [...(e.dataTransfer?.files ?? [])];
  const openImported = (name, text) => {
    if (disk?.hasScore) editor.setText(text);
    else if (local.mayReplace(name)) local.adopt(text, { name, saved: '' });
    else return;
    panels.show('problems');
  };
  if (dropMidi(files, openImported, setStatus)) return;
  const xi = files.filter((f) => /\.xi$/i.test(f.name));
  const score = files.find((f) => /\.(mml|txt)$/i.test(f.name));
  if (xi.length) addInstrumentFiles(xi);
  if (score?.size > MAX_FILE_BYTES) setStatus(later('status.too-large-opened', { name: score.name }), 'error');
  else if (score && !disk?.hasScore) local.openFile(score);
});

async function fetchBytes(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`${url}: ${res.status}`);
  return new Uint8Array(await res.arrayBuffer());
}

// A score on disk takes its instruments from disk only, as the command line would.
async function loadExamples({ instruments = true } = {}) {
  const list = await (await fetch('examples/index.json')).json();
  const box = $('examples');
  for (const s of list.scores) {
    const b = document.createElement('button');
    b.textContent = s.name.replace(/\.mml$/, '');
    b.title = s.title ?? s.name;
    b.dataset.example = s.name;
    b.setAttribute('aria-label', t('example.open', { name: s.name }));
    b.addEventListener('click', async () => {
      const bytes = await fetchBytes(`examples/${s.name}`);
      if (disk?.hasScore) {
        // Into the file on disk's editor: saving would write it there.
        if (!local.mayReplace(s.name)) return;
        editor.setText(storage.decodeScore(bytes));
      } else if (!await local.openBytes(bytes, s.name)) return;
      player.stop();
      setButtons();
    });
    box.append(b);
  }
  if (instruments) await Promise.all(list.instruments.map(async (name) => compiler.setFile(name, await fetchBytes(`examples/${name}`))));
  return list;
}

// ---------------------------------------------------------------- start
// Without a file on disk: the score of the last visit, else the demo.
async function startLocal(list) {
  local.wire();
  const stored = await local.restore();
  if (stored !== null) { editor.setText(stored); local.showKept(); return; }
  const demo = list?.scores.find((s) => s.name === 'demo.mml') ?? list?.scores[0];
  if (!demo || !await local.openBytes(await fetchBytes(`examples/${demo.name}`), demo.name)) local.adopt('#setorder 0\nc4 d4 e4\n', {});
}

(async () => {
  setButtons();
  setStatus(later('status.loading'));
  let text = disk ? await disk.start() : null;
  const onDisk = text !== null;
  let list = null;
  try { list = await loadExamples({ instruments: !onDisk }); } catch (e) { setStatus(later('status.no-examples', { error: e.message }), 'warning'); }
  if (!onDisk) for (const { name, bytes } of storage.loadFiles()) compiler.setFile(name, bytes);
  if (onDisk) {
    $('score-bar').remove();
    editor.setText(text);
    // A new file's empty score changes nothing in the editor: it is compiled all the same.
    if (text === '') scheduleCompile();
    disk.follow();
    disk.showState();
  } else {
    await startLocal(list);
  }
  studio.ready = true;
})();
