#!/usr/bin/env bash
# The resource scripts of both programs compile with windres, and hold the
# icon as group 1 with its six images, the manifest as resource 1 and the
# project's version. Does not link or run a program.
# Usage: resources_test.sh WINDRES GENERATED_DIR ICON_DIR VERSION
set -euo pipefail
windres=$1
gen=$2
icons=$3
version=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

bash "$here/../../packaging/windows/make_icon.sh" "$work/quorvex.ico" "$icons"
images=$(icotool -l "$work/quorvex.ico" | wc -l)
[ "$images" -eq 6 ] || { echo "FAIL the icon holds $images images, expected 6" >&2; failed=1; }
icotool -l "$work/quorvex.ico" | grep -q -- '--width=256 --height=256' || { echo "FAIL no 256-pixel image" >&2; failed=1; }

IFS=. read -r major minor patch <<<"$version"
for prog in quorvex quorvex-cli; do
    # The configured script with the icon made here instead of the build's.
    sed "s|\"[^\"]*/quorvex\.ico\"|\"$work/quorvex.ico\"|" "$gen/$prog.rc" >"$work/$prog.rc"
    "$windres" -O res -o "$work/$prog.res" "$work/$prog.rc"
    "$windres" -i "$work/$prog.res" -O rc >"$work/$prog.dump.rc"
    check() {
        grep -q -- "$1" "$work/$prog.dump.rc" || { echo "FAIL $prog: no '$1' in its resources" >&2; failed=1; }
    }
    check '^1 14 /\* RT_GROUP_ICON \*/'
    check '^6 3 /\* RT_ICON \*/'
    check '^1 24 /\* RT_MANIFEST \*/'
    check "FILEVERSION $major, $minor, $patch, 0"
    check "VALUE \"ProductVersion\", \"$version\""
    check "VALUE \"OriginalFilename\", \"$prog.exe\""
done
[ $failed -eq 0 ] && echo "resources OK"
exit $failed
