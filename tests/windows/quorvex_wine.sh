#!/usr/bin/env bash
# quorvex.exe (QV_WIN_EXE) under wine, started the way the page tests start
# the Linux program: the same arguments, the address printed on stdout.
exec "$(dirname "${BASH_SOURCE[0]}")/../../scripts/windows/wine.sh" "${QV_WIN_EXE:?QV_WIN_EXE names quorvex.exe}" "$@"
