#!/bin/bash
# ntfs_bench.sh [WORKDIR] — NTFS quick-scan benchmark.
# Builds once (cached in WORKDIR, default build/bench-ntfs) a 2 GiB NTFS volume with mkntfs and
# ntfs-3g holding 220,000 files in 220 folders, then deletes every tenth file and two whole folders.
# Times `quorvex-cli scan --json` (the Release build in build/) against The Sleuth Kit's `fls -r -p`
# on that image in the same run (best of three each, warm page cache), reports their peak resident
# memory, and the heap the scan's catalogue holds per entry (bench/ntfs_catalogue.cpp).
# Then the generated volume of 2,000,000 files (bench/ntfs_scale_bench.sh), so that one run prints every
# figure. Goals: at least 6x faster than fls from the command line, peak memory at most 80 MB, at most
# 200 bytes of catalogue memory per entry. Before this round (quiet machine, RelWithDebInfo): 1.42x fls,
# peak 127 MB, 230.6 bytes per entry; 2,000,000 generated files 5.58 s, 976 MB, 266 bytes per entry.
# With the MFT parsed on helper threads and resident bytes in the catalogue's arena (load 7 to 9 on 2
# cores, RelWithDebInfo): 0.96-1.10 s wall, 0.60 s CPU, 2.2-2.7x fls, peak 62 MB, 192.8 bytes per entry;
# 2,000,000 generated files 5.5-5.9 s, 4.3-4.5 s CPU, 452 MB, 219.2 bytes per entry. This script at
# load 3.2-4.6: scan --json 0.77 s, 2.66x fls; engine in process 0.35 s, 5.86x; 60.5 MB; 192.8 bytes.
# QV_BENCH_SKIP_SCALE=1 leaves the 2,000,000-file volume out.
set -euo pipefail
export LC_ALL=C.UTF-8
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/bench-ntfs}
IMG=$WORK/ntfs-200k.img
die() { printf 'ntfs_bench: %s\n' "$*" >&2; exit 1; }
for t in mkntfs ntfs-3g fls perl cmake mountpoint; do
  command -v "$t" >/dev/null 2>&1 || die "required tool '$t' not found (Debian: apt-get install ntfs-3g sleuthkit perl cmake)"
done
[ -x /usr/bin/time ] || die "/usr/bin/time not found (Debian: apt-get install time)"
[ -c /dev/fuse ] || die "/dev/fuse is missing: the volume is written through ntfs-3g"
mkdir -p "$WORK"

# ---- the volume (built once) ----
"$ROOT/bench/ntfs_volume.sh" "$WORK" >/dev/null

# ---- programs ----
# QV_BUILD names one Release tree (with -DQV_BENCH=ON) for both programs.
BUILD=${QV_BUILD:-$ROOT/build}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DQV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$BUILD" -j2 --target quorvex-cli >/dev/null
CLI=$BUILD/quorvex-cli
BB=${QV_BUILD:-$ROOT/build-ntfs-bench}
if [ ! -f "$BB/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BB" -DQV_TESTS=OFF -DQV_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BB" -j2 --target ntfs_catalogue >/dev/null

# ---- runs ----
# best TAG CMD...: of three runs, the one with the least wall time; prints "wall cpu peak-KB".
# CPU time (user + system) is printed too, as it is steadier than wall time on a shared machine.
best() {
  local tag=$1 i w u y rss line=
  shift
  for i in 1 2 3; do
    /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.$tag" "$@" >"$WORK/out.$tag"
    read -r w u y rss <"$WORK/time.$tag"
    if [ -z "$line" ] || awk -v a="$w" -v b="${line%% *}" 'BEGIN {exit !(a < b)}'; then
      line="$w $(awk -v u="$u" -v y="$y" 'BEGIN {printf "%.2f", u + y}') $rss"
    fi
  done
  echo "$line"
}
cat "$IMG" >/dev/null # warm the page cache for both
read -r jt jc jm < <(best json "$CLI" --lang en scan --json "$IMG")
entries=$(grep -c '"id":' "$WORK/out.json" || true)
deleted=$(grep -c '"x":true' "$WORK/out.json" || true)
read -r tt tc tm < <(best text "$CLI" --lang en scan "$IMG")
read -r ft fc fm < <(best fls fls -r -p "$IMG")
flsFiles=$(grep -c '^r/r' "$WORK/out.fls" || true)
"$BB/ntfs_catalogue" "$IMG" >"$WORK/out.cat"
et=$(awk '/^scan time/ {print $3}' "$WORK/out.cat")
echo
echo "image                     $IMG ($(du -h "$IMG" | cut -f1) on disk)"
echo "quorvex-cli entries       $entries ($deleted deleted); fls lists $flsFiles files"
awk -v jt="$jt" -v jc="$jc" -v jm="$jm" -v tt="$tt" -v tc="$tc" -v tm="$tm" -v ft="$ft" -v fc="$fc" -v fm="$fm" -v et="$et" 'BEGIN {
  printf "%-25s %8s %8s %10s %10s\n", "", "wall s", "cpu s", "peak MB", "vs fls"
  printf "%-25s %8.2f %8.2f %10.1f %9.2fx\n", "quorvex-cli scan --json", jt, jc, jm / 1024, ft / jt
  printf "%-25s %8.2f %8.2f %10.1f %9.2fx\n", "quorvex-cli scan (text)", tt, tc, tm / 1024, ft / tt
  printf "%-25s %8.2f %8s %10s %9.2fx\n", "engine scan (in process)", et, "-", "-", ft / et
  printf "%-25s %8.2f %8.2f %10.1f\n", "fls -r -p", ft, fc, fm / 1024
  printf "goal: at least 6x faster than fls (%s), peak at most 80 MB (%s)\n", (ft / jt >= 6 ? "met" : "MISSED"), (jm / 1024 <= 80 ? "met" : "MISSED")
  print "before: scan --json 1.42x fls, peak 127 MB" }'
sed -n 's/^/catalogue: /p' "$WORK/out.cat"
echo "goal: at most 200 bytes of catalogue per entry (before: 230.6)"
if [ "${QV_BENCH_SKIP_SCALE:-0}" != 1 ]; then
  echo
  echo "generated volumes (before: 2,000,000 files 5.58 s, 976 MB, 266 bytes per entry)"
  QV_BUILD=$BUILD "$ROOT/bench/ntfs_scale_bench.sh" "$WORK" 2000000
fi
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
