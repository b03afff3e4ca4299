// How the page keeps up with typing on big scores, in headless Chromium on the built page
// (web/dist). Prints figures; asserts nothing (timings move with the machine's load).
//   node web/bench/page-bench.mjs [--keys N] [--interval MS] [--only 16ch|dense]
//   node web/bench/page-bench.mjs --write DIR    writes the two scores (16ch.mml, dense.mml) and stops
//   --trace MS    also records a Chromium trace of the measured edits and lists the main thread's
//                 tasks of MS milliseconds or more with what ran in them
// For each score: pasted, five warm-up edits, then N one-letter edits (a note changed) made
// every MS milliseconds. Key to frame: from the edit to the first animation frame after its
// result was applied. An edit counts as shown when a result of its text (not a later one) was
// applied. Long tasks: the browser's own record of main-thread tasks over 50 ms.
import { serve, launch, openStudio, denseScore, median, sleep } from '../tests/harness.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => { const i = args.indexOf(`--${name}`); return i >= 0 ? args[i + 1] : dflt; };
const keys = Number(opt('keys', 20));
const interval = Number(opt('interval', 300));
const only = opt('only', null);
const traceMs = opt('trace', null) === null ? null : Number(opt('trace'));

// 16 channels of notes with volumes, instruments and a macro per bar: about 400 kB.
function score16(patterns) {
  const notes = ['c', 'd', 'e', 'f', 'g', 'a', 'b', 'c+', 'd+', 'f+', 'g+', 'a-'];
  const parts = ['// sixteen channels\n#instrument "lead.xi"\n#setorder ',
    Array.from({ length: patterns }, (_, p) => p).join(','), '\n$acc{ v40 }\n'];
  for (let p = 0; p < patterns; p++) {
    parts.push(`#pt ${p}\n`);
    for (let c = 1; c <= 16; c++) {
      parts.push(`#ch ${c} @1 l*2 o${3 + (c % 3)} v${20 + c}\n`);
      for (let r = 0; r < 32; r++) {
        if (r % 8 === 0) parts.push('$acc ');
        parts.push(notes[(p * 5 + c * 3 + r) % notes.length], r % 8 === 7 ? ` v${20 + c}\n` : ' ');
      }
    }
  }
  return parts.join('');
}

const scores = [
  { name: '16ch', text: score16(185), marker: '#ch 1 @1 l*2 o4 v21\n$acc ' },
  { name: 'dense', text: '#instrument "lead.xi"\n' + denseScore(236), marker: '#ch 1 l*1 o4\n' },
].filter((s) => !only || s.name === only);

const writeDir = opt('write', null);
if (writeDir) {
  const { writeFileSync } = await import('node:fs');
  for (const s of scores) writeFileSync(`${writeDir}/${s.name}.mml`, s.text);
  process.exit(0);
}

const fmt = (v) => (Number.isFinite(v) ? v.toFixed(1) : String(v));

async function paste(page, text) {
  const before = await page.evaluate(() => window.studio.compiles);
  await page.evaluate((t) => {
    const view = window.studio.view;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
  }, text);
  await page.waitForFunction((n) => window.studio.compiles > n && window.studio.result.text.length === window.studio.view.state.doc.length,
    { timeout: 60000, polling: 50 }, before);
}

// Edits made in the page at a fixed pace; returns per edit its start and its first frame.
function typeInPage({ at, count, every, letters }) {
  const st = window.studio;
  const view = st.view;
  const starts = [];
  const shown = new Array(count).fill(null);
  const longTasks = [];
  const obs = new PerformanceObserver((l) => { for (const e of l.getEntries()) longTasks.push(e.duration); });
  obs.observe({ type: 'longtask' });
  let last = st.result;
  let running = true;
  const results = [];
  const frame = () => {
    if (st.result !== last) {
      last = st.result;
      const now = performance.now();
      // The edit this result reflects: the last one made before it was requested.
      let k = -1;
      for (let i = 0; i < starts.length; i++) if (starts[i] <= last.requestedAt) k = i;
      results.push({ k, compile: last.compileMs, call: last.callMs ?? NaN, pack: last.packMs ?? NaN, roundTrip: last.roundTripMs,
        apply: last.applyMs ?? NaN, inWorker: last.workerMs ?? NaN, frame: now - (last.requestedAt + last.roundTripMs + (last.queuedMs ?? 0)),
        bytes: (last.module?.length ?? 0) + (last.map ? Object.values(last.map).reduce((s, a) => s + (a?.byteLength ?? 0), 0) : 0) });
      if (k >= 0 && shown[k] === null) shown[k] = now - starts[k];
    }
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const restarts0 = st.compiler?.restarts ?? NaN;
  return new Promise((done) => {
    let i = 0;
    const step = () => {
      if (i < count) {
        const l = letters[i % letters.length];
        starts.push(performance.now());
        view.dispatch({ changes: { from: at, to: at + 1, insert: l } });
        i++;
        setTimeout(step, every);
        return;
      }
      // The last edit's result, or give up after 10 s.
      const end = performance.now() + 10000;
      const wait = () => {
        if (shown[count - 1] !== null || performance.now() > end) {
          running = false;
          obs.disconnect();
          done({ shown, longTasks, results, restarts: (st.compiler?.restarts ?? NaN) - restarts0 });
        } else setTimeout(wait, 20);
      };
      wait();
    };
    step();
  });
}

// The renderer main thread's tasks of at least `min` ms in a trace, each with the longest events
// that ran inside it (timers, messages, functions, garbage collection, layout...).
function longTasks(trace, min) {
  const ev = trace.traceEvents ?? trace;
  const main = new Set(ev.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const onMain = ev.filter((e) => main.has(`${e.pid}:${e.tid}`) && e.ph === 'X' && e.dur);
  const out = [];
  for (const t of onMain.filter((e) => e.name === 'RunTask' && e.dur >= min * 1000)) {
    const inner = onMain.filter((e) => e !== t && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur && !/RunTask|callFunction/.test(e.name) && e.dur >= 2000)
      .sort((a, b) => a.ts - b.ts || b.dur - a.dur).slice(0, 12);
    const label = (e) => {
      const d = e.args?.data ?? e.args ?? {};
      const what = [d.functionName, d.type, d.url?.split('/').pop(), d.lineNumber, d.columnNumber].filter((x) => x !== undefined && x !== '').join(':');
      return `${e.name}${what ? `(${what})` : ''} ${(e.dur / 1000).toFixed(1)}`;
    };
    out.push({ dur: t.dur / 1000, what: inner.map(label).join(', ') });
  }
  return out;
}

const srv = await serve();
const chrome = await launch();
try {
  const { page, errors } = await openStudio(chrome.browser, srv.url);
  for (const s of scores) {
    const t0 = Date.now();
    await paste(page, s.text);
    const pasteMs = Date.now() - t0;
    const at = await page.evaluate((m) => window.studio.view.state.doc.toString().lastIndexOf(m) + m.length, s.marker);
    const letters = ['d', 'e', 'f', 'g', 'a', 'b', 'c'];
    // Warm-up, then the measured run.
    await page.evaluate(typeInPage, { at, count: 5, every: interval, letters });
    await sleep(500);
    if (traceMs !== null) await page.tracing.start({ categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink.user_timing'] });
    const r = await page.evaluate(typeInPage, { at, count: keys, every: interval, letters });
    const slow = traceMs === null ? null : longTasks(JSON.parse(Buffer.from(await page.tracing.stop()).toString()), traceMs);
    const frames = r.shown.filter((v) => v !== null);
    const measured = r.results.filter((x) => x.k >= 0);
    const info = await page.evaluate(async () => ({ ok: window.studio.result.success, cells: window.studio.good?.map ? await window.studio.good.map.size() : 0 }));
    console.log(`${s.name}: ${s.text.length} bytes, ${info.cells} cells, compiled ${info.ok ? 'ok' : 'with errors'}; paste to shown ${pasteMs} ms`);
    console.log(`  ${keys} edits every ${interval} ms: shown ${frames.length}/${keys}; key to frame median ${fmt(median(frames))} ms, max ${fmt(Math.max(...frames))} ms`);
    console.log(`  worker: compile median ${fmt(median(measured.map((x) => x.compile)))} ms (the compile call ${fmt(median(measured.map((x) => x.call)))} ms, the rest packing), copy-out median ${fmt(median(measured.map((x) => x.pack)))} ms, in the worker median ${fmt(median(measured.map((x) => x.inWorker)))} ms, round trip median ${fmt(median(measured.map((x) => x.roundTrip)))} ms; ${(median(measured.map((x) => x.bytes)) / 1e6).toFixed(2)} MB handed to the page per result`);
    console.log(`  main thread: applying a result median ${fmt(median(measured.map((x) => x.apply)))} ms; from its arrival to the frame median ${fmt(median(measured.map((x) => x.frame)))} ms`);
    console.log(`  main thread: ${r.longTasks.length} tasks over 50 ms, longest ${fmt(Math.max(0, ...r.longTasks))} ms; workers replaced ${r.restarts}`);
    if (slow) {
      console.log(`  main-thread tasks of ${traceMs} ms or more (trace): ${slow.length}`);
      for (const t of slow) console.log(`    ${t.dur.toFixed(1)} ms: ${t.what}`);
    }
    console.log(`  key to frame (ms): ${r.shown.map((v) => (v === null ? '-' : v.toFixed(0))).join(' ')}`);
  }
  const bad = errors.filter((e) => !/404/.test(e));
  if (bad.length) console.log(`page errors: ${bad.join(' | ')}`);
} finally {
  await chrome.close();
  await srv.close();
}
