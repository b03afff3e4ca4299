#!/usr/bin/env bash
# Each job of scripts/deps.sh asks apt-get for exactly its own packages. Run against stand-ins for
# dpkg-query (nothing installed) and apt-get (records what it is asked), in a temp dir.
set -euo pipefail
deps="$(cd "$(dirname "$0")/../.." && pwd)/scripts/deps.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/npm"
ln -s "$(command -v grep)" "$tmp/bin/grep"
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\n' "$tmp" >"$tmp/bin/apt-get"
printf '#!/bin/sh\n' >"$tmp/npm/npm"
chmod +x "$tmp/bin/dpkg-query" "$tmp/bin/apt-get" "$tmp/npm/npm"

fail=0
# job | npm present | the install lines apt-get gets
check() {
  local job=$1 npm=$2 want=$3 path="$tmp/bin"
  [ "$npm" = yes ] && path="$path:$tmp/npm"
  rm -f "$tmp/apt.log"
  PATH="$path" "$(command -v bash)" "$deps" $job >/dev/null
  local got
  got=$(grep '^install' "$tmp/apt.log" || true)
  if [ "$got" != "$want" ]; then
    printf 'deps.sh %s (npm %s):\n  got:  %s\n  want: %s\n' "${job:-(none)}" "$npm" "${got//$'\n'/ | }" "${want//$'\n'/ | }"
    fail=1
  fi
}
check compiler no 'install -y -qq cmake ninja-build g++'
check studio yes 'install -y -qq cmake ninja-build g++ pkg-config libcpp-httplib-dev nlohmann-json3-dev
install -y -qq --no-install-recommends emscripten'
check studio no 'install -y -qq cmake ninja-build g++ pkg-config libcpp-httplib-dev nlohmann-json3-dev
install -y -qq --no-install-recommends emscripten npm'
all='install -y -qq cmake ninja-build g++ pkg-config libcpp-httplib-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev libopenmpt-dev libxmp-dev curl abcmidi python3-mido python3
install -y -qq --no-install-recommends emscripten chromium fonts-ipafont-gothic neovim vim vim-ale emacs-nox elpa-eglot'
check all yes "$all"
check '' yes "$all"
if PATH="$tmp/bin" "$(command -v bash)" "$deps" nonsense 2>/dev/null; then echo 'deps.sh nonsense: accepted'; fail=1; fi
exit $fail
