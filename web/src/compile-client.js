// Compiles in a Worker, newest edit first. Only the result of the latest request is handed on;
// a compile still running when a newer edit comes is let finish while it stays within a few
// times what the latest compiles took (a warm worker is far faster than a fresh one), then its
// worker is replaced; one that runs past the time limit is ended and reported. A spare worker,
// warmed on the latest score when the edits pause, makes a replacement immediate.

const workerUrl = new URL('./compile-worker.js', import.meta.url);

function startWorker(files) {
  const w = new Worker(workerUrl, { type: 'module' });
  w.postMessage({ type: 'files', clear: true, files: [...files].map(([name, bytes]) => ({ name, bytes })) });
  w.warmed = 0;   // the size of the score it was warmed on
  return w;
}

export class CompileClient {
  constructor({ timeoutMs = 3000, patienceMs = 60, budget = 0, tokensFrom = 65536, onResult, onTokens, onTimeout, onFailure }) {
    this.timeoutMs = timeoutMs;
    this.patienceMs = patienceMs;   // how long a stale compile may finish before it is cut off, at least
    this.recentMs = 0;              // the slowest of the latest compiles, fading
    this.budget = budget;
    // From this many characters on, the command tokens (for the help on hover) cost more than the
    // rest of the compile: the edit's compile goes without them, and they follow once the edits
    // pause, through onTokens.
    this.tokensFrom = tokensFrom;
    this.onResult = onResult;
    this.onTokens = onTokens;
    this.onTimeout = onTimeout;
    this.onFailure = onFailure;
    this.files = new Map();
    this.seq = 0;
    this.latest = null;     // { id, text, at }
    this.running = null;    // { id, startedAt, timer }
    this.worker = null;
    this.spare = null;
    this.restarts = 0;
    this.asked = new Map(); // questions to the worker about a result's map: qid -> resolve
    this.help = null;       // the command help table, from the compiler
    this.verdicts = null;   // the console's verdicts in Japanese and English, from the compiler
    this.spawn();
  }

  spawn() {
    this.worker = this.spare ?? startWorker(this.files);
    this.spare = startWorker(this.files);
    this.worker.onmessage = (e) => this.handle(e.data);
    this.worker.onerror = (e) => { e.preventDefault?.(); this.fail(e.message || ''); };
  }

  replaceWorker() {
    this.worker.onmessage = null;
    this.worker.terminate();
    // The map they were about went with the worker.
    for (const resolve of this.asked.values()) resolve(null);
    this.asked.clear();
    this.restarts++;
    this.spawn();
  }

  setFile(name, bytes) {
    this.files.set(name, bytes);
    const msg = { type: 'files', clear: false, files: [{ name, bytes }] };
    this.worker.postMessage(msg);
    this.spare?.postMessage(msg);
  }

  // The worker has no removal of one file: it is given the remaining set anew.
  deleteFile(name) {
    if (!this.files.delete(name)) return;
    const msg = { type: 'files', clear: true, files: [...this.files].map(([n, bytes]) => ({ name: n, bytes })) };
    this.worker.postMessage(msg);
    this.spare?.postMessage(msg);
  }

  // A new edit: it supersedes every earlier one.
  request(text) {
    clearTimeout(this.warmTimer);
    clearTimeout(this.tokensTimer);
    const id = ++this.seq;
    this.latest = { id, text, at: performance.now() };
    if (this.running) {
      const ranFor = performance.now() - this.running.startedAt;
      const patience = this.patience();
      if (ranFor < patience) {
        // Let it finish; its result is dropped and the newest is sent after it.
        clearTimeout(this.patienceTimer);
        this.patienceTimer = setTimeout(() => this.cutStale(), patience - ranFor);
        return id;
      }
      this.cutStale();
      return id;
    }
    this.dispatch();
    return id;
  }

  // A compile that runs far longer than this worker's recent ones is a runaway: cut off. Up to
  // then, finishing it costs less than a fresh worker's first compile.
  patience() {
    return Math.min(Math.max(this.patienceMs, 3 * this.recentMs + 50), this.timeoutMs / 2);
  }

  // The spare compiles the latest score once, out of sight, so that its first real compile is
  // as fast as a warm one: when the edits pause, so as not to take the processor from them, and
  // only for a score larger than it last saw (small ones are fast anyway).
  warmSpare(text) {
    clearTimeout(this.warmTimer);
    const s = this.spare;
    if (!s || text.length <= Math.max(s.warmed * 1.25, 32768)) return;
    this.warmTimer = setTimeout(() => {
      if (this.spare !== s || this.running) return;
      s.warmed = text.length;
      s.postMessage({ type: 'compile', id: -1, warm: true, score: text, budget: this.budget, tokens: false, lazyMap: true });
    }, 1500);
  }

  cutStale() {
    if (!this.running || !this.latest || this.running.id === this.latest.id) return;
    clearTimeout(this.running.timer);
    this.running = null;
    this.replaceWorker();
    this.dispatch();
  }

  dispatch() {
    const job = this.latest;
    if (!job || this.running) return;
    const startedAt = performance.now();
    const timer = setTimeout(() => this.timeout(job.id), this.timeoutMs);
    this.running = { id: job.id, startedAt, timer };
    job.dispatchedAt = startedAt;
    job.tokens = job.text.length < this.tokensFrom;
    this.worker.postMessage({ type: 'compile', id: job.id, score: job.text, budget: this.budget, tokens: job.tokens, lazyMap: true });
  }

  // The command tokens of a text whose result went without them, when no edit has come for a moment.
  // result: the id of the result of that text (its map is made in the same compile).
  scheduleTokens(text, result) {
    clearTimeout(this.tokensTimer);
    this.tokensTimer = setTimeout(() => {
      if (this.running || this.latest) return;
      const id = ++this.seq;
      const timer = setTimeout(() => this.timeout(id), this.timeoutMs);
      this.running = { id, startedAt: performance.now(), timer, tokensOf: text };
      this.worker.postMessage({ type: 'compile', id, score: text, budget: this.budget, tokensOnly: true, result });
    }, 300);
  }

  timeout(id) {
    if (!this.running || this.running.id !== id) return;
    const ranFor = performance.now() - this.running.startedAt;
    this.running = null;
    this.replaceWorker();
    if (this.latest && this.latest.id === id) {
      this.latest = null;
      this.onTimeout?.({ id, ms: ranFor });
    } else {
      this.dispatch();
    }
  }

  fail(message) {
    const id = this.running?.id;
    if (this.running) clearTimeout(this.running.timer);
    this.running = null;
    this.replaceWorker();
    if (this.latest && this.latest.id === id) {
      this.latest = null;
      this.onFailure?.({ id, message });
    } else {
      this.dispatch();
    }
  }

  // A question about the map of result `result` (its id): where playback starts for byte
  // offsets ({ type: 'starts', offsets }), one pattern's part ({ type: 'pattern', pattern }) or
  // its size ({ type: 'size' }). Answered in the order asked, after any compile already sent (the
  // first about an edit's result compiles its map); null once the worker has moved on to a newer
  // good result.
  ask(result, question) {
    return new Promise((resolve) => {
      const qid = ++this.seq;
      this.asked.set(qid, resolve);
      this.worker.postMessage({ ...question, qid, result });
    });
  }

  handle(msg) {
    if (msg.type === 'error') { this.fail(msg.message); return; }
    if (msg.type === 'answer') {
      const resolve = this.asked.get(msg.qid);
      this.asked.delete(msg.qid);
      resolve?.(msg.answer);
      return;
    }
    if (msg.type === 'tokens') {
      if (!this.running || this.running.id !== msg.id) return;
      clearTimeout(this.running.timer);
      clearTimeout(this.patienceTimer);
      const text = this.running.tokensOf;
      this.running = null;
      this.onTokens?.({ text, tokens: msg.tokens });
      this.dispatch();
      return;
    }
    if (msg.type !== 'result') return;
    // Every worker sends the command help table once; the first copy is kept.
    if (msg.help && !this.help) this.help = msg.help;
    if (msg.verdicts && !this.verdicts) this.verdicts = msg.verdicts;
    if (!this.running || this.running.id !== msg.id) return;
    clearTimeout(this.running.timer);
    clearTimeout(this.patienceTimer);
    const wall = performance.now() - this.running.startedAt;
    this.running = null;
    // Slowest of the latest: a quick edit does not make a long score look quick.
    this.recentMs = Math.max(wall, this.recentMs * 0.7);
    if (this.latest && this.latest.id === msg.id) {
      const job = this.latest;
      this.latest = null;
      msg.text = job.text;
      msg.requestedAt = job.at;
      msg.roundTripMs = wall;
      msg.queuedMs = job.dispatchedAt - job.at;
      this.onResult?.(msg);
      if (!job.tokens) this.scheduleTokens(job.text, msg.id);
      if (msg.success) this.warmSpare(job.text);
    } else {
      this.dispatch();
    }
  }

  // One compilation outside the edit stream (the event log, a file's encoding), in a worker of its own.
  once(text, { log = false, map = false, budget = this.budget } = {}) {
    return new Promise((resolve, reject) => {
      const w = startWorker(this.files);
      const timer = setTimeout(() => { w.terminate(); reject(new Error('timeout')); }, this.timeoutMs * 2);
      w.onmessage = (e) => {
        const m = e.data;
        if (m.type === 'result' || m.type === 'error') {
          clearTimeout(timer);
          w.terminate();
          if (m.type === 'result') resolve(m); else reject(new Error(m.message));
        }
      };
      w.onerror = (e) => { clearTimeout(timer); w.terminate(); reject(new Error(e.message)); };
      w.postMessage({ type: 'compile', id: 0, score: text, log, map, budget });
    });
  }
}
