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

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1 || true
    # wineboot returns before the prefix is fully written; wait for the server.
    wineserver=$(dirname "$(command -v "$wine" 2>/dev/null || echo /usr/lib/wine/wine64)")/wineserver
    [ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
    "$wineserver" -w 2>/dev/null || true
fi

[ "$#" -eq 0 ] && exit 0
exec "$wine" "$@"
