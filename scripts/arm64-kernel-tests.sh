#!/usr/bin/env bash
# Builds the vector kernels, the FFT and their tests for arm64 (xsimd's NEON path, the one an Apple silicon
# or other arm64 build takes) with Debian's cross compiler, and runs them under user-mode emulation (qemu).
# The tests compare every kernel with its plain loop to the bit, and the FFT with a direct transform.
# Output in build-arm64/ or $MELODROSSELUNG_ARM64_BUILD_DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_ARM64_BUILD_DIR:-$root/build-arm64}"
"$root/scripts/install-deps.sh"

# xsimd is header-only: reach it through a folder that holds nothing else, so that the cross compiler never
# sees the build machine's own headers.
mkdir -p "$build/include"
ln -sfn /usr/include/xsimd "$build/include/xsimd"

gtest=/usr/src/googletest/googletest
sources=(
  "$root/engine/SimdKernels.cpp" "$root/engine/SplitFft.cpp"
  "$root/tests/SignalFixtures.cpp" "$root/tests/SimdKernelsTest.cpp" "$root/tests/SplitFftTest.cpp"
)
flags=(-std=c++17 -O2 -ffp-contract=off -pthread -Wall -Wextra
       -I"$build/include" -I"$root/engine" -I"$root/tests" -I"$gtest/include" -I"$gtest")

objects=()
pids=()
for source in "${sources[@]}" "$gtest/src/gtest-all.cc" "$gtest/src/gtest_main.cc"; do
  object="$build/$(basename "${source%.*}").o"
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || [ -n "$(find "$root/engine" -name '*.h' -newer "$object")" ]; then
    aarch64-linux-gnu-g++ "${flags[@]}" -c "$source" -o "$object" &
    pids+=($!)
  fi
  objects+=("$object")
done
for pid in "${pids[@]}"; do wait "$pid"; done
aarch64-linux-gnu-g++ -pthread "${objects[@]}" -o "$build/MelodrosselungKernelTests"
qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/MelodrosselungKernelTests"
