#!/usr/bin/env bash
# tavrelsum must answer as coreutils does: listing byte for byte as md5sum,
# sha1sum, sha224sum, sha256sum, sha384sum and sha512sum print, files beyond
# 2 GiB included, and checking with the same output, summary warnings and exit
# status as sha256sum -c; and with a key, the HMACs OpenSSL computes.
#   agree_with_coreutils.sh TAVRELSUM [ARG...]    e.g. wine .../tavrelsum.exe
# A Windows build cannot have file names with line breaks or backslashes, so
# those cases run only for a native tool.
set -uo pipefail
tool=("$@")
for i in "${!tool[@]}"; do
  [[ -e ${tool[i]} ]] && tool[i]=$(realpath "${tool[i]}")
done
windows=0
[[ ${tool[-1]} == *.exe ]] && windows=1

work=$(mktemp -d)
cd "$work" || exit 1
passed=0
failed=0

ok() { passed=$((passed + 1)); }
bad() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

# run NAME CMD...: stdout, stderr and status into NAME.out, NAME.err, NAME.rc.
run() {
  local name=$1
  shift
  "$@" >"$name.out" 2>"$name.err" <"${stdin:-/dev/null}"
  echo $? >"$name.rc"
}

# The warnings coreutils prints after a list, under either program's name.
warnings() { sed -n -E 's/^[a-z0-9]+sum: (WARNING: |.*no properly formatted)/\1/p' "$1"; }

# agree WHAT COREUTILS-CMD -- TAVRELSUM-ARGS: same stdout and status (and,
# when checking, the same warnings).
agree() {
  local what=$1 oracle=() ours=()
  shift
  while [[ $1 != -- ]]; do oracle+=("$1"); shift; done
  shift
  ours=("$@")
  run want "${oracle[@]}"
  run got "${tool[@]}" "${ours[@]}"
  if ! cmp -s want.out got.out; then
    bad "$what: stdout differs"
    diff want.out got.out | head -20
  elif ! cmp -s want.rc got.rc; then
    bad "$what: exit status $(cat got.rc), coreutils $(cat want.rc)"
    cat got.err
  elif ! diff <(warnings want.err) <(warnings got.err) >/dev/null; then
    bad "$what: warnings differ"
    diff <(warnings want.err) <(warnings got.err)
  else
    ok
  fi
}

# Block and padding edges of both framings, and a few MiB.
head -c $((3 * 1024 * 1024 + 5)) /dev/urandom >pool
files=()
for n in 0 1 55 56 57 63 64 65 111 112 113 119 120 127 128 129 1000 $((3 * 1024 * 1024 + 5)); do
  head -c "$n" pool >"len_$n"
  files+=("len_$n")
done
if ((!windows)); then
  for name in $'line\nbreak' 'back\slash' $'carriage\rreturn'; do
    printf 'named' >"$name"
    files+=("$name")
  done
fi

for algo in md5 sha1 sha224 sha256 sha384 sha512; do
  agree "$algo listing" "${algo}sum" "${files[@]}" -- -a "$algo" "${files[@]}"
done
stdin=len_129 agree "standard input" sha384sum -- -a sha384
stdin=len_129 agree "standard input as -" sha1sum len_0 - -- -a sha1 len_0 -
agree "missing file" md5sum len_1 missing len_0 -- -a md5 len_1 missing len_0
mkdir -p folder
agree "folder" md5sum len_1 folder -- --algorithm=md5 len_1 folder

sha256sum "${files[@]}" >good.list
sha256sum --tag len_64 len_65 >tagged.list
line=$(sed -n 3p good.list)
if [[ ${line:0:1} == 0 ]]; then flipped=1; else flipped=0; fi
{
  sed 3d good.list
  echo "$flipped${line:1}"
  echo "$(cut -c1-64 <<<"$(sha256sum len_1)")  missing"
  echo "not a checksum line"
  echo "$(cut -c1-63 <<<"$(sha256sum len_1)")  len_1"
} >damaged.list
{
  echo "# a comment"
  echo
  echo "$(sha256sum len_55 | cut -c1-64 | tr a-f A-F)  len_55"
  sed 's/  / */' <<<"$(sha256sum len_56)"
  sed 's/  / /' <<<"$(sha256sum len_57)"
  printf '%s\r\n' "$(sha256sum len_63)"
  echo "  $(sha256sum len_64)"
  cat tagged.list
  echo "MD5 (len_1) = $(cut -c1-64 <<<"$(sha256sum len_1)")"
  echo "   "
} >mixed.list
{
  sed 's/  / /' <<<"$(sha256sum len_57)"
  sha256sum len_64
  sed 's/  / */' <<<"$(sha256sum len_1)"
  sed 's/  /\t/' <<<"$(sha256sum len_0)"
} >plain.list
echo "nothing to check here" >empty.list
: >blank.list

for list in good damaged mixed plain empty blank; do
  agree "check $list" sha256sum -c "$list.list" -- -a sha256 -c "$list.list"
done
agree "check two lists" sha256sum -c damaged.list good.list -- -a sha256 -c damaged.list good.list
agree "check a missing list" sha256sum -c no.list -- -a sha256 -c no.list
stdin=damaged.list agree "check standard input" sha256sum -c -- -a sha256 -c
stdin=empty.list agree "check standard input as -" sha256sum -c - -- -a sha256 -c -

# Past the buffer form's signed 32-bit count: a named file goes to the file
# form, which has no limit; standard input still goes through memory as a
# script's buffer, and is refused with a reason. Sparse, so it costs no disk.
truncate -s $((2 * 1024 * 1024 * 1024 + 1)) huge
agree "file beyond 2 GiB" md5sum len_1 huge len_0 -- -a md5 len_1 huge len_0
stdin=huge run big "${tool[@]}" -a md5
if [[ $(cat big.rc) != 1 ]] || ! grep -q 'too large to hash (2147483649 bytes' big.err ||
  [[ -s big.out ]]; then
  bad "standard input beyond the count limit"
  cat big.out big.err
else
  ok
fi

# HMACs with a key from a file, beside OpenSSL's: keys shorter than, as long
# as and longer than the block (hashed first), and RFC 4231's second case.
if command -v openssl >/dev/null; then
  printf 'Jefe' >key_rfc
  printf 'what do ya want for nothing?' >msg_rfc
  head -c 20 pool >key_20
  head -c 128 pool >key_128
  head -c 131 pool >key_131
  for algo in md5 sha1 sha224 sha256 sha384 sha512; do
    for key in key_rfc key_20 key_128 key_131; do
      want=$(openssl dgst "-$algo" -mac HMAC -macopt "hexkey:$(xxd -p -c 1000 "$key")" \
        msg_rfc len_0 len_1000 | sed -E 's/^.*\(([^)]*)\)= ([0-9a-f]+)$/\2  \1/')
      run hmac "${tool[@]}" -a "$algo" -k "$key" msg_rfc len_0 len_1000
      if [[ $(cat hmac.rc) != 0 || $(cat hmac.out) != "$want" ]]; then
        bad "hmac $algo with $key"
        diff <(echo "$want") hmac.out
      else
        ok
      fi
    done
  done
  run nokey "${tool[@]}" -a md5 -k no_key len_1
  if [[ $(cat nokey.rc) != 1 || -s nokey.out ]] || ! grep -q 'no_key' nokey.err; then
    bad "missing key file"
  else
    ok
  fi
fi

# Usage: status 1 and a message naming the problem; --help answers on stdout.
for case in "unknown algorithm 'sha3'|-a sha3 len_1" "no algorithm given|len_1" \
  "unknown option '-x'|-a md5 -x len_1" "needs an algorithm|-a" "needs a key file|-a md5 -k"; do
  want=${case%%|*}
  read -ra args <<<"${case#*|}"
  run usage "${tool[@]}" "${args[@]}"
  if [[ $(cat usage.rc) != 1 ]] || ! grep -qF "$want" usage.err || [[ -s usage.out ]]; then
    bad "usage: ${args[*]}"
    cat usage.err
  else
    ok
  fi
done
run help "${tool[@]}" --help
if [[ $(cat help.rc) != 0 ]] || ! grep -q '^Usage: tavrelsum -a ALGORITHM' help.out; then
  bad "--help"
else
  ok
fi

cd / && rm -rf "$work"
echo "$passed passed, $failed failed"
((failed == 0))
