#!/usr/bin/env bash
# Checks the release archive a script author downloads: exactly the expected
# files under tavrel-VERSION-win32/, the DLL carrying VERSION in its version
# resource, and the help carrying it in %ver.
#   check_archive.sh BUILD_DIR      (the windows build, after its package target)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
top=tavrel-$version-win32
zip=$build/$top.zip

expected=(
  LICENSE.txt
  doc/guide_en.txt
  doc/guide_ja.txt
  samples/digest_compare.hsp
  samples/digest_file.hsp
  samples/digest_string.hsp
  tavrel.as
  tavrel.dll
  tavrel.hs
)
unzip -l "$zip"
if ! diff <(printf "$top/%s\n" "${expected[@]}" | LC_ALL=C sort) \
  <(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort); then
  echo "check_archive: $zip does not hold the expected files (< expected, > found)" >&2
  exit 1
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
python3 "$here/check_version_resource.py" "$unpacked/$top/tavrel.dll" "$version"
if ! tr -d '\r' <"$unpacked/$top/tavrel.hs" | grep -A1 -x '%ver' | grep -qx "$version"; then
  echo "check_archive: tavrel.hs does not say %ver $version" >&2
  exit 1
fi
echo "check_archive: $zip holds the ${#expected[@]} files of version $version"
