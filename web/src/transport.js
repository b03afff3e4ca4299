// Playing the latest good module: Play, Play from cursor and Stop, the playhead in the pattern
// view and the commands sounding marked in the text.
import { Player } from './player.js';
import { KEY_OFF } from './xm.js';
import { t, later } from './i18n.js';

// app: { studio, editor, patternView, channels, $, setStatus, setButtons }
export function createTransport(app) {
  const { studio, editor, patternView, $ } = app;
  const player = new Player();
  studio.player = player;
  // A Play asked for before the player could start: it starts when ready, unless stopped first.
  let pending = null;
  // The pattern played in a loop, or null for the song.
  let looping = null;
  player.ready.then(() => {
    studio.playerReady = true;
    app.setButtons();
    const p = pending;
    pending = null;
    if (p) p();
  });

  function playBytes() {
    const g = studio.good;
    const silent = app.channels.silent(g.xm?.channels ?? 0);
    return g.xm ? g.xm.withSilentChannels(silent) : g.module;
  }

  // The pattern under the cursor: asked of the compiler, shown unless the page moved on meanwhile.
  async function showCursorPattern() {
    const g = studio.good;
    if (!g?.map || g.text !== editor.text()) return;
    const at = await g.map.startFor(g.positions.charToByte(editor.cursor()));
    if (at && studio.good === g && !player.playing) patternView.showPattern(at.pattern);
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
    const pattern = looping ?? (pos.pattern >= 0 ? pos.pattern : g.xm.orders[pos.order]);
    app.onOrder?.(looping === null ? pos.order : -1);
    studio.lastShownPosition = { order: pos.order, pattern, row: pos.row };
    patternView.setPlayhead(pattern, pos.row);
    $('position').textContent = t('position', { order: pos.order, pattern, row: pos.row });
    if (g.map && g.text === editor.text()) {
      // The pattern's part of the map: when not here yet, no notes are marked (rather than the last
      // ones) until it is, and the row is shown again then.
      const pm = g.map.patternNow(pattern);
      if (!pm) {
        editor.setPlaying([]);
        g.map.pattern(pattern).then((got) => { if (got && pendingRow && studio.good === g) requestAnimationFrame(showPosition); });
        return;
      }
      // The next pattern in the song, asked for before it plays.
      const next = g.xm.orders[pos.order + 1];
      if (looping === null && next !== undefined && pos.row + 8 >= (g.map.patternRows[pattern] ?? 64)) g.map.patternNow(next);
      const n = g.xm.channels;
      const cells = g.xm.cells(pattern);
      const isKeyOff = (ch, row) => cells[(row * n + ch) * 5] === KEY_OFF;
      const ranges = [];
      for (const ci of pm.cellsForRow(pos.row, isKeyOff)) {
        const row = pm.cellRow(ci);
        const spans = row === pos.row
          ? pm.rowSpans(ci, isKeyOff(pm.cellChannel(ci), row))
          : pm.lastNoteSpans(ci);
        for (const [off, len] of spans) ranges.push(g.positions.span(off, len));
      }
      editor.setPlaying(ranges);
    }
  }

  async function startPlayback(order, row) {
    if (!studio.good) return;
    const t0 = performance.now();
    if (!studio.playerReady) {
      // Shown as loading; Stop cancels it.
      pending = () => startPlayback(order, row);
      app.setStatus(later('status.player-loading'));
      app.setButtons();
      return;
    }
    const g = studio.good;
    looping = null;
    let bytes = playBytes();
    if (app.loopPattern() && g.xm) {
      // The pattern under the cursor (else the one shown), from its first row, again and again.
      const at = g.map && g.text === editor.text() ? await g.map.startFor(g.positions.charToByte(editor.cursor())) : null;
      looping = at ? at.pattern : patternView.pattern;
      bytes = g.xm.withOrders([looping], bytes);
      order = 0;
      row = 0;
    }
    // The pattern it starts in, asked of the compiler while the player starts, for the notes
    // marked in the text.
    if (g.map) g.map.patternNow(looping ?? g.xm?.orders[order] ?? 0);
    await player.play(bytes, order, row);
    app.setButtons();
    // How long until the output carries sound.
    const started = performance.now();
    const probe = setInterval(() => {
      const now = performance.now();
      if (player.level() > 0.01) { clearInterval(probe); studio.metrics.playToSound.push(now - t0); }
      else if (!player.playing || now - started > 3000) clearInterval(probe);
    }, 2);
  }

  async function playFromCursor() {
    const g = studio.good;
    if (!g?.map) return;
    if (g.text !== editor.text()) { app.setStatus(later('status.cursor-errors'), 'error'); return; }
    const at = await g.map.startFor(g.positions.charToByte(editor.cursor()));
    // A newer result came meanwhile: the press goes to it.
    if (studio.good !== g) { playFromCursor(); return; }
    if (!at) { app.setStatus(later('status.cursor-nothing'), 'warning'); return; }
    studio.playFromCursor = at;
    startPlayback(at.order, at.row);
  }

  function stop() { pending = null; player.stop(); app.setButtons(); }

  // One instrument alone at a note, for as long as 32 rows of the song last.
  let previewTimer = 0;
  async function preview(instrument, note) {
    const xm = studio.good?.xm;
    if (!xm || !studio.playerReady) return;
    looping = null;
    clearTimeout(previewTimer);
    await player.play(xm.preview(instrument, note), 0, 0);
    studio.previewing = { instrument, note };
    app.setButtons();
    previewTimer = setTimeout(() => { if (studio.previewing) { studio.previewing = null; stop(); } }, 32 * 2500 * xm.speed / xm.bpm);
  }

  $('play').addEventListener('click', () => startPlayback(0, 0));
  $('play-cursor').addEventListener('click', playFromCursor);
  $('stop').addEventListener('click', stop);
  // The tracker keys, wherever the focus is.
  document.addEventListener('keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const act = { F5: () => startPlayback(0, 0), F6: playFromCursor, F8: stop }[e.key];
    if (!act) return;
    e.preventDefault();
    act();
  }, true);

  // The module changed (a compile, a mute): what plays follows it from where it is.
  function follow() {
    if (!player.playing || studio.previewing) return;
    const g = studio.good;
    player.swap(looping !== null && g.xm ? g.xm.withOrders([looping], playBytes()) : playBytes());
  }

  return { player, playBytes, showCursorPattern, startPlayback, playFromCursor, stop, follow, preview, starting: () => !!pending };
}
