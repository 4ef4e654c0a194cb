#!/bin/bash
# make_demo.sh OUTFILE.xz — the demo disk: a 32 MiB MBR disk with one NTFS partition holding photos
# and documents, some of them deleted, an emptied recycle-bin item and desktop.ini files.
# Also writes OUTFILE-without-.xz.manifest.tsv (same columns as the test fixtures' manifests).
# Needs what the fixture generators need, plus ImageMagick (real JPEG photos) and xz.
source "$(dirname "$0")/../tests/fixtures/lib.sh"
[ $# -eq 1 ] || die "usage: $0 OUTFILE.xz"
need mkntfs ntfs-3g sfdisk setfattr xz convert
need_root
need_fuse
convert -version 2>/dev/null | grep -q ImageMagick || die "'convert' is not ImageMagick (apt-get install imagemagick)"
DEST=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d)
at_exit "rm -rf --one-file-system '$WORK'"
begin_image demo-disk.img
PFX=p1/

START=2048 SIZE=63488 # the partition fills the 32 MiB disk after the first MiB
DISK=$WORK/demo-disk.img VOLF=$WORK/vol
truncate -s 32M "$DISK" "$VOLF"
printf 'label: dos\nlabel-id: 0x51564d44\nunit: sectors\nstart=%s, size=%s, type=7, bootable\n' $START $SIZE |
  sfdisk -q "$DISK"
mkntfs -F -f -q -c 4096 -p $START -H 255 -S 63 -L DEMO "$VOLF" >/dev/null 2>&1 || die "mkntfs failed"
mount_ntfs "$VOLF"

photo() { # photo VPATH SEED: a real 320x240 JPEG, the same bytes on every run
  local o="$ORIG/$PFX$1"
  mkdir -p "${o%/*}"
  convert -seed "$2" -size 320x240 plasma:fractal -blur 0x3 -quality 80 -strip "jpeg:$o"
  [[ $1 == */* ]] && dir "${1%/*}"
  v_put "$1" "$o"
  _row "$1" live file ""
}
SID='S-1-5-21-3623811015-3361044348-30300820-1001'

file Users/demo/Documents/desktop.ini desktopini,resident ini -21770
file Users/demo/Pictures/desktop.ini desktopini,resident ini -21779
setfattr -h -v 0x00000026 -n system.ntfs_attrib_be "$MNT/Users/demo/Documents/desktop.ini"
setfattr -h -v 0x00000026 -n system.ntfs_attrib_be "$MNT/Users/demo/Pictures/desktop.ini"
file Users/demo/Documents/notes.txt "" text 3000 901
file Users/demo/Documents/report.docx "" docx 902 "Demo report"
file Users/demo/Documents/letter.pdf "" pdf 903 "A letter that was deleted"
file Users/demo/Documents/Taxes/2023.pdf "" pdf 904 "Tax return 2023"
for i in 1 2 3 4; do photo "Users/demo/Pictures/Vacation/IMG_204$i.jpg" $((910 + i)); done
photo Users/demo/Pictures/Old/IMG_1001.jpg 920
photo Users/demo/Pictures/Old/IMG_1002.jpg 921
dir "\$Recycle.Bin/$SID" recycle
photo "\$Recycle.Bin/$SID/\$RDEMO01.jpg" 930
tag "\$Recycle.Bin/$SID/\$RDEMO01.jpg" recycle
file "\$Recycle.Bin/$SID/\$IDEMO01.jpg" recycle,resident ifile "$(stat -c %s "$ORIG/$PFX\$Recycle.Bin/$SID/\$RDEMO01.jpg")" \
  1690000000 'C:\Users\demo\Pictures\Vacation\IMG_2040.jpg'
sync
# deleted last: ntfs-3g reuses freed MFT records
del Users/demo/Documents/letter.pdf Users/demo/Pictures/Vacation/IMG_2043.jpg
deltree Users/demo/Pictures/Old
del "\$Recycle.Bin/$SID/\$IDEMO01.jpg" "\$Recycle.Bin/$SID/\$RDEMO01.jpg"
unmount
expect "$VOLF" contig Users/demo/Documents/letter.pdf Users/demo/Pictures/Vacation/IMG_2043.jpg \
  Users/demo/Pictures/Old/IMG_1001.jpg "\$Recycle.Bin/$SID/\$RDEMO01.jpg"
tag_layout "$VOLF"
dd if="$VOLF" of="$DISK" bs=512 seek=$START conv=notrunc,sparse status=none
xz -9 -T1 -c "$DISK" >"$DEST.tmp"
mv "$DEST.tmp" "$DEST"
write_manifest "$DISK"
cp "$DISK.manifest.tsv" "${DEST%.xz}.manifest.tsv"
echo "demo: $DEST ($(stat -c %s "$DEST") bytes), manifest ${DEST%.xz}.manifest.tsv"
