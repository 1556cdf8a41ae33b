#!/usr/bin/env bash
# Makes (once) the private Wine prefix that the Windows tests run in, and waits until Wine has settled.
set -euo pipefail
prefix="$1"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  # Without 32-bit Wine, the first start reports a missing syswow64 rundll32; the 64-bit prefix is whole.
  wine wineboot --init >/dev/null 2>&1 || true
  wineserver --wait
fi
if [ ! -f "$prefix/system.reg" ] || [ ! -d "$prefix/drive_c/windows/system32" ]; then
  echo "error: Wine could not make its prefix in $prefix" >&2
  exit 1
fi
wine cmd /c exit 0 >/dev/null 2>&1 || { echo "error: Wine does not start programs" >&2; exit 1; }
