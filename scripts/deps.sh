#!/bin/sh
# Installs, only when missing, the Debian packages that a make target needs.
# Usage: scripts/deps.sh GROUP...   (groups: build, windows, wine, wine32, test, bench, fuzz,
#                                   realapps)
# Idempotent: runs `apt-get update` once, and only when something is missing.
# The test group also generates the de_DE.UTF-8 locale, in which the tests read
# the Linux installer's date and time.
# wine32 (the 32-bit Wine that runs the i686 build) is installed only where the
# kernel runs i386 programs (scripts/runs-i386.sh); it adds the i386 architecture.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

pkgs_build="cmake ninja-build g++ make pkg-config zlib1g-dev lzma-dev libgtest-dev libgmock-dev libminizip-dev libdivsufsort-dev libdeflate-dev python3"
pkgs_windows="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev binutils-mingw-w64-x86-64 googletest"
pkgs_wine="wine64 fonts-wine xvfb xauth x11-apps imagemagick"
pkgs_wine32="wine32:i386"
pkgs_test="zip unzip p7zip-full openssl osslsigncode clang-format locales binutils"
pkgs_bench="libbenchmark-dev libssl-dev openssl bsdiff xdelta3 zstd time eatmydata xz-utils"
pkgs_fuzz="clang libclang-rt-14-dev"
pkgs_realapps="e2fsprogs diffutils"

want=""
test_locale=""
for group in "$@"; do
    [ "$group" = test ] && test_locale=de_DE.UTF-8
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

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Generates $test_locale (listed in /etc/locale.gen, so that an upgrade of the
# locales package keeps it) when `locale -a` does not list it.
make_locale() {
    [ -n "$test_locale" ] || return 0
    short=$(echo "$test_locale" | sed 's/UTF-8$/utf8/')
    locale -a 2>/dev/null | grep -qx "$short" && return 0
    echo "deps.sh: generating the locale $test_locale" >&2
    if grep -q "^# *$test_locale UTF-8" /etc/locale.gen; then
        $SUDO sed -i "s/^# *$test_locale UTF-8/$test_locale UTF-8/" /etc/locale.gen
    elif ! grep -q "^$test_locale UTF-8" /etc/locale.gen; then
        echo "$test_locale UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
    $SUDO locale-gen >/dev/null
}

if [ -z "$missing" ]; then
    make_locale
    exit 0
fi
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
make_locale
