#!/usr/bin/env bash
# Installs what is missing, builds everything the tests need and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" MelodrosselungTests MelodrosselungHostTests
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
