#!/usr/bin/env bash
# Installs what building Duetwave and running its tests need, builds
# everything with the tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --test
build_dir=${DUETWAVE_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DDUETWAVE_TESTS=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
