// The TextMate grammar through vscode-textmate and vscode-oniguruma, as VS Code runs it.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const oniguruma = require('vscode-oniguruma');
const vsctm = require('vscode-textmate');

const root = path.join(__dirname, '..');
const examples = path.join(root, '..', '..', 'examples');

async function loadGrammar() {
  const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')).buffer;
  await oniguruma.loadWASM(wasm);
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (s) => new oniguruma.OnigScanner(s),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async () => vsctm.parseRawGrammar(
      fs.readFileSync(path.join(root, 'syntaxes', 'mml.tmLanguage.json'), 'utf8'), 'mml.tmLanguage.json'),
  });
  return registry.loadGrammar('source.orvate-mml');
}

// Each token of the text as "text=scope" (the innermost scope; "" for plain text).
function tokens(grammar, text) {
  const out = [];
  let last = null;
  let state = vsctm.INITIAL;
  for (const line of text.split('\n')) {
    const r = grammar.tokenizeLine(line, state);
    for (const t of r.tokens) {
      const s = line.slice(t.startIndex, t.endIndex);
      const scope = t.scopes.length > 1 ? t.scopes[t.scopes.length - 1].replace(/\.mml$/, '') : '';
      // A begin/end rule cuts its delimiters apart: adjacent pieces of one scope are one token.
      if (t.startIndex > 0 && last && last.scope === scope && last.line === line && last.end === t.startIndex) {
        last.text += s;
        last.end = t.endIndex;
        out[out.length - 1] = `${last.text}=${scope}`;
        continue;
      }
      if (s.trim() === '' && scope === '') continue;
      out.push(`${s}=${scope}`);
      last = { text: s, scope, line, end: t.endIndex };
    }
    state = r.ruleStack;
  }
  return out;
}

test('lines get the studio classes', async () => {
  const grammar = await loadGrammar();
  const cases = [
    ['#setorder 0, 1 // order', ['#setorder=keyword.control.directive', '0=constant.numeric', ',=keyword.operator',
      '1=constant.numeric', '// order=comment.line.double-slash']],
    ['#instrument "lead.xi"', ['#instrument=keyword.control.directive', '"lead.xi"=string.quoted.double']],
    ['c+4. d-8,2& r w _', ['c+=variable.other.note', '4.=constant.numeric', 'd-=variable.other.note', '8=constant.numeric',
      ',=keyword.operator', '2=constant.numeric', '&=keyword.operator', 'r=constant.language.rest',
      'w=constant.language.rest', '_=constant.language.rest']],
    ['%v 64 @vib 3,4 @@e1 5 @2', ['%v=support.function.volume', '64=constant.numeric', '@vib=support.function.effect',
      '3=constant.numeric', ',=keyword.operator', '4=constant.numeric', '@@e1=support.function.effect', '5=constant.numeric',
      '@=entity.name.type.instrument', '2=constant.numeric']],
    ['$Riff{ l16 o4 } $Riff', ['$Riff=entity.name.function.macro', '{=punctuation.section.macro', 'l=storage.modifier.setting',
      '16=constant.numeric', 'o=storage.modifier.setting', '4=constant.numeric', '}=punctuation.section.macro',
      '$Riff=entity.name.function.macro']],
    ['[c : d]3 | e || ?', ['[=keyword.control.loop', 'c=variable.other.note', ':=keyword.control.loop', 'd=variable.other.note',
      ']=keyword.control.loop', '3=constant.numeric', '|=punctuation.separator.lane', 'e=variable.other.note',
      '||=punctuation.separator.lane', '?=invalid.illegal']],
    ['/* a\nb */ c', ['/* a=comment.block', 'b */=comment.block', 'c=variable.other.note']],
    ['v+5 p-3 0x1F', ['v=storage.modifier.setting', '+5=constant.numeric', 'p=storage.modifier.setting', '-3=constant.numeric',
      '0x1F=constant.numeric']],
  ];
  for (const [text, expected] of cases) assert.deepStrictEqual(tokens(grammar, text), expected, text);
});

test('every example: its comments, directives, notes, effects and macros, and nothing invalid', async () => {
  const grammar = await loadGrammar();
  const files = fs.readdirSync(examples).filter((f) => f.endsWith('.mml'));
  assert.ok(files.length >= 4, 'examples found');
  for (const f of files) {
    const toks = tokens(grammar, fs.readFileSync(path.join(examples, f), 'utf8').replace(/\r/g, ''));
    const scopes = new Set(toks.map((t) => t.slice(t.lastIndexOf('=') + 1)));
    for (const want of ['comment.line.double-slash', 'keyword.control.directive', 'variable.other.note', 'constant.numeric']) {
      assert.ok(scopes.has(want), `${f}: ${want}`);
    }
    assert.deepStrictEqual(toks.filter((t) => t.endsWith('=invalid.illegal')), [], f);
  }
  // Effects and macros appear in the examples that teach them.
  const all = files.map((f) => tokens(grammar, fs.readFileSync(path.join(examples, f), 'utf8').replace(/\r/g, ''))).flat();
  assert.ok(all.some((t) => t.endsWith('=support.function.effect')), 'an effect');
  assert.ok(all.some((t) => t.endsWith('=entity.name.function.macro')), 'a macro');
});

test('the problem matcher reads what orvatek -gnu prints', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const matcher = pkg.contributes.problemMatchers.find((m) => m.name === 'orvatek-gnu');
  const re = new RegExp(matcher.pattern.regexp);
  const cases = path.join(root, '..', '..', 'tests', 'e2e', 'cases');
  const lines = [
    ...fs.readFileSync(path.join(cases, 'gnu_and_warn_english', 'stderr'), 'utf8').split('\n'),
    ...fs.readFileSync(path.join(cases, 'gnu_error_after_japanese', 'stderr'), 'utf8').split('\n'),
  ].filter((l) => /^score\.mml:/.test(l));
  const read = lines.map((l) => {
    const m = re.exec(l);
    return m && [m[1], m[2], m[3], m[4], m[6]].join(' ');
  });
  assert.deepStrictEqual(read, [
    'score.mml 2 7 warning note-on-missing-instrument',
    'score.mml 2 13 warning loop-open-at-end',
    'score.mml 4 1 warning macro-never-run',
    'score.mml 3 7 warning channels-end-apart',
    'score.mml 3 6 error bad-value',
  ]);
});
