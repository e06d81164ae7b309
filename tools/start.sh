#!/usr/bin/env bash
# Installs what is missing, builds Duetwave and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build_dir=${DUETWAVE_BUILD_DIR:-build}
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
exec "$build_dir/program/duetwave" "$@"
