#!/usr/bin/env bash
# Installs what building and running Duetwave needs, builds the programs (not
# the tests) and starts the window program.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build_dir=${DUETWAVE_BUILD_DIR:-build}
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target programs
exec "$build_dir/program/duetwave" "$@"
