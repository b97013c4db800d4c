#!/bin/bash
# The main job, end to end: two versions of a small demonstration application,
# an installer built from them with `selfpatch build`, the old version installed
# into a fresh folder, the installer run there (the terminal wizard when this
# runs on a terminal, SilentMode 1 otherwise), its log, and the check that the
# folder now holds exactly the new version.
#
# Usage: scripts/demo.sh [BUILD_DIR]   (default build/linux-release; it must hold
#                                       selfpatch and selfpatch-stub)
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build/linux-release}
tool=$build/selfpatch
stub=$build/selfpatch-stub
work=$(pwd)/build/demo

for program in "$tool" "$stub"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is missing; run 'make demo'" >&2
        exit 1
    fi
done

rm -rf "$work"
mkdir -p "$work"
python3 scripts/demo_app.py make "$work"
echo "demo: made Demo 1.0 and 2.0 in $work/old and $work/new"

# Installing the old version: a fresh folder with its files and permissions.
cp -a "$work/old" "$work/installed"
echo "demo: installed Demo 1.0 in $work/installed"

settings=(--set ProductName=Demo --set OldVersion=1.0 --set NewVersion=2.0
          --set "FixedPath=$work/installed" --set WriteLog=1
          --set Web=https://demo.example --set Copyright="(c) Demo makers")
if [ -t 0 ] && [ -t 1 ]; then
    mode=wizard
    settings+=(--set ShowWelcome=1 --set ShowSelectPath=1
               --license "$work/license.rtf" --notes "$work/notes.rtf")
else
    mode=silent
    settings+=(--set Silent=1)
fi
"$tool" build "$work/old" "$work/new" -o "$work/demo-update" --stub "$stub" "${settings[@]}"
echo "demo: built the installer $work/demo-update ($mode)"

status=0
if [ "$mode" = wizard ]; then
    echo "demo: running the installer's wizard; answer its pages"
    "$work/demo-update" || status=$?
else
    # Nobody is there to answer: without a controlling terminal every box takes
    # its first button.
    setsid -w "$work/demo-update" </dev/null || status=$?
fi
echo "demo: the installer ended with exit code $status"

if [ -f "$work/installed/patch.log" ]; then
    echo "demo: ---- patch.log ----"
    tr -d '\r' <"$work/installed/patch.log"
    echo
    echo "demo: -------------------"
else
    echo "demo: no patch.log was written" >&2
fi

if [ "$status" -ne 0 ]; then
    echo "demo: the installer failed" >&2
    exit 1
fi
if ! python3 scripts/demo_app.py compare "$work/new" "$work/installed"; then
    echo "demo: installed folder does not match the new version" >&2
    exit 1
fi
echo "demo: installed folder matches the new version"
