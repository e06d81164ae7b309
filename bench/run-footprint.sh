#!/usr/bin/env bash
# What duetwave-mix costs before it does any work, and around a mix: the
# shared libraries a run maps (every one the dynamic loader opened, FFmpeg's
# among them or not), its peak memory (VmHWM, as /usr/bin/time reports it),
# and the time --help takes to start and end; for a mix of two MP3 files, and
# for comparison of two FLAC files, which need FFmpeg's decoders, with the
# median time of decoding one of them. Asserts nothing.
# Run by hand:
#
#   bench/run-footprint.sh [--build DIR] [--program FILE] [--runs N] [--minutes M]
#
#   --build DIR     the build tree (default: $DUETWAVE_BUILD_DIR or build)
#   --program FILE  another duetwave-mix to measure (an older build, say)
#   --runs N        runs per timed figure, the median is shown (default 11)
#   --minutes M     length of the inputs in minutes (default 4)
#
# The inputs are made by the project's synthesiser, lame and ffmpeg, and kept
# in DIR/bench-work for the next run.
set -euo pipefail

build=${DUETWAVE_BUILD_DIR:-build}
program=
runs=11
minutes=4
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    -h|--help) sed -n '2,18s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run-footprint.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

fail() { echo "run-footprint.sh: $*" >&2; exit 1; }

[[ -d $build ]] || fail "no build tree at '$build'; build first (cmake -S . -B $build -DDUETWAVE_TESTS=ON && cmake --build $build) or pass --build DIR"
build=$(cd "$build" && pwd)
samplegen=$build/tools/samplegen
mix=${program:-$build/program/duetwave-mix}
for built in "$samplegen" "$mix"; do
  [[ -x $built ]] || fail "$built is not built: cmake -S . -B $build -DDUETWAVE_TESTS=ON && cmake --build $build"
done
for tool in lame ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing: tools/install-deps.sh --checks"
done

work=$build/bench-work/footprint
dir=$work/${minutes}min
mkdir -p "$dir"
for piece in 1 2; do
  if [[ ! -s $dir/in$piece.mp3 || ! -s $dir/in$piece.flac ]]; then
    "$samplegen" "$piece" "$dir/synth$piece.wav" $((minutes * 60))
    lame --quiet -h "$dir/synth$piece.wav" "$dir/in$piece.mp3"
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$dir/synth$piece.wav" "$dir/in$piece.flac"
    rm -f "$dir/synth$piece.wav"
  fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() { printf '  %-46s %s\n' "$1" "$2"; }

# Runs the tool once; sets libraries (how many shared objects the loader
# opened, the program's FFmpeg module included), ffmpeg_libraries (how many
# of them are FFmpeg's or its module), peak_kb and seconds.
measure() {
  local log=$work/loader start end
  rm -f "$log".*
  start=$EPOCHREALTIME
  # env execs the tool in its own process: one loader log, the tool's.
  /usr/bin/time -f '%M' -o "$work/time.txt" env LD_DEBUG=files LD_DEBUG_OUTPUT="$log" "$mix" "$@" \
    >"$work/last.log" 2>&1 || { tail -5 "$work/last.log" >&2; fail "failed: duetwave-mix $*"; }
  end=$EPOCHREALTIME
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  peak_kb=$(tail -1 "$work/time.txt")
  local opened
  opened=$(cat "$log".* | grep -o 'file=[^ ]*' | sort -u)
  libraries=$(grep -c . <<<"$opened" || true)
  ffmpeg_libraries=$(grep -cE 'libav|libsw|duetwave-ffmpeg' <<<"$opened" || true)
  rm -f "$log".*
}

timed_median() {
  local times=() i
  for ((i = 0; i < runs; i++)); do
    local start=$EPOCHREALTIME
    "$mix" "$@" >/dev/null 2>&1 || fail "failed: duetwave-mix $*"
    times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | median
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "duetwave-mix footprint: $mix"
echo "  (two ${minutes}-minute inputs in $dir; medians of $runs runs)"
measure --help
row "--help: libraries mapped" "$libraries ($ffmpeg_libraries of FFmpeg)"
row "--help: peak memory" "$(mib "$peak_kb") MiB"
row "--help: time to start and end (median)" "$(timed_median --help) s"
measure -q -j 1 "$dir/in1.mp3" "$dir/in2.mp3" "$dir/mp3-mix.mp3"
row "two MP3 files mixed: libraries mapped" "$libraries ($ffmpeg_libraries of FFmpeg)"
row "two MP3 files mixed: peak memory" "$(mib "$peak_kb") MiB"
measure -q -j 1 "$dir/in1.flac" "$dir/in2.flac" "$dir/flac-mix.mp3"
row "two FLAC files mixed: libraries mapped" "$libraries ($ffmpeg_libraries of FFmpeg)"
row "two FLAC files mixed: peak memory" "$(mib "$peak_kb") MiB"
row "one FLAC file decoded to WAV (median)" "$(timed_median -q decode "$dir/in1.flac" "$dir/flac.wav") s"
row "one MP3 file decoded to WAV (median)" "$(timed_median -q decode "$dir/in1.mp3" "$dir/mp3.wav") s"
rm -f "$dir"/*-mix.mp3 "$dir"/*.wav
