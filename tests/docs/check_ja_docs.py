#!/usr/bin/env python3
"""Checks the Japanese pages against their English twins.

reference: every command, directive, effect, volume-column command, option, code block line and
Japanese console text of docs/reference.md must stand in docs/ja/reference.md exactly.
links: every English page links to its Japanese twin and back, and every relative link of a
Japanese page leads to a file that exists.
pages: every code span and code block line of the other English pages stands in their Japanese twin.

Usage: check_ja_docs.py SOURCE_DIR (reference|links|pages|selftest)
A failure prints each missing item and exits with 1. selftest runs both checks on copies of the
pages with a few items taken out of the Japanese ones and fails unless exactly those are reported.
"""
import os
import re
import sys
import unicodedata

# English page -> Japanese twin, relative to the source tree.
PAGES = {
    "README.md": "README.ja.md",
    "docs/reference.md": "docs/ja/reference.md",
    "docs/studio.md": "docs/ja/studio.md",
    "docs/studio-server.md": "docs/ja/studio-server.md",
    "docs/players.md": "docs/ja/players.md",
    "docs/midi-import.md": "docs/ja/midi-import.md",
    "docs/editors.md": "docs/ja/editors.md",
}

FENCE = re.compile(r"^```")
# A code span: a run of backticks, then text up to the same run (CommonMark's rule, on one line).
SPAN = re.compile(r"(`+)(.+?)(?<!`)\1(?!`)")
NON_ASCII = re.compile(r"[^\x00-\x7f]")
JA_QUOTED = re.compile(r"\"([^\"\n]*[^\x00-\x7f][^\"\n]*)\"")


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        return f.read()


def split_md(text):
    """Returns (code block lines, prose lines)."""
    blocks, prose, inside = [], [], False
    for line in text.split("\n"):
        if FENCE.match(line):
            inside = not inside
            continue
        (blocks if inside else prose).append(line)
    return blocks, prose


def spans(prose_lines):
    """Code spans of the prose; a span may run over a line end inside a paragraph."""
    paragraphs, current = [], []
    for line in prose_lines + [""]:
        item = re.match(r"^\s*(?:[-*]|\d+[a-z]?\.) ", line)
        if line.strip() and not line.startswith("|") and not (item and current):
            current.append(line.strip())
            continue
        if current:
            paragraphs.append(" ".join(current))
            current = []
        if line.startswith("|"):
            paragraphs.append(line)
        elif item:
            current.append(line.strip())
    out = []
    for line in paragraphs:
        for m in SPAN.finditer(line):
            # A table cell writes a bar inside a span as \|.
            out.append(m.group(2).strip().replace("\\|", "|"))
    return out


def table_rows(prose_lines):
    for line in prose_lines:
        if line.startswith("|") and not re.match(r"^\|[-| :]+\|$", line):
            yield [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]


def section(prose_lines, number):
    """The prose lines of the section whose heading starts with NUMBER (for example '15.2')."""
    out, inside = [], False
    for line in prose_lines:
        m = re.match(r"^#{2,4} (\d+[a-z]?(?:\.\d+)?)[. ]", line)
        if m:
            inside = m.group(1) == number
            continue
        if inside:
            out.append(line)
    return out


def tokens(span_list, pattern):
    found = []
    for s in span_list:
        found.extend(re.findall(pattern, s))
    return found


def options(en_spans, en_blocks):
    found = []
    for s in en_spans:
        m = re.match(r"^((?:--?|/)[A-Za-z][A-Za-z0-9-]*)(?: |$)", s)
        if m:
            found.append(m.group(1))
    for line in en_blocks:
        if re.match(r"^(?:\$ )?orvatek ", line):
            found.extend(re.findall(r"\[((?:--?|/)[A-Za-z][A-Za-z0-9-]*)[] |]", line))
    return found


def uniq(items):
    return list(dict.fromkeys(items))


def check_reference(root):
    en_blocks, en_prose = split_md(read(root, "docs/reference.md"))
    ja_blocks, ja_prose = split_md(read(root, "docs/ja/reference.md"))
    en_spans, ja_spans = spans(en_prose), spans(ja_prose)
    ja_span_set = set(ja_spans)
    ja_tokens = set()
    for s in ja_spans + ja_blocks:
        ja_tokens.update(re.findall(r"@@[0-9A-Za-z]+|@[A-Za-z]+|#[A-Za-z]+|%[A-Za-z]|(?:--?|/)[A-Za-z][A-Za-z0-9-]*", s))
    ja_text = "\n".join(ja_blocks + ja_prose)

    effect_rows = [r for r in table_rows(section(en_prose, "9"))
                   if len(r) > 2 and re.fullmatch(r"`@[a-z]+`", r[0]) and re.fullmatch(r"`@@[0-9a-z]+`", r[1])]
    effects = uniq([c.strip("`") for r in effect_rows for c in r[:2]])
    command_rows = []
    for number in ("6.2", "6.3"):
        command_rows += [r for r in table_rows(section(en_prose, number)) if r[0].startswith("`")]
    setting_spans = uniq(s for r in command_rows for c in r[:2] for s in spans([c]))
    messages = [r[0] for r in table_rows(section(en_prose, "15.2")) if r[0].startswith("`")]
    messages = uniq(s for m in messages for s in spans([m]) if NON_ASCII.search(s))
    japanese = uniq([s for s in en_spans if NON_ASCII.search(s)] +
                    [q for line in en_prose for q in JA_QUOTED.findall(line)])

    # name, items, minimum count, where the Japanese page must hold them
    groups = [
        ("effect commands (section 9 table, mnemonic and alias)", effects, 88, "token"),
        ("effect rows", [r[0] for r in effect_rows], 44, None),
        ("directives", uniq(tokens(en_spans + en_blocks, r"#[a-z]+\b")), 14, "token"),
        ("effect and instrument forms", uniq(tokens(en_spans + en_blocks, r"@@[0-9a-z]+|@[a-z]+")), 90, "token"),
        ("volume-column commands", uniq(tokens(en_spans, r"%[a-z]\b")), 12, "token"),
        ("note, rest and setting commands (sections 6.2, 6.3)", setting_spans, 16, "span"),
        ("options", uniq(options(en_spans, en_blocks)), 8, "token"),
        ("console messages (section 15.2)", messages, 29, "text"),
        ("Japanese texts (messages, warnings, examples)", japanese, 60, "text"),
        ("code block lines", uniq(l for l in en_blocks if l.strip()), 60, "block"),
        ("code spans", uniq(en_spans), 500, "span"),
    ]
    ja_block_set = set(ja_blocks)
    failed = False
    for name, items, minimum, where in groups:
        if len(items) < minimum:
            print(f"{name}: found only {len(items)} in docs/reference.md, expected at least {minimum}")
            failed = True
        if where is None:
            print(f"{name}: {len(items)}")
            continue
        if where == "token":
            missing = [i for i in items if i not in ja_tokens]
        elif where == "span":
            missing = [i for i in items if i not in ja_span_set]
        elif where == "block":
            missing = [i for i in items if i not in ja_block_set]
        else:
            missing = [i for i in items if i not in ja_text]
        print(f"{name}: {len(items)} in docs/reference.md, {len(missing)} missing from docs/ja/reference.md")
        for i in missing:
            print(f"  missing: {i}")
        failed = failed or bool(missing)
    return not failed


def check_pages(root):
    """Commands, options, messages and examples are written as code: none may go missing."""
    failed = False
    for en, ja in PAGES.items():
        if en == "docs/reference.md":
            continue  # check_reference covers it
        en_blocks, en_prose = split_md(read(root, en))
        ja_blocks, ja_prose = split_md(read(root, ja))
        ja_spans, ja_block_set = set(spans(ja_prose)), set(ja_blocks)
        missing = [s for s in uniq(spans(en_prose)) if s not in ja_spans]
        missing += [l for l in uniq(en_blocks) if l.strip() and l not in ja_block_set]
        print(f"{en} -> {ja}: {len(missing)} code spans and code lines missing")
        for m in missing:
            print(f"  missing: {m}")
        failed = failed or bool(missing)
    return not failed


LINK = re.compile(r"\]\(([^)\s]+)\)")


def links(root, rel):
    here = os.path.dirname(rel)
    out = []
    for target in LINK.findall(read(root, rel)):
        if re.match(r"^[a-z]+:", target) or target.startswith("#"):
            continue
        path = target.split("#")[0]
        out.append(os.path.normpath(os.path.join(here, path)))
    return out


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, letters, digits, '_' and '-' kept,
    blanks turned into '-', everything else dropped."""
    out = []
    for ch in heading.strip().lower():
        if ch == " ":
            out.append("-")
        elif ch in "-_" or unicodedata.category(ch)[0] in "LMN":
            out.append(ch)
    return "".join(out)


def anchors(root, rel):
    blocks, prose = split_md(read(root, rel))
    return {slug(m.group(1)) for line in prose for m in [re.match(r"^#{1,6} (.*)$", line)] if m}


def check_links(root):
    failed = False
    for en, ja in PAGES.items():
        for page, twin in ((en, ja), (ja, en)):
            if not os.path.isfile(os.path.join(root, page)):
                print(f"{page}: missing")
                failed = True
                continue
            found = links(root, page)
            if twin not in found:
                print(f"{page}: no link to {twin}")
                failed = True
            if page == ja:
                targets = anchors(root, page)
                for frag in re.findall(r"\]\(#([^)\s]+)\)", read(root, page)):
                    if frag not in targets:
                        print(f"{page}: link to #{frag}, which is no heading of the page")
                        failed = True
                for target in found:
                    if not os.path.exists(os.path.join(root, target)):
                        print(f"{page}: link to {target}, which does not exist")
                        failed = True
        print(f"{en} <-> {ja}: checked")
    return not failed


def selftest(root):
    import contextlib
    import io
    import shutil
    import tempfile

    def run(check, tree):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            ok = check(tree)
        return ok, out.getvalue()

    failures = []
    with tempfile.TemporaryDirectory() as tree:
        for en, ja in PAGES.items():
            for rel in (en, ja):
                os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
                shutil.copy(os.path.join(root, rel), os.path.join(tree, rel))
        for rel in ("docs/performance.md", "docs/studio.png", "docs/studio-ja.png", "examples/README.md"):
            if os.path.exists(os.path.join(root, rel)):
                os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
                shutil.copy(os.path.join(root, rel), os.path.join(tree, rel))
        for check in (check_reference, check_links, check_pages):
            ok, out = run(check, tree)
            if not ok:
                failures.append(f"{check.__name__} fails on an unchanged copy:\n{out}")
        ja_ref = os.path.join(tree, "docs/ja/reference.md")
        original = read(tree, "docs/ja/reference.md")
        # One effect row, one message and one option taken out of the Japanese reference.
        cut = [l for l in original.split("\n")
               if "@xfpordw" not in l and "xiファイルが見つかりません." not in l and "-warn" not in l]
        with open(ja_ref, "w", encoding="utf-8") as f:
            f.write("\n".join(cut))
        ok, out = run(check_reference, tree)
        expected = ["  missing: @xfpordw", "  missing: @@x2", "  missing: xiファイルが見つかりません.",
                    "  missing: -warn"]
        if ok or any(e not in out.split("\n") for e in expected):
            failures.append(f"check_reference with items taken out gave ok={ok}:\n{out}")
        with open(ja_ref, "w", encoding="utf-8") as f:
            f.write(original.replace("](../reference.md)", "](reference.md)"))
        ok, out = run(check_links, tree)
        if ok or "docs/ja/reference.md: no link to docs/reference.md" not in out:
            failures.append(f"check_links without the link back gave ok={ok}:\n{out}")
        ja_midi = os.path.join(tree, "docs/ja/midi-import.md")
        midi = read(tree, "docs/ja/midi-import.md")
        with open(ja_midi, "w", encoding="utf-8") as f:
            f.write(midi.replace("`--rows-per-beat N`", "N").replace("  tempo: 96, 3 changes;", "  tempo: 96;"))
        ok, out = run(check_pages, tree)
        expected = ["  missing: --rows-per-beat N",
                    "  missing:   tempo: 96, 3 changes; clamped 300 -> 255 at row 80"]
        if ok or any(e not in out.split("\n") for e in expected):
            failures.append(f"check_pages with items taken out gave ok={ok}:\n{out}")
        os.remove(os.path.join(tree, "docs/ja/players.md"))
        ok, out = run(check_links, tree)
        if ok or "docs/ja/players.md: missing" not in out:
            failures.append(f"check_links without a Japanese page gave ok={ok}:\n{out}")
    for f in failures:
        print(f)
    print("selftest: " + ("failed" if failures else "every taken-out item was reported"))
    return not failures


def main():
    checks = {"reference": check_reference, "links": check_links, "pages": check_pages, "selftest": selftest}
    if len(sys.argv) != 3 or sys.argv[2] not in checks:
        print(__doc__)
        return 2
    return 0 if checks[sys.argv[2]](sys.argv[1]) else 1


if __name__ == "__main__":
    sys.exit(main())
