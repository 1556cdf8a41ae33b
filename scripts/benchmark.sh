#!/usr/bin/env bash
# Builds the two sung-phrase benchmarks (Release, in build/ or $MELODROSSELUNG_BUILD_DIR) and prints the
# README's table: real-time factor at 44.1, 48 and 96 kHz, mono and stereo, in-process and through the
# hosted .vst3, median of the repetitions and their spread (coefficient of variation). Both run pinned to
# one core, $MELODROSSELUNG_BENCH_CORE (default 2), one after the other. Further arguments go to both
# programs (e.g. --benchmark_filter=rate:48000); MELODROSSELUNG_BENCH_BLOCK=256 sets their block size (512
# unless given). Not part of the tests: figures depend on the machine and its load.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
core="${MELODROSSELUNG_BENCH_CORE:-2}"

"$root/scripts/build.sh" MelodrosselungBenchmark MelodrosselungHostedBenchmark >/dev/null

in_process="$build/bench/MelodrosselungBenchmark"
hosted="$build/bench/MelodrosselungHostedBenchmark_artefacts/Release/MelodrosselungHostedBenchmark"
results="$(mktemp)"
trap 'rm -f "$results"' EXIT

# One CSV line per aggregate; keeps "<column> <rate> <channels> <median|cv> <realtime counter>".
run() {
  local column="$1" program="$2"; shift 2
  taskset -c "$core" "$program" --benchmark_format=csv "$@" 2>/dev/null \
    | awk -F, -v column="$column" '
        /_median"|_cv"/ {
          match($1, /rate:[0-9]+/); rate = substr($1, RSTART + 5, RLENGTH - 5)
          match($1, /channels:[0-9]+/); channels = substr($1, RSTART + 9, RLENGTH - 9)
          kind = ($1 ~ /_median"/) ? "median" : "cv"
          print column, rate, channels, kind, $NF
        }' >> "$results"
}

run in-process "$in_process" "$@"
run hosted "$hosted" "$@"

echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on core $core of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| real-time factor, median (spread) | in-process | through the hosted .vst3 |"
echo "|---|---|---|"
awk '
  { value[$1 " " $2 " " $3 " " $4] = $5; seen[$2 " " $3] = 1 }
  function cell(column, rate, channels,   median, cv) {
    median = value[column " " rate " " channels " median"]
    cv = value[column " " rate " " channels " cv"]
    if (median == "") return "-"
    return sprintf("%.0f (%.0f %%)", median, cv * 100)
  }
  END {
    split("44100 48000 96000", rates, " ")
    for (r = 1; r <= 3; ++r)
      for (channels = 1; channels <= 2; ++channels) {
        if (! ((rates[r] " " channels) in seen)) continue
        printf "| %.1f kHz %s | %s | %s |\n", rates[r] / 1000, channels == 1 ? "mono" : "stereo",
               cell("in-process", rates[r], channels), cell("hosted", rates[r], channels)
      }
  }' "$results" | sed 's/\.0 kHz/ kHz/'
