#!/usr/bin/env bash
# The Windows command line under wine gives what the Linux one gives: for each image,
# scan --json (quick and deep) as equal JSON, --csv - byte for byte, under two time
# zones; recover saves the same files under the same names (Hangul included) with the
# same bytes; every kind of container scans as on Linux; an image mapped as drive D: and
# read as \\.\D: scans as the file does, and saving from it is refused on D: and allowed
# on another drive.
# Usage: cli_parity_test.sh LINUX_CLI WINDOWS_CLI FIXTURE_DIR WORK_DIR
set -euo pipefail
# A step that fails ends the test: say which, or ctest shows no output at all.
trap 'echo "cli_parity_test.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
linux=$1 win=$2 fixtures=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/windows/wine.sh"
[ -x "$linux" ] || { echo "Linux quorvex-cli not found at $linux: build it first (build/asan)"; exit 1; }
# A prefix of this test's own, made once and kept: the drive mapping below stays private.
export QV_WINEPREFIX=$work/wineprefix
mkdir -p "$work"
"$wine_run" --prepare
# One wine server for the whole run instead of one started (and ended) by each program.
WINEPREFIX=$QV_WINEPREFIX wineserver -p
trap 'WINEPREFIX=$QV_WINEPREFIX wineserver -k 2>/dev/null || true' EXIT

# Images of each family the engine reads; the deep scan on the ones that carve.
images=(fat12.img fat16.img fat32.img exfat.img ntfs.img ext4.img gpt.img mbr.img carve.img)
deep=(fat32.img ntfs.img carve.img)
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

same_json() {  # a b what
    python3 - "$1" "$2" <<'PY' || fail "$3: JSON differs"
import json, re, sys
a, b = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:3])
# Log lines start with the clock time of the run itself.
for d in (a, b):
    d["log"] = [re.sub(r"^\d\d:\d\d:\d\d ", "", line) for line in d.get("log", [])]
if a != b:
    fa, fb = a.pop("files", []), b.pop("files", [])
    for x, y in zip(fa, fb):
        if x != y:
            print("first differing file:\n  linux:  ", x, "\n  windows:", y)
            break
    if a != b:
        print("summary differs:", {k: (a.get(k), b.get(k)) for k in set(a) | set(b) if a.get(k) != b.get(k)})
    if len(fa) != len(fb):
        print("file counts:", len(fa), len(fb))
    sys.exit(1)
PY
}

on_windows() { "$wine_run" "$win" "$@"; }

for tz in KST-9 EST5EDT; do
    export TZ=$tz
    for img in "${images[@]}"; do
        src=$fixtures/$img
        [ -f "$src" ] || { fail "missing fixture $src"; continue; }
        out=$work/$tz-$img
        "$linux" scan --json "$src" >"$out.linux.json" 2>/dev/null
        on_windows scan --json "$src" >"$out.win.json" 2>/dev/null
        same_json "$out.linux.json" "$out.win.json" "$img quick ($tz)"
        "$linux" scan --csv - "$src" >"$out.linux.csv" 2>/dev/null
        on_windows scan --csv - "$src" >"$out.win.csv" 2>/dev/null
        cmp -s "$out.linux.csv" "$out.win.csv" || fail "$img CSV ($tz) differs: $(cmp "$out.linux.csv" "$out.win.csv" 2>&1 | head -1)"
    done
    for img in "${deep[@]}"; do
        src=$fixtures/$img
        out=$work/$tz-$img-deep
        "$linux" scan --deep --json "$src" >"$out.linux.json" 2>/dev/null
        on_windows scan --deep --json "$src" >"$out.win.json" 2>/dev/null
        same_json "$out.linux.json" "$out.win.json" "$img deep ($tz)"
    done
done

# Recovered files: the one save folder each run makes, compared name by name and byte by byte.
export TZ=KST-9
for img in fat32.img ntfs.img exfat.img ext4.img; do
    rm -rf "$work/save-linux" "$work/save-win"
    "$linux" recover "$fixtures/$img" --out "$work/save-linux" >/dev/null 2>&1
    on_windows recover "$fixtures/$img" --out "$work/save-win" >/dev/null 2>&1
    l=$(find "$work/save-linux" -mindepth 1 -maxdepth 1 -type d | head -1)
    w=$(find "$work/save-win" -mindepth 1 -maxdepth 1 -type d | head -1)
    if [ -z "$l" ] || [ -z "$w" ]; then fail "$img: recover made no save folder"; continue; fi
    (cd "$l" && find . | LC_ALL=C sort) >"$work/names-linux"
    (cd "$w" && find . | LC_ALL=C sort) >"$work/names-win"
    if ! cmp -s "$work/names-linux" "$work/names-win"; then
        fail "$img: recovered names differ"; diff "$work/names-linux" "$work/names-win" | head -10
        continue
    fi
    [ "$(wc -l <"$work/names-linux")" -gt 1 ] || fail "$img: nothing was recovered"
    while IFS= read -r f; do
        [ -f "$l/$f" ] || continue
        case $f in */RecoveryList.csv) continue ;; esac
        cmp -s "$l/$f" "$w/$f" || fail "$img: $f differs"
    done <"$work/names-linux"
    # The list of saved files names each one's place in the system's own form (big\file.bin).
    python3 - "$l/RecoveryList.csv" "$w/RecoveryList.csv" <<'PY' || fail "$img: the recovery lists differ"
import sys
lin, win = (open(p, "rb").read().split(b"\r\n") for p in sys.argv[1:3])
lin = [row.replace(b"/", b"\\") for row in lin]
if lin != win:
    for a, b in zip(lin, win):
        if a != b:
            print("linux:  ", a, "\nwindows:", b)
            break
    sys.exit(1)
PY
done

# Containers read through their libraries: a descriptor with its
# extent (mbr-flat.vmdk) and parents (the -child images) found beside the file given.
containers=(mbr.E01 ntfs-split.E01 mbr.vhd mbr.vhdx mbr.vmdk mbr-flat.vmdk mbr-child.vmdk mbr.qcow2 mbr-child.qcow2)
for c in "${containers[@]}"; do
    src=$fixtures/containers/$c
    [ -f "$src" ] || { fail "missing fixture $src"; continue; }
    out=$work/container-$c
    "$linux" scan --json "$src" >"$out.linux.json" 2>/dev/null
    if on_windows scan --json "$src" >"$out.win.json" 2>"$out.win.err"; then
        same_json "$out.linux.json" "$out.win.json" "$c"
    else
        fail "$c could not be scanned: $(head -2 "$out.win.err")"
    fi
done

# A drive letter whose device is the image: \\.\D: reads as the file does.
dos=$work/wineprefix/dosdevices
ln -sfn "$fixtures/fat32.img" "$dos/d::"
on_windows scan --json "$fixtures/fat32.img" >"$work/file.json" 2>/dev/null
on_windows scan --json '\\.\D:' >"$work/drive.json" 2>"$work/drive.err" || { cat "$work/drive.err"; fail "\\\\.\\D: could not be scanned"; }
same_json "$work/file.json" "$work/drive.json" "fat32.img as \\\\.\\D:"

# Saving after a scan of \\.\D: is refused on D: itself (before anything is written) and
# goes ahead on E:, another drive (each letter: "x:" a folder, "x::" its device).
rm -rf "$work/drives" && mkdir -p "$work/drives/d" "$work/drives/e"
ln -sfn "$work/drives/d" "$dos/d:"
ln -sfn "$work/drives/e" "$dos/e:"
ln -sfn "$fixtures/fat16.img" "$dos/e::"
if on_windows recover '\\.\D:' --out 'D:\saved' >/dev/null 2>"$work/refused.err"; then
    fail "recover from \\\\.\\D: onto D: was not refused"
elif [ -n "$(find "$work/drives/d" -type f)" ]; then
    fail "the refused recover wrote into D: $(find "$work/drives/d" -type f | head -3)"
fi
on_windows recover '\\.\D:' --out 'E:\saved' >/dev/null 2>"$work/allowed.err" ||
    { cat "$work/allowed.err"; fail "recover from \\\\.\\D: onto E: was refused"; }
[ -n "$(find "$work/drives/e/saved" -type f 2>/dev/null)" ] || fail "recover from \\\\.\\D: onto E: saved nothing"
rm -f "$dos/d::" "$dos/d:" "$dos/e:" "$dos/e::"

[ $fails -eq 0 ] && echo "all parity checks passed" || { echo "$fails parity checks failed"; exit 1; }
