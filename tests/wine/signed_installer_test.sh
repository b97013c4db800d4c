#!/bin/sh
# A vendor's signed installer, end to end: `selfpatch build` makes it from two
# folders with the Windows stub, osslsigncode signs it (Authenticode appends its
# certificate table after the package) with a throw-away certificate, the
# signature verifies, and the signed installer, run silently under Wine, brings
# the folder to the new version.
# Usage: signed_installer_test.sh SELFPATCH_TOOL WINDOWS_STUB.exe
set -eu
tool=$1
stub=$2
here=$(cd "$(dirname "$0")/../.." && pwd)

for program in openssl osslsigncode; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "signed_installer_test.sh: $program is missing (scripts/deps.sh test)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/selfpatch-signed.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p old/data new/data new/tools
printf 'Demo App 1.0\r\n' >old/readme.txt
printf '[main]\r\nversion=1.0\r\n' >old/data/config.ini
printf 'obsolete\r\n' >old/obsolete.txt
head -c 40000 /dev/zero | tr '\0' 'a' >old/app.bin
printf 'Demo App 1.1\r\nSigned.\r\n' >new/readme.txt
printf '[main]\r\nversion=1.1\r\n' >new/data/config.ini
head -c 40000 /dev/zero | tr '\0' 'a' >new/app.bin
printf 'changed tail' >>new/app.bin
printf 'helper\r\n' >new/tools/helper.txt
cp -R old app

# Wine shows the Unix root as drive Z:.
target="Z:$(printf '%s' "$work/app" | tr '/' '\\')"
"$tool" build old new -o update.exe --stub "$stub" --quiet \
    --set ProductName="Demo App" --set OldVersion=1.0 --set NewVersion=1.1 \
    --set Silent=2 --set FixedPath="$target"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=selfpatch test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "Demo App 1.1 update" \
    -in update.exe -out signed.exe >sign.log 2>&1 || { cat sign.log; exit 1; }
if [ "$(wc -c <signed.exe)" -le "$(wc -c <update.exe)" ]; then
    echo "FAIL: signing appended nothing"
    exit 1
fi
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.log 2>&1 ||
    { cat verify.log; echo "FAIL: the signature does not verify"; exit 1; }

status=0
"$here/scripts/wine-gui-test.sh" "$work/signed.exe" >run.log 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat run.log
    echo "FAIL: the signed installer ended with exit code $status"
    exit 1
fi
if ! diff -r new app; then
    echo "FAIL: the signed installer left the folder other than the new version"
    exit 1
fi
echo "signed installer: signature verified, folder updated ($(basename "$stub"), $(wc -c <signed.exe) bytes signed)"
