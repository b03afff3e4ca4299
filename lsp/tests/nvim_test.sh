#!/usr/bin/env bash
# Neovim, headless, with the configuration of docs/editors.md, shows the server's diagnostic of a
# broken score at the place the compiler stopped (after Japanese text and an emoji on the line).
#   nvim_test.sh SOURCE_DIR SERVER_DIR
set -euo pipefail
source "$(dirname "$0")/editor_setup.sh"
editor_setup neovim-config init.lua 'start_client' "$@"
cat > "$work/probe.lua" <<'LUA'
vim.wait(20000, function() return #vim.diagnostic.get(0) > 0 end, 50)
local out = {}
for _, d in ipairs(vim.diagnostic.get(0)) do
  local message = d.message:gsub('\n', ' | ')
  table.insert(out, string.format('%d:%d-%d:%d severity %d: %s', d.lnum, d.col, d.end_lnum, d.end_col, d.severity, message))
end
vim.fn.writefile(out, vim.env.ORVATE_NVIM_OUT)
vim.cmd('qa!')
LUA
cd "$work"
PATH="$server_dir:$PATH" ORVATE_NVIM_OUT="$work/out.txt" HOME="$work" XDG_CONFIG_HOME="$work" XDG_DATA_HOME="$work" \
  XDG_STATE_HOME="$work" timeout 60 nvim --headless -u "$work/init.lua" -i NONE broken.mml -c "luafile $work/probe.lua"
# Neovim columns are bytes: the "z" after 6 + 3*3 + 4 + 8 bytes of the line, its 19th character.
expected="2:27-2:28 severity 1: 停止:[Y3,X19]: ｢z｣ : 未定義のコマンド又は文法エラーです. | stopped at [line 3, column 19] 'z': undefined command or syntax error."
actual=$(cat "$work/out.txt" 2>/dev/null || true)
if [ "$actual" != "$expected" ]; then
  echo "expected: $expected"
  echo "actual:   $actual"
  exit 1
fi
echo "Neovim shows: $actual"
