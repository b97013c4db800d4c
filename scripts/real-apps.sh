#!/bin/bash
# Real applications, end to end. For each pair of versions of a Debian package
# (fetched with `apt-get download` into build/real-apps/debs/ and unpacked with
# `dpkg-deb -x`): an installer built with `selfpatch build` for the Linux stub,
# the old version installed into a fresh folder (`cp -a`, links kept), the
# installer run silently there and the folder compared with the new version
# (`diff -r --no-dereference`, and the modes of every entry); then the rollback
# case: the old version again, one file that the update must delete or change
# made immutable (`chattr +i`; without root, its folder made read-only), the
# installer run, which must fail, and the folder compared with the old version.
# One line per pair; details in build/real-apps/<name>/ (build.log, update.out,
# update.log, update.diff, rollback.*). Exit code 1 when a pair failed.
#
# Usage: scripts/real-apps.sh [BUILD_DIR] [PACKAGE...]   the pairs below (all by default)
#        scripts/real-apps.sh [BUILD_DIR] --dirs NAME OLD_DIR NEW_DIR
#                                                        any two folders of one application
# BUILD_DIR (default build/linux-release) holds selfpatch and selfpatch-stub.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
build=build/linux-release
if [ $# -gt 0 ] && [ -d "$1" ]; then
    build=$1
    shift
fi
tool=$build/selfpatch
stub=$build/selfpatch-stub
work=$(pwd)/build/real-apps
for program in "$tool" "$stub"; do
    if [ ! -x "$program" ]; then
        echo "real-apps: $program is missing; run 'make real-apps'" >&2
        exit 2
    fi
done

# Package, old version, new version: Debian 12 and its security updates.
pairs=(
    "postgresql-15 15.18-0+deb12u1 15.20-0+deb12u1"
    "firefox-esr 140.12.0esr-1~deb12u1 153.9.0esr-1~deb12u1"
    "openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1"
    "libreoffice-core 4:7.4.7-1+deb12u13 4:7.4.7-1+deb12u14"
    "chromium 150.0.7871.100-1~deb12u1 156.0.8078.129-1~deb12u1"
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
updated_lists=no

say() { echo "real-apps: $*" >&2; }

# The versions of a package that the archive lists, one a line.
archive_versions() {
    apt-cache madison "$1" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort -u
}

# Sets `old` and `new` for package $1: the wanted versions $2 and $3 where the
# archive has them, else the nearest it has (its newest, and the newest below
# that), with a note.
choose_versions() {
    local package=$1 versions v
    old=$2 new=$3
    versions=$(archive_versions "$package")
    if ! grep -qxF "$old" <<<"$versions" || ! grep -qxF "$new" <<<"$versions"; then
        if [ "$updated_lists" = no ]; then
            say "apt-get update"
            $SUDO apt-get update -qq >&2
            updated_lists=yes
            versions=$(archive_versions "$package")
        fi
    fi
    if ! grep -qxF "$new" <<<"$versions"; then
        new=""
        for v in $versions; do
            if [ -z "$new" ] || dpkg --compare-versions "$v" gt "$new"; then new=$v; fi
        done
        say "note: $package $3 is not in the archive; the new version is $new"
    fi
    if ! grep -qxF "$old" <<<"$versions" || dpkg --compare-versions "$old" ge "$new"; then
        old=""
        for v in $versions; do
            if dpkg --compare-versions "$v" lt "$new" &&
                { [ -z "$old" ] || dpkg --compare-versions "$v" gt "$old"; }; then
                old=$v
            fi
        done
        say "note: $package $2 is not in the archive; the old version is $old"
    fi
    [ -n "$old" ] && [ -n "$new" ]
}

# Prints the folder that holds package $1 at version $2 unpacked: downloaded and
# unpacked once, kept for the next run.
fetch() {
    local package=$1 version=$2 folder deb
    folder=$work/debs/${package}_${version//[:~+]/_}
    if [ ! -f "$folder/unpacked" ]; then
        rm -rf "$folder"
        mkdir -p "$folder/download"
        say "downloading $package $version"
        if ! (cd "$folder/download" && apt-get download -qq "$package=$version") \
            >"$folder/download.log" 2>&1; then
            cat "$folder/download.log" >&2
            return 1
        fi
        deb=$(ls "$folder"/download/*.deb) || return 1
        dpkg-deb -x "$deb" "$folder/tree" || return 1
        touch "$folder/unpacked"
    fi
    echo "$folder/tree"
}

seconds_since() {  # start time ($EPOCHREALTIME) -> seconds, one decimal
    awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}

counts() {  # folder -> "N files, N links, N empty files, N empty folders"
    printf '%s files, %s links, %s empty files, %s empty folders' \
        "$(find "$1" -type f | wc -l)" "$(find "$1" -type l | wc -l)" \
        "$(find "$1" -type f -empty | wc -l)" "$(find "$1" -mindepth 1 -type d -empty | wc -l)"
}

# The file that the rollback case locks, relative to the folders: the last file
# (in name order) that the update deletes, so that the failure comes in the last
# phase, after every patch and addition; else the last file that it changes.
file_to_lock() {
    local old=$1 new=$2 name last_deleted="" last_changed=""
    while IFS= read -r name; do
        if [ ! -e "$new/$name" ] && [ ! -L "$new/$name" ]; then
            last_deleted=$name
        elif [ -f "$new/$name" ] && [ ! -L "$new/$name" ] && ! cmp -s "$old/$name" "$new/$name"; then
            last_changed=$name
        fi
    done < <(cd "$old" && find . -type f | LC_ALL=C sort)
    echo "${last_deleted:-$last_changed}"
}

# Locks a file so that no one, root included, may delete or replace it; says how.
lock() {  # file
    if [ "$(id -u)" -eq 0 ] && chattr +i "$1" 2>/dev/null; then
        echo immutable
    else
        chmod a-w "$(dirname "$1")" && echo "read-only folder of"
    fi
}

unlock() {  # file, the mode its folder had before
    if [ "$(id -u)" -eq 0 ]; then chattr -i "$1" 2>/dev/null; fi
    chmod "$2" "$(dirname "$1")"
}

# A fresh folder holding the old version, at the path the installer updates.
install_old() {  # old folder, target folder
    if [ -e "$2" ]; then
        [ "$(id -u)" -eq 0 ] && chattr -R -i "$2" 2>/dev/null
        chmod -R u+w "$2" 2>/dev/null
        rm -rf "$2"
    fi
    cp -a "$1" "$2"
}

# Runs the installer on the target; sets `status` and `took`.
run_installer() {  # installer, target, name of the outputs
    local start=$EPOCHREALTIME
    status=0
    setsid -w "$1" </dev/null >"$3.out" 2>&1 || status=$?
    took=$(seconds_since "$start")
    # The details log is written into the target folder; it is the run's record,
    # not part of the application.
    if [ -f "$2/patch.log" ]; then mv "$2/patch.log" "$3.log"; fi
}

# diff -r leaves out the permissions: the modes of every file, link and folder
# (the executable bits among them) must be the expected ones too.
same_modes() {  # expected folder, updated folder, output
    diff --unchanged-line-format= --old-line-format='expected %L' \
        --new-line-format='installed %L' \
        <(cd "$1" && find . -printf '%M %p\n' | LC_ALL=C sort -k 2) \
        <(cd "$2" && find . -printf '%M %p\n' | LC_ALL=C sort -k 2) >"$3"
}

# The first two lines of a difference, with the folders named by their role,
# and how many lines there are in all.
first_difference() {  # diff output, expected folder, updated folder
    local lines
    lines=$(wc -l <"$1")
    grep -v '^[<>-]\|^[0-9]' "$1" | head -n 2 | sed -e "s|$2|expected|g" -e "s|$3|installed|g" |
        awk '{ printf "%s%s", (NR > 1 ? "; " : ""), $0 }'
    if [ "$lines" -gt 2 ]; then printf ' (%s lines in %s)' "$lines" "$1"; fi
}

last_line() {  # file -> its last line that is not empty
    tr -d '\r' <"$1" 2>/dev/null | grep -v '^[[:space:]]*$' | tail -n 1
}

failures=0
results=()
report() {  # line, failed?
    results+=("$1")
    say "$1"
    if [ "$2" = yes ]; then failures=$((failures + 1)); fi
}

# Builds the installer of one pair, updates, compares, rolls back, compares.
check_pair() {  # name, old version text, new version text, old folder, new folder
    local name=$1 old_version=$2 new_version=$3 old=$4 new=$5
    local dir=$work/$name installer target size line built file how folder_mode
    installer=$dir/update
    target=$dir/installed
    mkdir -p "$dir"
    rm -f "$installer"
    line="$name $old_version -> $new_version ($(counts "$new"))"

    local start=$EPOCHREALTIME
    if ! "$tool" build "$old" "$new" -o "$installer" --stub "$stub" --quiet \
        --set "ProductName=$name" --set "OldVersion=$old_version" \
        --set "NewVersion=$new_version" --set Silent=2 --set WriteLog=1 \
        --set "FixedPath=$target" >"$dir/build.log" 2>&1; then
        # Its last line says why, with the folders' paths left out.
        report "$line: FAIL, selfpatch build: $(grep -v '^$' "$dir/build.log" | tail -n 1 |
            sed -e 's/^selfpatch: //' -e "s|$old/||g" -e "s|$new/||g")" yes
        return
    fi
    built=$(seconds_since "$start")
    size=$(awk -v b="$(wc -c <"$installer")" 'BEGIN { printf "%.1f MB", b / 1e6 }')
    line="$line: installer $size, built in $built s"

    install_old "$old" "$target"
    run_installer "$installer" "$target" "$dir/update"
    if [ "$status" -ne 0 ]; then
        report "$line; update in $took s: FAIL, exit code $status; its log ends: $(last_line "$dir/update.log")" yes
        return
    fi
    if ! diff -r --no-dereference "$new" "$target" >"$dir/update.diff" 2>&1; then
        report "$line; update in $took s: FAIL, not the new version: $(first_difference "$dir/update.diff" "$new" "$target")" yes
        return
    fi
    if ! same_modes "$new" "$target" "$dir/update.modes"; then
        report "$line; update in $took s: FAIL, not the modes of the new version: $(first_difference "$dir/update.modes" "$new" "$target")" yes
        return
    fi
    line="$line; update in $took s: matches the new version"

    file=$(file_to_lock "$old" "$new")
    if [ -z "$file" ]; then
        report "$line; rollback: not tried, the update changes no file" no
        return
    fi
    install_old "$old" "$target"
    folder_mode=$(stat -c %a "$(dirname "$target/$file")")
    how=$(lock "$target/$file")
    run_installer "$installer" "$target" "$dir/rollback"
    unlock "$target/$file" "$folder_mode"
    if [ "$status" -eq 0 ] || [ "$status" -eq 2 ]; then
        report "$line; rollback ($how ${file#./}): FAIL, the update ended with exit code $status" yes
        return
    fi
    if ! diff -r --no-dereference "$old" "$target" >"$dir/rollback.diff" 2>&1; then
        report "$line; rollback ($how ${file#./}) in $took s: FAIL, not the old version: $(first_difference "$dir/rollback.diff" "$old" "$target"); its log ends: $(last_line "$dir/rollback.log")" yes
        return
    fi
    if ! same_modes "$old" "$target" "$dir/rollback.modes"; then
        report "$line; rollback ($how ${file#./}) in $took s: FAIL, not the modes of the old version: $(first_difference "$dir/rollback.modes" "$old" "$target")" yes
        return
    fi
    report "$line; rollback ($how ${file#./}) in $took s: matches the old version" no
}

if [ "${1:-}" = --dirs ]; then
    if [ $# -ne 4 ]; then
        echo "usage: scripts/real-apps.sh [BUILD_DIR] --dirs NAME OLD_DIR NEW_DIR" >&2
        exit 2
    fi
    check_pair "$2" old new "$(cd "$3" && pwd)" "$(cd "$4" && pwd)"
else
    wanted=("$@")
    for pair in "${pairs[@]}"; do
        read -r package want_old want_new <<<"$pair"
        if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $package "* ]]; then continue; fi
        if ! choose_versions "$package" "$want_old" "$want_new"; then
            report "$package: FAIL, the archive has no two versions of it" yes
            continue
        fi
        if ! old_tree=$(fetch "$package" "$old") || ! new_tree=$(fetch "$package" "$new"); then
            report "$package $old -> $new: FAIL, could not download or unpack it" yes
            continue
        fi
        check_pair "$package" "$old" "$new" "$old_tree" "$new_tree"
    done
fi

# The lines again, together: the progress above went to standard error.
printf 'real-apps: %s\n' "${results[@]}"
echo "real-apps: $((${#results[@]} - failures)) of ${#results[@]} pairs passed"
[ "$failures" -eq 0 ]
