#!/bin/bash
# ext_recall.sh [FIXTUREDIR] [CLI] — recall of deleted files on the ext fixtures
# (tests/fixtures/ext_extra_volumes.sh), Quorvex against The Sleuth Kit.
# For every volume image and every file its manifest lists as deleted:
#   names    the file is listed under its own name and folder
#            (Quorvex: `quorvex-cli scan --json`; TSK: `fls -rd -p`)
#   contents the bytes saved are identical to the original
#            (Quorvex: `quorvex-cli recover`; TSK: `icat` of the inode fls names)
set -euo pipefail
export LC_ALL=C.UTF-8
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FIX=${1:-/work/fixtures}
CLI=${2:-$ROOT/build/quorvex-cli}
for t in fls icat md5sum perl; do command -v "$t" >/dev/null || { echo "ext_recall: '$t' not found (apt-get install sleuthkit)" >&2; exit 1; }; done
[ -x "$CLI" ] || { echo "ext_recall: $CLI not built" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

printf '%-20s %8s | %14s %14s | %14s %14s\n' image deleted "quorvex names" "quorvex bytes" "tsk names" "tsk bytes"
for img in ext4.img ext4-32.img ext3.img ext2.img ext4-wrap.img ext4-inline.img ext4-nojournal.img ext4-torn.img ext4-revoke.img; do
  I=$FIX/$img
  [ -f "$I" ] || continue
  rm -rf "$TMP/out" && mkdir -p "$TMP/out"
  "$CLI" --lang en scan --json "$I" >"$TMP/scan.json"
  "$CLI" --lang en recover "$I" --out "$TMP/out" >/dev/null 2>&1 || true
  rec=$(find "$TMP/out" -mindepth 1 -maxdepth 1 -type d | head -1)
  fls -rd -p "$I" >"$TMP/fls.txt" 2>/dev/null || true
  # path<TAB>md5 of every deleted file in the manifest
  awk -F'\t' 'NR>1 && $2=="deleted" && $3=="file" {print $1 "\t" $5}' "$I.manifest.tsv" >"$TMP/want"
  n=0 qn=0 qb=0 tn=0 tb=0
  while IFS=$'\t' read -r path md5; do
    n=$((n + 1))
    # listed by Quorvex: the JSON rows carry folder "d" (\-separated) and name "n"
    if perl -MJSON::PP -e '
        my ($f, $p) = @ARGV; local $/; open my $h, "<:raw", $f or die; my $j = JSON::PP->new->utf8(0)->decode(<$h>);
        my @c = split m{/}, $p; my $n = pop @c; my $d = join "", map { "\\" . $_ } @c;
        for my $e (@{$j->{files} // []}) { exit 0 if $e->{x} && $e->{d} eq $d && $e->{n} eq $n } exit 1' \
        "$TMP/scan.json" "$path" 2>/dev/null; then qn=$((qn + 1)); fi
    if [ -n "$rec" ] && [ -f "$rec/$path" ] && [ "$(md5sum <"$rec/$path" | cut -d' ' -f1)" = "$md5" ]; then qb=$((qb + 1)); fi
    # TSK: a deleted name line "r/r * INODE(realloc): path"
    line=$(awk -F'\t' -v p="$path" '$2==p {print $1; exit}' "$TMP/fls.txt")
    if [ -n "$line" ]; then
      tn=$((tn + 1))
      inode=$(echo "$line" | sed -n 's/.* \([0-9][0-9]*\)\(([^)]*)\)\{0,1\}:$/\1/p')
      if [ -n "$inode" ] && [ "$(icat "$I" "$inode" 2>/dev/null | md5sum | cut -d' ' -f1)" = "$md5" ]; then tb=$((tb + 1)); fi
    fi
  done <"$TMP/want"
  printf '%-20s %8d | %14s %14s | %14s %14s\n' "$img" "$n" "$qn/$n" "$qb/$n" "$tn/$n" "$tb/$n"
done
