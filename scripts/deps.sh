#!/usr/bin/env bash
# Installs what a job needs, when it is missing (Debian, as root):
#   bash scripts/deps.sh [compiler|studio|all]     (default: all)
# compiler: a C++ toolchain and CMake, to build orvatek (scripts/run-example.sh).
# studio:   that, emscripten and npm for the page, and the server's libraries (scripts/studio.sh).
# all:      everything the tests use besides: GoogleTest, the players, clang, Chromium, a font.
set -euo pipefail
job=${1:-all}
missing() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}
compiler=(cmake ninja-build g++)
server=(pkg-config libcpp-httplib-dev nlohmann-json3-dev)
case "$job" in
  compiler) need=("${compiler[@]}"); lean=() ;;
  studio) need=("${compiler[@]}" "${server[@]}"); lean=(emscripten) ;;
  all)
    need=("${compiler[@]}" "${server[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev \
      libopenmpt-dev libxmp-dev curl abcmidi python3-mido python3)
    # The studio: WebAssembly compiler, a browser for its tests, a font for Japanese text;
    # Neovim, Vim with ALE and Emacs with eglot for the language server's editor tests.
    lean=(emscripten chromium fonts-ipafont-gothic neovim vim vim-ale emacs-nox elpa-eglot) ;;
  *) echo "deps.sh: unknown job '$job' (compiler, studio or all)" >&2; exit 2 ;;
esac
# The page's packages come through npm; Debian's npm only when there is none.
if [ "$job" != compiler ] && ! command -v npm >/dev/null; then lean+=(npm); fi
need=($(missing "${need[@]}"))
# Their recommends pull in well over a hundred unrelated packages.
lean=($(missing "${lean[@]}"))
if [ ${#need[@]} -gt 0 ] || [ ${#lean[@]} -gt 0 ]; then
  echo "installing: ${need[*]} ${lean[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  [ ${#need[@]} -eq 0 ] || apt-get install -y -qq "${need[@]}" >/dev/null
  [ ${#lean[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${lean[@]}" >/dev/null
fi
