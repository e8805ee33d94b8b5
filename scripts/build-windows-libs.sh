#!/usr/bin/env bash
# Builds the static 64-bit Windows libraries that the cross build links and
# Debian has no MinGW package of: libjpeg-turbo and libpng (JUCE's image
# formats) and expat. Each comes from Debian's source package; the result is
# kept in the build tree and rebuilt only when this script or the toolchain
# file changes.
#
# Usage: scripts/build-windows-libs.sh [WORK_DIR]   (prefix: WORK_DIR/prefix)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:-$root/build/windows-libs}")
prefix=$work/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

key=$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)
if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$key" ]; then
    echo "Windows libraries: up to date in $prefix"
    exit 0
fi

rm -rf "$work"
mkdir -p "$work/src" "$prefix"

# Versions of a source package that the index lists, newest first.
source_versions() {
    local versions=() v i
    mapfile -t versions < <(apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -u)
    # Insertion sort by Debian's version order.
    for ((i = 1; i < ${#versions[@]}; i++)); do
        v=${versions[i]}
        local j=$((i - 1))
        while ((j >= 0)) && dpkg --compare-versions "${versions[j]}" lt "$v"; do
            versions[j + 1]=${versions[j]}
            j=$((j - 1))
        done
        versions[j + 1]=$v
    done
    printf '%s\n' "${versions[@]}"
}

# Unpacks the newest revision of a source package that can be downloaded: the
# index may list one that the archive no longer (or not yet) serves. Prints
# the unpacked directory.
fetch_source() {
    local package=$1 version dir
    for version in $(source_versions "$package"); do
        dir=$work/src/$package
        rm -rf "$dir"
        mkdir -p "$dir"
        if (cd "$dir" && apt-get source -q --only-source "$package=$version" >&2); then
            echo "$package $version" >>"$prefix/versions.txt"
            find "$dir" -mindepth 1 -maxdepth 1 -type d
            return 0
        fi
        echo "Could not get $package $version; trying an older revision" >&2
    done
    echo "No revision of $package could be downloaded" >&2
    return 1
}

# Configures, builds and installs a CMake project for Windows into the prefix.
cross_build() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -G Ninja --log-level=WARNING \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        "$@" >"$build.log" 2>&1 || { cat "$build.log"; return 1; }
    cmake --build "$build" --target install -j"$jobs" >>"$build.log" 2>&1 || { tail -50 "$build.log"; return 1; }
}

: >"$prefix/versions.txt"

jpeg_src=$(fetch_source libjpeg-turbo)
cross_build "$jpeg_src" "$work/build-jpeg" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
# JUCE's loader asks for the library's internal declarations too.
cp "$jpeg_src/jpegint.h" "$prefix/include/"
# With windows.h first, jconfig.h would leave out its boolean type, which JUCE
# needs inside its own namespace.
sed -i 's/^#ifndef __RPCNDR_H__.*$/#if 1/' "$prefix/include/jconfig.h"
grep -q '^#if 1$' "$prefix/include/jconfig.h"

png_src=$(fetch_source libpng1.6)
cross_build "$png_src" "$work/build-png" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

expat_src=$(fetch_source expat)
[ -f "$expat_src/CMakeLists.txt" ] || expat_src=$expat_src/expat
# Debian's security patches test XML_DTD == 1, as its autotools header defines
# it; the CMake header defines it empty.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat_config.h.cmake"
cross_build "$expat_src" "$work/build-expat" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF

echo "$key" >"$prefix/.built"
echo "Windows libraries built in $prefix:"
sed 's/^/  /' "$prefix/versions.txt"
