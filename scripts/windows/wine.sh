#!/usr/bin/env bash
# Runs a Windows program under wine with a wine prefix of the build's own, so that test
# runs neither touch ~/.wine nor each other's prefix, and without wine's debug chatter.
# QV_WINEPREFIX chooses the prefix (default: build/wine beside this checkout's build trees).
# Usage: scripts/windows/wine.sh PROGRAM.exe [ARGS...]
#        scripts/windows/wine.sh --prepare   (only make the prefix)
#
# Making a prefix with wineboot costs about 13 s; copying one costs under a second. So one
# prefix per wine version is made once under build/ and every new prefix starts as its copy.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$here/../.." && pwd)/build
export WINEPREFIX=${QV_WINEPREFIX:-$build/wine}
export WINEDEBUG=-all
# No "install Mono/Gecko?" dialogs and no desktop integration when a prefix is first made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Makes prefix $1 (under lock $1.lock) with init, a command that fills it.
make_prefix() {
    local dir=$1; shift
    mkdir -p "$(dirname "$dir")"
    exec 9>"$dir.lock"
    if [ ! -f "$dir/.ready" ]; then
        flock 9
        if [ ! -f "$dir/.ready" ]; then
            rm -rf "$dir"
            "$@" "$dir"
            touch "$dir/.ready"
        fi
    fi
    flock -u 9
    exec 9>&-
}
# wineserver writes the registry out when it ends: waited for, so the copies are whole.
boot() {
    WINEPREFIX=$1 wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX=$1 wineserver -w
    [ -f "$1/system.reg" ] || { echo "wine.sh: wineboot made no prefix in $1" >&2; exit 1; }
}
copy_template() { cp -a "$template" "$1"; }

if [ ! -f "$WINEPREFIX/.ready" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
    version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' _)
    template=$build/wine-template/${version:-unknown}
    make_prefix "$template" boot
    make_prefix "$WINEPREFIX" copy_template
fi
[ "${1:-}" = --prepare ] && exit 0
exec wine "$@"
