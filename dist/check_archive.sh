#!/usr/bin/env bash
# Checks the release archive a script author downloads: exactly the expected
# files under tavrel-VERSION-win32/, and the same from installing the "dist"
# component alone; each DLL (tavrel.dll, tavrel64.dll) stripped, passing
# scripts/check-dll and carrying VERSION in its version resource; and the help
# carrying it in %ver.
#   check_archive.sh BUILD_DIR      (the windows build, after its package target)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
# The 64-bit DLL's symbols are beside it in its own build.
dll64=$(sed -n 's/^TAVREL_DLL64:[A-Z]*=//p' "$build/CMakeCache.txt")
top=tavrel-$version-win32
zip=$build/$top.zip

expected=(
  LICENSE.txt
  doc/guide_en.txt
  doc/guide_ja.txt
  samples/digest_compare.hsp
  samples/digest_file.hsp
  samples/digest_hmac.hsp
  samples/digest_string.hsp
  samples/signing_aws_sigv4.hsp
  samples/signing_jwt_hs256.hsp
  samples/signing_oauth1.hsp
  samples/signing_totp.hsp
  samples/signing_webhook.hsp
  tavrel.as
  tavrel.dll
  tavrel.hs
  tavrel64.as
  tavrel64.dll
)
unzip -l "$zip"
if ! diff <(printf "$top/%s\n" "${expected[@]}" | LC_ALL=C sort) \
  <(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort); then
  echo "check_archive: $zip does not hold the expected files (< expected, > found)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --component dist --prefix "$work/installed" >/dev/null
if ! diff <(printf "%s\n" "${expected[@]}" | LC_ALL=C sort) \
  <(cd "$work/installed" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); then
  echo "check_archive: the dist component does not install the expected files" >&2
  exit 1
fi

unzip -q "$zip" -d "$work"
for dll in tavrel.dll tavrel64.dll; do
  symbols=$build/bin/tavrel.dll.debug
  [[ $dll == tavrel64.dll ]] && symbols=$dll64.debug
  # x86-64's objdump reads both widths.
  if grep -q '\.debug_' <(x86_64-w64-mingw32-objdump -h "$work/$top/$dll"); then
    echo "check_archive: the archive's $dll is not stripped" >&2
    exit 1
  fi
  bash "$here/../scripts/check-dll" "$work/$top/$dll" "$symbols"
  python3 "$here/check_version_resource.py" "$work/$top/$dll" "$version"
done
if ! tr -d '\r' <"$work/$top/tavrel.hs" | grep -A1 -x '%ver' | grep -qx "$version"; then
  echo "check_archive: tavrel.hs does not say %ver $version" >&2
  exit 1
fi
echo "check_archive: $zip holds the ${#expected[@]} files of version $version"
