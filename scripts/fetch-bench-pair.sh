#!/bin/sh
# Prepares the real pair of application binaries that scripts/bench-diff.sh
# compares on: libmergedlo.so (about 69 MB) from the two newest versions of
# Debian's libreoffice-core that `apt-cache madison` lists (for example the
# bookworm and the bookworm-security one), fetched with `apt-get download` and
# cached under ~/.cache/selfpatch-bench (or $SELFPATCH_BENCH_CACHE).
# Prints the folder that holds old.so and new.so.
# Usage: scripts/fetch-bench-pair.sh
set -eu
cache=${SELFPATCH_BENCH_CACHE:-$HOME/.cache/selfpatch-bench}
package=libreoffice-core
member=usr/lib/libreoffice/program/libmergedlo.so
mkdir -p "$cache"

if [ -s "$cache/old.so" ] && [ -s "$cache/new.so" ]; then
    echo "$cache"
    exit 0
fi

list_versions() {
    apt-cache madison "$package" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort -u
}
versions=$(list_versions)
if [ "$(printf '%s\n' "$versions" | grep -c .)" -lt 2 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq >&2
    versions=$(list_versions)
fi

# The newest and the one before it, in Debian's version order.
newest=""
second=""
for v in $versions; do
    if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then
        second=$newest
        newest=$v
    elif [ -z "$second" ] || dpkg --compare-versions "$v" gt "$second"; then
        second=$v
    fi
done
if [ -z "$second" ]; then
    echo "fetch-bench-pair.sh: apt-cache lists fewer than two versions of $package" >&2
    exit 1
fi

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
extract() {  # version, output name
    (cd "$work" && apt-get download -qq "$package=$1" >&2)
    deb=$(ls "$work"/*.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" "./$member"
    mv "$work/$member" "$cache/$2.tmp"
    mv "$cache/$2.tmp" "$cache/$2"
    printf '%s\n' "$1" >"$cache/$2.version"
    rm -rf "$work"/*
}
extract "$second" old.so
extract "$newest" new.so
echo "$cache"
