#!/bin/sh
# Installs, only when missing, the Debian packages that a make target needs.
# Usage: scripts/deps.sh GROUP...   (groups: build, windows, wine, wine32, test, bench, fuzz)
# Idempotent: runs `apt-get update` once, and only when something is missing.
# wine32 (the 32-bit Wine that runs the i686 build) is installed only where the
# kernel runs i386 programs (scripts/runs-i386.sh); it adds the i386 architecture.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

pkgs_build="cmake ninja-build g++ make pkg-config zlib1g-dev libgtest-dev libgmock-dev libminizip-dev libdivsufsort-dev libdeflate-dev python3"
pkgs_windows="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev binutils-mingw-w64-x86-64 googletest"
pkgs_wine="wine64 fonts-wine xvfb xauth x11-apps imagemagick"
pkgs_wine32="wine32:i386"
pkgs_test="zip unzip p7zip-full openssl osslsigncode clang-format"
pkgs_bench="libbenchmark-dev libssl-dev openssl bsdiff xdelta3 zstd time eatmydata"
pkgs_fuzz="clang libclang-rt-14-dev"

want=""
for group in "$@"; do
    if [ "$group" = wine32 ] && ! "$here/runs-i386.sh" >/dev/null; then
        continue
    fi
    eval "list=\${pkgs_$group:-}"
    if [ -z "$list" ]; then
        echo "deps.sh: unknown group '$group'" >&2
        exit 2
    fi
    want="$want $list"
done

missing=""
for p in $want; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) case " $missing " in *" $p "*) ;; *) missing="$missing $p" ;; esac ;;
    esac
done

[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "deps.sh: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
case "$missing" in
    *:i386*)
        dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
        ;;
esac
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
