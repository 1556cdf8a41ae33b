#!/usr/bin/env bash
# Builds and starts the standalone application. Without a desktop (no DISPLAY) it runs on a
# virtual X display; without a sound card it starts with no audio device.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MELODROSSELUNG_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" Melodrosselung_Standalone
app="$build/Melodrosselung_artefacts/Release/Standalone/Melodrosselung"
if [ -n "${DISPLAY:-}" ]; then
  exec "$app" "$@"
else
  exec xvfb-run -a "$app" "$@"
fi
