#!/bin/sh
# Checks that every C++ source of the project is formatted as .clang-format says.
# Usage: scripts/format-check.sh [--fix]   (--fix formats the files in place)
set -eu
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
    echo "format-check: clang-format is missing (scripts/deps.sh test)" >&2
    exit 2
fi
files=$(git ls-files 'src/*.cc' 'src/*.h' 'tools/*.cc' 'tools/*.h' 'tests/*.cc' 'tests/*.h')

if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086 # one file per word
    clang-format -i $files
    exit 0
fi

differ=""
for file in $files; do
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || differ="$differ $file"
done
if [ -n "$differ" ]; then
    echo "format-check: these files differ from .clang-format:" >&2
    for file in $differ; do echo "  $file" >&2; done
    echo "fix them with: scripts/format-check.sh --fix   (or clang-format -i FILE...)" >&2
    exit 1
fi
echo "format-check: every source file follows .clang-format"
