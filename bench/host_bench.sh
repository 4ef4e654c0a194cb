#!/bin/bash
# host_bench.sh [WORKDIR] — round trips through the page server (query pages of 200 rows while
# progress is polled, and progress during a deep scan) over the 220,000-file NTFS volume that
# bench/ntfs_volume.sh builds (cached in WORKDIR, default build/bench-ntfs).
# Goals: query page p95 under 20 ms, progress p95 under 5 ms.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/bench-ntfs}
IMG=$("$ROOT/bench/ntfs_volume.sh" "$WORK")
BUILD=$ROOT/build/bench-host
cmake -S "$ROOT" -B "$BUILD" -DQV_TESTS=OFF -DQV_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target host_bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$BUILD/host_bench" "$IMG"
