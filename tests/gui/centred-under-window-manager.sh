#!/usr/bin/env bash
# Starts the real window program on a private X server run by a small window
# manager, as on a user's desktop, and checks that the splash window and the
# main window, frame and title bar included, sit in the middle of the screen.
# Usage: centred-under-window-manager.sh PROGRAM_DIR
set -euo pipefail

program_dir=$1
scratch=$(mktemp -d)
server_pid=
manager_pid=
program_pid=
cleanup() {
    # shellcheck disable=SC2086
    end_processes $program_pid $manager_pid $server_pid
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "centred-under-window-manager: $*" >&2
    exit 1
}

# shellcheck source=tests/gui/private-desktop.sh
source "$(dirname "$0")/private-desktop.sh"
start_private_desktop "$scratch" || fail "no private X server"

command -v openbox >/dev/null || fail "openbox is missing: tools/install-deps.sh --test installs it"
openbox >"$scratch/openbox.log" 2>&1 &
manager_pid=$!
for ((i = 0; i < 100; i++)); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$manager_pid" 2>/dev/null || fail "the window manager ended: $(cat "$scratch/openbox.log")"
    sleep 0.1
done
((i < 100)) || fail "the window manager did not start"

read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')

# "ID LEFT TOP WIDTH HEIGHT TITLE" of the frame of the managed window whose client
# area has the given size (TITLE: the title bar's height); nothing while there is none.
framed_window_of_size() {
    local id geometry extents
    for id in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
        geometry=$(xwininfo -id "$id" 2>/dev/null | awk '
            /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
        read -r x y w h <<<"$geometry"
        [[ "${w}x${h}" == "$1" ]] || continue
        # left, right, top, bottom; a window without a frame has none of them.
        extents=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -o '[0-9, ]*$' | tr -d ,)
        read -r l r t b <<<"${extents:-0 0 0 0}"
        echo "$id $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b)) $t"
        return 0
    done
}

# Centred: left edge (screen width - frame width) / 2 and top edge (screen
# height - frame height) / 2, exact halves rounded either way.
is_centred() {
    local left=$1 top=$2 width=$3 height=$4
    local dx=$((2 * left - (screen_width - width))) dy=$((2 * top - (screen_height - height)))
    ((dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1))
}

# Waits until the window of that size is centred; prints its frame either way.
wait_until_centred() {
    local size=$1 seconds=$2 window=
    for ((i = 0; i < seconds * 10; i++)); do
        window=$(framed_window_of_size "$size")
        if [[ -n $window ]]; then
            read -r _ left top width height _ <<<"$window"
            is_centred "$left" "$top" "$width" "$height" && break
        fi
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended early: $(cat "$scratch/program.log")"
        sleep 0.1
    done
    echo "$window"
}

"$program_dir/duetwave" >"$scratch/program.log" 2>&1 &
program_pid=$!

splash=$(wait_until_centred 480x290 6)
[[ -n $splash ]] || fail "the splash window did not appear"
read -r _ left top width height _ <<<"$splash"
is_centred "$left" "$top" "$width" "$height" ||
    fail "the splash window is not centred: ${width}x${height} at $left,$top on ${screen_width}x${screen_height}"

main=$(wait_until_centred 536x266 10)
[[ -n $main ]] || fail "the main window did not appear after the splash"
read -r _ left top width height title_bar <<<"$main"
((title_bar > 0)) || fail "the window manager gave the main window no title bar"
is_centred "$left" "$top" "$width" "$height" ||
    fail "the main window is not centred: its frame is ${width}x${height} at $left,$top on ${screen_width}x${screen_height}"

# Centred once, it stays where it is: a second look a moment later.
sleep 0.5
read -r _ left2 top2 _ <<<"$(framed_window_of_size 536x266)"
[[ "$left2,$top2" == "$left,$top" ]] || fail "the main window moved on from $left,$top to $left2,$top2"

grep -q "Application Error" "$scratch/program.log" && fail "start-up reported an error"
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=
read -r _ sl st sw sh _ <<<"$splash"
echo "centred-under-window-manager: on ${screen_width}x${screen_height} the splash is ${sw}x${sh} at $sl,$st" \
    "and the main window's frame ${width}x${height} at $left,$top"
