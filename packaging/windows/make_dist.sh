#!/usr/bin/env bash
# The folder the Windows installer installs: both programs, the README and one licence
# file per library built into them (kept in the library prefix by scripts/windows/deps.sh).
# Usage: make_dist.sh DIST_DIR README LIBRARY_PREFIX PROGRAM.exe...
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 DIST_DIR README LIBRARY_PREFIX PROGRAM.exe..." >&2; exit 2; }
dist=$1 readme=$2 prefix=$3
shift 3
fail() { echo "make_dist.sh: $*" >&2; exit 1; }
shopt -s nullglob
licences=("$prefix"/share/licences/*.txt)
[ ${#licences[@]} -gt 0 ] || fail "no licences in $prefix/share/licences (made by scripts/windows/deps.sh)"
rm -rf "$dist"
mkdir -p "$dist/licences"
for exe in "$@"; do
    [ -f "$exe" ] || fail "no program $exe"
    cp "$exe" "$dist/"
done
# Notepad on older Windows shows a text file with LF endings as one line.
sed 's/$/\r/' "$readme" >"$dist/README.txt"
cp "${licences[@]}" "$dist/licences/"
