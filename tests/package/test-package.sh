#!/usr/bin/env bash
# Tests the Debian package on this machine: builds it with
# tools/build-package.sh, checks it with lintian, installs it with dpkg,
# checks the installed manual pages, AppStream description and menu entry,
# mixes the installed sample files with the installed duetwave-mix and checks
# the result, starts the installed duetwave under Xvfb until its main window
# shows, then purges the package and checks that nothing is left behind. The
# programs and the checks run as the user "nobody", so a write into the
# program folder fails the test.
#
# What an earlier run or a `cmake --install` left (the package, the program
# folder in /opt/duetwave or /usr/local/lib/duetwave with its links, menu
# entry, icons and manual pages) is removed first. Needs root; it changes the
# machine it runs on (CI runs it):
#
#   tests/package/test-package.sh [BUILD_DIR]     (default: build-package)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$source_dir/build-package}")
program_folder=/usr/lib/duetwave
metainfo=/usr/share/metainfo/example.quorvane.duetwave.metainfo.xml
desktop_entry=/usr/share/applications/duetwave.desktop
window_seconds=15

fail() {
  echo "test-package.sh: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

((EUID == 0)) || fail "must run as root (it installs and purges the package)"
"$source_dir/tools/install-deps.sh" --package
# One run at a time: the package is installed machine-wide.
exec {lock}>/run/lock/duetwave-test-package.lock
flock -w 900 "$lock" || fail "another test-package.sh is still running"

step "removing what an earlier run or an installation by cmake left"
if dpkg-query -W -f='${db:Status-Status}' duetwave 2>/dev/null | grep -qv '^not-installed$'; then
  echo "   purging the installed package"
  dpkg --purge duetwave >/dev/null || fail "could not purge the duetwave package left installed"
fi
# What `cmake --install` puts under /usr/local, and the program folder that it
# used to put in /opt/duetwave (with the links and the menu entry in /usr/local).
for path in /opt/duetwave /usr/local/lib/duetwave /usr/local/bin/duetwave /usr/local/bin/duetwave-mix \
  /usr/local/share/applications/duetwave.desktop "/usr/local/share/metainfo/${metainfo##*/}" \
  /usr/local/share/man/man1/duetwave.1.gz /usr/local/share/man/man1/duetwave-mix.1.gz \
  /usr/local/share/doc/duetwave /usr/local/share/icons/hicolor/*/apps/duetwave.png; do
  if [[ -e $path || -L $path ]]; then
    echo "   removing $path"
    rm -rf --one-file-system "$path"
  fi
done
for stale in /tmp/duetwave-package.*; do
  [[ -d $stale ]] && rm -rf --one-file-system "$stale"
done

work=$(mktemp -d /tmp/duetwave-package.XXXXXX)
chmod 755 "$work"
installed=0
cleanup() {
  if ((installed)); then
    echo "test-package.sh: purging the package after the failure" >&2
    dpkg --purge duetwave >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A home of its own for the user "nobody", with fresh settings.
user_home=$work/home
mkdir -p "$user_home"/{config,runtime,tmp}
chmod 700 "$user_home/runtime"
chown -R nobody:nogroup "$user_home"
as_user() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$user_home" XDG_CONFIG_HOME="$user_home/config" \
    XDG_RUNTIME_DIR="$user_home/runtime" TMPDIR="$user_home/tmp" LANG=C.UTF-8 "$@"
}

step "building the package in $build"
"$source_dir/tools/build-package.sh" "$build" >"$work/package.log" 2>&1 ||
  { tail -30 "$work/package.log" >&2; fail "the package did not build"; }
debs=("$build"/duetwave_*_"$(dpkg --print-architecture)".deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one duetwave_*.deb in $build, found: ${debs[*]}"
deb=${debs[0]}
echo "   $(basename "$deb")"

step "checking it with lintian"
cp "$deb" "$work/"
# Errors and warnings fail; the rest is shown.
as_user lintian --fail-on error,warning --display-info --pedantic --show-overrides \
  "$work/$(basename "$deb")" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian does not accept the package"; }
grep -E '^[EWIPXO]: ' "$work/lintian.log" | sed 's/^/   /' || echo "   no tags"
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)
[[ $changelog_version == "$version" ]] ||
  fail "the package is version $version, but packaging/changelog begins with $changelog_version"

step "installing it"
installed=1
if ! dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
  echo "   dpkg -i left dependencies missing; apt-get install -f fetches them"
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq >>"$work/dpkg.log" 2>&1 ||
    { tail -20 "$work/dpkg.log" >&2; fail "the package could not be installed"; }
fi
[[ $(dpkg-query -W -f='${Status}' duetwave) == "install ok installed" ]] ||
  fail "duetwave is not fully installed: $(dpkg-query -W -f='${Status}' duetwave)"

step "checking the installed files"
for file in duetwave duetwave-mix Samples/sample1.mp3 Samples/sample2.mp3 Splash/splash.png \
  HAND-M.CUR duetwave.png manual.html decoders/libduetwave-ffmpeg.so; do
  [[ -s $program_folder/$file ]] || fail "$program_folder/$file is missing"
done
for program in duetwave duetwave-mix; do
  [[ -L /usr/bin/$program && $(readlink -f "/usr/bin/$program") == "$program_folder/$program" ]] ||
    fail "/usr/bin/$program is not a link to $program_folder/$program"
done
[[ -f $desktop_entry ]] || fail "$desktop_entry is missing"
desktop-file-validate "$desktop_entry" || fail "$desktop_entry does not validate"
[[ -f $metainfo ]] || fail "$metainfo is missing"
as_user appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "$metainfo does not validate"; }
for element in summary "launchable type=\"desktop-id\">${desktop_entry##*/}<"; do
  grep -q "<$element" "$metainfo" || fail "$metainfo has no <$element"
done
# The project has no web site: no address may lead to a host that does not
# exist (.example is reserved for that); a software centre would show it broken.
made_up=$( (grep -ho 'https\?://[^<" ]*' "$metainfo" "$desktop_entry"; dpkg-deb -f "$deb" Homepage) |
  grep -E '^https?://[^/]*\.example([/:]|$)' || true)
[[ -z $made_up ]] || fail "addresses on a made-up host: $made_up"
grep -q '<h2>Using the window</h2>' "$program_folder/manual.html" ||
  fail "$program_folder/manual.html, the page Help names, is not the manual"
for page in duetwave duetwave-mix; do
  manual=/usr/share/man/man1/$page.1.gz
  [[ -s $manual ]] || fail "$manual is missing"
  [[ $(as_user man -w "$page") == "$manual" ]] || fail "man $page does not find $manual"
  # As lintian reads them: any message of groff's fails.
  warnings=$(as_user env LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man --warnings on $manual: $warnings"
done
for file in copyright changelog.gz; do
  [[ -s /usr/share/doc/duetwave/$file ]] || fail "/usr/share/doc/duetwave/$file is missing"
done
for size in 16 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/duetwave.png
  [[ -s $icon ]] || fail "$icon is missing"
done
as_user /usr/bin/duetwave-mix --version | grep -q '^duetwave-mix ' ||
  fail "/usr/bin/duetwave-mix --version did not answer"
status=0
said=$(as_user /usr/bin/duetwave 2>&1) || status=$?
((status == 1)) && [[ $said == *"xvfb-run -a duetwave"* ]] ||
  fail "/usr/bin/duetwave without a display did not say what to do and exit 1 (exit $status): $said"

# Prints "channels rate bits data_offset data_bytes" of a PCM WAV file, walking
# its chunks, so headers with extra chunks are read as well.
u16() { od -A n -t u2 --endian=little -j "$2" -N 2 "$1" | tr -d ' '; }
u32() { od -A n -t u4 --endian=little -j "$2" -N 4 "$1" | tr -d ' '; }
wav_info() {
  local file=$1 size offset=12 id chunk_bytes channels=0 rate=0 bits=0
  size=$(stat -c %s "$file")
  [[ $(head -c 4 "$file") == RIFF && $(dd if="$file" bs=1 skip=8 count=4 status=none) == WAVE ]] ||
    return 1
  while ((offset + 8 <= size)); do
    id=$(dd if="$file" bs=1 skip="$offset" count=4 status=none)
    chunk_bytes=$(u32 "$file" $((offset + 4)))
    if [[ $id == "fmt " ]]; then
      channels=$(u16 "$file" $((offset + 10)))
      rate=$(u32 "$file" $((offset + 12)))
      bits=$(u16 "$file" $((offset + 22)))
    elif [[ $id == data ]]; then
      ((offset + 8 + chunk_bytes <= size)) || chunk_bytes=$((size - offset - 8))
      echo "$channels $rate $bits $((offset + 8)) $chunk_bytes"
      return 0
    fi
    offset=$((offset + 8 + chunk_bytes + chunk_bytes % 2))
  done
  return 1
}
seconds_of() {
  local channels rate bits offset bytes
  read -r channels rate bits offset bytes < <(wav_info "$1") || fail "$1 is not a WAV file"
  ((channels > 0 && rate > 0 && bits == 16)) || fail "$1: unexpected format $channels ch, $rate Hz, $bits bit"
  awk -v b="$bytes" -v c="$channels" -v r="$rate" 'BEGIN { printf "%.3f", b / (2 * c) / r }'
}

step "mixing the installed samples with /usr/bin/duetwave-mix"
mixes=$user_home/tmp/mixes
as_user mkdir "$mixes"
as_user /usr/bin/duetwave-mix "$program_folder/Samples/sample1.mp3" \
  "$program_folder/Samples/sample2.mp3" "$mixes/mix.mp3" 2>"$work/mix.log" ||
  { cat "$work/mix.log" >&2; fail "duetwave-mix failed on the installed samples"; }
[[ -s $mixes/mix.mp3 ]] || fail "duetwave-mix succeeded but wrote no $mixes/mix.mp3"

# The check decodes with lame, not with Duetwave's own decoder.
lame --quiet --decode "$mixes/mix.mp3" "$work/mix.wav" || fail "lame cannot decode mix.mp3"
for n in 1 2; do
  lame --quiet --decode "$program_folder/Samples/sample$n.mp3" "$work/sample$n.wav" ||
    fail "lame cannot decode the installed sample$n.mp3"
done
mix_seconds=$(seconds_of "$work/mix.wav")
longer_seconds=$(awk -v a="$(seconds_of "$work/sample1.wav")" -v b="$(seconds_of "$work/sample2.wav")" \
  'BEGIN { print (a > b ? a : b) }')
awk -v m="$mix_seconds" -v l="$longer_seconds" 'BEGIN { d = m - l; exit !(d < 0.1 && d > -0.1) }' ||
  fail "the mix lasts $mix_seconds s, the longer sample $longer_seconds s"
read -r channels rate bits offset bytes < <(wav_info "$work/mix.wav")
middle=$((offset + bytes / 2 / 4 * 4))
read -r peak rms < <(dd if="$work/mix.wav" bs=65536 skip="$middle" count=$((rate * channels * 2)) \
  iflag=skip_bytes,count_bytes status=none | od -A n -v -t d2 --endian=little |
  awk '{ for (i = 1; i <= NF; i++) { v = $i < 0 ? -$i : $i; if (v > p) p = v; s += $i * $i; n++ } }
       END { printf "%d %d\n", p, n ? sqrt(s / n) : 0 }')
((peak > 1000 && rms > 100)) || fail "the mix is (nearly) silent in its middle: peak $peak, rms $rms"
for n in 1 2; do
  cmp -s "$work/mix.wav" "$work/sample$n.wav" && fail "the mix is a copy of sample $n"
done
echo "   mix.mp3: $mix_seconds s (longer sample $longer_seconds s), peak $peak, rms $rms in its middle second"

step "decoding a WAV file through the installed FFmpeg decoders"
# The stripped programs still export what the decoder library takes from them.
install -m 644 -o nobody -g nogroup "$work/mix.wav" "$mixes/mix.wav"
as_user /usr/bin/duetwave-mix decode "$mixes/mix.wav" "$mixes/back.wav" 2>"$work/decode.log" ||
  { cat "$work/decode.log" >&2; fail "duetwave-mix could not decode a WAV file through $program_folder/decoders/libduetwave-ffmpeg.so"; }
[[ $(seconds_of "$mixes/back.wav") == "$mix_seconds" ]] ||
  fail "the WAV file decoded to $(seconds_of "$mixes/back.wav") s, not $mix_seconds s"

step "starting /usr/bin/duetwave under Xvfb (splash, then main window)"
# Runs inside the X server: starts the program, waits for its splash window and
# then for its main window (an ordinary window named "Duetwave"), checks that
# start-up made the program folder, found through the link, its current
# directory, then ends it.
# shellcheck disable=SC2016
watch_window='
  seconds=$1 log=$2 expected_folder=$3
  /usr/bin/duetwave >"$log" 2>&1 &
  pid=$!
  splash=0
  for ((i = 0; i < seconds * 4; i++)); do
    kill -0 "$pid" 2>/dev/null || { echo "duetwave ended before its main window showed"; exit 1; }
    for id in $(xwininfo -root -tree 2>/dev/null | awk "/\"Duetwave\"/ { print \$1 }"); do
      xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" || continue
      case $(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null) in
        *_NET_WM_WINDOW_TYPE_SPLASH*) splash=1 ;;
        *_NET_WM_WINDOW_TYPE_NORMAL*)
          folder=$(readlink "/proc/$pid/cwd")
          kill "$pid"; wait "$pid" 2>/dev/null
          ((splash)) || { echo "main window shown, but no splash window before it"; exit 1; }
          [[ $folder == "$expected_folder" ]] ||
            { echo "the program took $folder for its folder, not $expected_folder"; exit 1; }
          echo "main window shown after the splash, program folder $folder"; exit 0 ;;
      esac
    done
    sleep 0.25
  done
  shown=$(xwininfo -root -tree 2>/dev/null | grep -o "^ *0x[0-9a-f]* \"[^\"]*\"" | tr -s " " | paste -sd ",")
  kill "$pid"; wait "$pid" 2>/dev/null
  echo "no main window named Duetwave within $seconds s (windows:${shown:- none})"; exit 1'
gui_log=$user_home/tmp/duetwave.log
if ! result=$(cd "$user_home" && as_user timeout --kill-after=5 $((window_seconds + 20)) \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$watch_window" watch-window "$window_seconds" \
  "$gui_log" "$program_folder"); then
  [[ -f $gui_log ]] && tail -20 "$gui_log" >&2
  fail "duetwave under Xvfb: ${result:-no answer}"
fi
echo "   $result"

step "checking that nothing was written into $program_folder"
diff <(find "$program_folder" | sort) <(dpkg -L duetwave | grep "^$program_folder" | sort) ||
  fail "files in $program_folder that the package did not install (above)"

step "purging the package"
dpkg --purge duetwave >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge failed"; }
installed=0
! dpkg-query -W -f='${Status}' duetwave 2>/dev/null | grep -q installed ||
  fail "duetwave is still installed after the purge"
for path in "$program_folder" /usr/bin/duetwave /usr/bin/duetwave-mix "$desktop_entry" "$metainfo" \
  /usr/share/man/man1/duetwave.1.gz /usr/share/man/man1/duetwave-mix.1.gz /usr/share/doc/duetwave \
  /usr/share/lintian/overrides/duetwave /usr/share/icons/hicolor/*/apps/duetwave.png; do
  [[ -e $path || -L $path ]] && fail "$path is left behind after the purge"
done

echo "test-package.sh: passed"
