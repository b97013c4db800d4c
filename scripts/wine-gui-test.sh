#!/bin/sh
# Runs a Windows program that opens windows under Wine, inside a virtual X
# display of its own (Xvfb), and waits until every Wine process of the run has
# ended before the display goes away.
# Usage: scripts/wine-gui-test.sh PROGRAM.exe [ARGS...]
#
# Programs with windows get a Wine prefix of their own (default
# build/wine-prefix-gui, or $SELFPATCH_WINEPREFIX): its desktop process belongs to
# one X display, so it must not be shared with the windowless tests that run at
# the same time in build/wine-prefix. Tests using one prefix must not overlap
# each other (ctest: RESOURCE_LOCK named after the prefix).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
SELFPATCH_WINEPREFIX=${SELFPATCH_WINEPREFIX:-$here/build/wine-prefix-gui}
export SELFPATCH_WINEPREFIX

for tool in xvfb-run xwd; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "wine-gui-test.sh: $tool is missing (scripts/deps.sh wine)" >&2
        exit 2
    fi
done

# The prefix is made on first use.
"$here/scripts/wine-run.sh"

# Xvfb has no window manager. Decorated=N: Wine draws the caption bars and
# frames itself, so that screenshots show the windows as a person sees them.
# Managed=N: Wine does not wait for a window manager's answer, which costs
# about 2 s at the end of every window.
for setting in Decorated Managed; do
    if ! grep -q "^\"$setting\"=\"N\"" "$SELFPATCH_WINEPREFIX/user.reg" 2>/dev/null; then
        "$here/scripts/wine-run.sh" reg add 'HKCU\Software\Wine\X11 Driver' /v "$setting" \
            /t REG_SZ /d N /f >/dev/null 2>&1 || true
    fi
done

# Wine draws the caption buttons with the Marlett font, which this Wine does not
# find in Debian's fonts-wine by itself; without it they show as letters.
fonts=$SELFPATCH_WINEPREFIX/drive_c/windows/Fonts
if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ ! -f "$fonts/marlett.ttf" ]; then
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
fi

wineserver=
for server in "$(command -v wineserver 2>/dev/null || true)" /usr/lib/wine/wineserver; do
    if [ -n "$server" ] && [ -x "$server" ]; then wineserver=$server; break; fi
done

# The steps above ran without a display. The desktop process that Wine started
# for them must be gone before the program runs, or the program would join it
# and find no display; the desktop it gets then belongs to the virtual display.
if [ -n "$wineserver" ]; then
    WINEPREFIX=$SELFPATCH_WINEPREFIX "$wineserver" -w 2>/dev/null || true
fi

# Runs in another prefix may overlap: each looks for a free display number from
# a start of its own, so that two never race for the same one.
case "$SELFPATCH_WINEPREFIX" in
    *32) first_display=150 ;;
    *) first_display=99 ;;
esac

# The inner shell waits for the prefix's wineserver (and with it the desktop
# process) to end while the display still exists.
# shellcheck disable=SC2016 # the inner script expands its own variables
exec xvfb-run -a -n "$first_display" -s "-screen 0 1280x1024x24 -nolisten tcp" sh -c '
    here=$1
    wineserver=$2
    shift 2
    status=0
    "$here/scripts/wine-run.sh" "$@" || status=$?
    if [ -n "$wineserver" ]; then
        WINEPREFIX=$SELFPATCH_WINEPREFIX "$wineserver" -w 2>/dev/null || true
    fi
    exit $status
' sh "$here" "$wineserver" "$@"
