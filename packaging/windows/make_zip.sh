#!/usr/bin/env bash
# The Windows zip: the folder make_dist.sh gathered (programs, README, licences), as
# quorvex-windows-<version>/ inside OUT.zip. Written beside OUT and moved into place,
# so a failed run leaves no half zip under the final name.
# Usage: make_zip.sh DIST_DIR VERSION OUT.zip
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 DIST_DIR VERSION OUT.zip" >&2; exit 2; }
dist=$(realpath "$1") version=$2 out=$(realpath -m "$3")
[ -d "$dist" ] || { echo "make_zip.sh: no folder $dist" >&2; exit 1; }
stage=$(mktemp -d "${out%/*}/.zip-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -r "$dist" "$stage/quorvex-windows-$version"
(cd "$stage" && zip -q -r -X out.zip "quorvex-windows-$version")
mv -f "$stage/out.zip" "$out"
