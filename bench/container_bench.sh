#!/bin/bash
# container_bench.sh [WORKDIR] — deep-scan speed of the carving benchmark image as a raw image, as
# QCOW2 (qemu-img convert) and as E01 (ewfacquire, fast deflate), timed in one run.
#
# The image is bench/make_carve_image.sh's (SIZE_MIB MiB, default 1024; shared with carve_bench.sh in
# WORKDIR, default build/bench-carve). On the page-cached files it times, best of 3 runs each:
#   quorvex-cli --lang en scan --deep --json FILE          (QV_CLI, default build/rel/quorvex-cli: Release)
# and prints MB/s of disk content per second and the ratio to the raw image (goal: at least 0.5).
# Then the handle pool of the container reader: container_scan (bench/container_scan.cpp) runs the
# deep scan and a 2-thread read of the whole source with 1 handle (every read serialised) and with
# the default pool.
#
# Needs: a Release build with the benchmarks (cmake -S . -B build/rel -DQV_TESTS=OFF -DQV_BENCH=ON
# -DCMAKE_BUILD_TYPE=Release; cmake --build build/rel --target quorvex-cli container_scan), qemu-img,
# ewfacquire, openssl, perl, bc; the media cache of tests/fixtures/make_media.sh.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/bench-carve}
REL=${QV_REL:-$ROOT/build/rel}
CLI=${QV_CLI:-$REL/quorvex-cli}
SCAN=$REL/container_scan
MEDIA=${MEDIA:-$ROOT/build/fixtures/media.cache}
RUNS=${RUNS:-3}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
IMG=$WORK/carve-bench.img

for t in qemu-img ewfacquire openssl perl bc; do
  command -v $t >/dev/null || { echo "container_bench: $t is missing (apt-get install qemu-utils ewf-tools openssl perl bc)" >&2; exit 1; }
done
for b in "$CLI" "$SCAN"; do
  [ -x "$b" ] || { echo "container_bench: no $b; see the header of this script for the Release build" >&2; exit 1; }
done
[ -f "$MEDIA/.version" ] || { echo "container_bench: no media cache at $MEDIA (tests/fixtures/make_media.sh makes it)" >&2; exit 1; }

bash "$ROOT/bench/make_carve_image.sh" "$IMG" "$MEDIA"
QCOW=$WORK/carve-bench.qcow2
EWF=$WORK/carve-bench.E01
if [ ! -f "$QCOW" ] || [ "$QCOW" -ot "$IMG" ]; then
  echo "container_bench: qemu-img convert -O qcow2"
  qemu-img convert -O qcow2 "$IMG" "$QCOW"
fi
if [ ! -f "$EWF" ] || [ "$EWF" -ot "$IMG" ]; then
  echo "container_bench: ewfacquire -c fast"
  rm -f "$WORK"/carve-bench.E??
  ewfacquire -u -q -c fast -t "$WORK/carve-bench" "$IMG" >/dev/null
fi
BYTES=$(stat -c %s "$IMG")

now() { date +%s.%N; }
best() { # best COMMAND... — the fastest of RUNS runs in seconds (the machine is shared)
  local i t0 t1 s b=
  for ((i = 0; i < RUNS; i++)); do
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    s=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$s < $b" | bc -l)" = 1 ]; then b=$s; fi
  done
  echo "$b"
}
bestOut() { # bestOut COMMAND... — the smallest first number the command prints, of RUNS runs
  local i s b=
  for ((i = 0; i < RUNS; i++)); do
    s=$("$@" | cut -d' ' -f1)
    if [ -z "$b" ] || [ "$(echo "$s < $b" | bc -l)" = 1 ]; then b=$s; fi
  done
  echo "$b"
}
fbytes() { # the bytes of a file, of all its segment files for an E01
  case $1 in *.E01) cat "${1%.E01}".E?? | wc -c ;; *) stat -c %s "$1" ;; esac
}
files() { "$CLI" --lang en scan --deep --json "$1" | perl -MJSON::PP -0777 -ne 'print scalar @{decode_json($_)->{files}}'; }

cat "$IMG" "$QCOW" "$WORK"/carve-bench.E?? >/dev/null # into the page cache
declare -A SECS FOUND
for f in "$IMG" "$QCOW" "$EWF"; do
  SECS[$f]=$(best "$CLI" --lang en scan --deep --json "$f")
  FOUND[$f]=$(files "$f")
done

printf '\nimage: %s, %d bytes of disk content; %s cores, load average %s\n' "$IMG" "$BYTES" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %12s %9s %10s %9s %8s\n' "quorvex-cli scan --deep" "file bytes" "wall s" "MB/s" "vs raw" "files"
for f in "$IMG" "$QCOW" "$EWF"; do
  printf '%-34s %12d %9.2f %10.0f %9.2f %8s\n' "$(basename "$f")" "$(fbytes "$f")" "${SECS[$f]}" \
    "$(echo "$BYTES / 1000000 / ${SECS[$f]}" | bc -l)" "$(echo "${SECS[$IMG]} / ${SECS[$f]}" | bc -l)" "${FOUND[$f]}"
done
[ "${FOUND[$QCOW]}" = "${FOUND[$IMG]}" ] && [ "${FOUND[$EWF]}" = "${FOUND[$IMG]}" ] ||
  echo "container_bench: the containers' scans found a different number of files than the raw image's" >&2

printf '\nhandle pool (container_scan, best of %d):\n' "$RUNS"
printf '%-22s %22s %22s %22s\n' "" "deep scan s, 1 handle" "deep scan s, 4 handles" "2-thread read s, 1 / 4"
for f in "$QCOW" "$EWF"; do
  printf '%-22s %22.2f %22.2f %15.2f / %.2f\n' "$(basename "$f")" "$(bestOut "$SCAN" "$f" 1)" "$(bestOut "$SCAN" "$f" 4)" \
    "$(bestOut "$SCAN" "$f" 1 2)" "$(bestOut "$SCAN" "$f" 4 2)"
done
