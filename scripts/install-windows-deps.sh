#!/usr/bin/env bash
# Installs the Debian packages that cross-building for 64-bit Windows and testing under Wine need, on top of
# the Linux build's own (install-deps.sh). Returns at once when everything is there; stops with a message
# naming every package that is still missing when installation fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

packages=(
  # the MinGW-w64 cross compilers (POSIX threads) and zlib built for them
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  # GoogleTest's sources, built with the cross compiler
  googletest
  # fetching Debian's libpng and libjpeg-turbo sources
  apt dpkg-dev
  # running the Windows binaries, on a virtual display, and pictures of the standalone window
  wine wine64 xvfb xauth xdotool imagemagick
)

missingPackages() {
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || echo "$p"
  done
}

mapfile -t missing < <(missingPackages)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo="sudo"
{
  $sudo apt-get update &&
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
} || true

mapfile -t missing < <(missingPackages)
if [ ${#missing[@]} -ne 0 ]; then
  echo "error: the Windows build needs these Debian packages, which could not be installed: ${missing[*]}" >&2
  echo "       install them (apt-get install ${missing[*]}) and run the command again" >&2
  exit 1
fi
