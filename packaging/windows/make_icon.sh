#!/usr/bin/env bash
# Makes the Windows icon (one group of six images, 16 to 256 pixels) from the
# program's PNG icons; the 256-pixel image is stored as PNG, as Windows expects.
# Usage: make_icon.sh OUT.ico ICON_DIR
set -euo pipefail
out=$1
dir=$2
command -v icotool >/dev/null || { echo "make_icon.sh: icotool is missing (Debian package icoutils)" >&2; exit 1; }
small=()
for size in 16 32 48 64 128; do
    png=$dir/quorvex-$size.png
    [ -f "$png" ] || { echo "make_icon.sh: $png is missing" >&2; exit 1; }
    small+=("$png")
done
[ -f "$dir/quorvex-256.png" ] || { echo "make_icon.sh: $dir/quorvex-256.png is missing" >&2; exit 1; }
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
icotool -c -o "$tmp" "${small[@]}" -r "$dir/quorvex-256.png"
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
