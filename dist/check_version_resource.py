#!/usr/bin/env python3
"""Checks that a DLL carries the version resource Explorer shows:
  check_version_resource.py DLL VERSION       (VERSION as major.minor.patch)
The fixed part (VS_FIXEDFILEINFO, after its signature 0xFEEF04BD) must hold
VERSION as file and product version, the text part FileVersion and
ProductVersion as VERSION, and OriginalFilename the DLL's own name (tavrel.dll
and tavrel64.dll each carry theirs)."""

import os
import struct
import sys


def string_value(data, key):
    """The UTF-16 text stored after `key` in a version resource, or None."""
    at = data.find(key.encode("utf-16-le") + b"\0\0")
    if at < 0:
        return None
    at += 2 * len(key) + 2
    at += (4 - at % 4) % 4  # values are aligned to 32 bits
    end = at
    while data[end : end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def main(path, version):
    data = open(path, "rb").read()
    major, minor, patch = (int(part) for part in version.split("."))
    problems = []
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        problems.append("no VS_FIXEDFILEINFO")
    else:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, at + 8)
        want = ((major << 16) | minor, patch << 16)
        if (file_ms, file_ls) != want or (product_ms, product_ls) != want:
            problems.append(f"fixed versions {file_ms:#x},{file_ls:#x} / {product_ms:#x},{product_ls:#x}")
    for key in ("FileVersion", "ProductVersion"):
        value = string_value(data, key)
        if value != version:
            problems.append(f"{key} is {value!r}, want {version}")
    name = os.path.basename(path)
    value = string_value(data, "OriginalFilename")
    if value != name:
        problems.append(f"OriginalFilename is {value!r}, want {name!r}")
    for problem in problems:
        print(f"{path}: {problem}")
    if not problems:
        print(f"{path}: version resource {version}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_version_resource.py DLL VERSION")
    sys.exit(main(sys.argv[1], sys.argv[2]))
