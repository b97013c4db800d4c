#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a bounded time each.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]
# Seeds come from tests/fuzz/corpus/<target>/; new finds go to a scratch corpus
# under the build folder, so the committed corpus only grows by hand.
set -eu
build=${1:?usage: fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in "$build"/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target" _fuzz)
    seeds="$here/tests/fuzz/corpus/$name"
    scratch="$build/fuzz/corpus-$name"
    mkdir -p "$scratch" "$seeds"
    echo "== $name: ${seconds}s" >&2
    if ! "$target" -max_total_time="$seconds" -print_final_stats=0 \
            -artifact_prefix="$build/fuzz/$name-" "$scratch" "$seeds" 2>"$build/fuzz/$name.log"; then
        echo "fuzz: $name FAILED (see $build/fuzz/$name.log)" >&2
        tail -40 "$build/fuzz/$name.log" >&2
        status=1
    else
        echo "fuzz: $name ok ($(grep -c . "$build/fuzz/$name.log" || true) log lines)" >&2
    fi
done
exit $status
