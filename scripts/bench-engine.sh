#!/bin/sh
# The update engine on two real updates (see scripts/bench_engine.py).
set -eu
exec python3 "$(dirname "$0")/bench_engine.py" "${1:?usage: bench-engine.sh BUILD_DIR}"
