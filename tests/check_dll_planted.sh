#!/usr/bin/env bash
# Runs scripts/check-dll on the planted DLL: it must fail, and name each
# planted instruction in its function, the planted import and the NO_SEH
# flag (and in 64-bit the function without unwind information), and nothing
# in the function named as accelerated.
set -uo pipefail
check_dll=${1:?usage: check_dll_planted.sh scripts/check-dll planted.dll}
dll=${2:?}

if report=$(bash "$check_dll" "$dll" 2>&1); then
  echo "check-dll passed a DLL it must refuse" >&2
  exit 1
fi
echo "$report"
wanted=("planted_fisttp: fisttp" "planted_vzeroupper: vzeroupper" "planted_xgetbv: xgetbv"
  "planted_tzcnt: tzcnt" "planted_lzcnt: lzcnt" "has NO_SEH (0x0400) set:")
if grep -qF "(PE32+)" <<<"$report"; then
  wanted+=("planted_lahf: lahf" "planted_cmpxchg16b: cmpxchg16b" "planted_pshufb: pshufb"
    "planted_popcnt: popcnt" "KERNEL32.dll: GetSystemTimePreciseAsFileTime"
    "functions without unwind information" "    planted_no_unwind")
else
  wanted+=("planted_movnti: movnti" "planted_lfence: lfence" "planted_mfence: mfence"
    "KERNEL32.dll: GetTickCount64")
fi
status=0
for want in "${wanted[@]}"; do
  if ! grep -qF -- "$want" <<<"$report"; then
    echo "not reported: $want" >&2
    status=1
  fi
done
if grep -qE "sha1_blocks_shaext:|export table" <<<"$report"; then
  echo "reported what it must pass" >&2
  status=1
fi
exit $status
