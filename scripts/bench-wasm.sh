#!/usr/bin/env bash
# The demo score compiled by the WebAssembly build of the compiler, timed under Node: builds
# bench/wasm_bench.cpp with every source of src/ except the command-line program in
# build-perf-wasm (em++ as the page is built: -O3 with link-time optimisation, the page's wasm
# features, its memchr; see web/wasm/CMakeLists.txt) and prints the median of 50 CompileScore
# calls (target: under 2 ms).
#   bash scripts/bench-wasm.sh
# With score files: each compiled as the page asks (map, warnings, command tokens) and plainly,
# by the WebAssembly build and by the same file built natively (build-perf-native, Release), one
# after the other; the digests of the outputs must match.
#   bash scripts/bench-wasm.sh SCORE... [--runs N]
# ORVATE_NATIVE_BUILD names another native Release build folder to link with, ORVATE_WASM_BENCH_DIR
# another folder for the wasm build (to keep two feature sets side by side).
# ORVATE_WASM_FEATURES overrides the wasm features (default: the page's, see web/wasm/CMakeLists.txt),
# ORVATE_WASM_OPT the optimisation flags of compile and link (default "-O3 -flto"),
# ORVATE_WASM_LINK the link's own flags (default the page's, see web/wasm/CMakeLists.txt),
# ORVATE_WASM_MEMCHR=libc leaves the page's memchr out (the C library's is used).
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

features=${ORVATE_WASM_FEATURES-"-msimd128 -msse2 -mbulk-memory -mnontrapping-fptoint -msign-ext"}
opt=${ORVATE_WASM_OPT-"-O3 -flto"}
link=${ORVATE_WASM_LINK-"-sBINARYEN_EXTRA_PASSES=--one-caller-inline-max-function-size=0"}
memchr=${ORVATE_WASM_MEMCHR:-page}
out=${ORVATE_WASM_BENCH_DIR:-build-perf-wasm}
mkdir -p "$out/obj"
mapfile -t sources < <(ls src/*/*.cpp | grep -v '^src/app/main.cpp$')
sources+=(bench/wasm_bench.cpp)
# Rebuilt only when a source or the flags changed; the objects two at a time.
flags="$features $opt $link memchr=$memchr"
if [ ! -f "$out/wasm_bench.js" ] || [ "$(cat "$out/features" 2>/dev/null)" != "$flags" ] ||
   [ -n "$(find src bench/wasm_bench.cpp web/wasm/memchr.cpp -newer "$out/wasm_bench.js" -name '*.[ch]*' | head -1)" ]; then
  rm -f "$out"/obj/*.o
  # shellcheck disable=SC2086
  printf '%s\n' "${sources[@]}" | xargs -P2 -I{} sh -c \
    'em++ -std=c++20 -DNDEBUG -Isrc '"$opt $features"' -c "$1" -o "$2/obj/$(echo "$1" | tr / _).o"' sh {} "$out"
  objects=("$out"/obj/*.o)
  if [ "$memchr" = page ]; then
    em++ -O3 -msimd128 -fno-builtin -c web/wasm/memchr.cpp -o "$out/memchr.o"
    objects+=("$out/memchr.o")
  fi
  # shellcheck disable=SC2086
  em++ $opt $features $link -sALLOW_MEMORY_GROWTH=1 -sNODERAWFS=1 -sENVIRONMENT=node "${objects[@]}" -o "$out/wasm_bench.js"
  echo "$flags" > "$out/features"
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
