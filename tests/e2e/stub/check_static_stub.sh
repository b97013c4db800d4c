#!/bin/sh
# Checks the shipped Linux installer stub as its users' machines meet it: it
# needs no shared library (no program interpreter, no NEEDED entry, so no glibc,
# libstdc++ or zlib of theirs and no symbol versions), it is stripped and at most
# 1.5 MiB, and it installs an update. Its log's date and time follow the user's
# locale as the dynamically linked stub's do (a static glibc loads locales by
# itself): each case runs both stubs and compares with `date +%x`.
# Usage: check_static_stub.sh STATIC_STUB DYNAMIC_STUB SELFPATCH_TOOL
# Needs the de_DE.UTF-8 locale (scripts/deps.sh test generates it).
set -eu

static_stub=$1 dynamic_stub=$2 tool=$3
max_size=1572864

failed=0
fail() {
    echo "FAIL $*"
    failed=1
}

if [ ! -f "$static_stub" ]; then
    echo "FAIL $static_stub: not built (make test builds it in build/linux-release)"
    exit 1
fi
if ! locale -a | grep -qx de_DE.utf8; then
    echo "FAIL the de_DE.UTF-8 locale is not installed (scripts/deps.sh test)"
    exit 1
fi

# ---- Linking ----
readelf -h "$static_stub" | grep -q 'Machine:.*X86-64' || fail "$static_stub: not an x86-64 ELF program"
readelf -l "$static_stub" | grep -q 'INTERP' &&
    fail "$static_stub: asks for a program interpreter (dynamically linked)"
needed=$(readelf -d "$static_stub" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ -z "$needed" ] || fail "$static_stub: needs the shared libraries $needed"
readelf -S "$static_stub" | grep -q '\.symtab' && fail "$static_stub: not stripped"
size=$(wc -c <"$static_stub")
[ "$size" -le "$max_size" ] || fail "$static_stub: $size bytes, more than $max_size"
if [ "$failed" -eq 0 ]; then
    echo "$static_stub: no shared library, stripped, $size bytes"
fi

# ---- Date and time of the log, per locale ----
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/old" "$work/new"
printf 'old\n' >"$work/old/app.txt"
printf 'new\n' >"$work/new/app.txt"

# One case a line: the locale variables of the run | the locale whose forms the
# log must show.
cases='LC_ALL=de_DE.UTF-8|de_DE.UTF-8
LANG=de_DE.UTF-8|de_DE.UTF-8
LANG=de_DE.UTF-8 LC_TIME=C|C
LC_ALL=C|C
LC_ALL=xx_YY.UTF-8|C'

for stub in "$static_stub" "$dynamic_stub"; do
    installer=$work/update
    "$tool" build "$work/old" "$work/new" -o "$installer" --stub "$stub" --quiet \
        --set ProductName=Check --set OldVersion=1 --set NewVersion=2 --set Silent=2 \
        --set WriteLog=1 --set "FixedPath=$work/installed"
    while IFS='|' read -r variables forms; do
        rm -rf "$work/installed"
        cp -a "$work/old" "$work/installed"
        before=$(LC_ALL=$forms date +%x)
        status=0
        # shellcheck disable=SC2086
        env -u LC_ALL -u LC_TIME -u LANG -u LANGUAGE $variables setsid -w "$installer" \
            </dev/null >"$work/output" 2>&1 || status=$?
        after=$(LC_ALL=$forms date +%x)
        what="$stub with $variables"
        if [ "$status" -ne 0 ]; then
            fail "$what: exit code $status: $(cat "$work/output")"
            continue
        fi
        [ "$(cat "$work/installed/app.txt")" = new ] || fail "$what: the file was not updated"
        line=$(head -n 1 "$work/installed/patch.log" | tr -d '\r')
        found=no
        for date in "$before" "$after"; do
            printf '%s\n' "$line" | grep -Eq " $(printf '%s' "$date" | sed 's/\./\\./g') [0-9]{2}:[0-9]{2}:[0-9]{2}\$" &&
                found=yes
        done
        if [ "$found" = yes ]; then
            echo "$what: $line"
        else
            fail "$what: the log's first line is '$line', not the date of $forms ('$before')"
        fi
    done <<EOF
$cases
EOF
done
exit $failed
