#!/usr/bin/env bash
# Installs the Debian packages that Duetwave needs, by what is to be done:
#
#   tools/install-deps.sh              build and run the programs
#   tools/install-deps.sh --test       ... and run every test (ctest)
#   tools/install-deps.sh --package    ... and build, check and test the .deb
#   tools/install-deps.sh --checks     ... and the sanitizer, fuzzing and benchmark runs
#   tools/install-deps.sh --fresh      ... and tools/fresh-machine-test.sh
#
# Options combine. Only missing packages are installed; when nothing is
# missing, nothing needs root. Otherwise it runs apt-get as root, or through
# sudo where there is one, and says what to run as root where there is not.
set -euo pipefail

# Building and running the programs; cmark turns the README into the manual
# that the window names as its home page.
packages=(
  build-essential cmake pkg-config
  qt6-base-dev
  libmpg123-dev libopenmpt-dev libsoxr-dev
  libavformat-dev libavcodec-dev libavutil-dev
  lame fonts-liberation
  cmark
)
# What the tests need besides: googletest, the X server and tools that the
# whole program is photographed with, a small window manager to centre it
# under, ffmpeg and the codecs' own tools that make the audio fixtures and
# decode them as references, libsndfile that writes some fixtures, the tracker
# modules two games ship, what makes a disk that fails reads (device-mapper
# and a file system on a loop device; that test is skipped where the kernel
# has no device-mapper), and the accessibility bus with a client that reads
# the windows as a screen reader does.
test_packages=(
  libgtest-dev googletest
  xvfb x11-utils imagemagick
  openbox
  ffmpeg vorbis-tools opus-tools speex faad musepack-tools flac wavpack sox mpg123
  libsndfile1-dev
  pingus-data tecnoballz-data
  dmsetup e2fsprogs mount
  dbus at-spi2-core python3-pyatspi
)
# Building the Debian package and checking it as Debian does, then installing
# and starting it (tests/package/test-package.sh).
package_packages=(
  dpkg-dev file
  lintian appstream desktop-file-utils man-db
  xvfb xauth x11-utils
)
# Only the sanitizer, fuzzing and benchmark runs need these; the fuzz seeds
# are written with libsndfile and ffmpeg.
check_packages=(
  clang libclang-rt-14-dev
  sox libsox-fmt-mp3 ffmpeg time libsndfile1-dev
)
# Making a fresh Debian root for tools/fresh-machine-test.sh.
fresh_packages=(
  mmdebstrap git
)

arguments=("$@")
for argument in "$@"; do
  case $argument in
    --test) packages+=("${test_packages[@]}") ;;
    --package) packages+=("${package_packages[@]}") ;;
    --checks) packages+=("${check_packages[@]}") ;;
    --fresh) packages+=("${fresh_packages[@]}") ;;
    *)
      echo "install-deps.sh: unknown option $argument (use --test, --package, --checks or --fresh)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
((${#missing[@]} > 0)) || exit 0

as_root=()
if ((EUID != 0)); then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: ${#missing[@]} Debian packages are missing (${missing[*]}) and there is no sudo; run as root: $(realpath "$0")${arguments[*]:+ ${arguments[*]}}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
echo "install-deps.sh: updating the package lists"
"${apt_get[@]}" update
echo "install-deps.sh: installing ${#missing[@]} packages and what they depend on: ${missing[*]}"
"${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
echo "install-deps.sh: installed"
