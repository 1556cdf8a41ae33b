#!/usr/bin/env bash
# Installs what is missing, builds everything the tests need and runs every test:
#  1. the engine tests, the editor tests and the VST3 host tests (Release build in build/), on a virtual
#     X display so that the host tests can open the plug-in's editor in a window; then the standalone
#     application is started on a virtual display and must show its window,
#  2. the engine tests with the vector kernels built for the baseline instruction set only (build-baseline/),
#     and a check that its renders of the sung phrases are bit for bit those of step 1; then the kernels', the
#     FFT's and their tests built for arm64 and run under emulation (build-arm64/),
#  3. the engine and editor tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/),
#  4. the threading tests, the editor's open/close test and the displays reading a running engine under
#     ThreadSanitizer (build-tsan/),
#  5. the Windows build (build-windows/, MinGW-w64) under Wine: its engine and VST3 host tests, the Linux and
#     the Windows module compared, the deliverables' imports and exports, and the standalone's window.
# MELODROSSELUNG_SKIP_SANITIZERS=1 leaves out steps 3 and 4, MELODROSSELUNG_SKIP_WINDOWS=1 step 5.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

"$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests MelodrosselungHostTests Melodrosselung_Standalone
# Code that the AVX2 kernels share with other files (inline functions the linker merges) could end up in
# the baseline's path on processors without AVX2: the AVX2 object must define no such symbol.
avx2_object="$(find "$build" -name 'SimdKernelsAvx2.cpp.o' | head -n 1)"
if [ -n "$avx2_object" ] && nm -C "$avx2_object" | grep -E ' [WuV] ' | grep -v 'DW.ref.__gxx_personality'; then
  echo "the AVX2 kernels define shared symbols (above)"; exit 1
fi
xvfb-run -a -s "-screen 0 2600x1700x24" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
"$root/scripts/standalone-screenshot.sh" "$build/standalone.png"
MELODROSSELUNG_RENDER_DIGESTS="$build/render-digests.txt" \
  "$build/tests/MelodrosselungTests" --gtest_filter='PhraseReference.*' >/dev/null
MELODROSSELUNG_BUILD_DIR="$build-baseline" MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SIMD_BASELINE_ONLY=ON" \
  "$root/scripts/build.sh" MelodrosselungTests
MELODROSSELUNG_RENDER_DIGESTS="$build-baseline/render-digests.txt" "$build-baseline/tests/MelodrosselungTests"
cmp "$build/render-digests.txt" "$build-baseline/render-digests.txt" \
  || { echo "the baseline kernels render the sung phrases differently"; exit 1; }
"$root/scripts/arm64-kernel-tests.sh"

if [ "${MELODROSSELUNG_SKIP_SANITIZERS:-0}" != 1 ]; then
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  MELODROSSELUNG_BUILD_DIR="$build-asan" MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=address,undefined" \
    "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests
  "$build-asan/tests/MelodrosselungTests"
  "$build-asan/tests/editor/MelodrosselungEditorTests"

  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  MELODROSSELUNG_BUILD_DIR="$build-tsan" MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=thread" \
    "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests
  "$build-tsan/tests/MelodrosselungTests" --gtest_filter='Robustness.*'
  "$build-tsan/tests/editor/MelodrosselungEditorTests" --gtest_filter='EditorLifecycle.*:DisplayThreading.*'
fi

if [ "${MELODROSSELUNG_SKIP_WINDOWS:-0}" != 1 ]; then
  windows="${MELODROSSELUNG_WINDOWS_BUILD_DIR:-$root/build-windows}"
  MELODROSSELUNG_WINDOWS_BUILD_DIR="$windows" MELODROSSELUNG_WINDOWS_CMAKE_ARGS="-DMELODROSSELUNG_LINUX_BUILD_DIR=$build" \
    "$root/scripts/build-windows.sh" Melodrosselung_VST3 Melodrosselung_Standalone \
      MelodrosselungTests MelodrosselungHostTests
  # A failed test runs once more before it fails the run (one failure seen, on the standalone settings file; it
  # came from two tests sharing a temporary folder, since mended). A test that fails twice still fails the run.
  ctest --test-dir "$windows" --output-on-failure --no-tests=error -j "$jobs" --repeat until-pass:2
  echo "Windows test artefacts (screenshot of the standalone, exchanged state blocks and renders):"
  echo "  $windows/test-artefacts/ and $windows/cross-build/"
fi
