#!/usr/bin/env bash
# Runs a Windows program under wine with a wine prefix of the build's own, so that test
# runs neither touch ~/.wine nor each other's prefix, and without wine's debug chatter.
# QV_WINEPREFIX chooses the prefix (default: build/wine beside this checkout's build trees).
# Usage: scripts/windows/wine.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${QV_WINEPREFIX:-$here/../../build/wine}
export WINEDEBUG=-all
# No "install Mono/Gecko?" dialogs and no desktop integration when the prefix is first made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$WINEPREFIX"
# The first run makes the prefix (about 13 s); two runs at once must not both make it.
exec 9>"$WINEPREFIX.lock"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-
exec wine "$@"
