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

# Xvfb picks a free display and writes its number to the given descriptor. Two
# servers starting at once can pick the same one and the loser ends, so the
# display is checked and, if need be, the start tried again. Another server may
# answer on that display (one in a chroot shares the abstract sockets but not
# /tmp): it is the display only when this server holds its socket.
holds_display() {
    local inode
    inode=$(awk -v name="@/tmp/.X11-unix/X$1" '$8 == name { print $7; exit }' /proc/net/unix)
    [[ -n $inode ]] && find "/proc/$server_pid/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q .
}
start_server() {
    local display_fd number
    exec {display_fd}<> <(:)
    Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
    server_pid=$!
    read -r -t 10 number <&"$display_fd" || return 1
    exec {display_fd}<&-
    for ((i = 0; i < 50; i++)); do
        if xdpyinfo -display ":$number" >/dev/null 2>&1; then
            holds_display "$number" || return 1
            export DISPLAY=":$number"
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
for attempt in 1 2 3; do
    start_server && break
    kill "$server_pid" 2>/dev/null || true
    server_pid=
    ((attempt < 3)) || fail "the X server did not start: $(cat "$scratch/xvfb.log")"
done

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
unset QT_QPA_PLATFORM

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
