#!/usr/bin/env bash
# The folder of files the Windows programs ship with, for the installer and the zip alike:
# both programs, the README and one licence file per library built into them. The
# libraries built from Debian's sources bring theirs in the library prefix
# (scripts/windows/deps.sh keeps Debian's copyright file of each); the compiler's runtime
# (libstdc++, libgcc, mingw-w64's C runtime and winpthreads), zlib and the header-only
# libraries compiled into the programs come from this machine's packages.
# Usage: make_dist.sh DIST_DIR README LIBRARY_PREFIX PROGRAM.exe...
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 DIST_DIR README LIBRARY_PREFIX PROGRAM.exe..." >&2; exit 2; }
dist=$1 readme=$2 prefix=$3
shift 3
fail() { echo "make_dist.sh: $*" >&2; exit 1; }

# Debian packages whose code is linked or compiled into the programs.
system_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev nlohmann-json3-dev libcli11-dev)

shopt -s nullglob
licences=("$prefix"/share/licences/*.txt)
[ ${#licences[@]} -gt 0 ] || fail "no licences in $prefix/share/licences (made by scripts/windows/deps.sh)"
for p in "${system_packages[@]}"; do
    [ -f "/usr/share/doc/$p/copyright" ] || fail "/usr/share/doc/$p/copyright is missing (is $p installed? scripts/deps.sh windows)"
done
rm -rf "$dist"
mkdir -p "$dist/licences"
for exe in "$@"; do
    [ -f "$exe" ] || fail "no program $exe"
    cp "$exe" "$dist/"
done
# Notepad on older Windows shows a text file with LF endings as one line.
sed 's/$/\r/' "$readme" >"$dist/README.txt"
cp "${licences[@]}" "$dist/licences/"
for p in "${system_packages[@]}"; do cp "/usr/share/doc/$p/copyright" "$dist/licences/$p.txt"; done
