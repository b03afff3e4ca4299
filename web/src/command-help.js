// The compiler's command help in the page: what the command under the pointer does, and the
// values a failed command accepts. The table and the command names come from the compiler.
import { t, lang } from './i18n.js';

// The command name at editor position pos, from the last result's tokens (offset, length,
// help index, in bytes of the compiled text): { from, to, entry } or null.
export function commandAt(tokens, positions, help, pos) {
  if (!tokens || !positions || !help) return null;
  const b = positions.charToByte(pos);
  let lo = 0, hi = tokens.length / 3 - 1, found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (tokens[mid * 3] <= b) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  if (found < 0) return null;
  const offset = tokens[found * 3], length = tokens[found * 3 + 1];
  if (b > offset + length) return null;
  const entry = help[tokens[found * 3 + 2]];
  if (!entry) return null;
  const { from, to } = positions.span(offset, length);
  return { from, to, entry };
}

// What the arguments accept, in the page's language.
function rangeText(entry) {
  return lang() === 'ja' && entry.rangeJa ? entry.rangeJa : entry.range;
}

function line(className, text, lang) {
  const el = document.createElement('div');
  el.className = className;
  if (lang) el.lang = lang;
  el.textContent = text;
  return el;
}

// The tooltip's content for one entry of the table.
export function helpElement(entry) {
  const box = document.createElement('div');
  box.className = 'command-help';
  const alias = entry.alias ? ` (${entry.alias})` : '';
  const code = entry.code ? ` · XM ${entry.code}` : '';
  box.append(line('command-help-name', `${entry.name}${alias}${entry.args ? ' ' + entry.args : ''}${code}`));
  // In Japanese the table's Japanese text alone; in English both.
  if (lang() !== 'ja' || !entry.japanese) box.append(line('command-help-text', entry.english, 'en'));
  if (entry.japanese) box.append(line('command-help-text', entry.japanese, 'ja'));
  if (entry.range) box.append(line('command-help-range', t('help.range', { range: rangeText(entry) }), lang()));
  return box;
}

// What a problems entry says of a failed value: { command, range, rangeJa } of the command, or null.
export function allowedRange(diagnostic, help) {
  if (!diagnostic || diagnostic.code !== 'bad-value' || !help) return null;
  const entry = help[diagnostic.help];
  if (!entry || !entry.range) return null;
  return { command: `${entry.name}${entry.args ? ' ' + entry.args : ''}`, range: entry.range, rangeJa: entry.rangeJa };
}
