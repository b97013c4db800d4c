#!/bin/sh
# Prints which source folders include which: one line "from -> to (n)" per pair,
# where n counts the #include lines of files in `from` that name a header in
# `to`. A folder is a subsystem of src/ (src/wizard/win32 counts as wizard/win32)
# or the vendor tool. Pairs that include each other both ways are listed again
# at the end, and the script then exits 1.
# Usage: scripts/include-graph.sh [--quiet]
set -eu
cd "$(dirname "$0")/.."

# Every quoted include of the product's own headers, as "from to".
edges=$(
    for file in $(find src tools -name '*.cc' -o -name '*.h' | sort); do
        from=$(dirname "$file" | sed -e 's|^src/||' -e 's|^tools/selfpatch.*|tools/selfpatch|')
        sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*|\1|p' "$file" |
            while read -r header; do
                case "$header" in
                    */*) to=$(dirname "$header") ;;
                    *) to=$from ;;  # a header beside the file
                esac
                [ "$to" = "$from" ] || echo "$from $to"
            done
    done | sort | uniq -c | awk '{ print $2, $3, $1 }'
)

[ "${1:-}" = "--quiet" ] || echo "$edges" | awk '{ printf "%-18s -> %-18s (%d)\n", $1, $2, $3 }'

both=$(echo "$edges" | awk '{ seen[$1 " " $2] = 1 } END {
    for (pair in seen) { split(pair, p, " "); if ((p[2] " " p[1]) in seen && p[1] < p[2]) print p[1] " <-> " p[2] }
}' | sort)
if [ -n "$both" ]; then
    echo "folders that include each other both ways:"
    echo "$both"
    exit 1
fi
echo "no two folders include each other"
