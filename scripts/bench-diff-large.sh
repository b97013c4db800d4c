#!/bin/sh
# diff_libxul and diff_chromium: `selfpatch diff` on two large updates (see
# scripts/fetch-bench-pair.sh), against bsdiff 4.3 and
# `zstd -19 --long=31 --patch-from`, side by side in one run. Prints, per pair,
# "<name>: ours <x>, baseline <y>, ratio <r>" lines (ratio = ours / baseline):
#   diff_<pair>_time vs bsdiff                      target <= 0.25
#   diff_<pair>_memory vs 1 GiB                     target <= 1 (peak resident size)
#   diff_<pair>_size vs bsdiff's own (bzip2) patch  target < 1
#   diff_<pair>_size vs zstd                        target < 1
# and, for information, time, memory and size against zstd and bsdiff's memory.
# Ours is `selfpatch diff --lzma` (LZMA, as a package stores a large patch; its
# time includes that compression, as bsdiff's includes bzip2); the same patch
# under gzip -9 (as deflate-only packages store it), and the time of the differ
# with it, are printed for information.
# Our patch is applied with `selfpatch apply` and compared with the new file.
# bsdiff needs over 20 minutes on chromium: its figures are kept in the pair's
# cache folder (bsdiff.result) after a run and reused, which the line then says;
# remove that file to measure again. bsdiff runs on one thread: its seconds are
# its CPU time (user + system), which is its time on an idle machine, so that a
# run on a busy machine does not make it look slower than it is.
# Usage: scripts/bench-diff-large.sh BUILD_DIR [PAIR...]   (default: libxul chromium)
set -eu
build=${1:?usage: bench-diff-large.sh BUILD_DIR [PAIR...]}
shift
[ $# -gt 0 ] || set -- libxul chromium
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/selfpatch
[ -x "$tool" ] || { echo "bench-diff-large.sh: $tool not built" >&2; exit 1; }
for t in bsdiff zstd xz gzip python3; do
    command -v "$t" >/dev/null || { echo "bench-diff-large.sh: $t missing (scripts/deps.sh bench)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench-diff-large.sh: /usr/bin/time missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-diff-large.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$here/measure.sh"

for pair in "$@"; do
    cache=$("$here/fetch-bench-pair.sh" "$pair")
    old=$cache/old.so
    new=$cache/new.so
    echo "== diff_$pair: $(cat "$cache/old.so.version") -> $(cat "$cache/new.so.version")" >&2

    measure ours "$tool" diff --lzma --quiet "$old" "$new" "$work/p.ours"
    measure ours_gzip "$tool" diff --quiet "$old" "$new" "$work/p.ours.gz"
    measure zstd zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$work/p.zst"
    note="bsdiff in this run"
    if [ -s "$cache/bsdiff.result" ]; then
        # "seconds peak-KiB patch-bytes date"
        read -r b_s b_kib b_size b_date <"$cache/bsdiff.result"
        note="bsdiff from a stored run of $b_date"
    else
        measure bsdiff bsdiff "$old" "$new" "$work/p.bsdiff"
        b_s=$(cpu_secs bsdiff)
        b_kib=$(kib bsdiff)
        b_size=$(size "$work/p.bsdiff")
        echo "$b_s $b_kib $b_size $(date +%Y-%m-%d)" >"$cache/bsdiff.result"
    fi
    "$tool" apply "$old" "$work/p.ours" "$work/new.ours"
    cmp -s "$new" "$work/new.ours" || { echo "bench-diff-large.sh: our patch does not rebuild $pair" >&2; exit 1; }

    ours_s=$(secs ours)
    ours_mib=$(($(kib ours) / 1024))
    ours_size=$(size "$work/p.ours")
    line "diff_${pair}_time vs bsdiff (target <= 0.25)" "$ours_s" "$b_s" s "$note"
    line "diff_${pair}_time, the differ alone (gzip -9 patch), vs bsdiff" "$(secs ours_gzip)" "$b_s" s "$note"
    line "diff_${pair}_memory vs 1 GiB (target <= 1)" "$ours_mib" 1024 MiB
    line "diff_${pair}_size vs bsdiff bzip2 patch (target < 1)" "$ours_size" "$b_size" B "$note"
    line "diff_${pair}_size, the same patch under gzip -9, vs bsdiff" "$(size "$work/p.ours.gz")" "$b_size" B "$note"
    line "diff_${pair}_memory vs bsdiff" "$ours_mib" "$((b_kib / 1024))" MiB "$note"
    line "diff_${pair}_time vs zstd -19 --long=31 --patch-from" "$ours_s" "$(secs zstd)" s
    line "diff_${pair}_memory vs zstd -19 --long=31 --patch-from" "$ours_mib" "$(($(kib zstd) / 1024))" MiB
    line "diff_${pair}_size vs zstd -19 --long=31 --patch-from (target < 1)" "$ours_size" "$(size "$work/p.zst")" B
    rm -f "$work"/p.* "$work/new.ours"
done
