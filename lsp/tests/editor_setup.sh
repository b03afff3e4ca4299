# Shared by the editor tests (sourced): arguments, a work folder removed on exit, the editor's
# configuration taken from docs/editors.md between <!-- NAME --> and <!-- /NAME -->, and a score
# broken after Japanese text and an emoji.
#   editor_setup NAME CONFIG_FILE MUST_CONTAIN "$@"
editor_setup() {
  local name=$1 config=$2 needle=$3
  shift 3
  local usage="usage: $(basename "$0") SOURCE_DIR SERVER_DIR"
  source_dir=${1:?$usage}
  server_dir=$(cd "${2:?$usage}" && pwd)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  sed -n "/<!-- $name -->/,/<!-- \/$name -->/p" "$source_dir/docs/editors.md" |
    sed '1,2d;$d' | sed '$d' > "$work/$config"
  grep -q "$needle" "$work/$config" || { echo "no $name in docs/editors.md"; exit 1; }
  printf '#setorder 0\n// 曲\nl8 /* 日本語😀 */ c d zz\n' > "$work/broken.mml"
}
