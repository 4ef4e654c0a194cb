#!/bin/bash
# ntfs_volume.sh [WORKDIR] — the NTFS benchmark volume, built once and cached in WORKDIR
# (default build/bench-ntfs): a 2 GiB NTFS volume made with mkntfs and ntfs-3g holding 220,000 files in
# 220 folders, then every tenth file and two whole folders deleted. Prints the image path.
set -euo pipefail
export LC_ALL=C.UTF-8
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/bench-ntfs}
IMG=$WORK/ntfs-200k.img
die() { printf 'ntfs_volume: %s\n' "$*" >&2; exit 1; }
for t in mkntfs ntfs-3g perl mountpoint; do
  command -v "$t" >/dev/null 2>&1 || die "required tool '$t' not found (Debian: apt-get install ntfs-3g perl)"
done
[ -c /dev/fuse ] || die "/dev/fuse is missing: the volume is written through ntfs-3g"
mkdir -p "$WORK"

# ---- the volume (built once) ----
if [ ! -f "$IMG" ]; then
  echo "building $IMG ..." >&2
  MNT=$WORK/mnt
  mkdir -p "$MNT"
  trap 'mountpoint -q "$MNT" && umount "$MNT"' EXIT
  rm -f "$IMG.tmp"
  truncate -s 2G "$IMG.tmp"
  mkntfs -F -f -q -c 4096 -L BENCH "$IMG.tmp" >/dev/null 2>&1 || die "mkntfs failed"
  ntfs-3g "$IMG.tmp" "$MNT"
  t=$SECONDS
  # 220 folders of 1,000 files: most are a few bytes (resident), every 25th holds 16 KiB
  perl -e '
    my $m = shift; srand(7);
    my $blob = join "", map { chr int rand 256 } 1 .. 16384;
    my @ext = qw(jpg txt docx pdf mp3 bin);
    for my $g (0 .. 21) { for my $d (0 .. 9) {
      my $dir = sprintf "%s/group%02d/folder%03d", $m, $g, $g * 10 + $d;
      mkdir sprintf("%s/group%02d", $m, $g); mkdir $dir or die "$dir: $!";
      for my $i (0 .. 999) {
        my $n = ($g * 10 + $d) * 1000 + $i; my $e = $ext[$n % @ext];
        open my $f, ">", sprintf("%s/file_%06d.%s", $dir, $n, $e) or die $!;
        print $f ($n % 25 == 0 ? ($e eq "jpg" ? "\xFF\xD8\xFF\xE0" : "") . $blob : "content of file $n\n");
        close $f;
      } } }' "$MNT"
  sync
  # deletions last, so that their MFT records are not reused
  find "$MNT" -name 'file_*[0-9]0.*' -delete
  rm -rf "$MNT/group03/folder031" "$MNT/group17/folder175"
  umount "$MNT"
  trap - EXIT
  mv "$IMG.tmp" "$IMG"
  echo "built in $((SECONDS - t)) s" >&2
fi

echo "$IMG"
