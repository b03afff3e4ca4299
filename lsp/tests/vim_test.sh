#!/usr/bin/env bash
# Vim with ALE (Debian's vim-ale), in a pseudo-terminal, with the configuration of docs/editors.md:
# shows the server's diagnostic of a broken score at the byte column Vim counts (after Japanese
# text and an emoji on the line).
#   vim_test.sh SOURCE_DIR SERVER_DIR
set -euo pipefail
source "$(dirname "$0")/editor_setup.sh"
editor_setup vim-config vimrc 'ale#linter#Define' "$@"
cat > "$work/probe.vim" <<'VIM'
let s:start = reltime()
function! s:Check(timer) abort
  let l:list = ale#engine#GetLoclist(bufnr('broken.mml'))
  if empty(l:list) && reltimefloat(reltime(s:start)) < 20
    return
  endif
  let l:out = []
  for l:d in l:list
    call add(l:out, printf('%d:%d-%d:%d %s: %s', l:d.lnum, l:d.col, get(l:d, 'end_lnum', 0), get(l:d, 'end_col', 0),
          \ l:d.type, substitute(l:d.text, '\n', ' | ', 'g')))
  endfor
  call writefile(l:out, $ORVATE_VIM_OUT)
  qa!
endfunction
call timer_start(100, function('s:Check'), {'repeat': -1})
VIM
cd "$work"
# Vim wants a terminal: script(1) gives it one.
PATH="$server_dir:$PATH" ORVATE_VIM_OUT="$work/out.txt" HOME="$work" TERM=xterm \
  timeout 60 script -qec "vim -N -u '$work/vimrc' -i NONE broken.mml -c 'source $work/probe.vim'" /dev/null \
  </dev/null >/dev/null 2>&1 || true
# Vim's columns are bytes, 1-based: the "z" after 6 + 3*3 + 4 + 8 bytes of the line; ALE joins the
# message's lines with a blank.
expected="3:28-3:28 E: 停止:[Y3,X19]: ｢z｣ : 未定義のコマンド又は文法エラーです. stopped at [line 3, column 19] 'z': undefined command or syntax error."
actual=$(cat "$work/out.txt" 2>/dev/null || true)
if [ "$actual" != "$expected" ]; then
  echo "expected: $expected"
  echo "actual:   $actual"
  exit 1
fi
echo "Vim (ALE) shows: $actual"
