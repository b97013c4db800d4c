#!/bin/sh
# Prepares a real pair of application binaries for the diff benchmarks: one
# file from two versions of a Debian package, fetched with `apt-get download`
# and cached under ~/.cache/selfpatch-bench (or $SELFPATCH_BENCH_CACHE).
# Prints the folder that holds old.so and new.so (and their .version files).
#
# Usage: scripts/fetch-bench-pair.sh [PAIR]
#   libmergedlo (default)  libreoffice-core's libmergedlo.so (about 69 MB), the two
#                          newest versions that `apt-cache madison` lists (for
#                          example the bookworm and the bookworm-security one)
#   libxul                 firefox-esr's libxul.so (about 180 MB), likewise
#   chromium               chromium's program (about 290 MB), likewise
#   libjvm                 openjdk-17-jre-headless's libjvm.so (about 24 MB), likewise
set -eu
pair=${1:-libmergedlo}
case $pair in
    libmergedlo) package=libreoffice-core member=usr/lib/libreoffice/program/libmergedlo.so ;;
    libxul) package=firefox-esr member=usr/lib/firefox-esr/libxul.so ;;
    chromium) package=chromium member=usr/lib/chromium/chromium ;;
    libjvm) package=openjdk-17-jre-headless
        member=usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so ;;
    *) echo "fetch-bench-pair.sh: unknown pair '$pair'" >&2; exit 2 ;;
esac
base=${SELFPATCH_BENCH_CACHE:-$HOME/.cache/selfpatch-bench}
# The first pair keeps the folder it always had.
cache=$base
[ "$pair" = libmergedlo ] || cache=$base/$pair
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
