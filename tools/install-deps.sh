#!/usr/bin/env bash
# Installs the Debian packages Duetwave needs to build, run and test.
# Idempotent: only packages that are missing are installed. Works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-image-formats-plugins libqt6svg6
  libmpg123-dev libsndfile1-dev libopenmpt-dev libsoxr-dev
  lame fonts-liberation xvfb xauth
  dpkg-dev file desktop-file-utils x11-utils
  libgtest-dev googletest
)
# Extra tools for the benchmark and the slower CI checks, requested with --extra.
extra=(sox libsox-fmt-mp3 ffmpeg clang libclang-rt-14-dev time imagemagick x11-apps)

if [[ "${1:-}" == "--extra" ]]; then
  packages+=("${extra[@]}")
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
