#!/usr/bin/env bash
# Gives the file form's tests a block device and a symbolic link to it:
#   block_device.sh DIR
# writes the device's path into DIR/device and makes DIR/link point at it.
# The device is the first of those the kernel lists in /sys/class/block
# (loop devices first) that can be opened here, its node in /dev or, where
# /dev has none, one made in DIR from the kernel's numbers (mknod: root
# only). A test program under Wine cannot look for one itself: Wine shows no
# Windows program which names are block devices. Fails, saying why, when no
# device can be had, so that the tests never pass without one.
set -euo pipefail
dir=${1:?usage: block_device.sh DIR}
mkdir -p "$dir"
rm -f "$dir/device" "$dir/link" "$dir/block"

opens() { (: <"$1") 2>/dev/null; }

device=
for entry in /sys/class/block/loop* /sys/class/block/*; do
  [[ -e $entry/dev ]] || continue
  node=/dev/$(basename "$entry")
  if [[ -b $node ]] && opens "$node"; then
    device=$node
    break
  fi
  IFS=: read -r major minor <"$entry/dev"
  if mknod "$dir/block" b "$major" "$minor" 2>/dev/null && opens "$dir/block"; then
    device=$dir/block
    break
  fi
  rm -f "$dir/block"
done
if [[ -z $device ]]; then
  echo "block_device.sh: no block device to test the file form with: none of" \
    "/sys/class/block can be opened as $(id -un), nor made in $dir (mknod needs root;" \
    "a kernel with no block devices at all needs the loop module: modprobe loop)" >&2
  exit 1
fi
printf '%s' "$device" >"$dir/device"
ln -s "$device" "$dir/link"
echo "block device $device, and $dir/link to it"
