#!/usr/bin/env bash
# Installs the Debian packages Quorvex needs that are not there yet.
# Usage: scripts/deps.sh build|test|fuzz|package|windows
set -euo pipefail
build_pkgs=(g++ cmake make pkg-config nlohmann-json3-dev libcli11-dev xz-utils
            libcpp-httplib-dev libturbojpeg0-dev libpng-dev libgif-dev libwebp-dev libicu-dev
            libtiff-dev libheif-dev libblkid-dev libglib2.0-dev
            libewf-dev libvhdi-dev libvmdk-dev libqcow-dev libbfio-dev
            libwebkit2gtk-4.1-dev gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-gl fonts-noto-cjk)
test_pkgs=(libgtest-dev libgmock-dev ntfs-3g e2fsprogs dosfstools mtools exfatprogs exfat-fuse fdisk gdisk attr perl zip unzip fuse3 libfuse3-dev
           imagemagick netpbm libimage-exiftool-perl libjpeg-turbo-progs ffmpeg p7zip-full qpdf poppler-utils
           libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
           chromium fonts-noto-cjk xvfb x11-utils ewf-tools qemu-utils)
# a private system bus for the udisks2 stand-in (tests/udisks_mock)
test_pkgs+=(dbus-daemon)
# tiffcp makes the tiled and multi-page TIFF fixtures
test_pkgs+=(libtiff-tools)
# The page tests run on Node.js; the machine's own is used when there is one.
command -v node >/dev/null || test_pkgs+=(nodejs npm)
# scripts/package.sh makes the Debian package; the package test checks, installs and uses it.
package_pkgs=(dpkg-dev)
test_pkgs+=("${package_pkgs[@]}" lintian appstream man-db bash-completion jq curl)
# The Windows installer (makensis), its icon (icotool) and the manifest checks (xmllint).
test_pkgs+=(nsis icoutils libxml2-utils)
# The Windows programs are cross-built with mingw-w64 and their tests run under wine;
# scripts/windows/deps.sh unpacks Debian's sources of the libraries (dpkg-source); the
# cross-build compiles GoogleTest from /usr/src; the case-folding table is made with this
# machine's ICU; the programs' zip is made with zip and checked with unzip.
windows_pkgs=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
              dpkg-dev googletest libicu-dev zip unzip)
test_pkgs+=("${windows_pkgs[@]}")
# Only fuzz/run.sh needs clang and libFuzzer; ./test replays the corpora with g++.
fuzz_pkgs=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
want=("${build_pkgs[@]}")
[ "${1:-build}" = test ] && want+=("${test_pkgs[@]}")
[ "${1:-build}" = fuzz ] && want+=("${fuzz_pkgs[@]}")
[ "${1:-build}" = package ] && want+=("${package_pkgs[@]}")
[ "${1:-build}" = windows ] && want+=("${windows_pkgs[@]}")
missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt or dpkg run instead of failing at once.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
