#!/usr/bin/env bash
# Starts the Windows standalone application under Wine on a virtual X display (no sound card needed), waits
# for its window to show, and keeps a screenshot of the display. Fails when Wine cannot start the program,
# when the program ends early, or when no window shows within the time allowed.
#   standalone-under-wine.sh <Melodrosselung.exe> <screenshot.png>
# The Wine prefix comes from WINEPREFIX; it is made when missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe="$1"
screenshot="$2"
seconds="${MELODROSSELUNG_WINDOW_TIMEOUT:-90}"

if [ -z "${DISPLAY_FOR_TEST:-}" ]; then
  # Re-run inside a virtual display of our own.
  exec env DISPLAY_FOR_TEST=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

[ -f "$exe" ] || { echo "error: no $exe" >&2; exit 1; }
"$here/wine-prefix.sh" "${WINEPREFIX:?the Wine prefix to use}"
mkdir -p "$(dirname "$screenshot")"
rm -f "$screenshot"
log="${screenshot%.png}.log"

wine "$exe" >"$log" 2>&1 &
app=$!

stop() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}
trap stop EXIT

window=""
for _ in $(seq 1 "$seconds"); do
  sleep 1
  if ! kill -0 "$app" 2>/dev/null; then
    echo "error: the application ended before its window showed; its output:" >&2
    cat "$log" >&2
    exit 1
  fi
  window="$(xdotool search --onlyvisible --name '^Melodrosselung' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
done

if [ -z "$window" ]; then
  echo "error: no Melodrosselung window showed within $seconds s; output:" >&2
  cat "$log" >&2
  exit 1
fi

geometry="$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')"
echo "window \"$(xdotool getwindowname "$window")\" shows, $geometry"

# Let it paint, then keep the whole display.
sleep 3
import -window root "$screenshot"

# A window that shows but draws nothing leaves a display of one colour.
colours="$(convert "$screenshot" -format '%k' info:)"
echo "screenshot $screenshot: $colours colours"
if [ "$colours" -lt 16 ]; then
  echo "error: the screenshot holds $colours colours: the window drew nothing" >&2
  exit 1
fi
