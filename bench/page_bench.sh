#!/bin/bash
# page_bench.sh [IMAGE] — the page on a large scan: scans IMAGE (by default the 220,000-file NTFS
# benchmark volume of bench/ntfs_volume.sh) through the page in Chromium and prints the time from the
# end of the scan to the first rows, the query calls and their latency while scrolling the whole list,
# and the longest main-thread task while scrolling. Uses the Release build in build/ unless QV_APP
# names a quorvex program. Needs node, chromium and tests/e2e/node_modules (npm ci in tests/e2e).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
IMG=${1:-}
if [ -z "$IMG" ]; then
  [ -f "$ROOT/bench/ntfs_volume.sh" ] || { echo "page_bench: give an image path" >&2; exit 2; }
  IMG=$(bash "$ROOT/bench/ntfs_volume.sh" | tail -1)
fi
if [ -z "${QV_APP:-}" ]; then
  [ -f "$ROOT/build/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$ROOT/build" -DQV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$ROOT/build" --target quorvex -j"$(nproc)" >/dev/null
  export QV_APP=$ROOT/build/quorvex
fi
[ -d "$ROOT/tests/e2e/node_modules/playwright-core" ] || (cd "$ROOT/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
node "$ROOT/bench/page_bench.js" "$IMG"
