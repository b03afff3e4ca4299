// The extension's texts in English and Japanese: every %key% of package.json in both
// package.nls files, every vscode.l10n.t text of the client in the Japanese bundle.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const read = (name) => JSON.parse(fs.readFileSync(path.join(root, name), 'utf8'));

test('every %key% of package.json has its English and Japanese text', () => {
  const manifest = fs.readFileSync(path.join(root, 'package.json'), 'utf8');
  const used = [...manifest.matchAll(/"%([^"%]+)%"/g)].map((m) => m[1]).sort();
  const en = read('package.nls.json');
  const ja = read('package.nls.ja.json');
  assert.ok(used.includes('config.server.path') && used.includes('command.compileActive'), used.join(' '));
  assert.deepStrictEqual(Object.keys(en).sort(), used);
  assert.deepStrictEqual(Object.keys(ja).sort(), used);
  for (const key of used) {
    assert.ok(en[key].trim() && ja[key].trim(), key);
    // The name stays; every sentence is translated.
    if (!['displayName', 'configuration.title'].includes(key)) assert.notStrictEqual(ja[key], en[key], key);
  }
  assert.strictEqual(read('package.json').l10n, './l10n');
});

test("every text the client shows has its Japanese rendering, and the bundle nothing else", () => {
  const source = fs.readFileSync(path.join(root, 'src', 'extension.js'), 'utf8');
  const texts = [...source.matchAll(/vscode\.l10n\.t\('([^']+)'/g)].map((m) => m[1]).sort();
  assert.deepStrictEqual(texts, ['Not compiled: {0}', 'Wrote {0}']);
  const ja = read(path.join('l10n', 'bundle.l10n.ja.json'));
  assert.deepStrictEqual(Object.keys(ja).sort(), texts);
  for (const t of texts) assert.ok(/[\u3040-\u30ff]/.test(ja[t]) && ja[t].includes('{0}'), t);
  // No message left as a template literal outside the bundle.
  assert.doesNotMatch(source, /show(Information|Error|Warning)Message\(`/);
});
