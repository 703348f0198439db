#!/usr/bin/env bash
# Runs scripts/check-dll on the planted DLL: it must fail, and name each
# planted instruction in its function, the planted import and the NO_SEH
# flag, and nothing in the function named as accelerated.
set -uo pipefail
check_dll=${1:?usage: check_dll_planted.sh scripts/check-dll planted.dll}
dll=${2:?}

if report=$(bash "$check_dll" "$dll" 2>&1 >/dev/null); then
  echo "check-dll passed a DLL it must refuse" >&2
  exit 1
fi
echo "$report"
status=0
for want in "planted_movnti: movnti" "planted_lfence: lfence" "planted_mfence: mfence" \
  "planted_fisttp: fisttp" "planted_vzeroupper: vzeroupper" "planted_xgetbv: xgetbv" \
  "planted_tzcnt: tzcnt" "planted_lzcnt: lzcnt" "KERNEL32.dll: GetTickCount64" \
  "has NO_SEH (0x0400) set:"; do
  if ! grep -qF "$want" <<<"$report"; then
    echo "not reported: $want" >&2
    status=1
  fi
done
if grep -qE "sha1_blocks_shaext|export table" <<<"$report"; then
  echo "reported what it must pass" >&2
  status=1
fi
exit $status
