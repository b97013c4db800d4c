#!/bin/sh
# Runs every benchmark program of a release build and prints one line per
# comparison: "<name>: ours <x> MB/s, baseline <y> MB/s, ratio <x/y>".
# Usage: scripts/bench.sh BUILD_DIR [PART...]
# A benchmark program registers pairs named "<comparison>/ours" and
# "<comparison>/baseline" (both with SetBytesProcessed); extra scripts named
# scripts/bench-*.sh print their own comparison lines in the same form.
# PART names a program (sha_bench) or a script (bench-engine, bench-diff.sh):
# only those run. The exit status is 1 when any part failed (each failed part
# is named on standard error at the end), 0 otherwise.
set -eu
build=${1:?usage: bench.sh BUILD_DIR [PART...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
out=$build/bench/results
mkdir -p "$out"
failed=""

# True when PART names were given and none of them is $1 (with or without .sh).
skipped() {
    [ -n "$parts" ] || return 1
    for part in $parts; do
        [ "$part" = "$1" ] || [ "$part.sh" = "$1" ] || [ "$part" = "$1.sh" ] && return 1
    done
    return 0
}

# Runs a part into a file first, so that its exit status is its own (a pipe
# into tee would give tee's), then shows and keeps its lines.
run_part() {
    name=$1
    shift
    echo "== $name" >&2
    if "$@" >"$out/$name.txt"; then :; else
        echo "bench: $name failed with exit code $?" >&2
        failed="$failed $name"
    fi
    cat "$out/$name.txt"
    cat "$out/$name.txt" >>"$out/summary.txt"
}

parts="$*"
for program in "$build"/bench/*_bench; do
    [ -x "$program" ] || continue
    name=$(basename "$program")
    skipped "$name" && continue
    run_part "$name" sh -c '"$1" --benchmark_format=json --benchmark_out="$2" \
        --benchmark_out_format=json >/dev/null && python3 "$3" "$2"' sh \
        "$program" "$out/$name.json" "$here/bench_compare.py"
done
for script in "$here"/bench-*.sh; do
    [ -x "$script" ] || continue
    name=$(basename "$script" .sh)
    skipped "$name" && continue
    run_part "$name" "$script" "$build"
done
if [ -n "$failed" ]; then
    echo "bench: FAILED:$failed" >&2
    exit 1
fi
