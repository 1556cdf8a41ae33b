#!/usr/bin/env bash
# The standalone application's CPU while idle, with its window at editor scale 1.0 and 2.0 on a virtual
# X display, pinned to one core ($MELODROSSELUNG_BENCH_CORE, default 7): % of one core over each of
# $MELODROSSELUNG_BENCH_REPETITIONS (default 5) measurements of $MELODROSSELUNG_BENCH_SECONDS (default 5)
# seconds, after 3 s of warm-up. scripts/standalone-cpu-benchmark.sh [path/to/standalone] (default: this
# build's). It starts without a sound card, so no audio is processed. Not part of the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
app="${1:-$build/Melodrosselung_artefacts/Release/Standalone/Melodrosselung}"
core="${MELODROSSELUNG_BENCH_CORE:-7}"
seconds="${MELODROSSELUNG_BENCH_SECONDS:-5}"
repetitions="${MELODROSSELUNG_BENCH_REPETITIONS:-5}"

if [ -z "${MELODROSSELUNG_IN_XVFB:-}" ]; then
  [ -n "${1:-}" ] || "$root/scripts/build.sh" Melodrosselung_Standalone >/dev/null
  MELODROSSELUNG_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 2600x1700x24" "$0" "$app"
fi

# A settings folder of its own, so that a window size saved by an earlier run plays no part.
HOME="$(mktemp -d)"
export HOME
taskset -c "$core" "$app" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$HOME"' EXIT

for _ in $(seq 1 60); do
  if xdotool search --name '^Melodrosselung$' >/dev/null 2>&1; then break; fi
  sleep 0.5
done
window="$(xdotool search --name '^Melodrosselung$' | head -1)"
sleep 2
xdotool windowmove "$window" 0 0

# CPU seconds of the process (user + system) from /proc, and the clock.
cpu() { awk -v ticks="$(getconf CLK_TCK)" '{ print ($14 + $15) / ticks }' "/proc/$pid/stat"; }

echo "Standalone $app, idle, core $core: % of one core over $repetitions x $seconds s, median (range)"
for scale in 1 2; do
  # The window's frame around the editor: its size at scale 1.0 less the editor's 1240 x 760.
  if [ "$scale" = 1 ]; then
    read -r frameW frameH < <(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w - 1240, h - 760 }')
  fi
  xdotool windowsize "$window" $((1240 * scale + frameW)) $((760 * scale + frameH))
  sleep 3
  size="$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')"
  figures=()
  for _ in $(seq 1 "$repetitions"); do
    c0="$(cpu)"; t0="$(date +%s.%N)"
    sleep "$seconds"
    c1="$(cpu)"; t1="$(date +%s.%N)"
    figures+=("$(echo "$c0 $c1 $t0 $t1" | awk '{ printf "%.1f", 100 * ($2 - $1) / ($4 - $3) }')")
  done
  printf '%s\n' "${figures[@]}" | sort -n | awk -v scale="$scale" -v size="$size" '
    { v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "  scale %s.0 (window %s): %.1f %% (%.1f..%.1f)\n", scale, size, m, v[1], v[NR] }'
done
