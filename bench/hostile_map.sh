#!/usr/bin/env bash
# Times the two hostile map scores plain and with -map -warn, and says whether the map stays
# within 3 x the plain run's time + 1 s and 2 x its peak memory + 50 MB (medians of RUNS runs).
#   bash bench/hostile_map.sh ORVATEK ORVATE_LAUNCH      (both built with -DORVATE_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: bash bench/hostile_map.sh ORVATEK ORVATE_LAUNCH" >&2
  exit 2
fi
orvatek=$(realpath "$1")
launch=$(realpath "$2")
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of the runs' wall ms and peak KB: "ms kb".
measure() {
  local score=$1
  shift
  local walls=() peaks=()
  for _ in $(seq "$runs"); do
    read -r wall _ peak status < <(cd "$work" && "$launch" "$orvatek" "$score" out.xm "$@")
    [ "$status" = 0 ] || { echo "exit status $status: $score $*" >&2; exit 1; }
    walls+=($((wall / 1000000)))
    peaks+=("$peak")
  done
  echo "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")" \
       "$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")"
}

fail=0
for name in hostile_paths hostile_one_cell; do
  score=$(realpath "bench/$name.mml")
  read -r plainMs plainKb < <(measure "$score")
  read -r mapMs mapKb < <(measure "$score" -map -warn)
  verdict=ok
  if [ "$mapMs" -gt $((3 * plainMs + 1000)) ] || [ "$mapKb" -gt $((2 * plainKb + 51200)) ]; then
    verdict=OVER
    fail=1
  fi
  echo "$name: plain ${plainMs} ms ${plainKb} KB; -map -warn ${mapMs} ms ${mapKb} KB; map $(stat -c %s "$work/out.map.json") B: $verdict"
done
exit "$fail"
