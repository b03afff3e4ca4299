// The score editor: CodeMirror with the score language, the compiler's verdict as lint marks,
// and the commands sounding during playback marked in the text.
import { EditorState, StateEffect, StateField, RangeSetBuilder, Compartment } from '@codemirror/state';
import {
  EditorView, Decoration, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter,
  drawSelection, highlightSpecialChars, hoverTooltip,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab, isolateHistory } from '@codemirror/commands';
import { searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { bracketMatching } from '@codemirror/language';
import { setDiagnostics, lintGutter } from '@codemirror/lint';
import { mml } from './mml-language.js';
import { t } from './i18n.js';

// The editor's own words (search panel, lint list), in the page's language: the table's "cm." keys.
export const PHRASES = ['Find', 'Replace', 'next', 'previous', 'all', 'match case', 'regexp', 'by word', 'replace',
  'replace all', 'close', 'current match', 'on line', 'replaced $ matches', 'replaced match on line $', 'Go to line',
  'go', 'Diagnostics', 'No diagnostics', 'Selection deleted', 'Control character'];
const phrases = () => EditorState.phrases.of(Object.fromEntries(PHRASES.map((p) => [p, t(`cm.${p}`)])));
const language = new Compartment();

const setPlaying = StateEffect.define();
const playingMark = Decoration.mark({ class: 'cm-playing' });

const playingField = StateField.define({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) if (e.is(setPlaying)) deco = e.value;
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// hover(pos) gives { from, to, dom } for a tooltip at that place, or null.
export function createEditor(parent, { doc, onChange, onCursor, hover, keys = [] }) {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      extensions: [
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        bracketMatching(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        keymap.of(keys),
        keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
        mml(),
        lintGutter(),
        playingField,
        hoverTooltip((view, pos) => {
          const h = hover?.(pos);
          return h ? { pos: h.from, end: h.to, above: true, create: () => ({ dom: h.dom }) } : null;
        }),
        EditorView.contentAttributes.of(() => ({ 'aria-label': t('editor.content') })),
        language.of(phrases()),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) onChange?.(u);
          if (u.selectionSet) onCursor?.(u.state.selection.main.head);
        }),
      ],
    }),
  });

  // A document never changes: its text is built once, and the same string compares at once.
  let textOf = null, text = '';
  return {
    view,
    text: () => {
      if (view.state.doc !== textOf) { textOf = view.state.doc; text = textOf.toString(); }
      return text;
    },
    // One undo step of its own: Ctrl+Z brings back exactly the text it replaced, however soon
    // after the last keystroke it came.
    setText(text) {
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: 0 },
        annotations: isolateHistory.of('full'),
      });
    },
    // Only the changed stretch is replaced: the cursor and the scroll position stay where they were.
    replace(change) {
      if (change) view.dispatch({ changes: change });
    },
    // The page's language changed: the attributes it words are worded again.
    relabel() { view.dispatch({ effects: language.reconfigure(phrases()) }); },
    cursor: () => view.state.selection.main.head,
    select(from, to = from) {
      view.dispatch({ selection: { anchor: from, head: to }, scrollIntoView: true });
      view.focus();
    },
    // diagnostics: [{ from, to, severity, message }]
    setDiagnostics(list) {
      view.dispatch(setDiagnostics(view.state, list));
    },
    // ranges: [{ from, to }] in any order
    setPlaying(ranges) {
      const len = view.state.doc.length;
      const sorted = ranges
        .map((r) => ({ from: Math.min(r.from, len), to: Math.min(r.to, len) }))
        .filter((r) => r.to > r.from)
        .sort((a, b) => a.from - b.from || a.to - b.to);
      const b = new RangeSetBuilder();
      let last = null;
      for (const r of sorted) {
        if (last && last.from === r.from && last.to === r.to) continue;
        b.add(r.from, r.to, playingMark);
        last = r;
      }
      view.dispatch({ effects: setPlaying.of(b.finish()) });
    },
  };
}
