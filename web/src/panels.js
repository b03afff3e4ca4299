// The side panels: patterns (with the order list), problems, instruments and the reference,
// one shown at a time behind its tab.
import { ReferencePanel } from './reference.js';
import { noteText } from './xm.js';
import { t, lang } from './i18n.js';

export class SidePanels {
  constructor($) {
    this.$ = $;
    this.tabs = [...$('side-tabs').querySelectorAll('[role=tab]')];
    this.onShow = {};
    for (const t of this.tabs) t.addEventListener('click', () => this.show(t.id.replace('tab-', '')));
    $('side-tabs').addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      const i = this.tabs.indexOf(document.activeElement);
      if (i < 0) return;
      const next = this.tabs[(i + (e.key === 'ArrowRight' ? 1 : this.tabs.length - 1)) % this.tabs.length];
      next.focus();
      this.show(next.id.replace('tab-', ''));
    });
    this.show('patterns');
  }

  show(name) {
    for (const t of this.tabs) {
      const on = t.id === `tab-${name}`;
      t.setAttribute('aria-selected', String(on));
      t.tabIndex = on ? 0 : -1;
      this.$(t.getAttribute('aria-controls')).hidden = !on;
    }
    this.current = name;
    this.onShow[name]?.();
  }
}

// The compiler's error and every warning, each with its place: a click selects it in the text.
// problems: [{ severity, line, column, from, to, message, english?, range?, query, anchor }]; the page's own
// message is a function that words it. The English rendering is shown in English only.
export function showProblems($, problems, { select, reference }) {
  const list = $('problems');
  list.textContent = '';
  $('problem-count').textContent = problems.length ? `(${problems.length})` : '';
  if (!problems.length) {
    const li = document.createElement('li');
    li.className = 'none';
    li.textContent = t('problems.none');
    list.append(li);
    return;
  }
  for (const p of problems) {
    const message = typeof p.message === 'function' ? p.message() : p.message;
    const kind = t(p.severity === 'error' ? 'problem.error' : 'problem.warning');
    const li = document.createElement('li');
    li.dataset.severity = p.severity;
    const go = document.createElement('button');
    go.type = 'button';
    go.className = 'problem';
    const where = p.line ? t('problem.where', { line: p.line, column: p.column }) : t('problem.nowhere');
    go.setAttribute('aria-label', t('problem.label', { kind, where, message }));
    const head = document.createElement('span');
    head.className = 'problem-where';
    head.textContent = t('problem.head', { kind, where });
    const text = document.createElement('span');
    text.className = 'problem-text';
    text.lang = typeof p.message === 'function' ? lang() : 'ja';
    text.textContent = message;
    go.append(head, text);
    if (p.english && lang() !== 'ja') {
      const en = document.createElement('span');
      en.className = 'problem-english';
      en.lang = 'en';
      en.textContent = p.english;
      go.append(en);
    }
    if (p.range) {
      const range = document.createElement('span');
      range.className = 'problem-range';
      range.lang = lang();
      const r = p.range;
      range.textContent = t('problem.range', { command: r.command, range: lang() === 'ja' && r.rangeJa ? r.rangeJa : r.range });
      go.append(range);
    }
    go.disabled = p.from === undefined;
    go.addEventListener('click', () => select(p.from, p.to));
    const ref = document.createElement('button');
    ref.type = 'button';
    ref.className = 'problem-ref';
    ref.textContent = t('problem.reference');
    ref.title = t('problem.reference.title');
    ref.setAttribute('aria-label', t('problem.reference.label', { message }));
    ref.addEventListener('click', () => reference(p.query, p.anchor));
    li.append(go, ref);
    list.append(li);
  }
}

// The reference in the page's language (docs/ja/reference.md in Japanese).
export const referenceUrl = () => (lang() === 'ja' ? 'reference-ja.txt' : 'reference.txt');

export function createReference($) {
  return new ReferencePanel({ root: $('reference'), search: $('reference-search'), count: $('reference-count'), url: referenceUrl() });
}

// The order list: one button per entry, showing its pattern; the entry playing is marked.
export function showOrders($, xm, { onPick }) {
  const box = $('orders');
  const orders = xm ? [...xm.orders] : [];
  const key = orders.join(',');
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.textContent = '';
  const label = document.createElement('span');
  label.className = 'label';
  label.textContent = t('orders.label');
  box.append(label);
  orders.forEach((p, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = `${i}:${p}`;
    b.title = t('order.title', { order: i, pattern: p });
    b.setAttribute('aria-label', t('order.label', { order: i, pattern: p }));
    b.addEventListener('click', () => onPick(i, p));
    box.append(b);
  });
}

export function markOrder($, order) {
  [...$('orders').querySelectorAll('button')].forEach((b, i) => {
    if (i === order) b.setAttribute('aria-current', 'true'); else b.removeAttribute('aria-current');
  });
}

// Notes offered for hearing an instrument: C-2 to B-6, C-4 by default.
export function fillNotes(select) {
  for (let n = 25; n <= 84; n++) {
    const o = document.createElement('option');
    o.value = String(n);
    o.textContent = noteText(n);
    if (n === 49) o.selected = true;
    select.append(o);
  }
}

export function showInstruments($, xm, { onPlay }) {
  const list = $('instruments');
  const items = xm ? xm.instruments() : [];
  const key = items.map((i) => `${i.number}:${i.name}`).join('\n');
  if (list.dataset.key === key && list.childElementCount) return;
  list.dataset.key = key;
  list.textContent = '';
  if (!items.length) {
    const li = document.createElement('li');
    li.className = 'none';
    li.textContent = t('instruments.none');
    list.append(li);
    return;
  }
  for (const ins of items) {
    const li = document.createElement('li');
    const num = document.createElement('span');
    num.className = 'ins-num';
    num.textContent = String(ins.number).padStart(2, '0');
    const name = document.createElement('span');
    name.className = 'ins-name';
    name.textContent = ins.name || t('instrument.no-name');
    const play = document.createElement('button');
    play.type = 'button';
    play.textContent = t('instrument.play');
    play.setAttribute('aria-label', t('instrument.play.label', { n: ins.number }));
    play.addEventListener('click', () => onPlay(ins.number));
    li.append(num, name, play);
    list.append(li);
  }
}
