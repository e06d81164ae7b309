#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, writes their seed corpus with the
# project's own generator, and runs each target for a bounded time. Any crash,
# leak, timeout or running out of memory fails the run; the input that caused
# it is kept in BUILD_DIR/fuzz-artifacts; once mended, it belongs in
# tests/fuzz/regressions/TARGET, which every run goes through first. The
# working corpus in BUILD_DIR/fuzz-corpus grows from run to run.
# Usage: tools/fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --checks
source_dir=$PWD
build_dir=${1:-build-fuzz}
seconds=${2:-60}
start=$SECONDS

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DDUETWAVE_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target fuzzers
fuzz_dir=$build_dir/tests/fuzz
rm -rf "$build_dir/fuzz-seeds"
"$fuzz_dir/fuzz_seedgen" "$build_dir/fuzz-seeds"
built=$SECONDS

# The targets write every input to a file: on tmpfs where there is one.
scratch=$(mktemp -d /dev/shm/duetwave-fuzz-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$source_dir/tools/sanitize-leaks.supp:print_suppressions=0"

# The merge reads two files behind a two-byte length; streams and modules
# need room for a few frames or patterns and their samples.
declare -A max_len=([merge]=65538 [stream]=131072 [start]=131072 [module]=131072)
artifacts=$build_dir/fuzz-artifacts
mkdir -p "$artifacts"
summary=()
failed=0
for name in merge stream start module; do
    corpus=$build_dir/fuzz-corpus/$name
    log=$build_dir/fuzz-$name.log
    mkdir -p "$corpus"
    # Inputs that once broke a target run first, every time.
    regressions=()
    if [[ -d $source_dir/tests/fuzz/regressions/$name ]]; then
        regressions=("$source_dir/tests/fuzz/regressions/$name")
    fi
    echo "fuzz: fuzz_$name for $seconds s (log: $log)"
    status=ok
    if ! TMPDIR=$scratch "$fuzz_dir/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len="${max_len[$name]}" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$corpus" "$build_dir/fuzz-seeds/$name" "${regressions[@]}" >"$log" 2>&1; then
        status=FAILED
        failed=1
        tail -n 60 "$log"
    fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    summary+=("$(printf '%-12s %-6s %9s executions %6s per second' "fuzz_$name" "$status" \
        "${executions:-?}" "${rate:-?}")")
done
printf 'fuzz: %s\n' "${summary[@]}"
echo "fuzz: built in $((built - start)) s, fuzzed in $((SECONDS - built)) s"
exit "$failed"
