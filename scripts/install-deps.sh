#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program need.
# Idempotent: returns at once when everything is already installed.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # JUCE 7.0.5 from Debian (modules, CMake package, juceaide)
  juce-modules-source juce-tools
  # what a VST3 + standalone build compiles against
  libasound2-dev libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  # the XML guard in front of the framework's parser for saved states
  libexpat1-dev
  # tests, sanitizers and fuzzing
  libgtest-dev clang libclang-rt-14-dev
  # benchmarks and profiles
  libbenchmark-dev libfftw3-dev libxsimd-dev linux-perf valgrind
  # the vector kernels and the FFT built for arm64 (NEON) and tested under emulation
  g++-aarch64-linux-gnu qemu-user
  # running the standalone without a desktop, and pictures of it
  xvfb xauth imagemagick xdotool x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
