#!/bin/bash
# ntfs_scale_bench.sh [WORKDIR] [FILES...] — how the NTFS quick scan grows with the number of files.
# For each count (default 220000 and 2000000) a volume is generated once by bench/ntfs_gen.cpp
# (an MFT of that many files in folders of 1,000, every tenth deleted; cached in WORKDIR, default
# build/bench-ntfs) and `quorvex-cli scan --json` is timed on it (best of three, warm page cache):
# wall and CPU time, peak resident memory, and the catalogue's heap per entry (bench/ntfs_catalogue.cpp).
# The Release build used is QV_BUILD (default build/rel), configured with the benchmarks when missing.
set -euo pipefail
export LC_ALL=C.UTF-8
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/bench-ntfs}
shift || true
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(220000 2000000)
BUILD=${QV_BUILD:-$ROOT/build/rel}
die() { printf 'ntfs_scale_bench: %s\n' "$*" >&2; exit 1; }
[ -x /usr/bin/time ] || die "/usr/bin/time not found (Debian: apt-get install time)"
command -v cmake >/dev/null 2>&1 || die "cmake not found"
mkdir -p "$WORK"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DQV_TESTS=OFF -DQV_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$BUILD" -j2 --target quorvex-cli ntfs_catalogue ntfs_gen >/dev/null
CLI=$BUILD/quorvex-cli

printf '%-10s %10s %9s %8s %8s %9s %10s %11s\n' files entries deleted "wall s" "cpu s" "peak MB" "heap MB" "B/entry"
for n in "${COUNTS[@]}"; do
  img=$WORK/ntfs-gen-$n.img
  [ -f "$img" ] || "$BUILD/ntfs_gen" "$img" "$n" >/dev/null || die "could not generate $img"
  cat "$img" >/dev/null # warm the page cache
  best=
  for i in 1 2 3; do
    /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.gen" "$CLI" --lang en scan --json "$img" >"$WORK/out.gen"
    read -r w u y rss <"$WORK/time.gen"
    if [ -z "$best" ] || awk -v a="$w" -v b="${best%% *}" 'BEGIN {exit !(a < b)}'; then
      best="$w $(awk -v u="$u" -v y="$y" 'BEGIN {printf "%.2f", u + y}') $rss"
    fi
  done
  read -r wt ct pk <<<"$best"
  entries=$(grep -c '"id":' "$WORK/out.gen" || true)
  deleted=$(grep -c '"x":true' "$WORK/out.gen" || true)
  "$BUILD/ntfs_catalogue" "$img" >"$WORK/out.gencat"
  heap=$(awk '/^catalogue heap/ {print $3}' "$WORK/out.gencat")
  per=$(awk '/^bytes per entry/ {print $4}' "$WORK/out.gencat")
  awk -v n="$n" -v e="$entries" -v d="$deleted" -v w="$wt" -v c="$ct" -v p="$pk" -v h="$heap" -v b="$per" \
    'BEGIN {printf "%-10s %10d %9d %8.2f %8.2f %9.1f %10s %11s\n", n, e, d, w, c, p / 1024, h, b}'
  rm -f "$WORK/out.gen"
done
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
