#!/usr/bin/env bash
# Builds the Debian package of Duetwave: installs what that needs, configures a
# build tree of its own with the flags of a Debian package build, and builds
# the .deb there.
# Usage: tools/build-package.sh [BUILD_DIR]     (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --package
build_dir=${1:-build-package}
cmake -S . -B "$build_dir" -DDUETWAVE_TESTS=OFF -DDUETWAVE_DEBIAN_BUILDFLAGS=ON >/dev/null
rm -f "$build_dir"/duetwave_*.deb
cmake --build "$build_dir" -j"$(nproc)" --target package
ls "$build_dir"/duetwave_*.deb
