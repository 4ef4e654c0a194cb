#!/usr/bin/env bash
# Builds the Debian package build/quorvex_<version>_<arch>.deb from a Release
# build of its own (build/pkg, rebuilt only where sources changed).
# Install it with: sudo apt install ./build/quorvex_<version>_<arch>.deb
# Prints the path of the package on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package

build=build/pkg
# Laid out as debhelper would, so that dpkg-shlibdeps finds the package's files where it expects them.
work=$PWD/$build/deb
stage=$work/debian/quorvex
jobs=$(nproc 2>/dev/null || echo 2)
maintainer="Quorvex developers <packages@quorvex.org>"

# Debian's hardening flags; -g is left out since the binaries are stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags=()
for f in $(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS); do
    [ "$f" = -g ] || cxxflags+=("$f")
done
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_CXX_FLAGS="${cxxflags[*]}" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

version=$(sed -n 's/^#define QV_VERSION "\(.*\)"$/\1/p' "$build/generated/version.h")
logged=$(sed -n '1s/^quorvex (\([^)]*\)).*/\1/p' packaging/debian/changelog)
if [ "$logged" != "$version" ]; then
    echo "package.sh: the version is $version but packaging/debian/changelog starts with '$logged';" \
         "add an entry for $version at its top" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)

rm -rf "$work"
DESTDIR="$stage" cmake --install "$build" >/dev/null
doc=$stage/usr/share/doc/quorvex
install -m 0644 packaging/debian/copyright "$doc/copyright"
gzip -9n <packaging/debian/changelog >"$doc/changelog.gz"

# What dh_strip and dh_fixperms would do.
elfs=()
for f in "$stage"/usr/bin/* "$stage"/usr/libexec/quorvex/*; do
    [ -f "$f" ] && elfs+=("$f")
done
strip --remove-section=.comment --remove-section=.note "${elfs[@]}"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "${elfs[@]}"

# Libraries the binaries link to, as package dependencies.
mkdir -p "$stage/DEBIAN"
printf 'Source: quorvex\n\nPackage: quorvex\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${elfs[@]#"$work"/}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no library dependencies" >&2; exit 1; }
# Media preview plays MP4/AAC only with libav and looks for a GL video sink; Korean,
# Japanese and Chinese texts need CJK glyphs.
depends="$shlibs, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-gl, fonts-noto-cjk"
recommends="xdg-utils"
[ -d "$stage/usr/libexec/quorvex" ] && recommends+=", pkexec"

sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@MAINTAINER@/$maintainer/" \
    -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$stage" | cut -f1)/" \
    -e "s/@DEPENDS@/$depends/" -e "s/@RECOMMENDS@/$recommends/" \
    packaging/debian/control.in >"$stage/DEBIAN/control"
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs -d '\n' md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

deb=build/quorvex_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
