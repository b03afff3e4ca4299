// What keeping a long score in the browser costs the page's main thread, in headless Chromium on
// the built page: the text written whole to localStorage (JSON and setItem) against its IndexedDB
// record put (the call, and until the put is done). Prints figures; asserts nothing.
//   node web/bench/keep-bench.mjs [--runs N]
import { serve, launch, openStudio, denseScore, median } from '../tests/harness.mjs';

const args = process.argv.slice(2);
const runs = Number(args[args.indexOf('--runs') + 1] || 10);
const srv = await serve();
const chrome = await launch();
try {
  const { page } = await openStudio(chrome.browser, srv.url);
  const text = '#instrument "lead.xi"\n' + denseScore(236);
  const r = await page.evaluate(async (text, runs) => {
    const db = await new Promise((ok, no) => {
      const q = indexedDB.open('keep-bench', 1);
      q.onupgradeneeded = () => q.result.createObjectStore('t', { keyPath: 'id', autoIncrement: true });
      q.onsuccess = () => ok(q.result);
      q.onerror = () => no(q.error);
    });
    const out = { json: [], setItem: [], put: [], putDone: [], pointer: [], blob: [] };
    for (let i = 0; i < runs; i++) {
      const t = text.slice(0, -1) + String.fromCharCode(97 + (i % 26));
      let t0 = performance.now();
      const s = JSON.stringify({ id: 1, name: 'dense.mml', text: t, encoding: 'utf-8', eol: 'lf', saved: '' });
      out.json.push(performance.now() - t0);
      t0 = performance.now();
      localStorage.setItem('keep-bench', s);
      out.setItem.push(performance.now() - t0);
      localStorage.removeItem('keep-bench');
      await new Promise((ok) => setTimeout(ok, 50));
      t0 = performance.now();
      const tx = db.transaction('t', 'readwrite');
      tx.objectStore('t').put({ id: 1, name: 'dense.mml', text: t, encoding: 'utf-8', eol: 'lf', updated: Date.now(), saved: '' });
      out.put.push(performance.now() - t0);
      await new Promise((ok) => { tx.oncomplete = ok; });
      out.putDone.push(performance.now() - t0);
      t0 = performance.now();
      localStorage.setItem('keep-bench', JSON.stringify({ id: 1, name: 'dense.mml', encoding: 'utf-8', eol: 'lf', inRecord: true }));
      out.pointer.push(performance.now() - t0);
      await new Promise((ok) => setTimeout(ok, 50));
      t0 = performance.now();
      const tb = db.transaction('t', 'readwrite');
      tb.objectStore('t').put({ id: 2, name: 'dense.mml', text: new Blob([t]), encoding: 'utf-8', eol: 'lf', updated: Date.now(), saved: '' });
      out.blob.push(performance.now() - t0);
      await new Promise((ok) => { tb.oncomplete = ok; });
      await new Promise((ok) => setTimeout(ok, 50));
    }
    return out;
  }, text, runs);
  const f = (a) => `median ${median(a).toFixed(2)} ms, max ${Math.max(...a).toFixed(2)} ms`;
  console.log(`keeping ${text.length} characters, ${runs} times:`);
  console.log(`  localStorage whole: JSON.stringify ${f(r.json)}; setItem ${f(r.setItem)}`);
  console.log(`  IndexedDB record: the put call ${f(r.put)}; until done (asynchronous) ${f(r.putDone)}; the pointer's setItem ${f(r.pointer)}`);
  console.log(`  the text as a Blob in the record: the put call ${f(r.blob)}`);
} finally {
  await chrome.close();
  await srv.close();
}
