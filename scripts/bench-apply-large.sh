#!/bin/sh
# apply_large: the large updates' chosen patches (the windowed kind) applied by
# `selfpatch apply` and by the installer, against bspatch
# (scripts/bench_apply_large.py).
set -eu
exec python3 "$(dirname "$0")/bench_apply_large.py" "${1:?usage: bench-apply-large.sh BUILD_DIR}"
