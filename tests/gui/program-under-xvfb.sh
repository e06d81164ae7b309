#!/usr/bin/env bash
# Starts the real window program on a private X server with fresh settings,
# as a person would, and photographs the splash window and the main window.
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

# A window by its size: the splash is its picture plus 20 pixels; the main
# window's client area is 536 by 266.
window_of_size() {
    xwininfo -root -tree 2>/dev/null | grep -E "[[:space:]]$1\+" | head -n 1 || true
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

"$program_dir/duetwave" >"$scratch/program.log" 2>&1 &
program_pid=$!

wait_for_window 480x290 6 || fail "the splash window did not appear"
sleep 0.5
import -window root "$shots/splash.png"

wait_for_window 536x266 10 || fail "the main window did not appear after the splash"
[[ -z $(window_of_size 480x290) ]] || sleep 0.5
sleep 0.5
import -window root "$shots/mainwindow-screen.png"
main_window=$(window_of_size 536x266 | awk '{print $1}')
import -window "$main_window" "$shots/mainwindow.png"

# A screenshot of one flat colour means nothing was drawn.
for shot in "$shots/splash.png" "$shots/mainwindow.png"; do
    deviation=$(identify -colorspace Gray -format '%[fx:standard_deviation]' "$shot")
    awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || fail "$shot is blank"
done

grep -q "Application Error" "$scratch/program.log" && fail "start-up reported an error"
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=
echo "program-under-xvfb: splash and main window shown; screenshots in $shots"
