#!/usr/bin/env bash
# The language server's figures of docs/performance.md ("The language server"): a Release build,
# then key to diagnostics, typing at 300 ms a key and a burst of changes on generated scores.
#   bash scripts/lsp-bench.sh [BUILD_DIR] [-- orvate_lsp_typing options]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVATE_TESTS=ON -DORVATE_LSP=ON >/dev/null
cmake --build "$build" -j2 --target orvate_lsp_typing >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/lsp/tests/orvate_lsp_typing" "$@"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
