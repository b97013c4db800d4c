#!/bin/sh
# apply_2g: the installer patching a file of 1.9 GiB (scripts/bench_apply_2g.py).
set -eu
exec python3 "$(dirname "$0")/bench_apply_2g.py" "${1:?usage: bench-apply2g.sh BUILD_DIR}"
