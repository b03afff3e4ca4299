// Playing the latest good module: Play, Play from cursor and Stop, the playhead in the pattern
// view and the commands sounding marked in the text.
import { Player } from './player.js';
import { PART_NOTE } from './positions.js';
import { KEY_OFF } from './xm.js';

// app: { studio, editor, patternView, channels, $, setStatus, setButtons }
export function createTransport(app) {
  const { studio, editor, patternView, $ } = app;
  const player = new Player();
  studio.player = player;

  function playBytes() {
    const g = studio.good;
    const silent = app.channels.silent(g.xm?.channels ?? 0);
    return g.xm ? g.xm.withSilentChannels(silent) : g.module;
  }

  function showCursorPattern() {
    const g = studio.good;
    if (!g?.map || g.text !== editor.text()) return;
    const at = g.map.startFor(g.positions.charToByte(editor.cursor()));
    if (at) patternView.showPattern(at.pattern);
  }

  let pendingRow = null;
  player.onPosition((pos) => {
    pendingRow = pos;
    requestAnimationFrame(showPosition);
  });

  function showPosition() {
    const pos = pendingRow;
    const g = studio.good;
    if (!pos) { patternView.setPlayhead(patternView.pattern, -1); editor.setPlaying([]); $('position').textContent = ''; return; }
    if (!g?.xm) return;
    const pattern = pos.pattern >= 0 ? pos.pattern : g.xm.orders[pos.order];
    studio.lastShownPosition = { order: pos.order, pattern, row: pos.row };
    patternView.setPlayhead(pattern, pos.row);
    $('position').textContent = `order ${pos.order}  pattern ${pattern}  row ${pos.row}`;
    if (g.map && g.text === editor.text()) {
      const n = g.xm.channels;
      const cells = g.xm.cells(pattern);
      const isKeyOff = (ch, row) => cells[(row * n + ch) * 5] === KEY_OFF;
      const ranges = [];
      for (const ci of g.map.cellsForRow(pattern, pos.row, isKeyOff)) {
        const exact = g.map.cells[ci * 5 + 2] === pos.row;
        for (const [off, len] of g.map.cellSpans(ci, exact ? 0xff : PART_NOTE)) ranges.push(g.positions.span(off, len));
      }
      editor.setPlaying(ranges);
    }
  }

  async function startPlayback(order, row) {
    if (!studio.good) return;
    const t0 = performance.now();
    await player.play(playBytes(), order, row);
    app.setButtons();
    // How long until the output carries sound.
    const started = performance.now();
    const probe = setInterval(() => {
      const now = performance.now();
      if (player.level() > 0.01) { clearInterval(probe); studio.metrics.playToSound.push(now - t0); }
      else if (!player.playing || now - started > 3000) clearInterval(probe);
    }, 2);
  }

  function playFromCursor() {
    const g = studio.good;
    if (!g?.map) return;
    if (g.text !== editor.text()) { app.setStatus('The score has errors: the cursor cannot be placed in the last good version.', 'error'); return; }
    const at = g.map.startFor(g.positions.charToByte(editor.cursor()));
    if (!at) { app.setStatus('Nothing at or after the cursor is played.', 'warning'); return; }
    studio.playFromCursor = at;
    startPlayback(at.order, at.row);
  }

  function stop() { player.stop(); app.setButtons(); }

  $('play').addEventListener('click', () => startPlayback(0, 0));
  $('play-cursor').addEventListener('click', playFromCursor);
  $('stop').addEventListener('click', stop);

  // The module changed (a compile, a mute): what plays follows it from where it is.
  function follow() { if (player.playing) player.swap(playBytes()); }

  return { player, playBytes, showCursorPattern, startPlayback, playFromCursor, stop, follow };
}
