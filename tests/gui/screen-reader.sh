#!/usr/bin/env bash
# Starts the real window program on a private X server with a session bus and
# the desktop's accessibility bus, as a screen reader such as Orca finds it,
# and follows one mix of the two samples through AT-SPI (screen-reader.py):
# both windows must be frames bearing the program's title, and the progress
# bar a progress bar whose text and value are announced as the job moves them.
# Exits 77 (skipped) where the machine has no AT-SPI client to listen with.
# Usage: screen-reader.sh PROGRAM_DIR
set -euo pipefail

program_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

# Debian's own Python: the one its python3-pyatspi is for.
python=/usr/bin/python3
if ! command -v dbus-run-session >/dev/null || ! "$python" -c 'import pyatspi' 2>/dev/null; then
    echo "screen-reader: skipped: no AT-SPI client (Debian packages dbus, at-spi2-core and python3-pyatspi)" >&2
    exit 77
fi
# Everything below runs on a session bus of its own, which starts the
# accessibility bus and its registry when the program first asks for them.
if [[ -z ${DUETWAVE_SESSION_BUS:-} ]]; then
    DUETWAVE_SESSION_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d)
server_pid=
program_pid=
reader_pid=
cleanup() {
    # shellcheck disable=SC2086
    end_processes $reader_pid $program_pid $server_pid
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "screen-reader: $*" >&2
    exit 1
}

# shellcheck source=tests/gui/private-desktop.sh
source "$here/private-desktop.sh"
start_private_desktop "$scratch" || fail "no private X server"

# The reader listens before the program starts, as a screen reader runs
# before the programs it reads. Typed without ".mp3", as the Save dialog keeps it.
mix="$scratch/mixed/sample mix"
mkdir -p "${mix%/*}"
timeout 150 "$python" "$here/screen-reader.py" "$mix" "$scratch/listening" &
reader_pid=$!
for _ in $(seq 300); do
    [[ -e $scratch/listening ]] || ! kill -0 "$reader_pid" 2>/dev/null && break
    sleep 0.1
done
[[ -e $scratch/listening ]] || fail "the reader did not start listening"

# Qt speaks to the accessibility bus whether or not a screen reader has said
# it is there.
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program_dir/duetwave" >"$scratch/program.log" 2>&1 &
program_pid=$!

wait "$reader_pid" ||
    fail "what a screen reader needs was missing (program said: $(cat "$scratch/program.log"))"
[[ -s $mix ]] || fail "no mix was saved at $mix"
grep -q "Application Error" "$scratch/program.log" && fail "the program reported an error"
exit 0
