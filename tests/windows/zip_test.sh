#!/usr/bin/env bash
# The Windows zip holds one folder, quorvex-windows-<version>/, with exactly the files the
# installer gets (the same make_dist.sh folder), and both programs unpacked from it run
# under wine on their own: quorvex-cli.exe gives its version and scans an E01 evidence
# file (the container libraries are in it), quorvex.exe serves the page in browser mode
# at the address it prints, and is then stopped by its process id.
# Usage: zip_test.sh ZIP VERSION DIST_DIR FIXTURE_DIR WORK_DIR
set -euo pipefail
zip=$1 version=$2 dist=$3 fixtures=$4 work=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

rm -rf "$work"
mkdir -p "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
top=quorvex-windows-$version
dir=$work/unpacked/$top

# One folder, and in it the same files, byte for byte, as the installer's folder.
[ "$(ls -A "$work/unpacked")" = "$top" ] || fail "the zip holds more than $top/: $(ls -A "$work/unpacked" | tr '\n' ' ')"
diff -r "$dist" "$dir" >"$work/diff" || fail "the zip differs from the installer's files: $(head -5 "$work/diff")"
for f in quorvex.exe quorvex-cli.exe README.txt; do [ -s "$dir/$f" ] || fail "$f is missing"; done
for lib in libewf libvhdi libvmdk libqcow libbfio libjpeg-turbo libpng1.6 giflib libwebp cpp-httplib \
           libz-mingw-w64-dev mingw-w64-x86-64-dev g++-mingw-w64-x86-64-posix; do
    [ -s "$dir/licences/$lib.txt" ] || fail "no licence for $lib"
done

export QV_WINEPREFIX=$work/wineprefix
wine_run="$here/../../scripts/windows/wine.sh"
"$wine_run" --prepare
export WINEPREFIX=$QV_WINEPREFIX WINEDEBUG=-all
. "$here/page_program.sh"
stop() {
    page_program_stop
    wineserver -k 2>/dev/null || true  # this test's own prefix only
}
trap stop EXIT

got=$("$wine_run" "$dir/quorvex-cli.exe" --version 2>&1 | tr -d '\r') || fail "--version failed: $got"
[ "$got" = "quorvex-cli $version" ] || fail "--version said '$got'"
if "$wine_run" "$dir/quorvex-cli.exe" scan --json "$fixtures/containers/mbr.E01" >"$work/e01.json" 2>"$work/e01.err"; then
    python3 - "$work/e01.json" <<'PY' || fail "the E01 scan found no files"
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(0 if d.get("files") else 1)
PY
else
    fail "the E01 scan failed: $(head -3 "$work/e01.err")"
fi

# The page program: it prints its address once it serves; the page answers there.
if ! page_program_start "$work/quorvex.err" "$wine_run" "$dir/quorvex.exe" --browser; then
    fail "quorvex.exe printed no address: $(head -3 "$work/quorvex.err")"
else
    python3 - "$PAGE_ADDR/?t=$PAGE_TOKEN" <<'PY' || fail "the page at $PAGE_ADDR did not answer"
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1], timeout=30) as r:
    sys.exit(0 if r.status == 200 and b"<html" in r.read().lower() else 1)
PY
fi
kill -0 "$PAGE_PID" 2>/dev/null || fail "quorvex.exe had stopped before it was asked to"
page_program_stop

[ $fails -eq 0 ] && echo "the zip is whole and both programs run from it" || { echo "$fails zip checks failed"; exit 1; }
