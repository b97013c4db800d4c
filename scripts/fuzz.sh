#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a bounded time each.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]
# Seeds come from tests/fuzz/corpus/<target>/; new finds go to a scratch corpus
# under the build folder, so the committed corpus only grows by hand.
#
# Besides a crash or a sanitizer report, these count as failures: one input that
# runs longer than FUZZ_TIMEOUT seconds (a hang), one allocation of more than
# FUZZ_MALLOC_LIMIT_MB (memory that the input, not the program, decides on), and
# more than FUZZ_RSS_LIMIT_MB resident (memory that grows without bound).
set -eu
build=${1:?usage: fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
timeout=${FUZZ_TIMEOUT:-10}
malloc_limit=${FUZZ_MALLOC_LIMIT_MB:-128}
rss_limit=${FUZZ_RSS_LIMIT_MB:-2048}
status=0
for target in "$build"/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target" _fuzz)
    seeds="$here/tests/fuzz/corpus/$name"
    scratch="$build/fuzz/corpus-$name"
    mkdir -p "$scratch" "$seeds"
    echo "== $name: ${seconds}s" >&2
    if ! "$target" -max_total_time="$seconds" -print_final_stats=1 \
            -timeout="$timeout" -malloc_limit_mb="$malloc_limit" -rss_limit_mb="$rss_limit" \
            -artifact_prefix="$build/fuzz/$name-" "$scratch" "$seeds" 2>"$build/fuzz/$name.log"; then
        echo "fuzz: $name FAILED (see $build/fuzz/$name.log)" >&2
        tail -40 "$build/fuzz/$name.log" >&2
        status=1
    else
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$name.log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/fuzz/$name.log")
        echo "fuzz: $name ok (${runs:-?} runs, ${rate:-?} exec/s)" >&2
    fi
done
exit $status
