#!/bin/sh
# apply_bytes: today's byte-level patches applied on real programs
# (scripts/bench_apply_bytes.py): libmergedlo against bspatch, chromium against
# the floor of its file work, by `selfpatch apply` and by the installer.
set -eu
exec python3 "$(dirname "$0")/bench_apply_bytes.py" "${1:?usage: bench-apply-bytes.sh BUILD_DIR}"
