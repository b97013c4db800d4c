#!/bin/sh
# Checks the two Windows installer stubs as a user's Windows would meet them:
# the 32-bit one is a PE32 GUI program, the 64-bit one a PE32+ GUI program, both
# import DLLs of Windows itself only (no MinGW runtime, no zlib DLL), are large-
# address aware with ASLR and DEP, stripped and at most 256 KiB, and both
# carry their manifest (common controls 6, asInvoker, long paths, DPI aware per monitor,
# UTF-8 as the code page).
# Usage: check_stub_imports.sh WIN32_STUB.exe WIN64_STUB.exe
set -eu

objdump=
for tool in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump; do
    if command -v "$tool" >/dev/null 2>&1; then objdump=$tool; break; fi
done
if [ -z "$objdump" ]; then
    echo "check_stub_imports.sh: no MinGW-w64 objdump (binutils-mingw-w64)" >&2
    exit 2
fi

# DLLs that every supported Windows has in its system folder.
system_dlls="advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll"
system_dlls="$system_dlls oleaut32.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll"

# A stub is downloaded with every update: at most 256 KiB each.
max_size=262144

failed=0
check() {
    file=$1 format=$2 magic=$3
    if [ ! -f "$file" ]; then
        echo "FAIL $file: not built"
        failed=1
        return
    fi
    headers=$("$objdump" -p "$file")
    echo "$headers" | grep -q "file format $format\$" ||
        { echo "FAIL $file: not in the $format format"; failed=1; }
    echo "$headers" | grep -Eq "^Magic[[:space:]]+$magic" ||
        { echo "FAIL $file: optional header magic is not $magic"; failed=1; }
    echo "$headers" | grep -Eq "^Subsystem[[:space:]]+0+2[[:space:]]" ||
        { echo "FAIL $file: not a GUI (Windows subsystem) program"; failed=1; }
    dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
    if [ -z "$dlls" ]; then
        echo "FAIL $file: no import table found"
        failed=1
    fi
    for dll in $dlls; do
        case " $system_dlls " in
            *" $dll "*) ;;
            *) echo "FAIL $file: imports $dll, which is not a DLL of Windows"; failed=1 ;;
        esac
    done
    for flag in 'large address aware' DYNAMIC_BASE NX_COMPAT; do
        echo "$headers" | grep -q "$flag" || { echo "FAIL $file: not $flag"; failed=1; }
    done
    "$objdump" -t "$file" | grep -q "^no symbols" ||
        { echo "FAIL $file: not stripped (a symbol table is left in it)"; failed=1; }
    size=$(wc -c <"$file")
    if [ "$size" -gt "$max_size" ]; then
        echo "FAIL $file: $size bytes, more than $max_size"
        failed=1
    fi
    manifest=$(strings "$file")
    for want in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
                'level="asInvoker"' '>true</longPathAware>' '>true/pm</dpiAware>' \
                '>PerMonitorV2, PerMonitor</dpiAwareness>' '>UTF-8</activeCodePage>'; do
        echo "$manifest" | grep -qF "$want" ||
            { echo "FAIL $file: the manifest lacks $want"; failed=1; }
    done
    echo "$file: checked as $format, $size bytes; imports: $(echo "$dlls" | tr '\n' ' ')"
}

check "$1" pei-i386 010b
check "$2" pei-x86-64 020b
exit $failed
