#!/usr/bin/env bash
# Installs what is missing, builds everything the tests need and runs every test:
#  1. the engine tests and the VST3 host tests (Release build in build/),
#  2. the engine tests with the vector kernels built for the baseline instruction set only (build-baseline/),
#     and a check that its renders of the sung phrases are bit for bit those of step 1,
#  3. the engine tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/),
#  4. the threading tests under ThreadSanitizer (build-tsan/).
# MELODROSSELUNG_SKIP_SANITIZERS=1 runs steps 1 and 2 only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

"$root/scripts/build.sh" MelodrosselungTests MelodrosselungHostTests
# Code that the AVX2 kernels share with other files (inline functions the linker merges) could end up in
# the baseline's path on processors without AVX2: the AVX2 object must define no such symbol.
avx2_object="$(find "$build" -name 'SimdKernelsAvx2.cpp.o' | head -n 1)"
if [ -n "$avx2_object" ] && nm -C "$avx2_object" | grep -E ' [WuV] ' | grep -v 'DW.ref.__gxx_personality'; then
  echo "the AVX2 kernels define shared symbols (above)"; exit 1
fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
MELODROSSELUNG_RENDER_DIGESTS="$build/render-digests.txt" \
  "$build/tests/MelodrosselungTests" --gtest_filter='PhraseReference.*' >/dev/null
MELODROSSELUNG_BUILD_DIR="$build-baseline" MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SIMD_BASELINE_ONLY=ON" \
  "$root/scripts/build.sh" MelodrosselungTests
MELODROSSELUNG_RENDER_DIGESTS="$build-baseline/render-digests.txt" "$build-baseline/tests/MelodrosselungTests"
cmp "$build/render-digests.txt" "$build-baseline/render-digests.txt" \
  || { echo "the baseline kernels render the sung phrases differently"; exit 1; }

[ "${MELODROSSELUNG_SKIP_SANITIZERS:-0}" = 1 ] && exit 0

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
MELODROSSELUNG_BUILD_DIR="$build-asan" MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=address,undefined" \
  "$root/scripts/build.sh" MelodrosselungTests
"$build-asan/tests/MelodrosselungTests"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
MELODROSSELUNG_BUILD_DIR="$build-tsan" MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=thread" \
  "$root/scripts/build.sh" MelodrosselungTests
"$build-tsan/tests/MelodrosselungTests" --gtest_filter='Robustness.*'
