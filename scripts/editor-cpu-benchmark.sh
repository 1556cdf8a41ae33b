#!/usr/bin/env bash
# Builds the editor CPU benchmark (Release, in build/ or $MELODROSSELUNG_BUILD_DIR) and runs it on a
# virtual X display, pinned to one core ($MELODROSSELUNG_BENCH_CORE, default 7): the built .vst3's editor
# in a window at scale 1.0 and 2.0, idle and while sung phrases play in real time, as % of one core.
# Further arguments go to the program (e.g. --seconds 10 --repetitions 5 --scales 2.0 --modes idle).
# Not part of the tests: figures depend on the machine and its load.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
core="${MELODROSSELUNG_BENCH_CORE:-7}"

"$root/scripts/build.sh" MelodrosselungEditorCpuBenchmark >/dev/null

program="$build/bench/MelodrosselungEditorCpuBenchmark_artefacts/Release/MelodrosselungEditorCpuBenchmark"
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on core $core of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 2600x1700x24" taskset -c "$core" "$program" "$@"
