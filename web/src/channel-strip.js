// Mute and solo, one pair of buttons per channel of the module shown.
import { t } from './i18n.js';

export class ChannelStrip {
  // muted, soloed: Sets of channel numbers (from 0) the page keeps; onChange after a toggle.
  constructor(el, { muted, soloed, onChange }) {
    this.el = el;
    this.muted = muted;
    this.soloed = soloed;
    this.onChange = onChange;
  }

  // Channels silent in playback: those not soloed while any is, else the muted ones.
  silent(channels) {
    const out = new Set();
    for (let ch = 0; ch < channels; ch++) {
      if (this.soloed.size ? !this.soloed.has(ch) : this.muted.has(ch)) out.add(ch);
    }
    return out;
  }

  build(n) {
    const strip = this.el;
    if (strip.childElementCount === n) { this.update(); return; }
    strip.textContent = '';
    for (let ch = 0; ch < n; ch++) {
      const group = document.createElement('span');
      group.className = 'ch';
      group.setAttribute('role', 'group');
      group.setAttribute('aria-label', t('channel', { n: ch + 1 }));
      const label = document.createElement('span');
      label.textContent = `${ch + 1}`;
      label.className = 'ch-num';
      const mute = document.createElement('button');
      mute.textContent = t('mute');
      mute.setAttribute('aria-label', t('mute.label', { n: ch + 1 }));
      mute.dataset.role = 'mute';
      mute.addEventListener('click', () => this.toggle(this.muted, ch));
      const solo = document.createElement('button');
      solo.textContent = t('solo');
      solo.setAttribute('aria-label', t('solo.label', { n: ch + 1 }));
      solo.dataset.role = 'solo';
      solo.addEventListener('click', () => this.toggle(this.soloed, ch));
      group.append(label, mute, solo);
      strip.append(group);
    }
    this.update();
  }

  update() {
    [...this.el.children].forEach((g, ch) => {
      g.querySelector('[data-role=mute]').setAttribute('aria-pressed', String(this.muted.has(ch)));
      g.querySelector('[data-role=solo]').setAttribute('aria-pressed', String(this.soloed.has(ch)));
    });
  }

  toggle(set, ch) {
    if (set.has(ch)) set.delete(ch); else set.add(ch);
    this.update();
    this.onChange?.();
  }
}
