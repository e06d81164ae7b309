#!/usr/bin/env bash
# Starts the real window program on a private X server, as a person would,
# once under a light and once under a dark desktop palette, photographs the
# splash window and the main window each time, and checks that every caption
# can be read on its background. The photographs of the main window are the
# README's (docs/mainwindow-light.png, docs/mainwindow-dark.png). Then checks
# that a message box that no window owns shows the program's icon.
# Usage: program-under-xvfb.sh PROGRAM_DIR SCREENSHOT_DIR
set -euo pipefail

program_dir=$1
shots=$2
mkdir -p "$shots"
scratch=$(mktemp -d)
server_pid=
program_pid=
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "program-under-xvfb: $*" >&2
    exit 1
}

# shellcheck source=tests/gui/private-desktop.sh
source "$(dirname "$0")/private-desktop.sh"
start_private_desktop "$scratch" || fail "no private X server"

# A desktop palette, forced through Qt's own KDE platform theme, which reads
# it from kdeglobals: "window-bg window-text view-bg view-text button-bg button-text".
declare -A palettes=(
    [light]="239,240,241 35,38,39 252,252,252 35,38,39 239,240,241 35,38,39"
    [dark]="49,54,59 239,240,241 35,38,41 239,240,241 49,54,59 239,240,241"
)
write_palette() {
    local window window_text view view_text button button_text
    read -r window window_text view view_text button button_text <<<"${palettes[$1]}"
    printf '[Colors:%s]\nBackgroundNormal=%s\nForegroundNormal=%s\n\n' \
        Window "$window" "$window_text" View "$view" "$view_text" Button "$button" "$button_text" \
        >"$XDG_CONFIG_HOME/kdeglobals"
}

# A window by its size: the splash is its picture plus 20 pixels; the main
# window's client area is 536 by 266.
window_of_size() {
    xwininfo -root -tree 2>/dev/null | grep -E "[[:space:]]$1\+" | head -n 1 | awk '{print $1}' || true
}

wait_for_window() {
    local size=$1 seconds=$2
    for ((i = 0; i < seconds * 10; i++)); do
        [[ -n $(window_of_size "$size") ]] && return 0
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended early: $(cat "$scratch/program.log")"
        sleep 0.1
    done
    return 1
}

# The contrast (1 to 21) between the commonest colour of a region of a picture,
# its background, and the colour that stands out most from it, its text.
region_contrast() {
    local shot=$1 region=$2
    convert "$shot" -crop "$region" +repage -format %c histogram:info:- | awk '
        function linear(c) { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4 }
        function luminance(r, g, b) { return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b) }
        /\(/ {
            count = $1 + 0
            rgb = $0; sub(/^[^(]*\(/, "", rgb); split(rgb, c, /[,)]/)
            lum[NR] = luminance(c[1], c[2], c[3]); n[NR] = count
            if (count > most) { most = count; background = NR }
        }
        END {
            best = 1
            for (i in lum) {
                if (n[i] < 3) continue
                hi = lum[i] > lum[background] ? lum[i] : lum[background]
                lo = lum[i] > lum[background] ? lum[background] : lum[i]
                ratio = (hi + 0.05) / (lo + 0.05)
                if (ratio > best) best = ratio
            }
            printf "%.1f\n", best
        }'
}

# "caption WIDTHxHEIGHT+LEFT+TOP" of each caption's inside, clear of borders
# and frame lines, in the window's own pixels.
main_captions=(
    "Help 514x21+11+11"
    "1st-File 40x12+16+41"
    "first-path 435x17+27+63"
    "first-... 34x17+475+63"
    "2nd-File 40x12+16+99"
    "second-path 435x17+27+121"
    "second-... 34x17+475+121"
    "Load-Sample 514x21+11+163"
    "Start-Mixing 514x21+11+198"
    "Progress-Bar 514x21+11+233"
)
splash_captions=(
    "Hide-this-at-next-startup 250x21+24+266"
)
unreadable=()
check_captions() {
    local shot=$1 caption region ratio
    shift
    for entry in "$@"; do
        read -r caption region <<<"$entry"
        ratio=$(region_contrast "$shot" "$region")
        awk -v r="$ratio" 'BEGIN { exit !(r >= 4.5) }' ||
            unreadable+=("$caption in ${shot##*/} (contrast $ratio)")
    done
}

photograph() {
    local style=$1
    write_palette "$style"
    rm -rf "$XDG_CONFIG_HOME/Quorvane"
    mkdir -p "$XDG_CONFIG_HOME/Quorvane"
    printf '[General]\nText1=/home/user/Music/Song One.mp3\nText2=/home/user/Music/Voice over.mp3\n' \
        >"$XDG_CONFIG_HOME/Quorvane/Duetwave.conf"
    XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 "$program_dir/duetwave" >"$scratch/program.log" 2>&1 &
    program_pid=$!

    wait_for_window 480x290 6 || fail "the splash window did not appear"
    sleep 0.5
    import -window "$(window_of_size 480x290)" "$shots/splash-$style.png"
    wait_for_window 536x266 10 || fail "the main window did not appear after the splash"
    [[ -z $(window_of_size 480x290) ]] || sleep 0.5
    sleep 0.5
    import -window "$(window_of_size 536x266)" "$shots/mainwindow-$style.png"

    grep -q "Application Error" "$scratch/program.log" && fail "start-up reported an error"
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    program_pid=
    check_captions "$shots/splash-$style.png" "${splash_captions[@]}"
    check_captions "$shots/mainwindow-$style.png" "${main_captions[@]}"
}

# A message box that no window owns, as start-up's report of a splash file
# that is no picture is, shows the program's icon as the others do.
check_icon_of_unowned_box() {
    local copy=$scratch/program box=
    cp -r "$program_dir" "$copy"
    rm -f "$copy"/Splash/*
    echo "not a picture" >"$copy/Splash/notes.txt"
    "$copy/duetwave" >"$scratch/program.log" 2>&1 &
    program_pid=$!
    for ((i = 0; i < 100; i++)); do
        box=$(xwininfo -root -tree 2>/dev/null | awk '/"Application Error"/ { print $1; exit }')
        [[ -n $box ]] && break
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended early: $(cat "$scratch/program.log")"
        sleep 0.1
    done
    [[ -n $box ]] || fail "start-up did not report the splash file that is no picture"
    xprop -id "$box" _NET_WM_ICON | grep -q '^_NET_WM_ICON(CARDINAL) = ' ||
        fail "the Application Error box shows no icon of the program's"
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    program_pid=
}

for style in light dark; do
    photograph "$style"
done
((${#unreadable[@]} == 0)) || fail "captions that cannot be read: ${unreadable[*]}"
check_icon_of_unowned_box
echo "program-under-xvfb: splash and main window readable under a light and a dark palette," \
    "the program's icon on a box no window owns; screenshots in $shots"
