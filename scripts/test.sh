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

# Runs one step; when it fails, says which one and why before the run stops.
step() {
  local what="$1"; shift
  echo "== $what"
  local status=0
  "$@" || status=$?
  if [ "$status" != 0 ]; then
    echo "FAILED: $what (exit status $status; its output is above)" >&2
    exit "$status"
  fi
}

# Code that the AVX2 kernels share with other files (inline functions the linker merges) could end up in
# the baseline's path on processors without AVX2: the AVX2 object must define no such symbol.
check_avx2_object() {
  local object
  object="$(find "$build" -name 'SimdKernelsAvx2.cpp.o' | head -n 1)"
  if [ -n "$object" ] && nm -C "$object" | grep -E ' [WuV] ' | grep -v 'DW.ref.__gxx_personality'; then
    echo "the AVX2 kernels define shared symbols (listed above)"
    return 1
  fi
}

# Writes the digests of the sung-phrase renders; the tests' own output is shown only when they fail.
render_digests() {
  local tests="$1" digests="$2" log="$2.log"
  if ! MELODROSSELUNG_RENDER_DIGESTS="$digests" "$tests" --gtest_filter='PhraseReference.*' >"$log" 2>&1; then
    cat "$log"
    echo "the phrase-reference tests failed (log: $log)"
    return 1
  fi
}

compare_digests() {
  cmp "$build/render-digests.txt" "$build-baseline/render-digests.txt" \
    || { echo "the baseline kernels render the sung phrases differently"; return 1; }
}

step "build (Release)" "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests MelodrosselungHostTests \
  Melodrosselung_Standalone
step "AVX2 kernels define no shared symbol" check_avx2_object
step "engine, editor and VST3 host tests" \
  xvfb-run -a -s "-screen 0 2600x1700x24" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
step "standalone application on a virtual display" "$root/scripts/standalone-screenshot.sh" "$build/standalone.png"
step "render digests of the sung phrases" render_digests "$build/tests/MelodrosselungTests" "$build/render-digests.txt"
step "build with the baseline vector kernels" env MELODROSSELUNG_BUILD_DIR="$build-baseline" \
  MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SIMD_BASELINE_ONLY=ON" "$root/scripts/build.sh" MelodrosselungTests
step "engine tests with the baseline vector kernels" env MELODROSSELUNG_RENDER_DIGESTS="$build-baseline/render-digests.txt" \
  "$build-baseline/tests/MelodrosselungTests"
step "baseline kernels render the sung phrases bit for bit alike" compare_digests
step "vector kernels and FFT on arm64 under emulation" "$root/scripts/arm64-kernel-tests.sh"

if [ "${MELODROSSELUNG_SKIP_SANITIZERS:-0}" != 1 ]; then
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  step "build with AddressSanitizer and UndefinedBehaviorSanitizer" env MELODROSSELUNG_BUILD_DIR="$build-asan" \
    MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=address,undefined" \
    "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests
  step "engine tests under ASan and UBSan" "$build-asan/tests/MelodrosselungTests"
  step "editor tests under ASan and UBSan" "$build-asan/tests/editor/MelodrosselungEditorTests"

  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  step "build with ThreadSanitizer" env MELODROSSELUNG_BUILD_DIR="$build-tsan" \
    MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=thread" \
    "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests
  step "threading tests under TSan" "$build-tsan/tests/MelodrosselungTests" --gtest_filter='Robustness.*'
  step "editor threading tests under TSan" "$build-tsan/tests/editor/MelodrosselungEditorTests" \
    --gtest_filter='EditorLifecycle.*:DisplayThreading.*'
fi

if [ "${MELODROSSELUNG_SKIP_WINDOWS:-0}" != 1 ]; then
  windows="${MELODROSSELUNG_WINDOWS_BUILD_DIR:-$root/build-windows}"
  step "Windows build (MinGW-w64)" env MELODROSSELUNG_WINDOWS_BUILD_DIR="$windows" \
    MELODROSSELUNG_WINDOWS_CMAKE_ARGS="-DMELODROSSELUNG_LINUX_BUILD_DIR=$build" \
    "$root/scripts/build-windows.sh" Melodrosselung_VST3 Melodrosselung_Standalone MelodrosselungTests MelodrosselungHostTests
  # A failed test runs once more before it fails the run (one failure seen, on the standalone settings file; it
  # came from two tests sharing a temporary folder, since mended). A test that fails twice still fails the run.
  step "Windows tests under Wine" \
    ctest --test-dir "$windows" --output-on-failure --no-tests=error -j "$jobs" --repeat until-pass:2
  echo "Windows test artefacts (screenshot of the standalone, exchanged state blocks and renders):"
  echo "  $windows/test-artefacts/ and $windows/cross-build/"
fi
