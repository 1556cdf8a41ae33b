#!/usr/bin/env bash
# Starts the built standalone application on a virtual X display, waits for its window and saves a
# screenshot of the whole display: scripts/standalone-screenshot.sh [output.png]
# Fails when the application's window does not appear, has no icon, or the picture is blank.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
app="$build/Melodrosselung_artefacts/Release/Standalone/Melodrosselung"
out="${1:-$build/standalone.png}"

if [ -z "${MELODROSSELUNG_IN_XVFB:-}" ]; then
  MELODROSSELUNG_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

"$app" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 60); do
  if xdotool search --name '^Melodrosselung$' >/dev/null 2>&1; then break; fi
  sleep 0.5
done
window="$(xdotool search --name '^Melodrosselung$' | head -1)" || true
[ -n "$window" ] || { echo "the standalone window did not appear" >&2; exit 1; }
sleep 2
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (128 x 128)' || { echo "the standalone window has no icon" >&2; exit 1; }
import -window root "$out"
colours="$(convert "$out" -format '%k' info:)"
echo "standalone screenshot: $out ($colours colours)"
[ "$colours" -gt 500 ] || { echo "the screenshot looks blank" >&2; exit 1; }
