#!/bin/bash
# carve_bench.sh [WORKDIR] — speed and yield of the deep scan against PhotoRec and foremost.
#
# Builds (once) a raw image of SIZE_MIB MiB (default 1024) of pseudo-random bytes with real files
# planted at sector starts: every file of the media fixtures (pictures, documents, archives, audio,
# video made by the real tools), COPIES times each (default 8), each followed by zeros up to its
# sector's end. Then, on the page-cached image, times in one run:
#   cat IMAGE > /dev/null                 the speed of reading it
#   quorvex-cli scan --deep --json IMAGE  (QV_CLI, default build/quorvex-cli: a Release build)
#   photorec /cmd IMAGE partition_none,fileopt,everything,enable,search   (Debian's testdisk)
#   foremost -t all -i IMAGE               (Debian's foremost)
# (cat and quorvex-cli: the best of 3 runs) and counts for each the planted files found
# byte-identical at their own offset, per format.
# quorvex-cli prints no offsets, so build-carve-bench/carve_dump (bench/carve_dump.cpp, the same
# engine) lists the carved extents for the count; its time is shown too.
#
# Needs: a Release build of quorvex-cli, cmake, perl, openssl, photorec, foremost; the media cache of
# tests/fixtures/make_media.sh (made here when build/fixtures/media.cache is missing; root).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/bench-carve}
CLI=${QV_CLI:-$ROOT/build/quorvex-cli}
SIZE_MIB=${SIZE_MIB:-1024}
COPIES=${COPIES:-8}
MEDIA=${MEDIA:-$ROOT/build/fixtures/media.cache}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
IMG=$WORK/carve-bench.img

for t in perl openssl photorec foremost cmake; do
  command -v $t >/dev/null || { echo "carve_bench: $t is missing (apt-get install testdisk foremost openssl)" >&2; exit 1; }
done
[ -x "$CLI" ] || { echo "carve_bench: no $CLI; build it: cmake -S . -B build -DQV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release && cmake --build build -j2" >&2; exit 1; }
if [ ! -f "$MEDIA/.version" ]; then
  echo "carve_bench: making the media files (tests/fixtures/make_media.sh)"
  bash "$ROOT/tests/fixtures/make_media.sh" "$WORK/fixtures" >/dev/null
  MEDIA=$WORK/fixtures/media.cache
fi

# the helper that lists carved extents
cmake -S "$ROOT" -B "$ROOT/build-carve-bench" -DQV_TESTS=OFF -DQV_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build-carve-bench" --target carve_dump -j2 >/dev/null
DUMP=$ROOT/build-carve-bench/carve_dump

# ---- the image ----
SIZE_MIB=$SIZE_MIB COPIES=$COPIES bash "$ROOT/bench/make_carve_image.sh" "$IMG" "$MEDIA"
BYTES=$(stat -c %s "$IMG")
PLANTED=$(($(wc -l <"$IMG.planted.tsv") - 1))

now() { date +%s.%N; }
declare -A SECS
timeit() { # timeit NAME COMMAND...
  local t0 t1
  t0=$(now)
  "${@:2}"
  t1=$(now)
  SECS[$1]=$(echo "$t1 - $t0" | bc -l)
}
best() { # best NAME RUNS COMMAND... — the fastest of RUNS runs (the machine is shared)
  local name=$1 runs=$2 i b=
  shift 2
  for ((i = 0; i < runs; i++)); do
    timeit "$name" "$@"
    if [ -z "$b" ] || [ "$(echo "${SECS[$name]} < $b" | bc -l)" = 1 ]; then b=${SECS[$name]}; fi
  done
  SECS[$name]=$b
}

cat "$IMG" >/dev/null # into the page cache
best cat 3 sh -c "cat '$IMG' >/dev/null"
best quorvex 3 sh -c "'$CLI' --lang en scan --deep --json '$IMG' >'$WORK/quorvex.json'"
"$DUMP" "$IMG" >"$WORK/quorvex.tsv" 2>"$WORK/dump.err"
rm -rf "$WORK/photorec" && mkdir -p "$WORK/photorec"
timeit photorec sh -c "photorec /d '$WORK/photorec/out' /cmd '$IMG' partition_none,fileopt,everything,enable,search >/dev/null 2>&1"
rm -rf "$WORK/foremost"
timeit foremost sh -c "foremost -t all -i '$IMG' -o '$WORK/foremost' >/dev/null 2>&1"

# ---- byte-identical counts: the right bytes at the planted offset ----
perl -MDigest::MD5=md5_hex -MFile::Find -e '
  my ($work, $img, $planted) = @ARGV;
  my (%want, %ext, %n);
  open my $p, "<", $planted or die; <$p>;
  while (<$p>) { chomp; my ($f, $at, $e, $sz, $md5) = split /\t/; $want{$at} = $md5; $ext{$at} = $e; $n{$e}++ }
  my %hit;  # tool -> offset -> 1
  open my $im, "<:raw", $img or die;
  open my $q, "<", "$work/quorvex.tsv" or die;
  while (<$q>) {
    chomp; my ($at, $sz) = split /\t/;
    next unless exists $want{$at};
    seek $im, $at, 0; read $im, my $d, $sz;
    $hit{quorvex}{$at} = 1 if md5_hex($d) eq $want{$at};
  }
  for my $tool (qw(photorec foremost)) {
    find({ no_chdir => 1, wanted => sub {
      return unless -f $_;
      my ($sec) = m{/f?(\d+)[^/]*\.[^/.]+$} or return;
      my $at = $sec * 512;
      return unless exists $want{$at};
      open my $fh, "<:raw", $_ or return; local $/; my $d = <$fh>; close $fh;
      $hit{$tool}{$at} = 1 if md5_hex($d) eq $want{$at};
    } }, "$work/$tool");
  }
  my @tools = qw(quorvex photorec foremost);
  printf "\n%-8s %8s %9s %9s %9s\n", "format", "planted", @tools;
  my %tot;
  for my $e (sort keys %n) {
    my @c = map { my $t = $_; scalar grep { $ext{$_} eq $e } keys %{ $hit{$t} || {} } } @tools;
    printf "%-8s %8d %9d %9d %9d\n", $e, $n{$e}, @c;
    $tot{$tools[$_]} += $c[$_] for 0 .. 2;
    # formats PhotoRec recovers at all: quorvex must match it there
    if ($c[1] > 0) { $tot{both_q} += $c[0]; $tot{both_p} += $c[1] }
  }
  printf "%-8s %8d %9d %9d %9d\n", "total", scalar(keys %want), map { $tot{$_} } @tools;
  printf "\nformats PhotoRec recovers: quorvex %d, PhotoRec %d byte-identical\n", $tot{both_q} // 0, $tot{both_p} // 0;
  open my $o, ">", "$work/counts" or die; print $o join(" ", map { $tot{$_} // 0 } @tools), "\n";
' "$WORK" "$IMG" "$IMG.planted.tsv"

read -r CQ CP CF <"$WORK/counts"
printf '\nimage: %s, %d bytes (%.0f MiB), %d planted files; %s\n' "$IMG" "$BYTES" "$(echo "$BYTES / 1048576" | bc -l)" "$PLANTED" "$(nproc) cores"
printf '%-28s %9s %10s %16s\n' tool "wall s" "MB/s" "byte-identical"
row() { printf '%-28s %9.2f %10.0f %16s\n' "$1" "$2" "$(echo "$BYTES / 1000000 / $2" | bc -l)" "$3"; }
row "cat (page-cached)" "${SECS[cat]}" "-"
row "quorvex-cli scan --deep" "${SECS[quorvex]}" "$CQ/$PLANTED"
row "photorec" "${SECS[photorec]}" "$CP/$PLANTED"
row "foremost -t all" "${SECS[foremost]}" "$CF/$PLANTED"
echo "($(cat "$WORK/dump.err"))"
