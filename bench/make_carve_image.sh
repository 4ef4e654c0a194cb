#!/bin/bash
# make_carve_image.sh IMAGE MEDIA_DIR — builds (once) the deep-scan benchmark image: SIZE_MIB MiB
# (default 1024) of pseudo-random bytes with every file of MEDIA_DIR (the media fixtures' cache)
# planted COPIES times (default 8) at sector starts, each followed by zeros up to its sector's end.
# Writes IMAGE.planted.tsv (path, offset, ext, size, md5) and IMAGE.params; a no-op when they match.
# Used by carve_bench.sh and container_bench.sh.
set -euo pipefail
IMG=$1
MEDIA=$2
SIZE_MIB=${SIZE_MIB:-1024}
COPIES=${COPIES:-8}
want="$SIZE_MIB $COPIES $(cat "$MEDIA/.version")"
if [ "$(cat "$IMG.params" 2>/dev/null)" != "$want" ] || [ ! -f "$IMG" ] || [ ! -f "$IMG.planted.tsv" ]; then
  echo "make_carve_image: building a ${SIZE_MIB} MiB image"
  rm -f "$IMG" "$IMG.params"
  { openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass pass:quorvex-carve-bench </dev/zero 2>/dev/null || true; } |
    head -c $((SIZE_MIB * 1048576)) >"$IMG"
  # Each planted file gets a slot of its own and a random sector start inside it.
  perl -MDigest::MD5=md5_hex -e '
    my ($img, $media, $copies) = @ARGV;
    srand(6);
    opendir my $dh, $media or die; my @files = sort grep { !/^\./ && -f "$media/$_" } readdir $dh; closedir $dh;
    my @list = map { my $f = $_; map { $f } 1 .. $copies } @files;
    for (my $i = @list - 1; $i > 0; $i--) { my $j = int rand($i + 1); @list[$i, $j] = @list[$j, $i] }
    my $size = -s $img; my $slot = int($size / @list / 512) * 512;
    open my $o, "+<:raw", $img or die;
    print "path\toffset\text\tsize\tmd5\n";
    for my $k (0 .. $#list) {
      open my $fh, "<:raw", "$media/$list[$k]" or die; local $/; my $d = <$fh>; close $fh;
      my $padded = $d . ("\0" x ((512 - length($d) % 512) % 512));
      die "slot too small for $list[$k]\n" if length $padded >= $slot;
      my $at = $k * $slot + 512 * int rand(($slot - length $padded) / 512);
      seek $o, $at, 0; print $o $padded;
      my ($ext) = $list[$k] =~ /\.([^.]+)$/;
      printf "%s\t%d\t%s\t%d\t%s\n", $list[$k], $at, $ext, length $d, md5_hex($d);
    }
    close $o;' "$IMG" "$MEDIA" "$COPIES" >"$IMG.planted.tsv"
  echo "$want" >"$IMG.params"
fi
