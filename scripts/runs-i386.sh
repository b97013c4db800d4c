#!/bin/sh
# Tells whether this machine's kernel runs 32-bit x86 (i386) programs, which the
# 32-bit Wine needs to run the i686 build. Exit 0 when it does; otherwise prints
# the reason on one line and exits 1.
# Usage: scripts/runs-i386.sh
#
# The proof is a 96-byte static i386 program (an ELF header, one program header
# and `exit(42)` through int 0x80), written here byte by byte: no 32-bit
# toolchain or library is needed to build it, and only a kernel that runs i386
# programs gives back 42.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$here/build
mkdir -p "$dir"
probe=$dir/.runs-i386
printf '\177\105\114\106\001\001\001\000\000\000\000\000\000\000\000\000' >"$probe"
printf '\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000' >>"$probe"
printf '\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000' >>"$probe"
printf '\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010' >>"$probe"
printf '\000\200\004\010\140\000\000\000\140\000\000\000\005\000\000\000' >>"$probe"
printf '\000\020\000\000\273\052\000\000\000\270\001\000\000\000\315\200' >>"$probe"
chmod +x "$probe"
status=0
"$probe" 2>/dev/null || status=$?
rm -f "$probe"
if [ "$status" -eq 42 ]; then
    exit 0
fi
echo "this kernel does not run i386 programs (a static i386 test program ended with status $status, not 42)"
exit 1
