#!/bin/sh
# Makes the static library ARCHIVE of LIBRARY from its objects, with every global name that
# is not the library's own API (its bundled helpers: libcerror_..., libuna_..., and the
# .refptr. entries through which mingw-w64 code reaches their variables) renamed to one of
# the library's own, qv_<library>_<name>: five libraries bundle these helpers in different
# versions, and in one static program each must keep calling its own.
# Usage: privatize.sh OBJCOPY NM LIBRARY ARCHIVE AR OBJECT...
set -eu
objcopy=$1 nm=$2 lib=$3 archive=$4 ar=$5
shift 5
stage=$archive.objects
rm -rf "$stage" "$archive"
mkdir -p "$stage"
list=$stage/renames
"$nm" --defined-only -g "$@" 2>/dev/null | awk -v lib="$lib" '
    NF == 3 && $2 ~ /^[A-Z]$/ {
        name = $3
        if (name ~ /^\.refptr\./) next
        if (index(name, lib "_") == 1) next
        print name " qv_" lib "_" name
        print ".refptr." name " .refptr.qv_" lib "_" name
        print ".rdata$.refptr." name " .rdata$.refptr.qv_" lib "_" name
    }' | sort -u >"$list"
# A .refptr. entry is a COMDAT section that the linker keeps once per section name: its
# section is renamed with its symbol, or another library's copy would stand in for it.
sections=$stage/sections
awk '$1 ~ /^\.refptr\./ { print "--rename-section=.rdata$" $1 "=.rdata$" $2 }' "$list" >"$sections"
i=0
for o in "$@"; do
    i=$((i + 1))
    "$objcopy" "@$sections" --redefine-syms="$list" "$o" "$stage/$i-$(basename "$o")"
done
"$ar" rcs "$archive" "$stage"/*.obj
rm -rf "$stage"
