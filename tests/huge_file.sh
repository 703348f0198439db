#!/usr/bin/env bash
# A 5 GiB sparse file through the file form, against sha256sum and
# sha512sum: past 4 GiB the length no longer fits 32 bits, and a byte count
# kept in 32 bits anywhere would show. Bytes are written before, at and after
# the 4 GiB mark and at the end, so that a skipped or repeated piece shows too.
# Usage: huge_file.sh [EMULATOR...] SHOW   (SHOW: minihost_show, or its .exe)
set -euo pipefail

file=$(mktemp "${TMPDIR:-/tmp}/tavrel-5g-XXXXXX")
trap 'rm -f "$file"' EXIT
truncate -s 5G "$file"
for at in 0 4294967290 4294967296 5368709000; do
  printf 'tavrel %s' "$at" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
done
truncate -s 5G "$file"

# Under Wine the path is the file's on drive Z:.
path=$file
(($# > 1)) && path="Z:${file//\//\\}"
sha256sum "$file" >"$file.sha256" &
sha512sum "$file" >"$file.sha512" &
got=$("$@" --file "$path" sha256file sha512file | tr -d '\r')
wait
status=0
for algo in sha256 sha512; do
  want=$(cut -d' ' -f1 "$file.$algo")
  rm -f "$file.$algo"
  line=$(grep "^${algo}file " <<<"$got" || true)
  if [[ ${line##* } != "$want" ]]; then
    echo "${algo}file of 5 GiB: '${line##* }', ${algo}sum: $want" >&2
    status=1
  fi
done
((status == 0)) && echo "sha256file and sha512file agree with coreutils on 5 GiB"
exit $status
