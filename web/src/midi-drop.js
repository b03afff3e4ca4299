// A MIDI file dropped on the page: imported by the importer built to WebAssembly (loaded on the
// first drop), opened as the score, and its report shown in the problems panel.
import { t, later } from './i18n.js';

let ready = null;
const decoder = new TextDecoder();

export function isMidiFile(file) {
  return /\.(mid|midi|smf|rmi)$/i.test(file.name);
}

// { ok, text, report }: text is the score, or the one-line reason the file was refused.
export async function importMidi(bytes, name, rowsPerBeat = 4) {
  ready ??= import('./orvate-midi.mjs').then((m) => m.default());
  const M = await ready;
  const nameBytes = new TextEncoder().encode(name);
  const data = M._malloc(bytes.length + nameBytes.length + 1);
  try {
    M.HEAPU8.set(bytes, data);
    M.HEAPU8.set(nameBytes, data + bytes.length);
    const table = M._orv_import_midi(data, bytes.length, data + bytes.length, nameBytes.length, rowsPerBeat) >> 2;
    const word = (i) => M.HEAP32[table + i];
    const text = (ptr, len) => decoder.decode(M.HEAPU8.subarray(ptr, ptr + len));
    return { ok: word(0) === 1, text: text(word(1), word(2)), report: text(word(3), word(4)) };
  } finally {
    M._free(data);
  }
}

function reportBox() {
  let box = document.getElementById('import-report');
  if (!box) {
    box = document.createElement('pre');
    box.id = 'import-report';
    box.setAttribute('role', 'note');
    box.setAttribute('aria-label', t('midi.report'));
    box.style.cssText = 'margin:0.25em 0;white-space:pre-wrap;font-size:0.85em;';
    const list = document.getElementById('problems');
    if (list) list.before(box);
    else document.getElementById('status-bar').appendChild(box);
  }
  return box;
}

// Handles the dropped files when one is a MIDI file: true when it did. `open(name, text)` puts a
// score in the editor; `status(text, kind)` is the page's status line.
export function dropMidi(files, open, status) {
  const file = files.find(isMidiFile);
  if (!file) return false;
  file.arrayBuffer().then(async (buffer) => {
    const result = await importMidi(new Uint8Array(buffer), file.name);
    const box = reportBox();
    if (!result.ok) {
      box.textContent = '';
      status(later('status.midi-refused', { reason: result.text }), 'error');
      return;
    }
    box.textContent = result.report.trimEnd();
    open(file.name.replace(/\.[^.]*$/, '') + '.mml', result.text);
  }).catch((e) => status(later('status.midi-failed', { error: e.message }), 'error'));
  return true;
}
