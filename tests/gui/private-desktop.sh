# shellcheck shell=bash
# Sourced by the scripts that start the program on a private X server.
# start_private_desktop SCRATCH: starts Xvfb on a free 1024x768 display,
# exports DISPLAY, leaves the server's process id in server_pid (the caller
# ends the server), and gives the program a home and settings of its own in
# SCRATCH and the real platform, not the tests' offscreen one.

# Xvfb picks a free display and writes its number to the given descriptor. Two
# servers starting at once can pick the same one and the loser ends, so the
# display is checked and, if need be, the start tried again. Another server may
# answer on that display (one in a chroot shares the abstract sockets but not
# /tmp): it is the display only when this server holds its socket. The server
# must not reset when the check's client leaves: a client that connects during
# a reset is turned away.
holds_display() {
    local inode
    inode=$(awk -v name="@/tmp/.X11-unix/X$1" '$8 == name { print $7; exit }' /proc/net/unix)
    [[ -n $inode ]] && find "/proc/$server_pid/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q .
}

start_server_once() {
    local log=$1 display_fd number i
    exec {display_fd}<> <(:)
    Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp -noreset >"$log" 2>&1 &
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

start_private_desktop() {
    local scratch=$1 started=""
    for _ in 1 2 3; do
        start_server_once "$scratch/xvfb.log" && started=yes && break
        kill "$server_pid" 2>/dev/null || true
        server_pid=
    done
    if [[ -z $started ]]; then
        echo "the X server did not start: $(cat "$scratch/xvfb.log")" >&2
        return 1
    fi
    export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME"
    unset QT_QPA_PLATFORM
}

# end_processes PID...: ends each process and waits for it, so that a run
# straight after this one finds the display free and not a server that is
# still going away.
end_processes() {
    local pid
    for pid in "$@"; do
        if kill "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null || true
        fi
    done
}
