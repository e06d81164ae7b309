#!/usr/bin/env bash
# Builds Duetwave with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test under them; any finding, a leak included, fails the run.
# Usage: tools/sanitize.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --test --checks
source_dir=$PWD
build_dir=${1:-build-asan}
start=$SECONDS

cmake -S . -B "$build_dir" -DDUETWAVE_TESTS=ON -DDUETWAVE_SANITIZE=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
built=$SECONDS

# Every finding ends the process with an error; only leaks inside third-party
# libraries are suppressed, each for the reason given in the file. No
# strict_string_checks: libxkbcommon rightly strndup()s unterminated X replies.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$source_dir/tools/sanitize-leaks.supp:print_suppressions=0"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
echo "sanitize: built in $((built - start)) s, tested in $((SECONDS - built)) s"
