#!/usr/bin/env bash
# Tests the Windows build under Wine: the tests built for Windows through
# CTest's emulator; duetwave-mix.exe mixing the samples and two other pairs,
# byte for byte the MP3 the Debian build writes from the same inputs, in a
# folder named outside the ANSI code page too, refusing a folder too long for
# lame.exe, and merging a pair that resamples to within rounding of the
# Debian build; duetwave.exe started on a private X server until its splash
# and its main window show, photographed; the installer run silently, then
# its uninstaller, leaving nothing behind.
#
# Usage: tools/test-windows.sh [DIR]     (default: build-windows)
#
# DIR is tools/build-windows.sh's: DIR/program holds the Windows build with
# its installer, DIR/host the Debian build it is compared with. Screenshots
# go to DIR/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD
dir=${1:-build-windows}
dir=$(cd "$dir" && pwd)
say() { echo "test-windows.sh: $*"; }
fail() {
  echo "test-windows.sh: $*" >&2
  exit 1
}

program=$dir/program
host=$dir/host
[[ -x $host/program/duetwave-mix ]] || fail "no Debian build in $host; run tools/build-windows.sh $dir first"
# The program folder as the installer holds it, DLLs and all.
folder=$program/installer/stage
[[ -f $folder/duetwave-mix.exe ]] || fail "no Windows program folder in $folder; run tools/build-windows.sh $dir first"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$program/CMakeCache.txt")
setup=$program/duetwave-$version-setup.exe
[[ -f $setup ]] || fail "no installer $setup; run tools/build-windows.sh $dir first"

scratch=$(mktemp -d)
# A Wine prefix of the run's own, so that nothing of an earlier run (nor of
# the user's) is there, every trace the programs leave can be looked for, and
# the cleanup ends this prefix's Wine processes only.
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server_pid=
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# A private X server from the start: Wine's desktop process, which every
# later window goes through, takes the display it first sees.
# shellcheck source=tests/gui/private-desktop.sh
source "$source_tree/tests/gui/private-desktop.sh"
mkdir -p "$scratch/desktop"
start_private_desktop "$scratch/desktop" || fail "no private X server"

say "making a Wine prefix"
wineboot --init >/dev/null 2>&1 || fail "wineboot could not make a Wine prefix in $WINEPREFIX"
wineserver -w
on_drive_z() { printf 'Z:%s' "${1//\//\\}"; }

# 1. The tests built for Windows.
if [[ -f $program/CTestTestfile.cmake ]]; then
  say "running the Windows tests under Wine"
  # One Wine server and its system processes for all the tests, started with
  # none of CTest's pipes: the first test to start them would lend them its
  # output pipe, and CTest waits for that pipe to close until it times out.
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  ctest --test-dir "$program" --output-on-failure -j"${DUETWAVE_JOBS:-2}" ||
    fail "the Windows tests failed (see above)"
  wineserver -k
  wineserver -w
fi

# 2. The same MP3 from the same inputs.
say "mixing under Wine and on Debian"
mkdir -p "$scratch/mix"
"$host/program/duetwave-mix" decode --quiet "$host/program/Samples/sample1.mp3" "$scratch/mix/one.wav"
ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=12" -ac 2 "$scratch/mix/tone.wav"
# At one rate: resampling designs its filters with the C library's sine and
# exponential, which differ from Debian's in the last bits, so a mix that
# resamples comes out a little different (by no more than rounding). lame's
# psychoacoustics use those functions too: on long noisy material lame.exe
# may choose other bits than Debian's lame, while decoding, matching and
# mixing stay the same bytes. These pairs come out the same.
ffmpeg -v error -f lavfi -i "anoisesrc=duration=7:amplitude=0.2:seed=7" -ar 44100 -ac 1 "$scratch/mix/noise.flac"
pairs=(
  "$folder/Samples/sample1.mp3|$folder/Samples/sample2.mp3"
  "$scratch/mix/one.wav|$scratch/mix/tone.wav"
  "$scratch/mix/tone.wav|$scratch/mix/noise.flac"
)
n=0
for pair in "${pairs[@]}"; do
  n=$((n + 1))
  first=${pair%%|*} second=${pair#*|}
  "$host/program/duetwave-mix" --quiet "$first" "$second" "$scratch/mix/debian$n.mp3"
  start=$SECONDS
  wine "$folder/duetwave-mix.exe" --quiet "$(on_drive_z "$first")" "$(on_drive_z "$second")" \
    "$(on_drive_z "$scratch/mix/windows$n.mp3")" || fail "duetwave-mix.exe could not mix pair $n"
  cmp "$scratch/mix/debian$n.mp3" "$scratch/mix/windows$n.mp3" ||
    fail "pair $n: duetwave-mix.exe wrote other bytes than the Debian build"
  say "pair $n: the same $(stat -c %s "$scratch/mix/windows$n.mp3") bytes, in $((SECONDS - start)) s under Wine"
done

# Names outside the ANSI code page: the programs and lame.exe take them, and
# write the same bytes there. lame.exe takes paths of at most 260 bytes,
# cutting longer ones short: a folder past that is refused before it starts,
# and nothing is written anywhere.
unusual="$scratch/mix/Müzik ☃ 音楽"
mkdir -p "$unusual"
cp "$folder/Samples/sample1.mp3" "$unusual/première.mp3"
cp "$folder/Samples/sample2.mp3" "$unusual/second ♪.mp3"
wine "$folder/duetwave-mix.exe" --quiet "$(on_drive_z "$unusual/première.mp3")" \
  "$(on_drive_z "$unusual/second ♪.mp3")" "$(on_drive_z "$unusual/mixé ♫.mp3")" ||
  fail "duetwave-mix.exe could not mix in $unusual"
cmp "$scratch/mix/debian1.mp3" "$unusual/mixé ♫.mp3" || fail "duetwave-mix.exe mixed otherwise in $unusual"
say "names outside the code page: the same bytes"
long=$scratch/long/$(printf 'l%.0s' {1..130})/$(printf 'o%.0s' {1..130})
mkdir -p "$long"
if wine "$folder/duetwave-mix.exe" --quiet "$(on_drive_z "$folder/Samples/sample1.mp3")" \
  "$(on_drive_z "$folder/Samples/sample2.mp3")" "$(on_drive_z "$long/mix.mp3")" 2>"$scratch/long.err"; then
  fail "duetwave-mix.exe took a folder too long for lame.exe"
fi
grep -q "lame.exe) takes paths of at most 260 bytes" "$scratch/long.err" ||
  fail "duetwave-mix.exe said of a folder too long for lame.exe: $(cat "$scratch/long.err")"
leftover=$(find "$scratch/long" -type f)
[[ -z $leftover ]] || fail "a refused mix left $leftover"
say "a folder too long for lame.exe: refused, nothing written"

# A mix that resamples: its filters are designed with the C library's sines
# and exponentials, whose last bits differ from Debian's, so the mixed samples
# may differ by rounding, never by more. (lame.exe's psychoacoustics turn such
# a difference into other bits in the MP3: 63 dB from the Debian build's on
# this pair, so the MP3 is not compared.)
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=9:sample_rate=48000" -ac 2 "$scratch/mix/tone48.wav"
"$host/program/duetwave-mix" merge --quiet "$scratch/mix/tone48.wav" "$scratch/mix/one.wav" "$scratch/mix/debian48.wav"
wine "$folder/duetwave-mix.exe" merge --quiet "$(on_drive_z "$scratch/mix/tone48.wav")" \
  "$(on_drive_z "$scratch/mix/one.wav")" "$(on_drive_z "$scratch/mix/windows48.wav")" ||
  fail "duetwave-mix.exe could not merge a pair that resamples"
[[ $(stat -c %s "$scratch/mix/debian48.wav") == $(stat -c %s "$scratch/mix/windows48.wav") ]] ||
  fail "a resampled merge under Wine is not as long as the Debian build's"
samples() { od -An -v -t d2 -j 44 "$1" | tr -s ' ' '\n' | sed '/^$/d'; }
furthest=$(paste <(samples "$scratch/mix/debian48.wav") <(samples "$scratch/mix/windows48.wav") |
  awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d } END { print m + 0 }')
((furthest <= 1)) || fail "a resampled merge under Wine is $furthest steps from the Debian build's"
say "a merge that resamples: within $furthest step of the Debian build's"

# 3. The window, on a private X server.
shots=$dir/screenshots
mkdir -p "$shots"
window_titled() { xwininfo -root -tree 2>/dev/null | grep -F "\"$1\"" | head -n 1 | awk '{print $1}' || true; }
say "starting duetwave.exe"
wine "$folder/duetwave.exe" >"$scratch/window.log" 2>&1 &
program_pid=$!
main=
for ((i = 0; i < 600; i++)); do
  [[ -z $main ]] || break
  kill -0 "$program_pid" 2>/dev/null || fail "duetwave.exe ended early: $(tail -5 "$scratch/window.log")"
  main=$(window_titled "Duetwave")
  sleep 0.1
done
[[ -n $main ]] || fail "duetwave.exe showed no main window within a minute"
sleep 2
import -window root "$shots/windows-desktop.png"
say "the window shows: $shots/windows-desktop.png"
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=

# 4. The installer and its uninstaller.
say "installing silently"
windows_folder() { wine cmd /c echo "$1" 2>/dev/null | tr -d '\r'; }
target=$(winepath -u "$(windows_folder '%LOCALAPPDATA%')\\Programs\\Duetwave" 2>/dev/null)
menu=$(winepath -u "$(windows_folder '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs\\Duetwave.lnk" 2>/dev/null)
find "$WINEPREFIX/drive_c" -type f | sort >"$scratch/before"
wine "$setup" /S || fail "the installer failed"
wineserver -w
for file in duetwave.exe duetwave-mix.exe lame.exe HAND-M.CUR Samples/sample1.mp3 Splash/splash.png \
  "decoders/libduetwave-ffmpeg.dll" uninstall.exe; do
  [[ -f $target/$file ]] || fail "the installer left out $file"
done
[[ -f $menu ]] || fail "the installer made no Start-menu entry"
wine "$target/duetwave-mix.exe" --quiet "$(on_drive_z "$folder/Samples/sample1.mp3")" \
  "$(on_drive_z "$folder/Samples/sample2.mp3")" "$(on_drive_z "$scratch/mix/installed.mp3")" ||
  fail "the installed duetwave-mix.exe could not mix the samples"
cmp "$scratch/mix/debian1.mp3" "$scratch/mix/installed.mp3" || fail "the installed program mixes otherwise"
say "uninstalling silently"
# The uninstaller copies itself away and goes on from there, so that it can
# remove itself: the end of every Wine process is its end.
wine "$target/uninstall.exe" /S || fail "the uninstaller failed"
wineserver -w
[[ ! -e $target ]] || fail "the uninstaller left $(find "$target" | head -5)"
[[ ! -e $menu ]] || fail "the uninstaller left the Start-menu entry"
find "$WINEPREFIX/drive_c" -type f | sort >"$scratch/after"
left=$(comm -13 "$scratch/before" "$scratch/after" | grep -iv -e '/windows/' -e '/temp/' || true)
[[ -z $left ]] || fail "the installer and its uninstaller left files behind: $left"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Duetwave' >/dev/null 2>&1 &&
  fail "the uninstaller left its registry key"
say "installer $(stat -c %s "$setup") bytes: installs, mixes and uninstalls without a trace"
say "all passed"
