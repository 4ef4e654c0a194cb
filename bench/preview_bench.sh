#!/bin/bash
# preview_bench.sh [WORKDIR] — thumbnail and byte-range figures of the preview routes.
# Makes once (cached in WORKDIR, default build/bench-preview) a 12-megapixel photo-like JPEG
# (4000 × 3000, ImageMagick, about 5 MB) and a 200 MiB MP4 (ffmpeg, Motion JPEG), builds
# preview_bench (Release) and prints:
#   - thumbnails made cold for the 12-MP JPEG and the fixture photos, per picture (wall best and
#     median, CPU median), and a grid of 60 made by 2 workers, with the load average before and
#     after (wall figures only count on a quiet machine);
#     goals: the 12-MP JPEG under 40 ms, the grid under 1.5 s
#   - 50 random range requests on the MP4: bytes read against bytes asked and peak memory;
#     goals: at most 2x the bytes asked, under 64 MiB.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/bench-preview}
FIX=${QV_FIXTURE_DIR:-$ROOT/build/fixtures}
die() { printf 'preview_bench: %s\n' "$*" >&2; exit 1; }
for t in convert ffmpeg cmake; do command -v "$t" >/dev/null || die "required tool '$t' not found"; done
[ -d "$FIX/media.cache" ] || die "fixture photos missing: run tests/fixtures/build.sh $FIX"
mkdir -p "$WORK"

JPG=$WORK/photo-12mp.jpg
if [ ! -s "$JPG" ]; then
  # smooth shapes with sensor-like noise, so the file is as large as a phone photo's
  convert -seed 5 -size 4000x3000 plasma:fractal -blur 0x2 -attenuate 0.6 +noise Gaussian \
    -sampling-factor 4:2:0 -quality 92 "$JPG"
fi
MP4=$WORK/movie-200mib.mp4
if [ ! -s "$MP4" ]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 120 -c:v mjpeg -q:v 2 \
    -fs 209715200 "$MP4"
fi

BUILD=$WORK/build
cmake -S "$ROOT" -B "$BUILD" -DQV_TESTS=OFF -DQV_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$BUILD" -j2 --target preview_bench >/dev/null

echo "== thumbnails (cold cache) =="
"$BUILD/preview_bench" thumbs "$JPG" "$FIX/media.cache/photo.jpg" "$FIX/media.cache/camera.jpg" \
  "$FIX/media.cache/progressive.jpg" "$FIX/media.cache/plain.jpg"
echo "== 50 range requests on a 200 MiB MP4 =="
"$BUILD/preview_bench" ranges "$MP4"
