#!/usr/bin/env bash
# Checks the Windows build chain end to end: builds the libraries if needed
# (scripts/windows/deps.sh), cross-builds a small test program linking GoogleTest and every
# one of them (scripts/windows/smoke/), and runs it under wine through ctest.
# Usage: scripts/windows/smoke.sh [BUILD_DIR]   (default build/windows-smoke)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/windows-smoke}
prefix=$("$here/deps.sh")
cmake -S "$here/smoke" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
    -DQV_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release
cmake --build "$out" -j"${QV_JOBS:-2}"
ctest --test-dir "$out" --output-on-failure
