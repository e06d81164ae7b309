#!/usr/bin/env bash
# A disk that really returns read errors: an ext2 file system on a loop
# device, read through device-mapper with its "error" target laid over blocks
# in the middle of an input. duetwave-mix must say which input it could not
# read and why, exit 1 and leave nothing behind, for the decode command and
# for the whole mix. Needs root and a kernel with device-mapper; exits 77
# (skipped) where the machine does not allow that.
#
#   tests/hostile/io-error-device.sh PROGRAM_DIR
set -euo pipefail

program_dir=$(cd "$1" && pwd)
skip() {
  echo "io-error-device: skipped: $*"
  exit 77
}
fail() {
  echo "io-error-device: FAILED: $*" >&2
  exit 1
}

((EUID == 0)) || skip "needs root to make a block device"
for tool in losetup dmsetup blockdev mkfs.ext2 filefrag mount umount findmnt; do
  command -v "$tool" >/dev/null || skip "'$tool' is missing"
done
dmsetup targets 2>/dev/null | grep -q '^error' || skip "this kernel has no device-mapper"

work=$(mktemp -d /tmp/duetwave-ioerror.XXXXXX)
loop=
mapped=
mounted=0
cleanup() {
  if ((mounted)); then umount "$work/disk" || umount -l "$work/disk" || true; fi
  if [[ -n $mapped ]]; then dmsetup remove --retry "$mapped" || true; fi
  if [[ -n $loop ]]; then losetup -d "$loop" || true; fi
  # Never delete through anything that is still mounted.
  if findmnt -rn -o TARGET | grep -qF "$work"; then
    echo "io-error-device: $work is still mounted; left as it is" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

mkdir "$work/disk" "$work/out" "$work/tmp"
truncate -s 16M "$work/disk.img"
mkfs.ext2 -q -F -b 1024 "$work/disk.img" || skip "no ext2 file system can be made here"
loop=$(losetup -f --show "$work/disk.img" 2>/dev/null) || skip "no loop device here"
sectors=$(blockdev --getsz "$loop")
mapped=duetwave-ioerror-$$
dmsetup create "$mapped" --table "0 $sectors linear $loop 0" || skip "device-mapper refuses a device here"
mount "/dev/mapper/$mapped" "$work/disk" || skip "no file system can be mounted here"
mounted=1
input=$work/disk/input.mp3
cp "$program_dir/Samples/sample1.mp3" "$input"
sync

# The physical block that holds the middle of the input.
blocks=$(($(stat -c %s "$input") / 1024))
middle=$((blocks / 2))
physical=$(filefrag -v -b1024 "$input" | awk -v want="$middle" '
  $1 ~ /^[0-9]+:$/ {
    split($2 $3, logical, /\.\./); split($4 $5, where, /\.\./)
    gsub(/:/, "", logical[2]); gsub(/:/, "", where[2])
    if (want >= logical[1] + 0 && want <= logical[2] + 0) { print where[1] + want - logical[1]; exit }
  }')
[[ -n $physical ]] || fail "could not find where the input lies on the disk"
umount "$work/disk"
mounted=0

# Sixteen blocks from there on fail every read; the rest reads as before.
bad=$((physical * 2))
badSectors=32
dmsetup suspend "$mapped"
dmsetup reload "$mapped" --table "0 $bad linear $loop 0
$bad $badSectors error
$((bad + badSectors)) $((sectors - bad - badSectors)) linear $loop $((bad + badSectors))"
dmsetup resume "$mapped"
mount -o ro "/dev/mapper/$mapped" "$work/disk"
mounted=1

expect_refused() {
  local name=$1 status=$2 messages=$3
  ((status == 1)) || fail "$name: exit status $status, not 1: $messages"
  grep -qF "Input/output error" <<<"$messages" || fail "$name: no read error in: $messages"
  grep -qF "$input" <<<"$messages" || fail "$name: the input is not named in: $messages"
  grep -qF "Done." <<<"$messages" && fail "$name: says it is done: $messages"
  [[ -z $(ls -A "$work/out" "$work/tmp" | grep -v '^/\|^$') ]] || fail "$name: left files behind"
  echo "io-error-device: $name fails as it should"
}

set +e
messages=$(TMPDIR=$work/tmp "$program_dir/duetwave-mix" decode "$input" "$work/out/input.wav" 2>&1)
status=$?
set -e
expect_refused "decode" "$status" "$messages"

set +e
messages=$(TMPDIR=$work/tmp "$program_dir/duetwave-mix" "$input" \
  "$program_dir/Samples/sample2.mp3" "$work/out/mix.mp3" 2>&1)
status=$?
set -e
expect_refused "the mix" "$status" "$messages"
