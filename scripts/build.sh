#!/usr/bin/env bash
# Configures (once) and builds the given targets, Release, in build/ or $MELODROSSELUNG_BUILD_DIR.
# Extra CMake settings (e.g. sanitizers) come from $MELODROSSELUNG_CMAKE_ARGS.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release ${MELODROSSELUNG_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target "$@"
