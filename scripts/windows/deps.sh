#!/usr/bin/env bash
# Builds the libraries of the Windows programs, static, from Debian's own sources with
# cmake/windows-toolchain.cmake, into build/windows-deps/<key>/ (include, lib, lib/pkgconfig).
# <key> stands for the source versions Debian offers, the compiler, this script, the
# toolchain file and scripts/windows/libyal/: a complete prefix for the same key is left as it is.
# GoogleTest is not here: the cross-build compiles it from /usr/src/googletest.
# build/windows-deps/current points at the prefix; its path is printed on standard output.
#
# Usage: scripts/windows/deps.sh [--update] [--print-prefix]
#   --update         fetch Debian's source indexes again (otherwise the saved ones are used,
#                    so a built prefix needs no network at all)
#   --print-prefix   print the prefix for the current key and stop, built or not
# Environment: QV_WINDOWS_DEPS_DIR (default build/windows-deps), QV_JOBS (default 2).
#
# Only Debian's archive is contacted, through apt-get with a private deb-src list under the
# build folder: /etc/apt is not changed and nothing is installed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
base=${QV_WINDOWS_DEPS_DIR:-$root/build/windows-deps}
toolchain=$root/cmake/windows-toolchain.cmake
host=x86_64-w64-mingw32
jobs=${QV_JOBS:-2}
# libbfio first: libvmdk is built against it, and the programs use it themselves.
packages=(libbfio libewf libvhdi libvmdk libqcow libjpeg-turbo libpng1.6 giflib libwebp cpp-httplib)

say() { printf '[windows-deps] %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

update=0 print_only=0
for arg in "$@"; do
    case $arg in
        --update) update=1 ;;
        --print-prefix) print_only=1 ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown argument '$arg' (try --help)" ;;
    esac
done

for tool in $host-gcc-posix $host-g++-posix $host-gcc-ar-posix $host-ld $host-objcopy cmake make dpkg-source apt-get sha256sum; do
    command -v "$tool" >/dev/null || die "$tool is missing: run scripts/deps.sh windows"
done

# --- Debian's sources through a private list -------------------------------------------
apt_dir=$base/apt
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=/nonexistent
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o APT::Sandbox::User=root -o Acquire::Retries=3)

# The machine's own archives (deb822 .sources and one-line .list files), as deb-src lines.
write_source_list() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk '
                function flush() {
                    if (uris != "" && suites != "")
                        for (i = 1; i <= split(uris, u, " "); i++)
                            for (j = 1; j <= split(suites, s, " "); j++)
                                printf "deb-src %s%s %s %s\n", (key != "" ? "[signed-by=" key "] " : ""), u[i], s[j], comps
                    uris = suites = comps = key = ""
                }
                /^[ \t]*#/ { next }
                /^[ \t]*$/ { flush(); next }
                { v = $0; sub(/^[^:]*:[ \t]*/, "", v) }
                /^URIs:/ { uris = v } /^Suites:/ { suites = v } /^Components:/ { comps = v } /^Signed-By:/ { key = v }
                END { flush() }' "$f"
        done
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$f" ] || continue
            sed -n 's/^[ \t]*deb[ \t]/deb-src /p' "$f"
        done
    } | sort -u >"$apt_dir/sources.list.new"
    [ -s "$apt_dir/sources.list.new" ] || die "no Debian archive found in /etc/apt to take sources from"
    mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
}

apt_update() {
    say "fetching Debian's source indexes"
    write_source_list
    apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1 ||
        { tail -5 "$apt_dir/update.log" >&2; die "apt-get update of the source list failed (see $apt_dir/update.log)"; }
}

# Every version of a source package the indexes offer, newest first.
source_versions() {
    apt-cache "${apt_opts[@]}" showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
        while read -r v; do printf '%s\n' "$v"; done | sort_debian_versions
}
newest_version() {
    local all
    all=$(source_versions "$1")
    echo "${all%%$'\n'*}"
}
sort_debian_versions() {
    local -a vs=()
    mapfile -t vs
    local i j t
    for ((i = 1; i < ${#vs[@]}; i++)); do
        for ((j = i; j > 0; j--)); do
            dpkg --compare-versions "${vs[j - 1]}" lt "${vs[j]}" || break
            t=${vs[j]}; vs[j]=${vs[j - 1]}; vs[j - 1]=$t
        done
    done
    [ ${#vs[@]} -eq 0 ] || printf '%s\n' "${vs[@]}"
}

if [ $update -eq 1 ] || [ ! -f "$apt_dir/sources.list" ] || ! compgen -G "$apt_dir/lists/*Sources*" >/dev/null; then
    apt_update
fi

declare -A want
for p in "${packages[@]}"; do
    v=$(newest_version "$p")
    if [ -z "$v" ] && [ $update -eq 0 ]; then apt_update; update=1; v=$(newest_version "$p"); fi
    [ -n "$v" ] || die "Debian offers no source package '$p'"
    want[$p]=$v
done

# --- The key and the prefix -------------------------------------------------------------
versions=$(for p in "${packages[@]}"; do echo "$p ${want[$p]}"; done)
key=$({
    echo "$versions"
    $host-g++-posix --version | head -1
    sha256sum "$0" "$toolchain" "$root"/scripts/windows/libyal/* | cut -d' ' -f1
} | sha256sum | cut -c1-16)
prefix=$base/$key
# Fetched sources are kept by their versions alone, so a change of this script builds again
# without fetching again.
work=$base/work-$(echo "$versions" | sha256sum | cut -c1-16)

if [ $print_only -eq 1 ]; then echo "$prefix"; exit 0; fi

# One run at a time per folder (two build trees of one checkout may ask at once).
mkdir -p "$base"
exec 8>"$base/.lock"
flock 8
if [ -f "$prefix/.complete" ]; then
    ln -sfn "$key" "$base/current"
    say "up to date: $prefix"
    echo "$prefix"
    exit 0
fi
# Left-overs of runs for other keys that never finished.
for d in "$base"/work-* "$base"/*/; do
    d=${d%/}
    [ -d "$d" ] && [ "$d" != "$work" ] && [ "$d" != "$prefix" ] || continue
    case ${d##*/} in
        work-*) rm -rf "$d" ;;
        apt) ;;
        *) [ -f "$d/.complete" ] || [ -L "$d" ] || rm -rf "$d" ;;
    esac
done
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$work"
say "building into $prefix (log files in $work)"
start_all=$(date +%s)

# Runs a step with its output in the library's log; on failure shows the end of the log.
run() {
    local log=$1; shift
    "$@" >>"$log" 2>&1 || { tail -25 "$log" >&2; die "failed: $* (full log: $log)"; }
}

# Fetches and unpacks one source package; prints the folder. A .dsc that the archive does
# not serve (a security update can be listed before its files arrive) gives way to the
# next older version, normally the main suite's.
fetch() {
    local p=$1 dir v
    dir=$work/src-$p
    if [ -f "$dir/.version" ] && [ -d "$dir/tree" ]; then echo "$dir/tree"; return; fi
    rm -rf "$dir" && mkdir -p "$dir"
    for v in $(source_versions "$p"); do
        if (cd "$dir" && apt-get "${apt_opts[@]}" -q source --download-only "$p=$v" >>"$work/$p.log" 2>&1); then
            [ "$v" = "${want[$p]}" ] || say "$p: using $v instead"
            local dsc
            dsc=$(ls "$dir"/*.dsc | head -1)
            run "$work/$p.log" dpkg-source -x "$dsc" "$dir/tree"
            echo "$p $v" >"$dir/.version"
            echo "$dir/tree"
            return
        fi
        say "$p: version $v could not be fetched (the archive may not serve it yet)"
        rm -f "$dir"/*
    done
    die "could not fetch any source version of $p (see $work/$p.log)"
}

cmake_lib() {
    local name=$1 src=$2; shift 2
    local b=$work/build-$name
    rm -rf "$b"  # a tree configured for another prefix would keep its paths
    run "$work/$name.log" cmake -S "$src" -B "$b" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQV_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DBUILD_SHARED_LIBS=OFF "$@"
    run "$work/$name.log" cmake --build "$b" -j"$jobs"
    run "$work/$name.log" cmake --install "$b"
}

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig
export PKG_CONFIG_PATH=

# libyal libraries: compiled from Debian's sources by our own small CMake project
# (scripts/windows/libyal/), each with its bundled helper libraries (libcerror, libcfile, …)
# and a configuration header written for mingw-w64 instead of running their configure
# scripts, which took most of an hour. Only the libraries are built, not their tools.
# Their sources name some Windows headers in the case of Microsoft's SDK (<Synchapi.h>);
# mingw-w64's are in lower case, so each such name gets a forwarding header.
libyal_packages=(libbfio libewf libvhdi libvmdk libqcow)
libyal_dir=$root/scripts/windows/libyal
case_shims() {
    local dir=$1 name lower inc=/usr/share/mingw-w64/include src
    mkdir -p "$dir"
    for src in "${@:2}"; do grep -rhoE '#include <[A-Za-z]*[A-Z][A-Za-z]*\.h>' "$src"; done |
        sed 's/.*<\(.*\)>/\1/' | sort -u |
        while read -r name; do
            lower=${name,,}
            [ "$lower" != "$name" ] && [ -f "$inc/$lower" ] && printf '#include <%s>\n' "$lower" >"$dir/$name"
        done
    return 0
}

libyal() {
    local trees=$work/libyal-src p src
    rm -rf "$trees" && mkdir -p "$trees"
    for p in "${libyal_packages[@]}"; do
        src=$(fetch "$p")
        # The headers the maintainer's configure made on Linux are made again for Windows
        # from their templates; the shipped copies must not be found first.
        rm -f "$src/common/config.h"
        find "$src" -name '*.h.in' -not -path '*/debian/*' | while read -r t; do rm -f "${t%.in}"; done
        ln -s "$src" "$trees/$p"
    done
    case_shims "$work/shims-libyal" "${libyal_packages[@]/#/$trees/}"
    cmake_lib libyal "$libyal_dir" -DQV_LIBYAL_SOURCES="$trees" -DQV_LIBYAL_SHIMS="$work/shims-libyal" \
        -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include
}

# A pkg-config file for a library built here without its own build system's one:
# write_pc NAME DESCRIPTION VERSION LIBS
write_pc() {
    cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $2
Version: ${3:-0}
Libs: $4
Cflags: -I\${includedir}
EOF
}

giflib() {
    local src
    src=$(fetch giflib)
    local log=$work/giflib.log b=$work/build-giflib
    mkdir -p "$b"
    local f objs=()
    for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
        run "$log" $host-gcc-posix -O2 -c "$src/$f.c" -I"$src" -o "$b/$f.o"
        objs+=("$b/$f.o")
    done
    rm -f "$prefix/lib/libgif.a"
    run "$log" $host-gcc-ar-posix rcs "$prefix/lib/libgif.a" "${objs[@]}"
    cp "$src/gif_lib.h" "$prefix/include/"
    local v
    v=$(sed -n 's/^#define GIFLIB_\(MAJOR\|MINOR\|RELEASE\) *\([0-9]*\).*/\2/p' "$src/gif_lib.h" | paste -sd.)
    write_pc libgif "GIF image library (giflib), static" "$v" '-L${libdir} -lgif'
}

httplib() {
    local src v
    src=$(fetch cpp-httplib)
    cp "$src/httplib.h" "$prefix/include/"
    v=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")
    write_pc cpp-httplib "single-header HTTP server and client (with Windows sockets)" "$v" -lws2_32
}

# Every library here is static: what a consumer must link after it (Libs.private,
# Requires.private) is made part of Libs and Requires, so that a plain
# pkg_check_modules gives a complete link line. Paths are made relative to the .pc file,
# so the prefix still works when the build folder moves.
flatten_pc() {
    local pc
    for pc in "$prefix"/lib/pkgconfig/*.pc; do
        sed "s|$prefix|\${pcfiledir}/../..|g" "$pc" | awk '
            /^Libs\.private:/ { sub(/^Libs\.private:[ \t]*/, ""); lp = lp " " $0; next }
            /^Requires\.private:/ { sub(/^Requires\.private:[ \t]*/, ""); rp = rp (rp == "" ? "" : ", ") $0; next }
            { lines[++n] = $0 }
            END {
                for (i = 1; i <= n; i++) {
                    l = lines[i]
                    if (l ~ /^Libs:/ && lp != "") l = l lp
                    if (l ~ /^Requires:/ && rp != "") { l = l (l ~ /^Requires:[ \t]*$/ ? "" : ", ") rp; rp = "" }
                    print l
                }
                if (rp != "") print "Requires: " rp
            }' >"$pc.new" && mv "$pc.new" "$pc"
    done
}

# Waits for every background job of this shell; fails if any failed.
wait_all() {
    local pid failed=0
    for pid in $(jobs -p); do wait "$pid" || failed=1; done
    return $failed
}

step() {
    local name=$1; shift
    if [ -f "$prefix/.done-$name" ]; then say "$name: already built"; return; fi
    say "$name: building"
    local t0=$(date +%s)
    "$@"
    touch "$prefix/.done-$name"
    say "$name: done in $(($(date +%s) - t0)) s"
}

# The programs use the TurboJPEG calls alone: that static library (the codec inside it),
# not the libjpeg one nor the tools and tests. No SIMD: it needs nasm, and thumbnails are
# not where the time goes.
libjpeg_turbo() {
    local src b=$work/build-libjpeg-turbo log=$work/libjpeg-turbo.log
    src=$(fetch libjpeg-turbo)
    rm -rf "$b"
    run "$log" cmake -S "$src" -B "$b" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQV_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON
    run "$log" cmake --build "$b" -j"$jobs" --target turbojpeg-static
    cp "$b/libturbojpeg.a" "$prefix/lib/"
    cp "$src/turbojpeg.h" "$prefix/include/"
    local v
    v=$(sed -n 's/^set(VERSION \([0-9.]*\)).*/\1/p' "$src/CMakeLists.txt")
    write_pc libturbojpeg "TurboJPEG library (libjpeg-turbo), static" "$v" '-L${libdir} -lturbojpeg'
}
libpng() {
    local src
    src=$(fetch libpng1.6)
    cmake_lib libpng1.6 "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include
}
# The programs only decode WebP: the decoder library alone, not the encoder and tools.
libwebp() {
    local src b=$work/build-libwebp log=$work/libwebp.log
    src=$(fetch libwebp)
    rm -rf "$b"
    run "$log" cmake -S "$src" -B "$b" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQV_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
        -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
        -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
        -DWEBP_BUILD_EXTRAS=OFF
    run "$log" cmake --build "$b" -j"$jobs" --target webpdecoder
    cp "$b/libwebpdecoder.a" "$prefix/lib/"
    mkdir -p "$prefix/include/webp"
    cp "$src/src/webp/decode.h" "$src/src/webp/types.h" "$prefix/include/webp/"
    local v
    v=$(sed -n 's/^AC_INIT(\[libwebp\], \[\([0-9.]*\)\].*/\1/p' "$src/configure.ac")
    write_pc libwebpdecoder "WebP decoder library, static" "$v" '-L${libdir} -lwebpdecoder'
}
# All sources first (apt-get runs one at a time), then the libyal libraries (the longest
# build) beside the picture libraries.
for p in "${packages[@]}"; do fetch "$p" >/dev/null; done
pids=()
( step libyal libyal ) &
pids+=($!)
(
    step libjpeg-turbo libjpeg_turbo
    step libpng libpng
    step giflib giflib
    step libwebp libwebp
    step cpp-httplib httplib
) &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid" || die "a library failed to build (see above)"; done
flatten_pc
# Debian's copyright file of each library, for the licences shipped beside the programs.
mkdir -p "$prefix/share/licences"
for p in "${packages[@]}"; do cp "$work/src-$p/tree/debian/copyright" "$prefix/share/licences/$p.txt"; done
# libtool's archives name the prefix by its full path; nothing here needs them.
rm -f "$prefix"/lib/*.la

cat "$work"/src-*/.version >"$prefix/versions.txt"
touch "$prefix/.complete"
ln -sfn "$key" "$base/current"
rm -rf "$work"/build-* "$work"/src-*/tree "$work"/shims-* "$work"/libyal-src
say "all libraries built in $(($(date +%s) - start_all)) s: $prefix"
echo "$prefix"
