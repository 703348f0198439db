#!/usr/bin/env python3
"""Writes the seed corpus of dispatch_fuzz into fuzz/corpus/ (or a given folder).

One seed per kind of run the fuzzer should start from; it finds the rest.
The byte layout is the one dispatch_fuzz.cpp decodes: a header byte, then
steps, each an op byte (7 registers host 0, 15 host 1, anything else is a
call) followed by the call's fields and the storage's bytes.
"""

import os
import struct
import sys

MD5, SHA1, SHA256, SHA224, SHA512, SHA384 = range(6)  # id selector bytes 0..5
FILE = 6  # selector + FILE: the file form of the same digest
HMAC = 12  # selector + HMAC: the HMAC form

# The file form's argument.
PATH_FILE, PATH_MISSING, PATH_FOLDER, PATH_EMPTY, PATH_NOT_STRING, PATH_ABSENT = range(6)


def i32(v):
    return struct.pack("<i", v)


def u16(v):
    return struct.pack("<H", v)


def mark(t=None):
    """The usual parenthesis, or a token of any type and value."""
    return b"\x01" if t is None else b"\x00" + i32(t[0]) + i32(t[1])


def ident(sel=None, raw=None):
    if raw is not None:
        return b"\xc0" + i32(raw)
    return bytes([sel])


# Count selectors (the byte's value modulo 7).
def within(n):
    return b"\x00" + u16(n)


WHOLE = b"\x01"
NEGATIVE = b"\x03" + u16(0)
ZERO = b"\x05"


def beyond(extra):
    return b"\x02" + u16(extra)


def far_beyond(units):
    return b"\x06" + u16(units)


def faults(host_alloc=False, unwinds=False, entry=0):
    """entry: 0, 2 or 7, the result-type word on entry."""
    entry_bits = {0: 0, 2: 1, 7: 3}[entry]
    return bytes([host_alloc << 2 | unwinds << 3 | entry_bits << 4])


def call(id_field, size, count, fault=None, open_=None, close=None, content=b"",
         path=PATH_FILE, message=None):
    """message: the HMAC form's second count (a count selector), 0 if None."""
    storage = b"\x00" if size is None else b"\x01" + u16(size - 1)
    body = b"\x00" + id_field + mark(open_) + mark(close) + storage + count
    body += fault if fault is not None else faults()
    body += bytes([path]) + (message if message is not None else ZERO)
    if size is not None:
        body += bytes([len(content)]) + content
    return body


HEADER_AUTOMATIC = b"\x00"
HEADER_PORTABLE = b"\x07"


def seeds():
    abc = b"abc"
    yield "every_function", HEADER_AUTOMATIC + b"".join(
        call(ident(f), n, WHOLE, content=bytes(range(251)))
        for f, n in zip(range(6), (55, 56, 64, 111, 112, 128)))
    yield "every_function_portable", HEADER_PORTABLE + b"".join(
        call(ident(f), 4097, within(300 + f), content=b"xyz") for f in range(6))
    yield "without_function", HEADER_AUTOMATIC + b"".join(
        call(ident(raw=v), 3, WHOLE, content=abc) for v in (1, 9, 16, 256, -1, -2147483648))
    yield "parentheses", HEADER_AUTOMATIC + (
        call(ident(MD5), 3, WHOLE, open_=(0, 41), content=abc) +
        call(ident(SHA1), 3, WHOLE, open_=(4, 40), content=abc) +
        call(ident(SHA256), 3, WHOLE, close=(-1, 0), content=abc) +
        call(ident(raw=3), 3, WHOLE, open_=(1, 0), close=(0, 40), content=abc))
    yield "counts", HEADER_AUTOMATIC + (
        call(ident(MD5), 3, NEGATIVE, content=abc) +
        call(ident(SHA1), None, within(0)) +
        call(ident(SHA1), None, b"\x04" + i32(1)) +
        call(ident(SHA256), 3, ZERO, content=abc) +
        call(ident(SHA512), 4096, beyond(0), content=abc) +
        call(ident(SHA384), 5000, far_beyond(300), content=abc) +
        call(ident(SHA224), 300, b"\x04" + i32(2147483647), content=abc))
    yield "memory", HEADER_AUTOMATIC + (
        call(ident(MD5), 3, WHOLE, faults(host_alloc=True, entry=2), content=abc) +
        call(ident(SHA1), 3, WHOLE, faults(), content=abc) +
        call(ident(SHA512), 3, WHOLE, faults(entry=7), content=abc) +
        call(ident(SHA384), 3, WHOLE, content=abc))
    yield "unwinding", HEADER_AUTOMATIC + (
        call(ident(MD5), 3, WHOLE, faults(unwinds=True), open_=(0, 0), content=abc) +
        call(ident(raw=2), 3, WHOLE, faults(unwinds=True), content=abc) +
        call(ident(SHA1), 3, NEGATIVE, faults(unwinds=True), content=abc) +
        call(ident(SHA256), 3, WHOLE, faults(host_alloc=True, unwinds=True), content=abc) +
        call(ident(SHA256), 3, WHOLE, faults(unwinds=True), content=abc) +
        call(ident(SHA224), 3, WHOLE, faults(unwinds=True), close=(0, 0), content=abc) +
        call(ident(SHA224), 3, WHOLE, content=abc))
    yield "files", HEADER_AUTOMATIC + b"".join(
        call(ident(FILE + f), n, WHOLE, content=bytes(range(251)))
        for f, n in zip(range(6), (1, 64, 4096, 111, 128, 20000))) + (
        call(ident(FILE + SHA256), None, ZERO))
    yield "file_errors", HEADER_AUTOMATIC + (
        call(ident(FILE + MD5), 3, WHOLE, path=PATH_MISSING, content=abc) +
        call(ident(FILE + SHA1), 3, WHOLE, path=PATH_FOLDER, content=abc) +
        call(ident(FILE + SHA256), 3, WHOLE, path=PATH_EMPTY, content=abc) +
        call(ident(FILE + SHA512), 3, WHOLE, path=PATH_NOT_STRING, content=abc) +
        call(ident(FILE + SHA384), 3, WHOLE, path=PATH_ABSENT, content=abc) +
        call(ident(FILE + SHA224), 3, WHOLE, faults(), content=abc) +
        call(ident(FILE + SHA224), 3, WHOLE, faults(host_alloc=True), content=abc) +
        call(ident(FILE + MD5), 3, WHOLE, faults(unwinds=True), path=PATH_ABSENT))
    yield "hmac", HEADER_AUTOMATIC + b"".join(
        call(ident(HMAC + f), 300, within(k), message=within(m), content=bytes(range(200)))
        for f, k, m in zip(range(6), (0, 64, 65, 128, 129, 300), (55, 64, 0, 111, 128, 300))) + (
        call(ident(HMAC + SHA1), 3, NEGATIVE, content=abc) +
        call(ident(HMAC + SHA256), 3, WHOLE, message=NEGATIVE, content=abc) +
        call(ident(HMAC + SHA512), None, b"\x04" + i32(1)) +
        call(ident(HMAC + SHA384), 3, WHOLE, message=beyond(1), content=abc) +
        call(ident(HMAC + MD5), 3, WHOLE, faults(host_alloc=True, unwinds=True), content=abc))
    yield "registrations", HEADER_AUTOMATIC + (
        call(ident(MD5), 3, WHOLE, content=abc) + b"\x0f" +
        call(ident(SHA1), 3, WHOLE, content=abc) + b"\x07" +
        call(ident(SHA256), 3, WHOLE, faults(host_alloc=True), content=abc) +
        call(ident(SHA256), 3, WHOLE, content=abc) + b"\x0f" + b"\x0f" +
        call(ident(SHA512), 3, WHOLE, content=abc))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
