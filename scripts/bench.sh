#!/bin/sh
# Runs every benchmark program of a release build and prints one line per
# comparison: "<name>: ours <x> MB/s, baseline <y> MB/s, ratio <x/y>".
# Usage: scripts/bench.sh BUILD_DIR
# A benchmark program registers pairs named "<comparison>/ours" and
# "<comparison>/baseline" (both with SetBytesProcessed); extra scripts named
# scripts/bench-*.sh print their own comparison lines in the same form.
set -eu
build=${1:?usage: bench.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
out=$build/bench/results
mkdir -p "$out"
status=0
for program in "$build"/bench/*_bench; do
    [ -x "$program" ] || continue
    name=$(basename "$program")
    echo "== $name" >&2
    "$program" --benchmark_format=json --benchmark_out="$out/$name.json" \
        --benchmark_out_format=json >/dev/null || status=1
    python3 "$here/bench_compare.py" "$out/$name.json" | tee -a "$out/summary.txt"
done
for script in "$here"/bench-*.sh; do
    [ -x "$script" ] || continue
    "$script" "$build" | tee -a "$out/summary.txt" || status=1
done
exit $status
