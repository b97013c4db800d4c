#!/bin/sh
# Prints which source folders include which: one line "from -> to (n)" per pair,
# where n counts the #include lines of files in `from` that name a header in
# `to`. A folder is a subsystem of src/ (src/wizard/win32 counts as wizard/win32)
# or a part of the vendor tool (tools/selfpatch/diff, build, cli). Pairs that
# include each other both ways, and includes that go against the layer order
# declared in README's "Layout", are listed again at the end, and the script
# then exits 1.
# Usage: scripts/include-graph.sh [--quiet]
set -eu
cd "$(dirname "$0")/.."

# Every quoted include of the product's own headers, as "from to".
edges=$(
    for file in $(find src tools -name '*.cc' -o -name '*.h' | sort); do
        from=$(dirname "$file" | sed -e 's|^src/||' -e 's|^\(tools/selfpatch/[a-z0-9_]*\).*|\1|')
        sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*|\1|p' "$file" |
            while read -r header; do
                case "$header" in
                    */*) to=$(dirname "$header")
                         # the vendor tool names its own headers by its part
                         case "$from" in
                             tools/*) if [ -e "tools/selfpatch/$header" ]; then to=tools/selfpatch/$to; fi ;;
                         esac ;;
                    *) to=$from ;;  # a header beside the file
                esac
                [ "$to" = "$from" ] || echo "$from $to"
            done
    done | sort | uniq -c | awk '{ print $2, $3, $1 }'
)

[ "${1:-}" = "--quiet" ] || echo "$edges" | awk '{ printf "%-21s -> %-21s (%d)\n", $1, $2, $3 }'

# The layer order that README's "Layout" declares, from the bottom up: the
# folders named at the start of the lines of its first code block.
layers=$(sed -n '/^## Layout/,/^## /p' README.md | sed -n '/^```/,/^```/p' |
    sed -n 's|^\(src/[a-z0-9_]*\)/ .*|\1|p; s|^\(tools/selfpatch/[a-z0-9_]*\)/ .*|\1|p' | sed 's|^src/||')
[ -n "$layers" ] || { echo "include-graph.sh: README declares no layers" >&2; exit 1; }

# Every pair whose include goes up the declared order, or sideways between two
# folders of one layer (a folder such as wizard/console may include its own
# layer's top, wizard, and lower layers only). A cycle of any length has such a
# pair.
upward=$(echo "$edges" | awk -v layers="$layers" '
    BEGIN { n = split(layers, l, "\n"); for (i = 1; i <= n; i++) rank[l[i]] = i }
    function top(folder,   f) {
        if (folder in rank) return folder
        f = folder; sub(/\/[^\/]*$/, "", f)
        return (f in rank) ? f : ""
    }
    {
        from = top($1); to = top($2)
        if (from == "" || to == "") { print $1 " -> " $2 " (a folder README does not place)"; next }
        if (rank[to] > rank[from]) print $1 " -> " $2 " (" $2 " is above " $1 ")"
        else if (rank[to] == rank[from] && $2 != to) print $1 " -> " $2 " (sideways within " to ")"
    }')

both=$(echo "$edges" | awk '{ seen[$1 " " $2] = 1 } END {
    for (pair in seen) { split(pair, p, " "); if ((p[2] " " p[1]) in seen && p[1] < p[2]) print p[1] " <-> " p[2] }
}' | sort)
if [ -n "$both" ]; then
    echo "folders that include each other both ways:"
    echo "$both"
    exit 1
fi
if [ -n "$upward" ]; then
    echo "includes against the layer order of README (from the bottom up: $(echo $layers)):"
    echo "$upward"
    exit 1
fi
echo "no two folders include each other; every include follows README's layer order"
