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
# Every suite runs as one test per test case, side by side on all cores (ctest), or in shards of GoogleTest
# side by side where a process is slow to start: under ASan, and the engine tests under Wine. The randomised soak
# (Robustness.RandomisedSoak, a sequence of 24 runs) makes part of the sequence in each build, from its own
# place in it and within a time budget (see "soak" below); the builds together make every run.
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

# The vector kernels each run of the engine tests takes are set by the tests' own settings
# (tests/CMakeLists.txt), not by the caller's environment.
unset MELODROSSELUNG_SIMD_KERNELS

# The soak: each build makes the runs of the sequence from its first run on (wrapping around after the
# last), until its time budget in seconds is spent, but at least its least number of runs. The least runs
# alone cover the whole sequence (Release 9-13 and 19-23, ASan 14-18, TSan 4-8, Wine 22-5; the runs at
# 384 kHz, 9 and 19, each come first in a build), and the budgets add further runs. The last step makes in
# the Release build any run that no build made (say, when steps are left out). MELODROSSELUNG_SOAK_SECONDS,
# when set, stands for every build's budget.
soak_runs=24
soak_release_first="avx2:9,baseline:19" soak_release_least=5 soak_release_seconds=15
soak_asan_first=14 soak_asan_least=5 soak_asan_seconds=30
soak_tsan_first=4 soak_tsan_least=5 soak_tsan_seconds=30
soak_wine_first=22 soak_wine_least=8 soak_wine_seconds=15
soak_record="$build/soak-runs.txt"

# Runs a command with the soak's plan for one build: first run, least runs, budget.
with_soak() {
  local first="$1" least="$2" seconds="$3"; shift 3
  MELODROSSELUNG_SOAK_FIRST_RUN="$first" MELODROSSELUNG_SOAK_LEAST_RUNS="$least" \
    MELODROSSELUNG_SOAK_SECONDS="${MELODROSSELUNG_SOAK_SECONDS:-$seconds}" "$@"
}

# Shows the soak's line of each process in the logs and records the runs it made, by build.
soak_report() {
  local build_name="$1" lines line kernels total runs; shift
  lines="$(grep -h '^\[ soak \] runs ' "$@" 2>/dev/null)" \
    || { echo "$build_name: no line of the soak in $* (did Robustness.RandomisedSoak run?)"; return 1; }
  while IFS= read -r line; do
    echo "$build_name: $line"
    read -r runs total kernels < <(sed -n 's/^\[ soak \] runs \([0-9,]*\) ([0-9]* of \([0-9]*\)).* on the \([a-z0-9]*\) kernels.*/\1 \2 \3/p' <<< "$line")
    [ "${total:-}" = "$soak_runs" ] || { echo "the soak's sequence is not of $soak_runs runs: $line"; return 1; }
    echo "$build_name ($kernels kernels) $runs" >> "$soak_record"
  done <<< "$lines"
}

# Every run of the soak's sequence must have run in some build: any that none made run now, alone, in the
# Release build. Prints how many builds made each run.
soak_every_run() {
  local counts entry missing=() run log
  counts="$(awk -v runs="$soak_runs" '{ n = split($NF, made, ","); for (i = 1; i <= n; i++) ++builds[made[i]] }
                                      END { for (r = 0; r < runs; r++) printf " %d:%d", r, builds[r] }' "$soak_record")"
  echo "builds that made each run of the soak (run:builds):$counts"
  for entry in $counts; do
    [ "${entry#*:}" != 0 ] || missing+=("${entry%:*}")
  done
  [ "${#missing[@]}" = 0 ] && return 0
  echo "runs that no build made: ${missing[*]}; they run now in the Release build"
  log="$build/soak-missing-runs.log"
  : > "$log"
  for run in "${missing[@]}"; do
    with_soak "$run" 1 0 "$build/tests/MelodrosselungTests" --gtest_filter=Robustness.RandomisedSoak >> "$log" 2>&1 \
      || { cat "$log"; echo "run $run of the soak failed (output above)"; return 1; }
  done
  soak_report "Release, runs no build made" "$log"
}

# Runs the tests of a build (one test per test case, side by side); further arguments go to ctest.
run_tests() {
  local tests="$1"; shift
  ctest --test-dir "$tests" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

# Under AddressSanitizer a test process takes about half a second to start, as long as most tests take to
# run: there each test binary runs in shards (GoogleTest's own sharding, every test in exactly one shard),
# as many side by side as there are cores. A failed shard's output is shown; every shard's output is kept in
# the build's shards/ folder.
run_shards() {
  local dir="$1"; shift
  local shards=$((4 * jobs)) logs="$dir/shards" binary index
  rm -rf "$logs" && mkdir -p "$logs"
  for binary in "$@"; do
    for ((index = 0; index < shards; index++)); do echo "$binary" "$index"; done
  done | GTEST_TOTAL_SHARDS="$shards" xargs -P "$jobs" -n 2 bash -c 'log="$0/$(basename "$1").$2.log"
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

# The phrase-reference test writes the kernels it ran on and a digest of every render's bits, once on the
# kernels the processor picks and once on the baseline kernels. The first run must have taken the AVX2 kernels
# (where the processor has them) and the second the baseline ones, or the comparison would prove nothing.
compare_digests() {
  local picked=baseline file expected
  grep -qw avx2 /proc/cpuinfo && picked=avx2
  for file in "$build/render-digests.txt:$picked" "$build/render-digests-baseline.txt:baseline"; do
    expected="${file##*:}" file="${file%:*}"
    if [ ! -f "$file" ] || [ "$(head -n 1 "$file")" != "kernels $expected" ]; then
      echo "$file: $(head -n 1 "$file" 2>/dev/null || echo "missing"), where it should say \"kernels $expected\""
      return 1
    fi
    [ "$(wc -l < "$file")" -gt 1 ] || { echo "$file holds no digest"; return 1; }
  done
  echo "the first run took the $picked kernels, the second the baseline kernels"
  cmp <(tail -n +2 "$build/render-digests.txt") <(tail -n +2 "$build/render-digests-baseline.txt") \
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
rm -f "$build/render-digests.txt" "$build/render-digests-baseline.txt" "$soak_record"
step "engine tests (AVX2 and baseline vector kernels), editor and VST3 host tests" \
  with_soak "$soak_release_first" "$soak_release_least" "$soak_release_seconds" \
  xvfb-run -a -s "-screen 0 2600x1700x24" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
step "the soak's runs in the Release build" soak_report "Release" "$build/Testing/Temporary/LastTest.log"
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
    with_soak "$soak_asan_first" "$soak_asan_least" "$soak_asan_seconds" \
    run_shards "$build-asan" "$build-asan/tests/MelodrosselungTests" "$build-asan/tests/editor/MelodrosselungEditorTests"
  step "the soak's runs under ASan" soak_report "ASan" "$build-asan"/shards/*.log

  # The ThreadSanitizer build compiles only the test files of the suites it runs.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  step "build with ThreadSanitizer" env MELODROSSELUNG_BUILD_DIR="$build-tsan" \
    MELODROSSELUNG_CMAKE_ARGS="-DMELODROSSELUNG_SANITIZERS=thread -DMELODROSSELUNG_TEST_SUITES=${tsan_suites// /;}" \
    "$root/scripts/build.sh" MelodrosselungTests MelodrosselungEditorTests
  step "the ThreadSanitizer build has every test of its suites" same_tests "$build" "$build-tsan" "$tsan_tests"
  step "threading tests and editor threading tests under TSan" \
    with_soak "$soak_tsan_first" "$soak_tsan_least" "$soak_tsan_seconds" \
    run_tests "$build-tsan" -L '^(engine|editor)$' -R "$tsan_tests"
  step "the soak's runs under TSan" soak_report "TSan" "$build-tsan/Testing/Temporary/LastTest.log"
fi

if [ "${MELODROSSELUNG_SKIP_WINDOWS:-0}" != 1 ]; then
  step "image libraries and Wine prefix for the Windows build" wait_for_windows_preparation
  step "Windows build (MinGW-w64)" env MELODROSSELUNG_WINDOWS_BUILD_DIR="$windows" \
    MELODROSSELUNG_WINDOWS_CMAKE_ARGS="-DMELODROSSELUNG_LINUX_BUILD_DIR=$build" \
    "$root/scripts/build-windows.sh" Melodrosselung_VST3 Melodrosselung_Standalone MelodrosselungTests MelodrosselungHostTests
  # A failed test runs once more before it fails the run (one failure seen, on the standalone settings file; it
  # came from two tests sharing a temporary folder, since mended). A test that fails twice still fails the run.
  step "Windows tests under Wine" \
    with_soak "$soak_wine_first" "$soak_wine_least" "$soak_wine_seconds" \
    run_tests "$windows" --repeat until-pass:2
  step "the soak's runs under Wine" soak_report "Wine" "$windows/Testing/Temporary/LastTest.log"
  echo "Windows test artefacts (screenshot of the standalone, exchanged state blocks and renders):"
  echo "  $windows/test-artefacts/ and $windows/cross-build/"
fi

step "every run of the soak ran in some build" soak_every_run
