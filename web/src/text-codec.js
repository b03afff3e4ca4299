// A score's text as bytes in the encoding it came in. Which encoding a file is in is the
// compiler's verdict (the compile call reports it); decoding uses the browser's decoders, and
// cp932 is written back through the inverse of the browser's Shift_JIS decoder.

let cp932 = null;

// Character -> bytes. Where cp932 has two codes for one character, the first in code order wins,
// except that the NEC-selected rows (lead bytes ED and EE) come last, as Windows writes them.
function cp932Table() {
  if (cp932) return cp932;
  cp932 = new Map();
  const dec = new TextDecoder('shift_jis');
  for (let b = 0; b < 0x80; b++) cp932.set(String.fromCharCode(b), [b]);
  for (let b = 0xa1; b <= 0xdf; b++) cp932.set(dec.decode(Uint8Array.of(b)), [b]);
  const leads = [];
  for (let l = 0x81; l <= 0xfc; l++) if ((l <= 0x9f || l >= 0xe0) && l !== 0xed && l !== 0xee) leads.push(l);
  leads.push(0xed, 0xee);
  for (const l of leads) {
    for (let t = 0x40; t <= 0xfc; t++) {
      if (t === 0x7f) continue;
      const s = dec.decode(Uint8Array.of(l, t));
      if (s.length && !s.includes('\ufffd') && !cp932.has(s)) cp932.set(s, [l, t]);
    }
  }
  return cp932;
}

// encoding: 'utf-8', 'utf-8-bom' or 'cp932' (as the compiler found it).
export function decodeText(bytes, encoding) {
  if (encoding === 'cp932') return new TextDecoder('shift_jis').decode(bytes);
  // The decoder drops a leading byte-order mark.
  return new TextDecoder('utf-8').decode(bytes);
}

export function lineEnds(text) { return /\r\n/.test(text) ? 'crlf' : 'lf'; }

// { bytes } or { error: { character, line, column } } for the first character the encoding
// cannot hold (line and column from 1, in characters).
export function encodeText(text, encoding, eol = 'lf') {
  const t = eol === 'crlf' ? text.replace(/\r?\n/g, '\r\n') : text;
  if (encoding !== 'cp932') {
    const body = new TextEncoder().encode(t);
    if (encoding !== 'utf-8-bom') return { bytes: body };
    const out = new Uint8Array(body.length + 3);
    out.set([0xef, 0xbb, 0xbf]);
    out.set(body, 3);
    return { bytes: out };
  }
  const table = cp932Table();
  const out = [];
  let line = 1, column = 1;
  for (const ch of t) {
    const b = table.get(ch);
    if (!b) return { error: { character: ch, line, column } };
    out.push(...b);
    if (ch === '\n') { line++; column = 1; } else if (ch !== '\r') column++;
  }
  return { bytes: Uint8Array.from(out) };
}

// The name of a score for its file: the #songname when it has one, else `fallback`.
export function songFileName(text, fallback = 'score.mml') {
  const re = /\/\/[^\n]*|\/\*[\s\S]*?\*\/|#songname\s*"([^"\n]*)"|"[^"\n]*"/g;
  for (let m; (m = re.exec(text));) {
    if (m[1] === undefined) continue;
    const name = m[1].replace(/[\\/:*?"<>|\x00-\x1f]/g, '_').trim();
    if (name) return `${name}.mml`;
  }
  return fallback;
}
