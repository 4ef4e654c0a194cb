#!/usr/bin/env bash
# Builds and tests the Windows programs on Debian (the Windows stage of ./test): the
# libraries (scripts/windows/deps.sh, kept by version under build/windows-deps), the wine
# prefix every test prefix is copied from (kept under build/wine-template), build/windows
# configured with the mingw-w64 toolchain (through ccache for C and C++ where the machine
# has it), then ctest, which runs the Windows tests under wine. A second run rebuilds only
# what changed. Each step's time is printed.
# Usage: scripts/windows/build.sh [--build-only | --tests-only] [ctest arguments]
#   --build-only   libraries, wine prefix and cross-build, no tests (./test runs this beside
#                  the Linux stages, then --tests-only once the Linux program and fixtures exist)
#   --tests-only   only the tests, in a build/windows made before
# Environment: QV_WINDOWS_DEPS (a library prefix already built; skips deps.sh),
#              QV_FIXTURE_DIR (default build/fixtures), QV_LINUX_CLI (default build/asan/quorvex-cli).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
t0=$(date +%s)
took() { echo "[windows] $1: $(($(date +%s) - t0)) s" >&2; t0=$(date +%s); }
build=1 tests=1
case ${1:-} in
    --build-only) tests=0; shift ;;
    --tests-only) build=0; shift ;;
esac

run_tests() {
    # The unit tests and the parity test each run one wine program at a time: side by side.
    ctest --test-dir build/windows --output-on-failure -j"$jobs" "$@"
    took "tests under wine"
}
if [ $build = 0 ]; then
    [ -f build/windows/CMakeCache.txt ] || { echo "build/windows is not built: run scripts/windows/build.sh --build-only first" >&2; exit 1; }
    run_tests "$@"
    exit 0
fi

deps=${QV_WINDOWS_DEPS:-}
[ -n "$deps" ] || deps=$(QV_JOBS=$jobs scripts/windows/deps.sh)
took "libraries"
scripts/windows/wine.sh --prepare
took "wine prefix"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The toolchain file is read on the first configure only; later runs just point at the prefix.
toolchain=()
[ -f build/windows/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake")
cmake -S . -B build/windows "${toolchain[@]}" "${launcher[@]}" -DQV_TESTS=ON \
      -DQV_WINDOWS_DEPS="$deps" \
      -DQV_FIXTURE_DIR="${QV_FIXTURE_DIR:-$root/build/fixtures}" \
      -DQV_LINUX_CLI="${QV_LINUX_CLI:-$root/build/asan/quorvex-cli}" >/dev/null
cmake --build build/windows -j"$jobs"
took "cross-build"
[ $tests = 0 ] || run_tests "$@"
