#!/bin/bash
# fat_orphans_bench.sh [WORKDIR] — cost of the search of free FAT clusters for orphan folder entries.
# Builds once (cached in WORKDIR, default build/bench-fat) a 4 GiB sparse FAT32 volume (4 KiB clusters)
# with mkfs.fat + mtools: 20,000 files with long names in 200 folders, a 1 GiB file of random bytes written and deleted
# (so that 1 GiB of the free space holds old data, as on a used card), and 20 folders deleted.
# Then times the FAT reader with and without the search (bench/fat_orphans_scan.cpp, Release build,
# best of three, warm page cache) and, with --deep, one whole deep scan for comparison.
#   bench/fat_orphans_bench.sh [WORKDIR] [--deep]
set -euo pipefail
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$ROOT/build/bench-fat
DEEP=
for a; do case $a in --deep) DEEP=--deep ;; *) WORK=$a ;; esac; done
IMG=$WORK/fat32-4g-v2.img
die() { printf 'fat_orphans_bench: %s\n' "$*" >&2; exit 1; }
for t in mkfs.fat mcopy mdeltree cmake; do
  command -v "$t" >/dev/null 2>&1 || die "required tool '$t' not found (Debian: apt-get install dosfstools mtools cmake)"
done
mkdir -p "$WORK"

# ---- the volume (built once) ----
if [ ! -f "$IMG.done" ]; then
  rm -f "$IMG"
  T=$(mktemp -d "$WORK/tree.XXXXXX")
  trap 'rm -rf "$T"' EXIT
  for d in $(seq -w 1 200); do
    mkdir -p "$T/Folder $d"
    for f in $(seq -w 1 100); do
      head -c $((2048 + (10#$d * 131 + 10#$f * 977) % 14000)) /dev/urandom >"$T/Folder $d/photo $f of the trip to place $d.jpg"
    done
  done
  truncate -s 4G "$IMG"
  mkfs.fat -F 32 -s 8 -n BENCH "$IMG" >/dev/null
  head -c 1G /dev/urandom >"$T/old.bin"
  mcopy -i "$IMG" "$T/old.bin" ::/old.bin
  mdel -i "$IMG" ::/old.bin
  # FAT32 mtools allocates after the FSInfo next-free hint; an unknown hint makes it start at cluster 2,
  # so the folders take the clusters of the deleted file, as a reused card would
  fsi=$(od -An -tu2 -j48 -N2 "$IMG" | tr -d ' ')
  printf '\xff\xff\xff\xff' | dd of="$IMG" bs=1 seek=$((fsi * 512 + 0x1EC)) conv=notrunc status=none
  rm "$T/old.bin"
  mcopy -s -i "$IMG" "$T"/* ::/
  for d in $(seq -w 1 10 200); do mdeltree -i "$IMG" "::/Folder $d"; done
  touch "$IMG.done"
fi

# ---- program ----
BB=$ROOT/build/rel
if [ ! -f "$BB/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BB" -DQV_TESTS=OFF -DQV_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$BB" -j2 --target fat_orphans_scan >/dev/null

cat "$IMG" >/dev/null # warm the page cache
echo "image                $IMG ($(du -h "$IMG" | cut -f1) on disk, $(du -h --apparent-size "$IMG" | cut -f1) apparent)"
echo "load average         $(cut -d' ' -f1-3 /proc/loadavg)"
"$BB/fat_orphans_scan" "$IMG" $DEEP
