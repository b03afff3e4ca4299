// The language reference (docs/reference.md) inside the page: rendered from its Markdown (the
// few forms it uses: headings, paragraphs, lists, tables, code blocks, inline code, emphasis,
// links), one section per heading, and searched by hiding the sections without the words.

import { t } from './i18n.js';

const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// GitHub's anchors: lower case, punctuation dropped, blanks to "-".
export function anchorOf(title) {
  return title.toLowerCase().replace(/[^\p{L}\p{N}\s_-]/gu, '').trim().replace(/\s/g, '-');
}

function inline(text) {
  const parts = text.split(/(`[^`]*`)/);
  return parts.map((p) => {
    if (p.startsWith('`') && p.endsWith('`') && p.length > 1) return `<code>${esc(p.slice(1, -1))}</code>`;
    return esc(p)
      .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
      .replace(/\[([^\]]+)\]\((#[^)]*)\)/g, '<a href="$2">$1</a>')
      .replace(/\[([^\]]+)\]\(([^)]*)\)/g, '$1');
  }).join('');
}

export function renderMarkdown(md) {
  const lines = md.replace(/\r\n?/g, '\n').split('\n');
  const out = [];
  let open = false;
  for (let i = 0; i < lines.length;) {
    const line = lines[i];
    const fence = /^```/.test(line);
    if (fence) {
      const body = [];
      for (i++; i < lines.length && !/^```/.test(lines[i]); i++) body.push(lines[i]);
      i++;
      out.push(`<pre><code>${esc(body.join('\n'))}</code></pre>`);
      continue;
    }
    const h = /^(#{1,4})\s+(.*)$/.exec(line);
    if (h) {
      if (open) out.push('</section>');
      out.push(`<section><h${h[1].length} id="${esc(anchorOf(h[2]))}">${inline(h[2])}</h${h[1].length}>`);
      open = true;
      i++;
      continue;
    }
    if (/^\s*\|/.test(line)) {
      const rows = [];
      for (; i < lines.length && /^\s*\|/.test(lines[i]); i++) rows.push(lines[i].trim().replace(/^\||\|$/g, '').split('|').map((c) => c.trim()));
      const body = rows.filter((r) => !r.every((c) => /^:?-+:?$/.test(c)));
      const [head, ...rest] = body;
      out.push(`<table><thead><tr>${head.map((c) => `<th>${inline(c)}</th>`).join('')}</tr></thead><tbody>${
        rest.map((r) => `<tr>${r.map((c) => `<td>${inline(c)}</td>`).join('')}</tr>`).join('')}</tbody></table>`);
      continue;
    }
    const item = /^(\s*)(?:[-*]|\d+[a-z]?\.)\s+(.*)$/;
    if (item.test(line)) {
      const items = [];
      for (; i < lines.length && lines[i].trim() !== '' && !/^#|^```|^\s*\|/.test(lines[i]); i++) {
        const m = item.exec(lines[i]);
        if (m) items.push(m[2]); else if (items.length) items[items.length - 1] += ` ${lines[i].trim()}`;
      }
      out.push(`<ul>${items.map((t) => `<li>${inline(t)}</li>`).join('')}</ul>`);
      continue;
    }
    if (line.trim() === '') { i++; continue; }
    const para = [];
    for (; i < lines.length && lines[i].trim() !== '' && !/^#{1,4}\s|^```|^\s*\||^\s*(?:[-*]|\d+[a-z]?\.)\s/.test(lines[i]); i++) para.push(lines[i].trim());
    out.push(`<p>${inline(para.join(' '))}</p>`);
  }
  if (open) out.push('</section>');
  return out.join('\n');
}

// root: the article; search: the input; count: where the number of matching sections goes.
export class ReferencePanel {
  constructor({ root, search, count, url = 'reference.txt' }) {
    Object.assign(this, { root, search, count, url });
    this.loaded = null;
    search.addEventListener('input', () => this.filter(search.value));
    root.addEventListener('click', (e) => {
      const a = e.target.closest('a[href^="#"]');
      if (!a) return;
      e.preventDefault();
      this.search.value = '';
      this.filter('');
      this.root.querySelector(`[id="${CSS.escape(decodeURIComponent(a.getAttribute('href').slice(1)))}"]`)?.scrollIntoView();
    });
  }

  // Another text (the reference in another language): loaded when next shown.
  setUrl(url) {
    if (url === this.url) return false;
    this.url = url;
    this.loaded = null;
    this.root.textContent = '';
    return true;
  }

  load() {
    this.loaded ??= fetch(this.url).then((r) => {
      if (!r.ok) throw new Error(`${this.url}: ${r.status}`);
      return r.text();
    }).then((md) => { this.root.innerHTML = renderMarkdown(md); }, (e) => { this.root.textContent = t('reference.failed', { error: e.message }); });
    return this.loaded;
  }

  // Shows only the sections holding every word of the query; the first is scrolled to.
  filter(query) {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    let shown = 0;
    let first = null;
    for (const s of this.root.querySelectorAll('section')) {
      const text = s.textContent.toLowerCase();
      const hit = words.every((w) => text.includes(w));
      s.hidden = !hit;
      if (hit) { shown++; first ??= s; }
    }
    this.found = words.length ? shown : null;
    this.showCount();
    if (words.length && first) first.scrollIntoView({ block: 'start' });
    return shown;
  }

  showCount() {
    const n = this.found ?? null;
    this.count.textContent = n === null ? '' : n === 1 ? t('reference.count.one') : t('reference.count', { n });
  }

  // Opens on a query (the words of a message), or on a section when the query finds nothing.
  async show(query, fallbackAnchor) {
    await this.load();
    this.search.value = query ?? '';
    if (!this.filter(this.search.value) && fallbackAnchor) {
      this.search.value = '';
      this.filter('');
      this.section(fallbackAnchor)?.scrollIntoView();
    }
  }

  // The heading of that anchor, else the one of the same section number ("152-..." is 15.2 in
  // either language's reference).
  section(anchor) {
    const exact = this.root.querySelector(`[id="${CSS.escape(anchor)}"]`);
    if (exact) return exact;
    const number = /^\d+[a-z]?-/.exec(anchor)?.[0];
    return number ? [...this.root.querySelectorAll('[id]')].find((h) => h.id.startsWith(number)) ?? null : null;
  }
}
