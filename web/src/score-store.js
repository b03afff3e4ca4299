// Every score worked on without a file on disk, kept in the browser: IndexedDB holds each one
// (name, text, encoding, time) for the recent list; the current one is also mirrored in
// localStorage, which is written at once, so that a reload right after typing loses nothing.
// A long text is not: JSON and localStorage of 1.3 MB held the main thread for 10 to 35 ms per
// keep, so while it is typed only its record is put (IndexedDB, asynchronous) and localStorage
// says which record holds it; leaving the page writes it whole to localStorage, as before.
const DB = 'orvate';
const STORE = 'scores';
const DRAFTS = 'drafts';
const CURRENT_KEY = 'orvate.current';
const OLD_SCORE_KEY = 'orvate.score';
// Texts from this many characters on are kept through their record while typed.
export const LONG_TEXT = 65536;

let dbPromise = null;
function db() {
  dbPromise ??= new Promise((resolve, reject) => {
    const req = indexedDB.open(DB, 2);
    req.onupgradeneeded = () => {
      const names = req.result.objectStoreNames;
      if (!names.contains(STORE)) req.result.createObjectStore(STORE, { keyPath: 'id', autoIncrement: true });
      // A file on disk's long text as typed, under the file's name: { text, base, dirty }.
      if (!names.contains(DRAFTS)) req.result.createObjectStore(DRAFTS);
    };
    // A newer page's upgrade is not held up by this one (it opens the database again).
    req.onsuccess = () => { req.result.onversionchange = () => { req.result.close(); dbPromise = null; }; resolve(req.result); };
    req.onerror = () => reject(req.error);
  });
  return dbPromise;
}

function run(mode, fn, store = STORE) {
  return db().then((d) => new Promise((resolve, reject) => {
    const tx = d.transaction(store, mode);
    const req = fn(tx.objectStore(store));
    tx.oncomplete = () => resolve(req.result);
    tx.onerror = () => reject(tx.error);
  }));
}

// { id?, name, text, encoding, eol, updated }: the id it is kept under.
export function put(record) {
  const r = { ...record };
  if (r.id == null) delete r.id;
  return run('readwrite', (s) => s.put(r));
}

export function get(id) { return run('readonly', (s) => s.get(id)); }

export function putDraft(name, draft) { return run('readwrite', (s) => s.put(draft, name), DRAFTS); }
export function getDraft(name) { return run('readonly', (s) => s.get(name), DRAFTS); }

// Newest first: { id, name, updated, length }.
export async function recent(limit = 30) {
  const all = await run('readonly', (s) => s.getAll());
  return all.sort((a, b) => b.updated - a.updated).slice(0, limit)
    .map(({ id, name, updated, text }) => ({ id, name, updated, length: text.length }));
}

// The score open when the page was left: { id, name, text, encoding, eol, saved } or null.
// A record's `saved` is there when it differs from its text.
export async function loadCurrent() {
  let c = null;
  try { c = JSON.parse(localStorage.getItem(CURRENT_KEY) ?? 'null'); } catch { /* none */ }
  if (c && typeof c.text === 'string') return c;
  if (c?.inRecord && c.id != null) {
    const r = await get(c.id).catch(() => null);
    if (typeof r?.text === 'string') return { ...c, text: r.text, saved: typeof r.saved === 'string' ? r.saved : r.text };
  }
  try {
    const old = localStorage.getItem(OLD_SCORE_KEY);
    return old === null ? null : { id: null, name: null, text: old, encoding: 'utf-8', eol: 'lf', saved: null };
  } catch { return null; }
}

export function saveCurrent(current) {
  try { localStorage.setItem(CURRENT_KEY, JSON.stringify(current)); return true; } catch { return false; }
}

// The current score is the text of record `id`, as just put.
export function pointCurrent({ id, name, encoding, eol }) {
  try { localStorage.setItem(CURRENT_KEY, JSON.stringify({ id, name, encoding, eol, inRecord: true })); return true; } catch { return false; }
}
