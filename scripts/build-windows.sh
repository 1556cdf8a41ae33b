#!/usr/bin/env bash
# Cross-builds the deliverables for 64-bit Windows with MinGW-w64 in build-windows/ (or
# $MELODROSSELUNG_WINDOWS_BUILD_DIR): Melodrosselung.vst3 and Melodrosselung.exe, Release. Installs what is
# missing, builds static libpng, libjpeg and expat from Debian's sources once (kept in the build folder), and builds
# the given targets, by default the two deliverables. Extra CMake settings come from
# $MELODROSSELUNG_WINDOWS_CMAKE_ARGS.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_WINDOWS_BUILD_DIR:-$root/build-windows}"

"$root/scripts/install-windows-deps.sh"
"$root/scripts/windows/build-image-libs.sh" "$build/image-libs"

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DJUCE_DIR="$(dirname "$(dpkg -L juce-modules-source juce-tools 2>/dev/null | grep -m 1 '/JUCEConfig.cmake$')")" \
      -DMELODROSSELUNG_WINDOWS_IMAGE_LIBS="$build/image-libs" ${MELODROSSELUNG_WINDOWS_CMAKE_ARGS:-} >/dev/null

# JUCE marks the .vst3 bundle folder and its desktop.ini as system files with Windows' `attrib` after the
# build (so that Explorer shows the bundle's icon); that flag has no place on this file system.
mkdir -p "$build/host-tools"
printf '#!/bin/sh\nexit 0\n' > "$build/host-tools/attrib"
chmod +x "$build/host-tools/attrib"
export PATH="$build/host-tools:$PATH"

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(Melodrosselung_VST3 Melodrosselung_Standalone)
cmake --build "$build" --target "${targets[@]}"
