#!/usr/bin/env bash
# Builds the saved-state fuzzer with clang (AddressSanitizer + libFuzzer) in build-fuzz/ and runs it
# for a bounded time (seconds, default 300) from a seed corpus of valid state blocks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-300}"
"$root/scripts/install-deps.sh"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DMELODROSSELUNG_BUILD_TESTS=OFF -DMELODROSSELUNG_BUILD_FUZZER=ON -DMELODROSSELUNG_FORMATS=VST3 >/dev/null
cmake --build "$build" --target MelodrosselungStateFuzzer
corpus="$build/state-corpus"
mkdir -p "$corpus"
cp "$root"/fuzz/seeds/* "$corpus"/
"$build/fuzz/MelodrosselungStateFuzzer" -max_total_time="$seconds" -max_len=100000 -rss_limit_mb=4096 \
    -timeout=10 -print_final_stats=1 "$corpus"
