#!/usr/bin/env bash
# Times duetwave-mix's streamed mix with 1, 2, 4 and 8 encoders (-j N) against
# lame -h alone on the job's own merged WAV file, in interleaved runs, and
# prints for each the median wall time and CPU time of the whole process tree
# against lame's, the CPU it costs beyond -j 1 (the whole mix decoded once
# more for its ReplayGain, the decoding that segments pass over, and the
# frames encoded twice at their joins), when each segment's encoder ends
# (balanced, they end together), the peak memory (all of it, and the part
# that is the program's own rather than its shared libraries'), the most
# bytes under $TMPDIR at one time, the joins that needed the fallback, and
# whether the MP3 is the window's; then, for an output that
# is a pipe, the time to its first byte and how long a reader that quits
# after 1000 bytes takes to be noticed; then the window's job once, with the
# longest time its event loop went without handling a timer; and, for
# comparison, sox -m and ffmpeg's amix at lame -h's settings. Also the share
# of the CPU time that the host of a virtual machine took away during the
# rounds (steal): figures taken with more than a few per cent swing by as
# much as a fifth. Asserts nothing.
# Run by hand:
#
#   bench/run-bench.sh [--build DIR] [--runs N] [--minutes M] [--jobs LIST]
#                      [--long] [--long-minutes M]
#
#   --build DIR        the build tree (default: $DUETWAVE_BUILD_DIR or build)
#   --runs N           pairs per figure, the median is shown (default 5)
#   --minutes M        length of the inputs in minutes (default 4)
#   --jobs LIST        the -j values to time, as "1 2 4 8" (the default)
#   --long             afterwards the mixes and the pipe on longer inputs
#   --long-minutes M   their length in minutes (default 30)
#
# On two cores, --runs 3 --long takes about 20 minutes, a first run 2 more to
# make the inputs. The inputs are made by the project's synthesiser and lame,
# and kept in DIR/bench-work for the next run.
set -euo pipefail

build=${DUETWAVE_BUILD_DIR:-build}
runs=5
minutes=4
job_counts="1 2 4 8"
long=0
long_minutes=30
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --jobs) job_counts=$2; shift 2 ;;
    --long) long=1; shift ;;
    --long-minutes) long_minutes=$2; shift 2 ;;
    -h|--help) sed -n '2,33s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run-bench.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

fail() { echo "run-bench.sh: $*" >&2; exit 1; }

whole_number() { [[ $2 =~ ^[1-9][0-9]*$ ]] || fail "$1 takes a whole number from 1 up, not '$2'"; }
whole_number --runs "$runs"
whole_number --minutes "$minutes"
whole_number --long-minutes "$long_minutes"
read -r -a jobs <<<"$job_counts"
((${#jobs[@]})) || fail "--jobs takes a list such as \"1 2 4 8\""
for j in "${jobs[@]}"; do whole_number --jobs "$j"; done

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

# Runs a command once with TMPDIR=$scratch; sets seconds, cpu_seconds (user
# and system time of the whole process tree), peak_kb (the peak resident
# memory of its largest process, the pages of its shared libraries included),
# anon_kb (the most memory of its own it held: heap and stacks),
# tmp_peak_bytes (the most that lay in $scratch at one time) and
# segment_ends (for each segment's encoder, the seconds from the start to
# when it was last seen running), all sampled five times a second, a watch
# light enough to leave the timing alone. Its output goes to $work/last.log.
run_once() {
  local start end runner status=0 child anon empty segment
  local last_seen=()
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
    # The segments' encoders write to $scratch/duetwave-*/segment-K.mp3.
    while read -r segment; do
      last_seen[segment]=$EPOCHREALTIME
    done < <(pgrep -af "$scratch/duetwave-" | sed -n 's/.*segment-\([0-9]*\)\.mp3$/\1/p')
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
  segment_ends=
  for segment in "${!last_seen[@]}"; do
    segment_ends+=" $(awk -v a="$start" -v b="${last_seen[segment]}" 'BEGIN { printf "%.1f", b - a }')"
  done
  read -r peak_kb user_seconds system_seconds < <(tail -1 "$work/time.txt")
  cpu_seconds=$(awk -v u="$user_seconds" -v s="$system_seconds" 'BEGIN { printf "%.2f", u + s }')
  # What a directory holds empty counts as nothing written.
  empty=$(du -sb "$scratch" | cut -f1)
  tmp_peak_bytes=$(sort -n "$work/tmp-sizes.txt" | tail -1 | awk -v e="$empty" '{ print ($1 > e ? $1 - e : 0) }')
  tmp_peak_bytes=${tmp_peak_bytes:-0}
}

# All CPU time the kernel has counted, and of it what the host of a virtual
# machine gave to others (steal), in ticks: "total steal".
cpu_ticks() { awk '/^cpu / { t = 0; for (i = 2; i <= NF; i++) t += $i; print t, $9 }' /proc/stat; }
# The share of the CPU time since cpu_ticks printed "$1 $2" that the host
# took away; timings swing when it is more than a few per cent.
steal_since() {
  local total steal
  read -r total steal < <(cpu_ticks)
  awk -v t="$((total - $1))" -v s="$((steal - $2))" 'BEGIN { printf "%.1f%%", (t > 0 ? 100 * s / t : 0) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
difference() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }
row() { printf '  %-46s %s\n' "$1" "$2"; }
# The median of its arguments, or of the words of its one argument.
median_of() {
  local words
  read -r -a words <<<"$*"
  printf '%s\n' "${words[@]}" | median
}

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
        lame --quiet -h "$dir/synth$piece.wav" "$dir/in$piece.mp3.part"
        mv "$dir/in$piece.mp3.part" "$dir/in$piece.mp3"
        rm -f "$dir/synth$piece.wav"
      ) &
      pids+=($!)
    fi
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "could not make the inputs in $dir"
  done
}

# The sample frames of a WAV file of 16-bit stereo, from its size.
wave_frames() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%d", (b - 44) / 4 }'; }

# Per -j value, over the rounds: the figures of each run, as lists.
declare -A wall cpu wall_lame cpu_lame cpu_one peak anon tmp same segments fallbacks joins twice ends

# One round: lame alone, then each -j in turn, so that what the machine does
# meanwhile falls on all of them alike.
bench_round() {
  local dir=$1 merged=$2 mp3_frames=$3 lame_seconds lame_cpu one_cpu=0 j report cuts cut
  local cut_list=() ends_now=() k
  run_once lame --quiet -h "$merged" "$dir/lame.mp3" || return 1
  lame_seconds=$seconds lame_cpu=$cpu_seconds
  wall[lame]+=" $seconds"
  cpu[lame]+=" $cpu_seconds"
  for j in "${jobs[@]}"; do
    run_once "$mix" -q -j "$j" "$dir/in1.mp3" "$dir/in2.mp3" "$dir/j$j.mp3" || return 1
    ((j == 1)) && one_cpu=$cpu_seconds
    wall[$j]+=" $seconds"
    cpu[$j]+=" $cpu_seconds"
    wall_lame[$j]+=" $(ratio "$seconds" "$lame_seconds")"
    cpu_lame[$j]+=" $(ratio "$cpu_seconds" "$lame_cpu")"
    [[ $one_cpu != 0 ]] && cpu_one[$j]+=" $(ratio "$cpu_seconds" "$one_cpu")"
    ((peak_kb > ${peak[$j]:-0})) && peak[$j]=$peak_kb
    ((anon_kb > ${anon[$j]:-0})) && anon[$j]=$anon_kb
    ((tmp_peak_bytes > ${tmp[$j]:-0})) && tmp[$j]=$tmp_peak_bytes
    read -r -a ends_now <<<"$segment_ends"
    for k in "${!ends_now[@]}"; do ends[$j,$k]+=" ${ends_now[k]}"; done
    cmp -s "$dir/lame.mp3" "$dir/j$j.mp3" || same[$j]=no
    # "segments N, joined A B frames after their starts, fallbacks F"
    report=$(grep -o 'segments [0-9]*, .*fallbacks [0-9]*' "$work/last.log" || true)
    if [[ $report =~ ^segments\ ([0-9]+),\ joined\ ([0-9 ]*)\ frames.*fallbacks\ ([0-9]+)$ ]]; then
      segments[$j]=${BASH_REMATCH[1]}
      fallbacks[$j]=$((${fallbacks[$j]:-0} + BASH_REMATCH[3]))
      joins[$j]=$((${joins[$j]:-0} + segments[$j] - 1))
      # The later encoder's frames before its cut are encoded by both.
      read -r -a cut_list <<<"${BASH_REMATCH[2]}"
      cuts=0
      for cut in "${cut_list[@]}"; do cuts=$((cuts + cut)); done
      twice[$j]+=" $(ratio "$cuts" "$mp3_frames")"
    fi
  done
}

print_jobs() {
  local lame_cpu=$1 j cpu_median one_median beyond twice_share
  row "lame -h alone on the merged WAV (median)" "$(median_of "${wall[lame]}") s, $(median_of "${cpu[lame]}") s of CPU"
  one_median=
  for j in "${jobs[@]}"; do
    cpu_median=$(median_of "${cpu[$j]}")
    ((j == 1)) && one_median=$cpu_median
    row "duetwave-mix -j $j, ${segments[$j]:-1} segment(s) (median)" "$(median_of "${wall[$j]}") s, $cpu_median s of CPU"
    row "  wall / lame's (median of pairs)" "$(median_of "${wall_lame[$j]}")"
    row "  CPU of the whole tree / lame's (median)" "$(median_of "${cpu_lame[$j]}")"
    if ((j != 1)) && [[ -n $one_median ]]; then
      beyond=$(difference "$cpu_median" "$one_median")
      row "  CPU / -j 1's (median of pairs)" "$(median_of "${cpu_one[$j]}"), $beyond s beyond"
      if [[ -n ${twice[$j]:-} ]]; then
        twice_share=$(median_of "${twice[$j]}")
        # What is not the joins' double encoding is the second decoding of
        # the whole mix for its gain, the decoding the later segments pass
        # over, and starting more encoders. The gain analysis, which the
        # segments' encoders leave to us, costs less here than inside lame.
        row "  of it, frames encoded twice at the joins" \
          "$(awk -v s="$twice_share" 'BEGIN { printf "%.2f%%", 100 * s }') of the mix, about $(awk -v s="$twice_share" -v c="$lame_cpu" 'BEGIN { printf "%.2f", s * c }') s"
        row "  of it, decoding again and passed over, the rest" \
          "about $(awk -v b="$beyond" -v s="$twice_share" -v c="$lame_cpu" 'BEGIN { printf "%.2f", b - s * c }') s"
      fi
    fi
    if [[ -n ${ends[$j,1]:-} ]]; then
      # Balanced segments end together: the first to end waits for the last.
      local end_list=() k=0
      while [[ -n ${ends[$j,$k]:-} ]]; do
        end_list+=("$(median_of "${ends[$j,$k]}")")
        k=$((k + 1))
      done
      row "  each segment's encoder ends (median, 0.2 s)" "${end_list[*]} s after the start"
    fi
    row "  peak memory (largest process)" "$(mib "${peak[$j]:-0}") MiB, of its own $(mib "${anon[$j]:-0}") MiB"
    row "  bytes under \$TMPDIR at most" "${tmp[$j]:-0}"
    ((j != 1)) && row "  joins that needed the fallback" "${fallbacks[$j]:-0} of ${joins[$j]:-0}"
    row "  its MP3 against lame's on the merged WAV" "$([[ ${same[$j]:-yes} == yes ]] && echo 'the same bytes' || echo 'DIFFERENT bytes')"
  done
}

# The mix to a pipe whose reader takes 1000 bytes and quits: sets
# first_byte_seconds (from the start to the reader's first byte) and
# noticed_seconds (from the reader's end to the mix's).
stream_once() {
  local j=$1 in1=$2 in2=$3 start first quit ended
  rm -rf "$scratch" && mkdir -p "$scratch"
  rm -f "$work/first.txt" "$work/quit.txt" "$work/ended.txt"
  start=$EPOCHREALTIME
  {
    TMPDIR=$scratch "$mix" -q -j "$j" "$in1" "$in2" - 2>"$work/last.log" || true
    echo "$EPOCHREALTIME" >"$work/ended.txt"
  } | {
    head -c 1 >/dev/null
    echo "$EPOCHREALTIME" >"$work/first.txt"
    head -c 999 >/dev/null
    echo "$EPOCHREALTIME" >"$work/quit.txt"
  }
  first=$(<"$work/first.txt") quit=$(<"$work/quit.txt") ended=$(<"$work/ended.txt")
  first_byte_seconds=$(awk -v a="$start" -v b="$first" 'BEGIN { printf "%.3f", b - a }')
  noticed_seconds=$(awk -v a="$quit" -v b="$ended" 'BEGIN { printf "%.3f", (b > a ? b - a : 0) }')
}

bench_stream() {
  local dir=$1 n=$2 j i firsts noticed
  for j in 1 "$(nproc)"; do
    firsts=() noticed=()
    for ((i = 0; i < n; i++)); do
      stream_once "$j" "$dir/in1.mp3" "$dir/in2.mp3"
      firsts+=("$first_byte_seconds")
      noticed+=("$noticed_seconds")
    done
    row "to a pipe, -j $j: its first byte (median)" "$(median_of "${firsts[@]}") s after the start"
    row "  a reader that quits after 1000 bytes" "noticed $(median_of "${noticed[@]}") s later"
  done
}

bench_length() {
  local length_minutes=$1 n=$2 full=$3 j i
  local dir=$work/${length_minutes}min
  echo "== two ${length_minutes}-minute inputs, $n interleaved round(s) of -j ${jobs[*]} =="
  echo "   (making the inputs in $dir when missing)"
  prepare_inputs "$dir" $((length_minutes * 60))

  # The job's own merged WAV file, by its own stages.
  local merged=$dir/merged.wav
  "$mix" -q decode "$dir/in1.mp3" "$dir/d1.wav"
  "$mix" -q decode "$dir/in2.mp3" "$dir/d2.wav"
  "$mix" -q merge "$dir/d1.wav" "$dir/d2.wav" "$merged"
  rm -f "$dir/d1.wav" "$dir/d2.wav"
  local mp3_frames
  mp3_frames=$(($(wave_frames "$merged") / 1152))

  wall=() cpu=() wall_lame=() cpu_lame=() cpu_one=() peak=() anon=() tmp=() same=()
  segments=() fallbacks=() joins=() twice=() ends=()
  local ticks_before
  ticks_before=$(cpu_ticks)
  for ((i = 0; i < n; i++)); do
    bench_round "$dir" "$merged" "$mp3_frames" || return 1
  done
  # shellcheck disable=SC2086 # two numbers, split on purpose
  row "CPU time the host took (steal) meanwhile" "$(steal_since $ticks_before) of it"
  print_jobs "$(median_of "${cpu[lame]}")"
  bench_stream "$dir" "$n"

  if ((full)); then
    # One thread and the event loop, as the window runs it (with its 1 s pause).
    run_once "$windowjob" "$dir/in1.mp3" "$dir/in2.mp3" "$dir/window.mp3" || return 1
    row "the window's job (one run)" "$seconds s, $(ratio "$seconds" "$(median_of "${wall[lame]}")")x lame"
    row "  peak memory" "$(mib "$peak_kb") MiB, of its own $(mib "$anon_kb") MiB"
    row "  bytes under \$TMPDIR at most" "$tmp_peak_bytes"
    sed -n 's/^longest gap/    longest gap/p' "$work/last.log"
    for j in "${jobs[@]}"; do
      if cmp -s "$dir/window.mp3" "$dir/j$j.mp3"; then
        row "  its MP3 against -j $j's" "the same bytes"
      else
        row "  its MP3 against -j $j's" "DIFFERENT bytes"
      fi
    done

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
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
bench_length "$minutes" "$runs" 1
if ((long)); then
  bench_length "$long_minutes" "$runs" 0
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$scratch"
