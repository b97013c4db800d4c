#!/bin/sh
# The diff and apply benchmark of the vendor tool, on a real minor update:
# libmergedlo.so (about 69 MB) from two versions of Debian's libreoffice-core
# (scripts/fetch-bench-pair.sh). Runs, side by side: `selfpatch diff` and `apply`,
# bsdiff/bspatch 4.3, xdelta3 -9 -S none and zstd -19 --long=31 --patch-from.
# Prints "<name>: ours <x>, baseline <y>, ratio <r>" lines (ratio = ours / baseline):
#   patch size vs bsdiff blocks deflated -9   target <= 1.00 (matching at least as well)
#   diff time vs bsdiff                       target <= 0.50
#   diff peak memory vs bsdiff                target <= 0.70
#   apply time vs bspatch                     target <= 0.33 (3 times as fast)
#   apply time vs xdelta3 -d                  target <  1.00
# and, for information, the size against bsdiff's own (bzip2) patch, xdelta3 and zstd.
# Usage: scripts/bench-diff.sh BUILD_DIR   (a release build with the selfpatch tool)
set -eu
build=${1:?usage: bench-diff.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/selfpatch
[ -x "$tool" ] || { echo "bench-diff.sh: $tool not built" >&2; exit 1; }
for t in bsdiff bspatch xdelta3 zstd python3; do
    command -v "$t" >/dev/null || { echo "bench-diff.sh: $t missing (scripts/deps.sh bench)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench-diff.sh: /usr/bin/time missing" >&2; exit 1; }

cache=$("$here/fetch-bench-pair.sh")
old=$cache/old.so
new=$cache/new.so
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-diff.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "== bench-diff: $(cat "$cache/old.so.version") -> $(cat "$cache/new.so.version")" >&2

. "$here/measure.sh"
# best NAME OUTPUT RUNS COMMAND...: the fastest of RUNS runs, into $work/NAME.time;
# before each run OUTPUT is removed and written data is flushed, so that every
# tool writes a new file on a quiet disk.
best() {
    b_name=$1
    b_output=$2
    runs=$3
    shift 3
    best_s=""
    i=0
    while [ $i -lt "$runs" ]; do
        rm -f "$b_output"
        sync
        measure "$b_name.try" "$@"
        s=$(secs "$b_name.try")
        if [ -z "$best_s" ] || python3 -c "import sys; sys.exit(0 if $s < $best_s else 1)"; then
            best_s=$s
            cp "$work/$b_name.try.time" "$work/$b_name.time"
        fi
        i=$((i + 1))
    done
}

# Diffs, one after the other.
measure bsdiff bsdiff "$old" "$new" "$work/p.bsdiff"
measure ours_diff "$tool" diff --quiet "$old" "$new" "$work/p.ours"
measure xdelta3 xdelta3 -9 -S none -f -e -s "$old" "$new" "$work/p.xd3"
measure zstd zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$work/p.zst" 2>/dev/null

# bsdiff's blocks stored uncompressed in our format and deflated at level 9 (gzip),
# as the package would store them: how well bsdiff's matching does under deflate.
python3 - "$work/p.bsdiff" "$work/p.bsdiff-deflated" <<'PY'
import bz2, struct, sys, zlib
def offtin(b):
    y = int.from_bytes(b[:8], "little")
    return -(y & ~(1 << 63)) if y >> 63 else y
d = open(sys.argv[1], "rb").read()
assert d[:8] == b"BSDIFF40"
cl, dl, ns = offtin(d[8:16]), offtin(d[16:24]), offtin(d[24:32])
ctrl = bz2.decompress(d[32:32 + cl])
diff = bz2.decompress(d[32 + cl:32 + cl + dl])
extra = bz2.decompress(d[32 + cl + dl:])
header = b"*TARNEL*" + struct.pack("<qqq", len(ctrl), len(diff), 0) + b"0" * 40 + struct.pack("<q", ns) + b"0" * 40
z = zlib.compressobj(9, zlib.DEFLATED, 31)
open(sys.argv[2], "wb").write(z.compress(header + ctrl + diff + extra) + z.flush())
PY

# Applies: the fastest of three runs each, each writing a new output file.
best ours_apply "$work/new.ours" 3 "$tool" apply "$old" "$work/p.ours" "$work/new.ours"
best bspatch "$work/new.bspatch" 3 bspatch "$old" "$work/new.bspatch" "$work/p.bsdiff"
best xdelta3_d "$work/new.xd3" 3 xdelta3 -d -f -s "$old" "$work/p.xd3" "$work/new.xd3"
for f in new.ours new.bspatch new.xd3; do
    cmp -s "$new" "$work/$f" || { echo "bench-diff.sh: $f differs from the new file" >&2; exit 1; }
done

ours_size=$(size "$work/p.ours")
line "diff patch size vs bsdiff blocks deflated -9 (target <= 1)" "$ours_size" "$(size "$work/p.bsdiff-deflated")" B
line "diff patch size vs bsdiff bzip2 patch" "$ours_size" "$(size "$work/p.bsdiff")" B
line "diff patch size vs xdelta3 -9 -S none" "$ours_size" "$(size "$work/p.xd3")" B
line "diff patch size vs zstd -19 --long=31 --patch-from" "$ours_size" "$(size "$work/p.zst")" B
line "diff time vs bsdiff (target <= 0.5)" "$(secs ours_diff)" "$(secs bsdiff)" s
line "diff peak memory vs bsdiff (target <= 0.7)" "$(($(kib ours_diff) / 1024))" "$(($(kib bsdiff) / 1024))" MiB
line "apply time vs bspatch (target <= 0.33)" "$(secs ours_apply)" "$(secs bspatch)" s
line "apply time vs xdelta3 -d (target < 1)" "$(secs ours_apply)" "$(secs xdelta3_d)" s
