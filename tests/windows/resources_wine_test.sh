#!/usr/bin/env bash
# qv_windows_resources in a cross build: two small programs get the resources
# of quorvex.exe and quorvex-cli.exe, and under wine each finds its manifest
# (with its execution level), its icon as resource 1, and runs with the UTF-8
# code page the manifest asks for.
# Usage: resources_wine_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/proj"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cd "$work/proj"
# The project's folders the resources are made from.
mkdir -p packaging platform/linux
ln -s "$src/packaging/windows" packaging/windows
[ -d "$src/platform/linux/icons" ] && ln -s "$src/platform/linux/icons" platform/linux/icons
cat >toolchain.cmake <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
TC
cat >CMakeLists.txt <<CM
cmake_minimum_required(VERSION 3.22)
project(Quorvex VERSION 1.0.0 LANGUAGES CXX)
include(packaging/windows/windows.cmake)
foreach(prog quorvex quorvex-cli)
    add_executable(\${prog} $src/tests/windows/resource_probe.cpp)
    target_link_options(\${prog} PRIVATE -static -static-libgcc -static-libstdc++)
    qv_windows_resources(\${prog})
endforeach()
CM
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=toolchain.cmake >/dev/null
cmake --build build >/dev/null
failed=0
check() {
    local got
    got=$(wine "build/$1.exe" | tr -d '\r')
    [ "$got" = "$2" ] || { echo "FAIL $1.exe: '$got', expected '$2'" >&2; failed=1; }
}
check quorvex "level=requireAdministrator icon=1 codepage=65001"
check quorvex-cli "level=asInvoker icon=1 codepage=65001"
wineserver -w
[ $failed -eq 0 ] && echo "resources under wine OK" && rm -rf "$work"
exit $failed
