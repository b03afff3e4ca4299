// The page's own words in Japanese and English: one table per language (strings/*.js), looked up
// by key. The language follows the browser until the user picks one in the page; the pick is kept.
import en from './strings/en.js';
import ja from './strings/ja.js';

export const TABLES = { en, ja };
export const LANGUAGES = Object.keys(TABLES);
const KEY = 'orvate.lang';

// The first of the browser's languages the page has, else English.
export function browserLanguage(list = navigator.languages ?? [navigator.language]) {
  for (const tag of list ?? []) {
    const base = String(tag).toLowerCase().split('-')[0];
    if (LANGUAGES.includes(base)) return base;
  }
  return 'en';
}

function storedLanguage() {
  try {
    const l = localStorage.getItem(KEY);
    return LANGUAGES.includes(l) ? l : null;
  } catch { return null; }
}

let current = storedLanguage() ?? browserLanguage();
const listeners = [];
// Keys asked for that no table has: the tests read it.
export const missing = new Set();

export function lang() { return current; }

// The text of a key with its {placeholders} filled. An unknown key shows itself (and is recorded).
export function t(key, params) {
  let s = TABLES[current][key];
  if (typeof s !== 'string' || s === '') {
    missing.add(key);
    s = TABLES.en[key] || key;
  }
  return params ? s.replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m)) : s;
}

// A text that is worded again when the language changes: for what stays on screen.
export const later = (key, params) => () => t(key, params);

export function setLanguage(l, { keep = true } = {}) {
  if (!LANGUAGES.includes(l)) return;
  if (keep) { try { localStorage.setItem(KEY, l); } catch { /* kept for this visit only */ } }
  if (l === current) return;
  current = l;
  applyStatic();
  for (const fn of listeners) fn(l);
}

export function onLanguage(fn) { listeners.push(fn); }

// Elements of index.html name their texts: data-i18n (the text), data-i18n-title,
// data-i18n-aria-label, data-i18n-placeholder.
const ATTRS = [['i18nTitle', 'title'], ['i18nAriaLabel', 'aria-label'], ['i18nPlaceholder', 'placeholder']];
export function applyStatic(root = document) {
  document.documentElement.lang = current;
  for (const el of root.querySelectorAll('[data-i18n],[data-i18n-title],[data-i18n-aria-label],[data-i18n-placeholder]')) {
    if (el.dataset.i18n) {
      // The text node only: a label keeps its checkbox, a tab its count.
      const node = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      const text = t(el.dataset.i18n);
      if (!el.children.length) el.textContent = text;
      else if (node) node.textContent = node.textContent.replace(node.textContent.trim(), text);
      else el.prepend(text);
    }
    for (const [data, attr] of ATTRS) if (el.dataset[data]) el.setAttribute(attr, t(el.dataset[data]));
  }
}

// The language switch: a select with each language named in itself.
export function languageSwitch(select) {
  select.textContent = '';
  for (const l of LANGUAGES) {
    const o = document.createElement('option');
    o.value = l;
    o.textContent = TABLES[l]['language.name'];
    o.lang = l;
    select.append(o);
  }
  select.value = current;
  select.addEventListener('change', () => setLanguage(select.value));
  onLanguage((l) => { select.value = l; });
}
