#!/usr/bin/env bash
# Tries the two commands of README.md as a new developer would, on a minimal
# Debian 12 made with mmdebstrap (variant apt) that holds nothing but a fresh
# clone of the commit. There:
#
#   1. as an ordinary user, tools/start.sh and tools/test.sh stop at once and
#      say in one line what to run as root;
#   2. as root, tools/start.sh installs what it needs and builds, and its window
#      program (on Qt's offscreen platform) is still running a while later;
#      then it is ended, and the program started without any display must say
#      so and exit 1;
#   3. as root, tools/test.sh installs what the tests need and passes;
#   4. as the ordinary user, tools/test.sh passes too.
#
# Needs root; CI runs it. The machine it runs on is never touched: the root is
# made and used inside a private mount namespace and a PID namespace of its
# own, with its own /proc, /sys, a tmpfs /dev with the few device nodes it
# needs and a new devpts instance; the host's /dev is never bound into it.
# Nothing mounted there is seen from outside, and every process in there ends
# with the namespace, even when this script is killed. The root is removed with
# rm --one-file-system, and only once nothing runs in it and nothing is mounted
# below it; a root left by a run that was killed outright is removed so by the
# next run.
#
# The packages that the host has downloaded (/var/cache/apt/archives) are
# copied into the root, so only what is missing there is downloaded; the root
# uses the host's apt sources (DUETWAVE_FRESH_SOURCES names other files).
#
# Usage: tools/fresh-machine-test.sh [COMMIT]     (default: HEAD)
#   DUETWAVE_FRESH_DIR   where the root is made (default: /var/tmp)
#   DUETWAVE_FRESH_LOGS  where the logs of the steps go (default: build-fresh)
set -euo pipefail

fail() {
  echo "fresh-machine-test.sh: FAILED: $*" >&2
  exit 1
}

# ---------------------------------------------------------------------------
# Inside the namespaces (the script runs itself there as PID 1).

# The few device nodes and file systems a Debian system expects, all its own.
mount_system() {
  local root=$1
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t tmpfs -o nosuid,mode=0755,size=16m devtmp "$root/dev"
  mknod -m 0666 "$root/dev/null" c 1 3
  mknod -m 0666 "$root/dev/zero" c 1 5
  mknod -m 0666 "$root/dev/full" c 1 7
  mknod -m 0666 "$root/dev/random" c 1 8
  mknod -m 0666 "$root/dev/urandom" c 1 9
  mknod -m 0666 "$root/dev/tty" c 5 0
  mkdir -m 0755 "$root/dev/pts"
  mount -t devpts -o newinstance,nosuid,noexec,gid=5,mode=0620,ptmxmode=0666 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mkdir -m 1777 "$root/dev/shm"
  mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
}

inside() {
  local work=$1 source_dir=$2 commit=$3 logs=$4
  local root=$work/root clone=/home/dev/duetwave started=$SECONDS
  local -a sources
  read -r -a sources <<<"$5"

  step() { printf 'fresh-machine-test.sh: [%3d s] %s\n' $((SECONDS - started)) "$*"; }
  # Runs one step with its output in a log of its own; shows the log's end on failure.
  logged() {
    local log=$logs/$1
    shift
    if ! "$@" >"$log" 2>&1; then
      tail -n 80 "$log" >&2
      return 1
    fi
  }
  # As a new developer types them, in a terminal.
  local -a as_root=(chroot "$root" env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
    TERM=xterm-256color LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local -a as_user=(chroot --userspec=1000:1000 --groups=1000 "$root" env -i HOME=/home/dev USER=dev
    LOGNAME=dev SHELL=/bin/bash TERM=xterm-256color LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin)
  in_clone() { echo "cd $clone && $*"; }

  step "making a minimal Debian 12 (mmdebstrap, variant apt) in $root"
  # Its own /dev mounts would bind the host's /dev/shm: the root's device
  # nodes are enough while it installs. The hooks copy the host's packages in;
  # their "$1" (the root) is mmdebstrap's to expand.
  # shellcheck disable=SC2016
  logged 01-mmdebstrap.log mmdebstrap --variant=apt --mode=root --format=directory \
    --skip=chroot/mount/dev --skip=download/empty --skip=cleanup/apt/cache \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
    --setup-hook='find /var/cache/apt/archives -maxdepth 1 -name "*.deb" -exec cp --reflink=auto -t "$1/var/cache/apt/archives" {} +' \
    bookworm "$root" "${sources[@]}" || fail "mmdebstrap could not make the root"
  mount_system "$root"

  step "cloning $commit into $clone, for the user dev"
  echo 'dev:x:1000:1000:Duetwave developer:/home/dev:/bin/bash' >>"$root/etc/passwd"
  echo 'dev:x:1000:' >>"$root/etc/group"
  install -d -m 0755 -o 1000 -g 1000 "$root/home/dev"
  git clone --quiet --no-local --no-checkout "$source_dir" "$root$clone"
  git -C "$root$clone" -c advice.detachedHead=false checkout --quiet --detach "$commit"

  step "as dev, without root and without sudo: both commands say what to run as root"
  local command output
  for command in tools/start.sh tools/test.sh; do
    if output=$("${as_user[@]}" bash -c "$(in_clone "$command")" 2>&1); then
      fail "$command as dev succeeded without installing anything"
    fi
    [[ $(wc -l <<<"$output") == 1 && $output == *"run as root: "* ]] ||
      fail "$command as dev did not say in one line what to run as root: $output"
    echo "   $output"
  done

  step "as root: tools/start.sh (install, build, start the window program offscreen)"
  "${as_root[@]}" QT_QPA_PLATFORM=offscreen bash -c "$(in_clone "exec tools/start.sh")" \
    >"$logs/02-start.log" 2>&1 &
  local pid=$! exe=
  # start.sh ends by exec-ing the program, so the same process becomes it.
  while kill -0 "$pid" 2>/dev/null; do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || true
    [[ $exe == */build/program/duetwave ]] && break
    sleep 1
  done
  if [[ $exe != */build/program/duetwave ]]; then
    wait "$pid" || true
    tail -n 80 "$logs/02-start.log" >&2
    fail "tools/start.sh ended without starting the program"
  fi
  step "the program runs; it must still be running in 15 s"
  sleep 15
  kill -0 "$pid" 2>/dev/null && [[ $(readlink "/proc/$pid/exe") == "$exe" ]] ||
    { tail -n 40 "$logs/02-start.log" >&2; fail "the program ended by itself"; }
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "   still running after 15 s; ended"

  step "without a display the window program says so and exits 1"
  local status=0
  output=$("${as_user[@]}" "$clone/build/program/duetwave" 2>&1) || status=$?
  ((status == 1)) || fail "duetwave without a display exited with $status: $output"
  [[ $output == *"xvfb-run -a duetwave"* && $output == *duetwave-mix* ]] ||
    fail "duetwave without a display did not name the ways on: $output"

  step "as root: tools/test.sh (install what the tests need, build everything, every test)"
  logged 03-test-root.log "${as_root[@]}" bash -c "$(in_clone tools/test.sh)" ||
    fail "tools/test.sh failed as root"
  sed -n 's/^\([0-9]*% tests passed.*\)/   \1/p' "$logs/03-test-root.log"

  step "as dev: tools/test.sh once more (nothing left to install)"
  chown -R 1000:1000 "$root$clone"
  logged 04-test-user.log "${as_user[@]}" bash -c "$(in_clone tools/test.sh)" ||
    fail "tools/test.sh failed as the ordinary user dev"
  sed -n 's/^\([0-9]*% tests passed.*\)/   \1/p' "$logs/04-test-user.log"
  step "passed"
}

if [[ ${1:-} == --inside-namespaces ]]; then
  shift
  inside "$@"
  exit 0
fi

# ---------------------------------------------------------------------------
# On the host.

((EUID == 0)) || fail "must run as root (it makes a Debian root with mmdebstrap and runs in it)"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
"$source_dir/tools/install-deps.sh" --fresh
commit=$(git -C "$source_dir" rev-parse --verify "${1:-HEAD}^{commit}") ||
  fail "no commit ${1:-HEAD} in $source_dir"
logs=$(realpath -m "${DUETWAVE_FRESH_LOGS:-$source_dir/build-fresh}")
mkdir -p "$logs"
if [[ -n ${DUETWAVE_FRESH_SOURCES:-} ]]; then
  read -r -a sources <<<"$DUETWAVE_FRESH_SOURCES"
else
  sources=()
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -s $file ]] && sources+=("$file")
  done
fi
((${#sources[@]})) || fail "the host has no apt sources to give the root"

base=$(realpath "${DUETWAVE_FRESH_DIR:-/var/tmp}")

# True when anything is mounted at or below the given folder, as this (the
# host's) mount namespace sees it.
mounted_below() {
  awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { found = 1 } END { exit !found }' \
    /proc/self/mountinfo
}
# True while a process has its root or its working folder below the given one.
in_use() {
  local process link
  for process in /proc/[0-9]*; do
    for link in root cwd; do
      [[ $(readlink "$process/$link" 2>/dev/null) == "$1"/* ]] && return 0
    done
  done
  return 1
}
# Removes a root once nothing runs in it and nothing is mounted below it.
remove_root() {
  local dir=$1 i
  for ((i = 0; i < 300; i++)); do
    in_use "$dir" || break
    sleep 0.1
  done
  if in_use "$dir" || mounted_below "$dir"; then
    echo "fresh-machine-test.sh: $dir is still in use or has something mounted below it; left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

# A run that was killed outright (kill -9) could not remove its root: this run
# does, once no run holds its lock and nothing runs in it.
for stale in "$base"/duetwave-fresh.*; do
  [[ -d $stale && ! -L $stale ]] || continue
  if [[ -e $stale/in-use ]]; then
    flock -n "$stale/in-use" true || continue
  elif [[ -n $(find "$stale" -maxdepth 0 -mmin -10) ]]; then
    continue
  fi
  echo "fresh-machine-test.sh: removing $stale, left by a run that was killed"
  remove_root "$stale" || true
done

work=$(mktemp -d "$base/duetwave-fresh.XXXXXX")
exec {in_use_lock}>"$work/in-use"
flock -n "$in_use_lock"
namespace_pid=

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [[ -n $namespace_pid ]] && kill -0 "$namespace_pid" 2>/dev/null; then
    # Ending unshare ends the namespace's first process, and with it every other.
    kill -KILL "$namespace_pid" 2>/dev/null || true
    wait "$namespace_pid" 2>/dev/null || true
  fi
  remove_root "$work" || status=1
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

echo "fresh-machine-test.sh: commit $commit, root in $work, logs in $logs"
start=$SECONDS
# setpriv: should this script die, unshare dies too, and --kill-child then ends
# the namespace's first process, which ends every process in there.
setpriv --pdeathsig KILL -- unshare --mount --propagation private --pid --fork --kill-child \
  --mount-proc --ipc --uts -- \
  "$source_dir/tools/fresh-machine-test.sh" --inside-namespaces \
  "$work" "$source_dir" "$commit" "$logs" "${sources[*]}" &
namespace_pid=$!
status=0
wait "$namespace_pid" || status=$?
namespace_pid=
((status == 0)) || fail "see above (logs in $logs)"
echo "fresh-machine-test.sh: passed in $((SECONDS - start)) s"
