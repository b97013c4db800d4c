#!/bin/sh
# Runs a Windows program under Wine with the project's own prefix, quietly.
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGS...]
# The prefix lives in $SELFPATCH_WINEPREFIX (default: build/wine-prefix of the
# checkout) so that tests never touch a user's own ~/.wine.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
WINEPREFIX=${SELFPATCH_WINEPREFIX:-$here/build/wine-prefix}
WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs: nothing here needs them.
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

if command -v wine64 >/dev/null 2>&1; then
    wine=wine64
elif [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
else
    wine=wine
fi

wineserver=$(dirname "$(command -v "$wine" 2>/dev/null || echo /usr/lib/wine/wine64)")/wineserver
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1 || true
    # wineboot returns before the prefix is fully written; wait for the server.
    "$wineserver" -w 2>/dev/null || true
fi
# A prefix made before the 32-bit Wine was installed has an empty syswow64, and
# every 32-bit program in it fails to load kernel32.dll (c0000135). Its time
# stamp still matches Wine's, so wineboot would skip the update without this.
if [ -f /usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll ] &&
    [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    rm -f "$WINEPREFIX/.update-timestamp"
    "$wine" wineboot -u >/dev/null 2>&1 || true
    "$wineserver" -w 2>/dev/null || true
fi

[ "$#" -eq 0 ] && exit 0
exec "$wine" "$@"
