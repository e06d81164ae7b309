#!/usr/bin/env bash
# Times Duetwave's stages and whole mix on two music-like inputs, beside lame
# alone on the same merged WAV file, sox -m and ffmpeg's amix (both at lame -h's
# settings: 128 kbps, quality 2). Prints the median of several runs, the ratios
# and the peak memory; asserts nothing. Run by hand:
#
#   bench/run-bench.sh [--build DIR] [--runs N] [--minutes M] [--long]
#
#   --build DIR   the build tree (default: $DUETWAVE_BUILD_DIR or build)
#   --runs N      runs per figure, the median is shown (default 5)
#   --minutes M   length of the inputs in minutes (default 4)
#   --long        afterwards, one run each on 30- and 60-minute inputs, to show
#                 that the peak memory does not grow with the length
#
# The inputs are made by the project's synthesiser and lame, and kept in
# DIR/bench-work for the next run.
set -euo pipefail

build=${DUETWAVE_BUILD_DIR:-build}
runs=5
minutes=4
long=0
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --long) long=1; shift ;;
    -h|--help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run-bench.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

fail() { echo "run-bench.sh: $*" >&2; exit 1; }

[[ -d $build ]] || fail "no build tree at '$build'; build first (cmake -S . -B $build && cmake --build $build) or pass --build DIR"
build=$(cd "$build" && pwd)
samplegen=$build/tools/samplegen
mix=$build/program/duetwave-mix
windowjob=$build/bench/duetwave-windowjob
[[ -x $samplegen ]] || fail "the synthesiser is not built: cmake --build $build --target samplegen"
for tool in lame sox ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing: tools/install-deps.sh --checks"
done
sox -h 2>/dev/null | grep -qw mp3 || fail "sox cannot read MP3 files: tools/install-deps.sh --checks (libsox-fmt-mp3)"
have_mix=1
if [[ ! -x $mix ]]; then
  have_mix=0
  echo "NOTE: $mix is not built (cmake --build $build --target duetwave-mix);"
  echo "      only lame, sox and ffmpeg are timed, on a merge made by sox."
  echo
fi

work=$build/bench-work
mkdir -p "$work"

# Runs a command once; sets seconds and peak_kb. Its output goes to $work/last.log.
run_once() {
  local start end
  start=$EPOCHREALTIME
  if ! /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >"$work/last.log" 2>&1; then
    echo "FAILED: $*" >&2
    tail -5 "$work/last.log" >&2
    return 1
  fi
  end=$EPOCHREALTIME
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  peak_kb=$(tail -1 "$work/time.txt")
}

# Runs a command n times; sets median (seconds) and peak_mb (largest of the runs).
measure() {
  local n=$1; shift
  local times=() most=0 i
  for ((i = 0; i < n; i++)); do
    run_once "$@" || return 1
    times+=("$seconds")
    if ((peak_kb > most)); then most=$peak_kb; fi
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  peak_mb=$(awk -v k="$most" 'BEGIN { printf "%.1f", k / 1024 }')
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

row() { printf '  %-34s %9s s  %12s  %9s MB peak\n' "$1" "$2" "$3" "$4"; }

# Two inputs of the given minutes: piece 1 (pads and bass) and piece 2 (arpeggio,
# tune and drums) of the sample synthesiser, encoded with lame -h.
prepare_inputs() {
  local dir=$1 length_seconds=$2 keep_waves=$3 piece pid
  local pids=()
  mkdir -p "$dir"
  for piece in 1 2; do
    if [[ ! -s $dir/in$piece.mp3 || ($keep_waves == 1 && ! -s $dir/synth$piece.wav) ]]; then
      (
        "$samplegen" "$piece" "$dir/synth$piece.wav" "$length_seconds"
        lame --quiet -h "$dir/synth$piece.wav" "$dir/in$piece.mp3"
        [[ $keep_waves == 1 ]] || rm -f "$dir/synth$piece.wav"
      ) &
      pids+=($!)
    fi
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "could not make the inputs in $dir"
  done
}

declare -A memory_of_length

bench_length() {
  local length_minutes=$1 n=$2 full=$3
  local length_seconds=$((length_minutes * 60))
  local dir=$work/${length_minutes}min
  echo "== two ${length_minutes}-minute inputs, median of $n run(s) =="
  echo "   (making the inputs in $dir when missing)"
  prepare_inputs "$dir" "$length_seconds" "$full"

  local merged=$dir/merged.wav lame_seconds
  local decode1="" decode2="" merge="" job="" windowjob_mb=""
  if ((have_mix)); then
    measure "$n" "$mix" decode "$dir/in1.mp3" "$dir/d1.wav"
    row "duetwave-mix decode (first)" "$median" "$(ratio "$length_seconds" "$median")x rt" "$peak_mb"
    decode1=$peak_mb
    measure "$n" "$mix" decode "$dir/in2.mp3" "$dir/d2.wav"
    row "duetwave-mix decode (second)" "$median" "$(ratio "$length_seconds" "$median")x rt" "$peak_mb"
    decode2=$peak_mb
    measure "$n" "$mix" merge "$dir/d1.wav" "$dir/d2.wav" "$merged"
    local merged_mb
    merged_mb=$(awk -v b="$(stat -c %s "$merged")" 'BEGIN { print b / 1e6 }')
    row "duetwave-mix merge" "$median" "$(ratio "$merged_mb" "$median") MB/s" "$peak_mb"
    merge=$peak_mb
  else
    sox -D -m "$dir/synth1.wav" "$dir/synth2.wav" "$merged"
  fi

  measure "$n" lame --quiet -h "$merged" "$dir/lame.mp3"
  lame_seconds=$median
  row "lame -h alone on the merged WAV" "$median" "$(ratio "$length_seconds" "$median")x rt" "$peak_mb"

  if ((have_mix)); then
    measure "$n" "$mix" "$dir/in1.mp3" "$dir/in2.mp3" "$dir/duetwave.mp3"
    row "duetwave-mix FIRST SECOND OUTPUT" "$median" "$(ratio "$median" "$lame_seconds")x lame" "$peak_mb"
    job=$peak_mb
  fi
  if [[ -x $windowjob ]]; then
    # One thread and the event loop, as the window runs it (with its 1 s pause).
    run_once "$windowjob" "$dir/in1.mp3" "$dir/in2.mp3" "$dir/window.mp3" || return 1
    windowjob_mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
    row "the window's job (one run)" "$seconds" "$(ratio "$seconds" "$lame_seconds")x lame" "$windowjob_mb"
    sed -n 's/^longest gap/    longest gap/p' "$work/last.log"
  fi
  if ((full)); then
    measure "$n" sox -m "$dir/in1.mp3" "$dir/in2.mp3" -C 128.2 "$dir/sox.mp3"
    row "sox -m" "$median" "$(ratio "$median" "$lame_seconds")x lame" "$peak_mb"
    measure "$n" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$dir/in1.mp3" -i "$dir/in2.mp3" \
      -filter_complex amix=inputs=2:duration=longest -c:a libmp3lame -b:a 128k -compression_level 2 \
      "$dir/ffmpeg.mp3"
    row "ffmpeg amix" "$median" "$(ratio "$median" "$lame_seconds")x lame" "$peak_mb"
  fi
  rm -f "$dir/d1.wav" "$dir/d2.wav"
  [[ $full == 1 ]] || rm -f "$merged"
  memory_of_length[$length_minutes]="${decode1:--} ${decode2:--} ${merge:--} ${job:--} ${windowjob_mb:--}"
  echo
}

echo "Duetwave benchmark on $(nproc) core(s); $(lame --version | head -1)"
echo
bench_length "$minutes" "$runs" 1
if ((long && !have_mix)); then
  echo "The 30- and 60-minute runs measure duetwave-mix, which is not built: skipped."
elif ((long)); then
  for length in 30 60; do
    bench_length "$length" 1 0
  done
  echo "== peak memory (MB) by input length =="
  printf '  %8s %10s %10s %10s %10s %10s\n' minutes decode1 decode2 merge job window
  for length in "$minutes" 30 60; do
    # shellcheck disable=SC2086
    printf '  %8s %10s %10s %10s %10s %10s\n' "$length" ${memory_of_length[$length]}
  done
fi
