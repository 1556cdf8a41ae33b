#!/usr/bin/env bash
# Builds static libpng, libjpeg and expat for 64-bit Windows from the sources of Debian's own packages
# (libpng1.6, libjpeg-turbo, expat) with the MinGW-w64 toolchain, and installs them into the given prefix. Runs once: a stamp in
# the prefix names the versions built. The machine's apt setup stays untouched: the sources come through a
# private deb-src list made from its deb sources.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
prefix="$1"
work="$prefix.work"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
stamp="$prefix/.built-from"

sourcePackages=(libpng1.6 libjpeg-turbo expat)
[ -f "$stamp" ] && [ -f "$prefix/lib/libexpat.a" ] && exit 0

rm -rf "$work"
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/src"
touch "$work/apt/sources.list"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list > "$work/apt/sources.list"
fi
for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  case "$f" in
    *.sources) sed 's/^Types: deb$/Types: deb-src/' "$f" > "$work/apt/sources.list.d/$(basename "$f")" ;;
    *.list) sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" > "$work/apt/sources.list.d/$(basename "$f")" ;;
  esac
done

apt=(apt-get -q -o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
     -o "Dir::State::Lists=$work/apt/lists" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
"${apt[@]}" update >/dev/null
# A security mirror may lack the source of its newest update; the release's own source then serves.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
for package in "${sourcePackages[@]}"; do
  (cd "$work/src" && { "${apt[@]}" source --download-only "$package" >/dev/null 2>&1 ||
                       "${apt[@]}" source --download-only "$package/$codename" >/dev/null; })
done

unpack() {
  local tarball
  tarball="$(ls "$work/src/$1"_*.orig.tar.* | head -n 1)"
  mkdir -p "$work/$1"
  tar -xf "$tarball" -C "$work/$1" --strip-components=1
  basename "$tarball"
}

pngSource="$(unpack libpng1.6)"
jpegSource="$(unpack libjpeg-turbo)"
# expat reads saved states, which come from outside: it is built with Debian's patches (its security fixes)
# applied, not from the bare upstream tarball.
dpkg-source --no-check -x "$(ls "$work/src"/expat_*.dsc | head -n 1)" "$work/expat" >/dev/null
expatSource="$(basename "$(ls "$work/src"/expat_*.dsc | head -n 1)")"

cmakeCross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
            -DCMAKE_POSITION_INDEPENDENT_CODE=ON -Wno-dev)

cmake -S "$work/libpng1.6" -B "$work/libpng1.6/build" "${cmakeCross[@]}" \
      -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF >/dev/null
cmake --build "$work/libpng1.6/build" --target install >/dev/null

cmake -S "$work/libjpeg-turbo" -B "$work/libjpeg-turbo/build" "${cmakeCross[@]}" \
      -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF >/dev/null
cmake --build "$work/libjpeg-turbo/build" --target install >/dev/null

# Without DTD support: saved states never carry a document type (the guard refuses one), and Debian's
# patches test XML_DTD for a value that expat's CMake configuration does not give it.
cmake -S "$work/expat/expat" -B "$work/expat/build" "${cmakeCross[@]}" \
      -DEXPAT_DTD=OFF -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
      -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$work/expat/build" --target install >/dev/null

# JUCE's JPEG reader defines JPEG_INTERNALS and so reads the library's internal header too.
cp "$work/libjpeg-turbo/jpegint.h" "$prefix/include/"

# The library's Windows configuration declares `boolean` only when windows.h has not; code that includes
# jpeglib.h inside a namespace of its own, as JUCE's reader does, then finds none there. Declare it always,
# as the same type the library was built with.
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"
cat >> "$prefix/include/jconfig.h" <<'BOOLEAN'

typedef unsigned char boolean;
BOOLEAN

echo "$pngSource $jpegSource $expatSource" > "$stamp"
rm -rf "$work"
