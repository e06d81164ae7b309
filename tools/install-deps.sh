#!/usr/bin/env bash
# Installs the Debian packages Duetwave needs to build, run and test.
# Idempotent: only packages that are missing are installed. Works as root or through sudo.
set -euo pipefail

# What building and running the program needs.
packages=(
  build-essential cmake pkg-config
  qt6-base-dev
  libmpg123-dev libsndfile1-dev libopenmpt-dev libsoxr-dev
  lame fonts-liberation
)
# What the tests, the package test, the fuzzers and the benchmark need besides.
test_packages=(
  libgtest-dev googletest
  xvfb xauth x11-utils imagemagick
  openbox
  dpkg-dev file desktop-file-utils
  clang libclang-rt-14-dev
  sox libsox-fmt-mp3 ffmpeg time
)

if [[ "${1:-}" == "--test" ]]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
