#!/usr/bin/env bash
# Times duetwave-mix's streamed mix, on one encoder (-j 1) and on every core
# (the default), against lame -h alone on the job's own merged WAV file, in
# interleaved runs, and prints the median ratios, the CPU time of the whole
# process tree against lame's, the peak memory (all of it, and the part that
# is the program's own rather than its shared libraries'), the bytes written
# under $TMPDIR, the joins that needed the fallback, and whether the MP3 is
# the window's; then the window's
# job once, with the longest time its event loop went without handling a
# timer; and, for comparison, sox -m and ffmpeg's amix at lame -h's settings.
# Asserts nothing.
# Run by hand:
#
#   bench/run-bench.sh [--build DIR] [--runs N] [--minutes M] [--long]
#
#   --build DIR   the build tree (default: $DUETWAVE_BUILD_DIR or build)
#   --runs N      pairs per figure, the median is shown (default 5)
#   --minutes M   length of the inputs in minutes (default 4)
#   --long        afterwards the same on 60-minute inputs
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
    -h|--help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run-bench.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

fail() { echo "run-bench.sh: $*" >&2; exit 1; }

[[ -d $build ]] || fail "no build tree at '$build'; build first (cmake -S . -B $build -DDUETWAVE_TESTS=ON && cmake --build $build) or pass --build DIR"
build=$(cd "$build" && pwd)
samplegen=$build/tools/samplegen
mix=$build/program/duetwave-mix
windowjob=$build/bench/duetwave-windowjob
for built in "$samplegen" "$mix" "$windowjob"; do
  [[ -x $built ]] || fail "$built is not built: cmake -S . -B $build -DDUETWAVE_TESTS=ON && cmake --build $build"
done
for tool in lame sox ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing: tools/install-deps.sh --checks"
done
sox -h 2>/dev/null | grep -qw mp3 || fail "sox cannot read MP3 files: tools/install-deps.sh --checks (libsox-fmt-mp3)"

work=$build/bench-work
mkdir -p "$work"
# Each run gets a $TMPDIR of its own, watched for what is written there.
scratch=$work/tmpdir

# Runs a command once with TMPDIR=$scratch; sets seconds, peak_kb (the peak
# resident memory, the pages of its shared libraries included), anon_kb (the
# most memory of its own it held: heap and stacks) and tmp_peak_bytes (the
# most that lay in $scratch at one time), both sampled five times a second, a
# watch light enough to leave the timing alone. Its output goes to
# $work/last.log.
run_once() {
  local start end runner status=0 child anon empty
  rm -rf "$scratch" && mkdir -p "$scratch"
  : >"$work/tmp-sizes.txt"
  anon_kb=0
  start=$EPOCHREALTIME
  TMPDIR=$scratch DUETWAVE_TEST_SEGMENT_REPORT=1 /usr/bin/time -f '%M %U %S' -o "$work/time.txt" "$@" \
    >"$work/last.log" 2>&1 &
  runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    du -sb "$scratch" 2>/dev/null | cut -f1 >>"$work/tmp-sizes.txt"
    child=$(pgrep -P "$runner" -o 2>/dev/null || true)
    if [[ -n $child ]]; then
      anon=$(awk '/^RssAnon:/ { print $2 }' "/proc/$child/status" 2>/dev/null || true)
      if [[ -n $anon ]] && ((anon > anon_kb)); then anon_kb=$anon; fi
    fi
    sleep 0.2
  done
  wait "$runner" || status=$?
  end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "FAILED: $*" >&2
    tail -5 "$work/last.log" >&2
    return 1
  fi
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  read -r peak_kb user_seconds system_seconds < <(tail -1 "$work/time.txt")
  cpu_seconds=$(awk -v u="$user_seconds" -v s="$system_seconds" 'BEGIN { printf "%.2f", u + s }')
  # What a directory holds empty counts as nothing written.
  empty=$(du -sb "$scratch" | cut -f1)
  tmp_peak_bytes=$(sort -n "$work/tmp-sizes.txt" | tail -1 | awk -v e="$empty" '{ print ($1 > e ? $1 - e : 0) }')
  tmp_peak_bytes=${tmp_peak_bytes:-0}
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
row() { printf '  %-44s %s\n' "$1" "$2"; }

# Two inputs of the given minutes: piece 1 (pads and bass) and piece 2 (arpeggio,
# tune and drums) of the sample synthesiser, encoded with lame -h.
prepare_inputs() {
  local dir=$1 length_seconds=$2 piece pid
  local pids=()
  mkdir -p "$dir"
  for piece in 1 2; do
    if [[ ! -s $dir/in$piece.mp3 ]]; then
      (
        "$samplegen" "$piece" "$dir/synth$piece.wav" "$length_seconds"
        lame --quiet -h "$dir/synth$piece.wav" "$dir/in$piece.mp3"
        rm -f "$dir/synth$piece.wav"
      ) &
      pids+=($!)
    fi
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "could not make the inputs in $dir"
  done
}

bench_length() {
  local length_minutes=$1 n=$2 full=$3
  local dir=$work/${length_minutes}min
  echo "== two ${length_minutes}-minute inputs, $n interleaved pair(s) =="
  echo "   (making the inputs in $dir when missing)"
  prepare_inputs "$dir" $((length_minutes * 60))

  # The job's own merged WAV file, by its own stages.
  local merged=$dir/merged.wav
  "$mix" -q decode "$dir/in1.mp3" "$dir/d1.wav"
  "$mix" -q decode "$dir/in2.mp3" "$dir/d2.wav"
  "$mix" -q merge "$dir/d1.wav" "$dir/d2.wav" "$merged"
  rm -f "$dir/d1.wav" "$dir/d2.wav"

  local ratios=() lame_times=() lame_cpus=() job_times=() job_peak=0 job_anon=0 job_tmp=0 i
  local par_ratios=() par_times=() par_cpu_ratios=() par_peak=0 par_anon=0 par_tmp=0 fallbacks=0 joins=0
  local segments=1 same=yes par_same=yes
  for ((i = 0; i < n; i++)); do
    run_once lame --quiet -h "$merged" "$dir/lame.mp3" || return 1
    lame_times+=("$seconds")
    lame_cpus+=("$cpu_seconds")
    local lame_seconds=$seconds lame_cpu=$cpu_seconds
    run_once "$mix" -q -j 1 "$dir/in1.mp3" "$dir/in2.mp3" "$dir/duetwave.mp3" || return 1
    job_times+=("$seconds")
    ratios+=("$(ratio "$seconds" "$lame_seconds")")
    ((peak_kb > job_peak)) && job_peak=$peak_kb
    ((anon_kb > job_anon)) && job_anon=$anon_kb
    ((tmp_peak_bytes > job_tmp)) && job_tmp=$tmp_peak_bytes
    cmp -s "$dir/lame.mp3" "$dir/duetwave.mp3" || same=no
    run_once "$mix" -q "$dir/in1.mp3" "$dir/in2.mp3" "$dir/parallel.mp3" || return 1
    par_times+=("$seconds")
    par_ratios+=("$(ratio "$seconds" "$lame_seconds")")
    par_cpu_ratios+=("$(ratio "$cpu_seconds" "$lame_cpu")")
    ((peak_kb > par_peak)) && par_peak=$peak_kb
    ((anon_kb > par_anon)) && par_anon=$anon_kb
    ((tmp_peak_bytes > par_tmp)) && par_tmp=$tmp_peak_bytes
    cmp -s "$dir/lame.mp3" "$dir/parallel.mp3" || par_same=no
    # "segments N, joined A B frames after their starts, fallbacks F"
    local report
    report=$(grep -o 'segments [0-9]*, .*fallbacks [0-9]*' "$work/last.log" || true)
    if [[ -n $report ]]; then
      segments=$(sed 's/segments \([0-9]*\),.*/\1/' <<<"$report")
      fallbacks=$((fallbacks + $(sed 's/.*fallbacks //' <<<"$report")))
      joins=$((joins + segments - 1))
    fi
  done
  local lame_median
  lame_median=$(printf '%s\n' "${lame_times[@]}" | median)
  row "lame -h alone on the merged WAV (median)" "$lame_median s, $(printf '%s\n' "${lame_cpus[@]}" | median) s of CPU"
  row "duetwave-mix -j 1 (median)" "$(printf '%s\n' "${job_times[@]}" | median) s"
  row "  -j 1 / lame alone (median of pairs)" "$(printf '%s\n' "${ratios[@]}" | median)"
  row "  peak memory" "$(mib "$job_peak") MiB, of its own $(mib "$job_anon") MiB"
  row "  bytes written under \$TMPDIR" "$job_tmp"
  row "  its MP3 against lame's on the merged WAV" "$([[ $same == yes ]] && echo 'the same bytes' || echo 'DIFFERENT bytes')"
  row "duetwave-mix, $(nproc) core(s), $segments segment(s) (median)" "$(printf '%s\n' "${par_times[@]}" | median) s"
  row "  default / lame alone (median of pairs)" "$(printf '%s\n' "${par_ratios[@]}" | median)"
  row "  CPU of the whole tree / lame's (median)" "$(printf '%s\n' "${par_cpu_ratios[@]}" | median)"
  row "  peak memory (largest process)" "$(mib "$par_peak") MiB, of its own $(mib "$par_anon") MiB"
  row "  bytes written under \$TMPDIR at most" "$par_tmp"
  row "  joins that needed the fallback" "$fallbacks of $joins"
  row "  its MP3 against lame's on the merged WAV" "$([[ $par_same == yes ]] && echo 'the same bytes' || echo 'DIFFERENT bytes')"

  # One thread and the event loop, as the window runs it (with its 1 s pause).
  run_once "$windowjob" "$dir/in1.mp3" "$dir/in2.mp3" "$dir/window.mp3" || return 1
  row "the window's job (one run)" "$seconds s, $(ratio "$seconds" "$(printf '%s\n' "${lame_times[@]}" | median)")x lame"
  row "  peak memory" "$(mib "$peak_kb") MiB, of its own $(mib "$anon_kb") MiB"
  row "  bytes under \$TMPDIR at most" "$tmp_peak_bytes"
  sed -n 's/^longest gap/    longest gap/p' "$work/last.log"
  cmp -s "$dir/window.mp3" "$dir/duetwave.mp3" && row "  its MP3 against the streamed job's" "the same bytes" ||
    row "  its MP3 against the streamed job's" "DIFFERENT bytes"
  cmp -s "$dir/window.mp3" "$dir/parallel.mp3" && row "  its MP3 against the job on every core" "the same bytes" ||
    row "  its MP3 against the job on every core" "DIFFERENT bytes"

  if ((full)); then
    run_once sox -m "$dir/in1.mp3" "$dir/in2.mp3" -C 128.2 "$dir/sox.mp3" || return 1
    row "sox -m (one run)" "$seconds s, $(mib "$peak_kb") MiB"
    run_once ffmpeg -nostdin -hide_banner -loglevel error -y -i "$dir/in1.mp3" -i "$dir/in2.mp3" \
      -filter_complex amix=inputs=2:duration=longest -c:a libmp3lame -b:a 128k -compression_level 2 \
      "$dir/ffmpeg.mp3" || return 1
    row "ffmpeg amix (one run)" "$seconds s, $(mib "$peak_kb") MiB"
  fi
  rm -f "$merged"
  echo
}

echo "Duetwave benchmark on $(nproc) core(s); $(lame --version | head -1)"
echo
bench_length "$minutes" "$runs" 1
if ((long)); then
  bench_length 60 "$runs" 0
fi
rm -rf "$scratch"
