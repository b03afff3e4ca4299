#!/usr/bin/env bash
# The demo score compiled by the WebAssembly build of the compiler, timed under Node: builds
# bench/wasm_bench.cpp with every source of src/ except the command-line program in
# build-perf-wasm (em++, -O2, with the page's wasm features) and prints the median of 50
# CompileScore calls (target: under 2 ms).
#   bash scripts/bench-wasm.sh
# With score files: each compiled as the page asks (map, warnings, command tokens) and plainly,
# by the WebAssembly build and by the same file built natively (build-perf-native, Release), one
# after the other; the digests of the outputs must match.
#   bash scripts/bench-wasm.sh SCORE... [--runs N]
# ORVATE_NATIVE_BUILD names another native Release build folder to link with, ORVATE_WASM_BENCH_DIR
# another folder for the wasm build (to keep two feature sets side by side).
# ORVATE_WASM_FEATURES overrides the wasm features (default: the page's, see web/wasm/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v em++ >/dev/null || { echo "em++ not found (bash scripts/deps.sh installs emscripten)" >&2; exit 1; }
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

scores=()
runs=20
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) scores+=("$(realpath "$1")"); shift ;;
  esac
done

features=${ORVATE_WASM_FEATURES-"-msimd128 -mbulk-memory -mnontrapping-fptoint -msign-ext"}
out=${ORVATE_WASM_BENCH_DIR:-build-perf-wasm}
mkdir -p "$out"
mapfile -t sources < <(ls src/*/*.cpp | grep -v '^src/app/main.cpp$')
# Rebuilt only when a source or the features changed.
if [ ! -f "$out/wasm_bench.js" ] || [ "$(cat "$out/features" 2>/dev/null)" != "$features" ] ||
   [ -n "$(find src bench/wasm_bench.cpp -newer "$out/wasm_bench.js" -name '*.[ch]*' | head -1)" ]; then
  # shellcheck disable=SC2086
  em++ -std=c++20 -O2 -DNDEBUG $features -Isrc -sALLOW_MEMORY_GROWTH=1 -sNODERAWFS=1 -sENVIRONMENT=node \
    bench/wasm_bench.cpp "${sources[@]}" -o "$out/wasm_bench.js"
  echo "$features" > "$out/features"
fi
# Node 20 has fetch, which this emscripten would use to load the .wasm file.
if [ ${#scores[@]} -eq 0 ]; then
  node --no-experimental-fetch "$out/wasm_bench.js" "$(pwd)/examples"
  exit 0
fi

native=${ORVATE_NATIVE_BUILD:-build-perf-native}
if [ ! -f "$native/build.ninja" ]; then
  cmake -S . -B "$native" -G Ninja -DORVATE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" -j2 --target orvate_core >/dev/null
if [ ! -f "$native/wasm_bench" ] || [ -n "$(find "$native/liborvate_core.a" bench/wasm_bench.cpp -newer "$native/wasm_bench" | head -1)" ]; then
  g++ -std=c++20 -O3 -DNDEBUG -Isrc bench/wasm_bench.cpp "$native/liborvate_core.a" -o "$native/wasm_bench"
fi
status=0
for s in "${scores[@]}"; do
  w=$(node --no-experimental-fetch "$out/wasm_bench.js" "$(pwd)/examples" "$s" "$runs")
  n=$("$native/wasm_bench" "$(pwd)/examples" "$s" "$runs")
  echo "wasm:   $w"
  echo "native: $n"
  if [ "${w##*digest }" != "${n##*digest }" ]; then
    echo "the outputs differ: $s" >&2
    status=1
  fi
done
exit $status
