#!/usr/bin/env bash
# Installs what is missing, builds everything the tests need and runs every test:
#  1. the engine tests, the editor tests and the VST3 host tests (Release build in build/), on a virtual
#     X display so that the host tests can open the plug-in's editor in a window; the engine tests run twice
#     there, on the vector kernels the processor picks (AVX2) and on the baseline build of them (chosen at run
#     time), and the two runs' renders of the sung phrases must be bit for bit alike; then the standalone
#     application is started on a virtual display and must show its window, and the kernels', the FFT's and
#     their tests are built for arm64 and run under emulation (build-arm64/),
#  2. the engine and editor tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/),
#  3. the threading tests, the editor's open/close test and the displays reading a running engine under
#     ThreadSanitizer (build-tsan/),
#  4. the Windows build (build-windows/, MinGW-w64) under Wine: its engine and VST3 host tests, the Linux and
#     the Windows module compared, the deliverables' imports and exports, and the standalone's window.
# Every suite runs as one test per test case, side by side on all cores (ctest), or under ASan in shards of
# GoogleTest side by side (a process costs about half a second to start there). The randomised soak
# (Robustness.RandomisedSoak) takes a time budget in each build (MELODROSSELUNG_SOAK_SECONDS): 15 s in Release
# (for each kernel run) and under Wine, 30 s under ASan and TSan.
# MELODROSSELUNG_SKIP_SANITIZERS=1 leaves out steps 2 and 3, MELODROSSELUNG_SKIP_WINDOWS=1 step 4.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
# What runs under ThreadSanitizer: the threading tests, the editor's open/close test, the displays reading a
# running engine.
tsan_suites="Robustness EditorLifecycle DisplayThreading"
tsan_tests="^(${tsan_suites// /|})\."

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

# Runs the tests of a build (one test per test case, side by side) with the soak's budget in seconds for
# that build (MELODROSSELUNG_SOAK_SECONDS, when set, stands for every build's); further arguments go to ctest.
run_tests() {
  local tests="$1" budget="$2"; shift 2
  MELODROSSELUNG_SOAK_SECONDS="${MELODROSSELUNG_SOAK_SECONDS:-$budget}" \
    ctest --test-dir "$tests" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

# Under AddressSanitizer a test process takes about half a second to start, as long as most tests take to
# run: there each test binary runs in shards (GoogleTest's own sharding, every test in exactly one shard),
# as many side by side as there are cores, with the soak's budget in seconds. A failed shard's output is
# shown; every shard's output is kept in the build's shards/ folder.
run_shards() {
  local dir="$1" budget="$2"; shift 2
  local shards=$((4 * jobs)) logs="$dir/shards" binary index
  rm -rf "$logs" && mkdir -p "$logs"
  for binary in "$@"; do
    for ((index = 0; index < shards; index++)); do echo "$binary" "$index"; done
  done | MELODROSSELUNG_SOAK_SECONDS="${MELODROSSELUNG_SOAK_SECONDS:-$budget}" GTEST_TOTAL_SHARDS="$shards" \
    xargs -P "$jobs" -n 2 bash -c 'log="$0/$(basename "$1").$2.log"
      (cd "$(dirname "$1")" && GTEST_SHARD_INDEX="$2" timeout 1800 "$1") > "$log" 2>&1 || echo "$log" >> "$0/failed"
      sed -n "s/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p" "$log" >> "$0/ran"' "$logs"

  if [ -f "$logs/failed" ]; then
    while read -r log; do echo "---- $log"; cat "$log"; done < "$logs/failed"
    echo "these shards failed (output above): $(tr '\n' ' ' < "$logs/failed")"
    return 1
  fi
  local listed=0 ran count
  for binary in "$@"; do
    listed=$((listed + $("$binary" --gtest_list_tests | grep -c '^  ')))
  done
  ran=0
  while read -r count; do ran=$((ran + count)); done < "$logs/ran"
  echo "$ran tests ran in $((shards * $#)) shards, all passed"
  [ "$ran" = "$listed" ] || { echo "the binaries list $listed tests, but the shards ran $ran"; return 1; }
}

# The tests (names matching a pattern) of the engine's and the editor's suites that two builds have.
same_tests() {
  local first="$1" second="$2" pattern="$3"
  diff <(ctest --test-dir "$first" -N -L '^(engine|editor)$' -R "$pattern" | sed -n 's/^ *Test *#[0-9]*: //p' | sort) \
       <(ctest --test-dir "$second" -N -L '^(engine|editor)$' -R "$pattern" | sed -n 's/^ *Test *#[0-9]*: //p' | sort) \
    || { echo "$second lacks the tests marked < above, or has those marked > alone"; return 1; }
}

# The phrase-reference test writes a digest of every render's bits on each build of the kernels.
compare_digests() {
  cmp "$build/render-digests.txt" "$build/render-digests-baseline.txt" \
    || { echo "the baseline kernels render the sung phrases differently"; return 1; }
}

# The Windows step's image libraries (fetched from Debian's sources, configured and built one after the other)
# and its Wine prefix wait mostly on the network and on one core at a time: they are made in the background
# while the Linux steps run, and the Windows build waits for them.
windows="${MELODROSSELUNG_WINDOWS_BUILD_DIR:-$root/build-windows}"
prepare_windows() {
  "$root/scripts/windows/build-image-libs.sh" "$windows/image-libs" &&
    "$root/scripts/windows/wine-prefix.sh" "$windows/wine-prefix"
}

wait_for_windows_preparation() {
  local status=0
  wait "$windows_preparation" || status=$?
  windows_preparation=""
  if [ "$status" != 0 ]; then
    cat "$windows/preparation.log"
    echo "the image libraries or the Wine prefix could not be made (output above, in $windows/preparation.log)"
    return "$status"
  fi
}

windows_preparation=""
trap '[ -z "$windows_preparation" ] || kill -- "-$windows_preparation" 2>/dev/null || true' EXIT

step "packages" "$root/scripts/install-deps.sh"
if [ "${MELODROSSELUNG_SKIP_WINDOWS:-0}" != 1 ]; then
  step "packages for the Windows build" "$root/scripts/install-windows-deps.sh"
  mkdir -p "$windows"
  export -f prepare_windows
  export root windows
  setsid bash -c prepare_windows >"$windows/preparation.log" 2>&1 &
  windows_preparation=$!
fi

step "build (Release)" "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests MelodrosselungHostTests \
  Melodrosselung_Standalone
step "AVX2 kernels define no shared symbol" check_avx2_object
rm -f "$build/render-digests.txt" "$build/render-digests-baseline.txt"
step "engine tests (AVX2 and baseline vector kernels), editor and VST3 host tests" \
  env MELODROSSELUNG_SOAK_SECONDS="${MELODROSSELUNG_SOAK_SECONDS:-15}" \
  xvfb-run -a -s "-screen 0 2600x1700x24" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
step "baseline kernels render the sung phrases bit for bit alike" compare_digests
step "standalone application on a virtual display" "$root/scripts/standalone-screenshot.sh" "$build/standalone.png"
step "vector kernels and FFT on arm64 under emulation" "$root/scripts/arm64-kernel-tests.sh"

if [ "${MELODROSSELUNG_SKIP_SANITIZERS:-0}" != 1 ]; then
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  step "build with AddressSanitizer and UndefinedBehaviorSanitizer" env MELODROSSELUNG_BUILD_DIR="$build-asan" \
    MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=address,undefined" \
    "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests
  step "engine and editor tests under ASan and UBSan" \
    run_shards "$build-asan" 30 "$build-asan/tests/MelodrosselungTests" "$build-asan/tests/editor/MelodrosselungEditorTests"

  # The ThreadSanitizer build compiles only the test files of the suites it runs.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  step "build with ThreadSanitizer" env MELODROSSELUNG_BUILD_DIR="$build-tsan" \
    MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=thread -DMELODROSSELUNG_TEST_SUITES=${tsan_suites// /;}" \
    "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests
  step "the ThreadSanitizer build has every test of its suites" same_tests "$build" "$build-tsan" "$tsan_tests"
  step "threading tests and editor threading tests under TSan" \
    run_tests "$build-tsan" 30 -L '^(engine|editor)$' -R "$tsan_tests"
fi

if [ "${MELODROSSELUNG_SKIP_WINDOWS:-0}" != 1 ]; then
  step "image libraries and Wine prefix for the Windows build" wait_for_windows_preparation
  step "Windows build (MinGW-w64)" env MELODROSSELUNG_WINDOWS_BUILD_DIR="$windows" \
    MELODROSSELUNG_WINDOWS_CMAKE_ARGS="-DMELODROSSELUNG_LINUX_BUILD_DIR=$build" \
    "$root/scripts/build-windows.sh" Melodrosselung_VST3 Melodrosselung_Standalone MelodrosselungTests MelodrosselungHostTests
  # A failed test runs once more before it fails the run (one failure seen, on the standalone settings file; it
  # came from two tests sharing a temporary folder, since mended). A test that fails twice still fails the run.
  step "Windows tests under Wine" \
    run_tests "$windows" 15 --repeat until-pass:2
  echo "Windows test artefacts (screenshot of the standalone, exchanged state blocks and renders):"
  echo "  $windows/test-artefacts/ and $windows/cross-build/"
fi
