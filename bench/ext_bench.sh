#!/bin/bash
# ext_bench.sh [WORKDIR] — ext4 quick-scan benchmark.
# Builds once (cached in WORKDIR, default build/bench-ext) a 2 GiB ext4 volume written by the kernel
# through a loop device, holding 200,000 small files in 200 folders, then removes every tenth file
# and two whole folders. Times `quorvex-cli scan --json` (the Release build in build/) against The
# Sleuth Kit's `fls -r -p` on that image in the same run (best of three each, warm page cache) and
# reports peak resident memory, that memory per listed entry, and the heap the catalogue holds per
# entry (bench/ntfs_catalogue.cpp, which scans any image the way quorvex-cli does). CPU time and the
# machine's load are printed too: on a shared machine wall time says little by itself.
# Goal: at least as fast as fls; memory per entry in the range of the NTFS scan's (its goals: at most
# 200 bytes of catalogue per entry, a peak of at most 80 MB for 220,000 entries).
# EXT_BENCH_VOLUME_ONLY=1 builds the volume and stops. EXT_BENCH_BUILD=DIR uses that build tree
# (configured with -DQV_BENCH=ON, e.g. build/rel) instead of build/.
set -euo pipefail
export LC_ALL=C.UTF-8
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/bench-ext}
IMG=$WORK/ext4-200k.img
die() { printf 'ext_bench: %s\n' "$*" >&2; exit 1; }
for t in mkfs.ext4 losetup mount fls perl cmake mountpoint; do
  command -v "$t" >/dev/null 2>&1 || die "required tool '$t' not found (Debian: apt-get install e2fsprogs sleuthkit perl cmake)"
done
[ -x /usr/bin/time ] || die "/usr/bin/time not found (Debian: apt-get install time)"
[ "$(id -u)" -eq 0 ] || die "must run as root (loop device and kernel mount)"
mkdir -p "$WORK"

# ---- the volume (built once) ----
if [ ! -f "$IMG.done" ]; then
  rm -f "$IMG"
  truncate -s 2G "$IMG"
  mkfs.ext4 -q -F -N 262144 -E lazy_itable_init=0,lazy_journal_init=0 "$IMG"
  MNT=$(mktemp -d "$WORK/mnt.XXXXXX")
  LOOP=$(losetup -f --show "$IMG")
  trap 'mountpoint -q "$MNT" && umount "$MNT"; losetup -d "$LOOP" 2>/dev/null; rmdir "$MNT" 2>/dev/null' EXIT
  mount -t ext4 "$LOOP" "$MNT"
  # 200 folders of 1,000 files, 1 to 3,000 bytes each (perl: one process, not 200,000)
  perl -e '
    my $m = shift; srand(7);
    for my $d (0 .. 199) {
      my $dir = sprintf("%s/folder%03d", $m, $d); mkdir $dir or die "$dir: $!";
      for my $f (0 .. 999) {
        open(my $h, ">", sprintf("%s/file%04d.txt", $dir, $f)) or die $!;
        print $h "x" x (1 + int(rand(3000))); close $h;
      }
    }' "$MNT"
  sync -f "$MNT"
  perl -e 'my $m = shift; for my $d (0 .. 197) { for (my $f = 0; $f < 1000; $f += 10) {
             unlink sprintf("%s/folder%03d/file%04d.txt", $m, $d, $f) } }' "$MNT"
  rm -rf "$MNT/folder198" "$MNT/folder199"
  sync -f "$MNT"
  umount "$MNT"
  losetup -d "$LOOP"
  trap - EXIT
  rmdir "$MNT"
  touch "$IMG.done"
fi

[ -z "${EXT_BENCH_VOLUME_ONLY:-}" ] || exit 0

# ---- programs ----
BB=${EXT_BENCH_BUILD:-$ROOT/build}
if [ ! -f "$BB/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BB" -DQV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake -S "$ROOT" -B "$BB" -DQV_BENCH=ON >/dev/null # the catalogue counter, beside the CLI
cmake --build "$BB" -j2 --target quorvex-cli ntfs_catalogue >/dev/null
CLI=$BB/quorvex-cli

# ---- runs ----
# best TAG CMD...: of three runs, the one with the least wall time; prints "wall cpu peak-KB".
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
read -r ft fc fm < <(best fls fls -r -p "$IMG")
flsFiles=$(grep -c '^r/r' "$WORK/out.fls" || true)
"$BB/ntfs_catalogue" "$IMG" >"$WORK/out.cat"
echo
echo "image                     $IMG ($(du -hL "$IMG" | cut -f1) on disk)"
echo "quorvex-cli entries       $entries ($deleted deleted); fls lists $flsFiles files"
awk -v jt="$jt" -v jc="$jc" -v jm="$jm" -v ft="$ft" -v fc="$fc" -v fm="$fm" -v n="$entries" 'BEGIN {
  printf "%-25s %8s %8s %10s %10s\n", "", "wall s", "cpu s", "peak MB", "vs fls"
  printf "%-25s %8.2f %8.2f %10.1f %9.2fx\n", "quorvex-cli scan --json", jt, jc, jm / 1024, ft / jt
  printf "%-25s %8.2f %8.2f %10.1f\n", "fls -r -p", ft, fc, fm / 1024
  if (n > 0) printf "peak memory per entry      %.0f bytes (whole process)\n", jm * 1024 / n
  printf "goal: at least as fast as fls: wall %s, cpu %s\n", (jt <= ft ? "met" : "MISSED"), (jc <= fc ? "met" : "MISSED") }'
sed -n 's/^/catalogue: /p' "$WORK/out.cat"
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
