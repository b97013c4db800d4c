#!/bin/sh
# exe_<pair>: the executable-aware patch on real programs (scripts/fetch-bench-pair.sh),
# against bsdiff 4.3 and `zstd -19 --long=31 --patch-from`, side by side in one run.
# Prints, per pair, "<name>: ours <x>, baseline <y>, ratio <r>" lines
# (ratio = ours / baseline):
#   exe_<pair>_size vs bsdiff's own (bzip2) patch   target <= 0.6
#   exe_<pair>_size vs zstd                         target < 1
#   exe_<pair>_apply time vs bspatch                target <= 1 (the best of five runs each)
#   exe_<pair>_diff time vs bsdiff                  target <= 1 (wall time, both in this run)
#   exe_<pair>_diff memory vs 1 GiB                 target <= 1 (peak resident size)
# and, for information, the size against today's byte-level patch (`selfpatch diff`
# made with the executable-aware kind left out, which SELFPATCH_DIFF_KIND=bytes asks
# for) and the apply's peak memory. Ours is `selfpatch diff --lzma` (LZMA, as a package
# stores a large patch; its time includes that compression and the choice between the
# kinds, as bsdiff's includes bzip2); its kind is printed. Every patch is applied and
# the result compared with the new file. The diff's CPU time (user + system) against
# bsdiff's is printed too: on a busy machine it tells more than the wall time.
# Usage: scripts/bench-exe.sh BUILD_DIR [PAIR...]   (default: libjvm libmergedlo)
# A PAIR is a name that fetch-bench-pair.sh knows, or NAME=OLD_FILE:NEW_FILE for two
# files at hand (for example two builds of this project's own selfpatch.exe).
set -eu
build=${1:?usage: bench-exe.sh BUILD_DIR [PAIR...]}
shift
[ $# -gt 0 ] || set -- libjvm libmergedlo
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/selfpatch
[ -x "$tool" ] || { echo "bench-exe.sh: $tool not built" >&2; exit 1; }
for t in bsdiff bspatch zstd python3; do
    command -v "$t" >/dev/null || { echo "bench-exe.sh: $t missing (scripts/deps.sh bench)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench-exe.sh: /usr/bin/time missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-exe.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$here/measure.sh"

status=0
for pair in "$@"; do
    case $pair in
        *=*:*)
            files=${pair#*=}
            pair=${pair%%=*}
            old=${files%%:*}
            new=${files#*:}
            echo "== exe_$pair: $old -> $new" >&2
            ;;
        *)
            cache=$("$here/fetch-bench-pair.sh" "$pair")
            old=$cache/old.so
            new=$cache/new.so
            echo "== exe_$pair: $(cat "$cache/old.so.version") -> $(cat "$cache/new.so.version")" >&2
            ;;
    esac
    measure bsdiff bsdiff "$old" "$new" "$work/p.bsdiff"
    measure zstd zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$work/p.zst" 2>/dev/null
    measure ours_diff "$tool" diff --lzma --quiet "$old" "$new" "$work/p.ours" >"$work/kind"
    SELFPATCH_DIFF_KIND=bytes "$tool" diff --lzma --quiet "$old" "$new" "$work/p.bytes" >/dev/null
    # Each apply five times, in turn with the other: the best wall time of each
    # (a small program applies in a tenth of a second, where a busy machine's
    # noise is as large), and the CPU time of that run.
    for run in 1 2 3 4 5; do
        measure "ours_apply$run" "$tool" apply "$old" "$work/p.ours" "$work/new.ours"
        measure "bspatch$run" bspatch "$old" "$work/new.bspatch" "$work/p.bsdiff"
    done
    for name in ours_apply bspatch; do
        best=1
        for run in 2 3 4 5; do
            if python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)' \
                    "$(secs "$name$run")" "$(secs "$name$best")"; then
                best=$run
            fi
        done
        cp "$work/$name$best.time" "$work/$name.time"
    done
    for f in new.ours new.bspatch; do
        if ! cmp -s "$new" "$work/$f"; then
            echo "bench-exe.sh: $pair: $f differs from the new file" >&2
            status=1
        fi
    done
    echo "exe_${pair}_kind: $(cat "$work/kind")" >&2
    ours=$(size "$work/p.ours")
    line "exe_${pair}_size vs bsdiff bzip2 patch (target <= 0.6)" "$ours" "$(size "$work/p.bsdiff")" B
    line "exe_${pair}_size vs zstd -19 --long=31 --patch-from (target < 1)" "$ours" "$(size "$work/p.zst")" B
    line "exe_${pair}_size vs today's byte-level patch" "$ours" "$(size "$work/p.bytes")" B
    line "exe_${pair}_apply time vs bspatch (target <= 1)" "$(secs ours_apply)" "$(secs bspatch)" s
    line "exe_${pair}_apply CPU time vs bspatch" "$(cpu_secs ours_apply)" "$(cpu_secs bspatch)" s
    line "exe_${pair}_apply memory vs bspatch" "$(($(kib ours_apply) / 1024))" "$(($(kib bspatch) / 1024))" MiB
    line "exe_${pair}_diff time vs bsdiff (target <= 1)" "$(secs ours_diff)" "$(secs bsdiff)" s
    line "exe_${pair}_diff CPU time vs bsdiff" "$(cpu_secs ours_diff)" "$(cpu_secs bsdiff)" s
    line "exe_${pair}_diff memory vs 1 GiB (target <= 1)" "$(($(kib ours_diff) / 1024))" 1024 MiB
done
exit $status
