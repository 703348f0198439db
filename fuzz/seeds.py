#!/usr/bin/env python3
"""Writes the seed corpus of dispatch_fuzz into fuzz/corpus/ (or a given folder).

One seed per kind of run the fuzzer should start from; it finds the rest.
The byte layout is the one dispatch_fuzz.cpp decodes: a header byte per
block-function family, then steps, each an op byte (7 registers host 0, 15
host 1, anything else is a call) followed by the call's fields and the
storage's bytes.
"""

import os
import struct
import sys

MD5, SHA1, SHA256, SHA224, SHA512, SHA384 = range(6)  # id selector bytes 0..5
FILE = 6  # selector + FILE: the file form of the same digest
HMAC = 12  # selector + HMAC: the HMAC form
HEXBIN, B64BIN, UTF8BIN, BASE64, BASE64URL, HASHEQUAL = range(18, 24)  # no algorithm

# The destinations of the functions that write into a variable.
(DEST_UNSET, DEST_STRING, DEST_INT, DEST_STRING_ELEMENT, DEST_INT_ELEMENT, DEST_CLONE,
 DEST_FIXED_TYPE, DEST_FIXED_VALUE) = range(8)

# The file form's argument.
(PATH_FILE, PATH_MISSING, PATH_FOLDER, PATH_EMPTY, PATH_NOT_STRING, PATH_ABSENT, PATH_SPECIAL,
 PATH_LINK, PATH_NAMED, PATH_LONG) = range(10)
SPECIAL_PATHS = 25  # at most: 23, and a block device and a link to it where there is one
LINKS = 3
LONG_NAMES = 4

MAX_STORAGE = 5 * 4096 + 300
READ_BLOCK = 64 * 1024

FAMILIES = 4  # MD5, SHA-1, SHA-256, SHA-512: one header byte each


def i32(v):
    return struct.pack("<i", v)


def u16(v):
    return struct.pack("<H", v)


def header(k):
    """Implementation k of each family's runnable list (modulo its length):
    0 is what the CPU probe would choose."""
    return bytes([k] * FAMILIES)


AUTOMATIC = header(0)


def mark(t=None):
    """The usual parenthesis, or a token of any type and value."""
    return b"\x01" if t is None else b"\x00" + i32(t[0]) + i32(t[1])


def ident(sel=None, raw=None):
    if raw is not None:
        return b"\xc0" + i32(raw)
    return bytes([sel])


def storage_field(size):
    if size is None:
        return b"\x00"
    if size <= MAX_STORAGE:
        return b"\x01" + u16(size - 1)
    blocks = max(1, min(4, round(size / READ_BLOCK)))
    offset = size - blocks * READ_BLOCK
    assert -32768 <= offset <= 32767
    return b"\xff" + bytes([blocks - 1]) + struct.pack("<h", offset)


# Count selectors (the byte's value modulo 7); within() depends on the size.
def within(n):
    def field(size):
        extra = bytes([n >> 16]) if size is not None and size > 0xFFFF else b""
        return b"\x00" + u16(n & 0xFFFF) + extra
    return field


WHOLE = b"\x01"
NEGATIVE = b"\x03" + u16(0)
ZERO = b"\x05"


def beyond(extra):
    return b"\x02" + u16(extra)


def far_beyond(units):
    return b"\x06" + u16(units)


def faults(host_alloc=False, unwinds=False, reenters=False, utf8=False, entry=0, way=0):
    """entry: 0, 2 or 7, the result-type word on entry; utf8: the host plays
    a UTF-8 edition; way: which of the build's ways to unwind (0 longjmp, 1
    the other where there is one)."""
    entry_bits = {0: 0, 2: 1, 7: 3}[entry]
    return bytes([way | host_alloc << 2 | unwinds << 3 | entry_bits << 4 | reenters << 6 |
                  utf8 << 7])


REENTERS = faults(reenters=True)
UTF8 = faults(utf8=True)


def special(i):
    return bytes([PATH_SPECIAL, i])


def link(i):
    return bytes([PATH_LINK, i])


def named(name):
    return bytes([PATH_NAMED, len(name)]) + name


def long_name(i):
    return bytes([PATH_LONG, i])


def text(dest=DEST_UNSET, capacity=64, form=0, flaw=False, where=0, statement=False):
    """The fields of a function without an algorithm: its destination (and a
    string destination's capacity), which text (form: hex digits' case, or
    base64 padded, unpadded, url, spaced), a flaw put in at `where`, or how
    hashequal's second text differs (where modulo 4)."""
    return bytes([statement | dest << 1, (capacity - 1) // 2, form | flaw << 3, where])


def call(id_field, size, count, fault=None, open_=None, close=None, content=b"",
         path=PATH_FILE, message=None, text_fields=None):
    """path: a kind, or the bytes of special(), link(), named(), long_name();
    message: the HMAC form's second count (a count selector), 0 if None;
    text_fields: text(), for the functions without an algorithm."""
    def resolve(c):
        return c(size) if callable(c) else c
    body = b"\x00" + id_field + mark(open_) + mark(close) + storage_field(size) + resolve(count)
    body += fault if fault is not None else faults()
    body += bytes([path]) if isinstance(path, int) else path
    body += resolve(message) if message is not None else ZERO
    if text_fields is not None:
        body += text_fields
    if size is not None:
        body += bytes([len(content)]) + content
    return body


def seeds():
    abc = b"abc"
    for k in range(4):
        # Every family under implementation k, over block edges of both widths.
        yield f"implementations_{k}", header(k) + b"".join(
            call(ident(f), 4097, within(300 + 7 * f), content=bytes(range(k, 251)))
            for f in range(6)) + b"".join(
            call(ident(HMAC + f), 700, within(129 + f), message=within(250 + 64 * f),
                 content=b"key and message")
            for f in range(6))
    yield "without_function", AUTOMATIC + b"".join(
        call(ident(raw=v), 3, WHOLE, content=abc) for v in (1, 9, 16, 256, -1, -2147483648))
    yield "parentheses", AUTOMATIC + (
        call(ident(MD5), 3, WHOLE, open_=(0, 41), content=abc) +
        call(ident(SHA1), 3, WHOLE, open_=(4, 40), content=abc) +
        call(ident(SHA256), 3, WHOLE, close=(-1, 0), content=abc) +
        call(ident(raw=3), 3, WHOLE, open_=(1, 0), close=(0, 40), content=abc))
    yield "counts", AUTOMATIC + (
        call(ident(MD5), 3, NEGATIVE, content=abc) +
        call(ident(SHA1), None, within(0)) +
        call(ident(SHA1), None, b"\x04" + i32(1)) +
        call(ident(SHA256), 3, ZERO, content=abc) +
        call(ident(SHA512), 4096, beyond(0), content=abc) +
        call(ident(SHA384), 5000, far_beyond(300), content=abc) +
        call(ident(SHA224), 300, b"\x04" + i32(2147483647), content=abc))
    yield "memory", AUTOMATIC + (
        call(ident(MD5), 3, WHOLE, faults(host_alloc=True, entry=2), content=abc) +
        call(ident(SHA1), 3, WHOLE, faults(), content=abc) +
        call(ident(SHA512), 3, WHOLE, faults(entry=7), content=abc) +
        call(ident(SHA384), 3, WHOLE, content=abc))
    yield "unwinding", AUTOMATIC + (
        call(ident(MD5), 3, WHOLE, faults(unwinds=True), open_=(0, 0), content=abc) +
        call(ident(raw=2), 3, WHOLE, faults(unwinds=True), content=abc) +
        call(ident(SHA1), 3, NEGATIVE, faults(unwinds=True), content=abc) +
        call(ident(SHA256), 3, WHOLE, faults(host_alloc=True, unwinds=True), content=abc) +
        call(ident(SHA256), 3, WHOLE, faults(unwinds=True), content=abc) +
        call(ident(SHA224), 3, WHOLE, faults(unwinds=True), close=(0, 0), content=abc) +
        call(ident(SHA224), 3, WHOLE, content=abc))
    # The same with the host's other way to unwind, where it has one (a C++
    # exception on x86-64).
    yield "throwing", AUTOMATIC + (
        call(ident(MD5), 3, WHOLE, faults(unwinds=True, way=1), open_=(0, 0), content=abc) +
        call(ident(raw=2), 3, WHOLE, faults(unwinds=True, way=1), content=abc) +
        call(ident(SHA1), 3, NEGATIVE, faults(unwinds=True, way=1), content=abc) +
        call(ident(FILE + SHA1), 3, WHOLE, faults(unwinds=True, way=1), path=PATH_MISSING) +
        call(ident(HMAC + SHA256), 3, WHOLE, faults(unwinds=True, way=1), message=NEGATIVE,
             content=abc) +
        call(ident(SHA256), 3, WHOLE, faults(host_alloc=True, unwinds=True, way=1),
             content=abc) +
        call(ident(SHA224), 3, WHOLE, faults(unwinds=True, way=1), close=(0, 0), content=abc) +
        call(ident(SHA224), 3, WHOLE, content=abc))
    # An error service that runs sha256("hello") through the module at each
    # raise site before it returns; the first call of a registration lets
    # the nested call take (or fail to take) the one buffer.
    yield "reentering", AUTOMATIC + (
        call(ident(SHA256), 3, WHOLE, faults(host_alloc=True, reenters=True), content=abc) +
        call(ident(MD5), 3, WHOLE, REENTERS, open_=(1, 0), content=abc) +
        call(ident(raw=2), 3, WHOLE, REENTERS, content=abc) +
        call(ident(SHA1), 3, NEGATIVE, REENTERS, content=abc) +
        call(ident(SHA512), 3, WHOLE, REENTERS, close=(0, 0), content=abc) +
        call(ident(FILE + SHA1), 3, WHOLE, REENTERS, path=PATH_MISSING) +
        call(ident(FILE + SHA224), 3, WHOLE, REENTERS, path=PATH_ABSENT) +
        call(ident(FILE + SHA384), 3, WHOLE, REENTERS, path=PATH_NOT_STRING) +
        call(ident(FILE + MD5), 70000, WHOLE, REENTERS, close=(0, 0), content=abc) +
        call(ident(HMAC + SHA256), 3, NEGATIVE, REENTERS, content=abc) +
        call(ident(HMAC + SHA1), 3, WHOLE, REENTERS, message=beyond(1), content=abc) +
        call(ident(HMAC + SHA384), 200, WHOLE, REENTERS, close=(4, 41), content=abc))
    yield "files", AUTOMATIC + b"".join(
        call(ident(FILE + f), n, WHOLE, content=bytes(range(251)))
        for f, n in zip(range(6), (1, 64, 4096, 111, 128, 20000))) + (
        call(ident(FILE + SHA256), None, ZERO))
    # Storage and files across the file form's read block and beyond, one
    # large storage an input.
    for name, k, large in (
            ("large_buffer", 1, call(ident(SHA512), 4 * READ_BLOCK + 1000, WHOLE,
                                     content=b"large")),
            ("large_file", 2, call(ident(FILE + MD5), READ_BLOCK, WHOLE, content=b"x")),
            ("large_link", 0, call(ident(FILE + SHA384), 2 * READ_BLOCK + 1, WHOLE,
                                   path=link(0), content=bytes(range(7)))),
            ("large_hmac", 3, call(ident(HMAC + SHA256), 2 * READ_BLOCK - 1, within(200),
                                   message=within(2 * READ_BLOCK - 1), content=b"hmac"))):
        yield name, header(k) + large + call(ident(FILE + SHA1), 5000, WHOLE, content=b"small")
    yield "file_errors", AUTOMATIC + (
        call(ident(FILE + MD5), 3, WHOLE, path=PATH_MISSING, content=abc) +
        call(ident(FILE + SHA1), 3, WHOLE, path=PATH_FOLDER, content=abc) +
        call(ident(FILE + SHA256), 3, WHOLE, path=PATH_EMPTY, content=abc) +
        call(ident(FILE + SHA512), 3, WHOLE, path=PATH_NOT_STRING, content=abc) +
        call(ident(FILE + SHA384), 3, WHOLE, path=PATH_ABSENT, content=abc) +
        call(ident(FILE + SHA224), 3, WHOLE, faults(), content=abc) +
        call(ident(FILE + SHA224), 3, WHOLE, faults(host_alloc=True), content=abc) +
        call(ident(FILE + MD5), 3, WHOLE, faults(unwinds=True), path=PATH_ABSENT))
    # Every special path of the list, twelve to a seed.
    for first in range(0, SPECIAL_PATHS, 12):
        yield f"special_paths_{first // 12}", AUTOMATIC + b"".join(
            call(ident(FILE + i % 6), 3, WHOLE, path=special(i), content=abc)
            for i in range(first, min(first + 12, SPECIAL_PATHS)))
    # The file by links and long names, and files named with odd bytes.
    yield "names", AUTOMATIC + b"".join(
        call(ident(FILE + i % 6), 100, WHOLE, path=link(i), content=abc) for i in range(LINKS)) + (
        b"".join(call(ident(FILE + i % 6), 100, WHOLE, path=long_name(i), content=abc)
                 for i in range(LONG_NAMES)) +
        call(ident(FILE + SHA256), 100, WHOLE, path=named(b"odd \x01\x7f\xff\n name"),
             content=abc) +
        call(ident(FILE + MD5), 100, WHOLE, path=named(bytes(range(0x80, 0x100))),
             content=abc) +
        call(ident(FILE + SHA1), 100, WHOLE, path=named(b"\\:*?\"<>| ~$"), content=abc) +
        call(ident(FILE + SHA512), 100, WHOLE, path=named(b".."), content=abc) +
        call(ident(FILE + SHA384), 100, WHOLE, path=named(b""), content=abc))
    # The path's place taken by the closing mark, drawn as a string token:
    # one the host holds (the empty name), and ones it does not (error 6).
    yield "path_not_held_string", AUTOMATIC + b"".join(
        call(ident(FILE + f), 3, WHOLE, path=PATH_ABSENT, close=(2, v), content=abc)
        for f, v in zip(range(4), (0, 1, -1, 2147483647)))
    # A UTF-8 edition: the file form takes the script's own text, and only
    # well-formed UTF-8 names a file.
    yield "utf8_names", AUTOMATIC + b"".join(
        call(ident(FILE + i % 6), 100, WHOLE, UTF8, path=p, content=abc)
        for i, p in enumerate((
            PATH_FILE, named("日本語 ü € 𝄞".encode()), named(b"\xff\xfe"), named(b"\xc0\xaf"),
            named(b"\xed\xa0\x80"), named(b"\xf4\x90\x80\x80"), named(b"\xe6\x97"),
            special(0), PATH_ABSENT, PATH_NOT_STRING, link(2), long_name(0))))
    yield "hmac", AUTOMATIC + b"".join(
        call(ident(HMAC + f), 300, within(k), message=within(m), content=bytes(range(200)))
        for f, k, m in zip(range(6), (0, 64, 65, 128, 129, 300), (55, 64, 0, 111, 128, 300))) + (
        call(ident(HMAC + SHA1), 3, NEGATIVE, content=abc) +
        call(ident(HMAC + SHA256), 3, WHOLE, message=NEGATIVE, content=abc) +
        call(ident(HMAC + SHA512), None, b"\x04" + i32(1)) +
        call(ident(HMAC + SHA384), 3, WHOLE, message=beyond(1), content=abc) +
        call(ident(HMAC + MD5), 3, WHOLE, faults(host_alloc=True, unwinds=True), content=abc))
    # The functions without an algorithm: every destination, both forms, the
    # texts' forms and flaws, base64 beyond the buffer's first size.
    data = bytes(range(1, 201))
    yield "writing", AUTOMATIC + b"".join(
        call(ident(f), 200, within(n), content=data,
             text_fields=text(dest=d, capacity=c, form=k, statement=st))
        for f, n, d, c, k, st in (
            (HEXBIN, 5, DEST_UNSET, 64, 0, False), (HEXBIN, 100, DEST_STRING, 64, 1, False),
            (B64BIN, 100, DEST_STRING, 300, 0, True), (B64BIN, 70, DEST_INT, 64, 1, False),
            (B64BIN, 63, DEST_STRING_ELEMENT, 64, 2, True), (HEXBIN, 3, DEST_INT_ELEMENT, 64, 0, False),
            (HEXBIN, 100, DEST_CLONE, 64, 0, False), (B64BIN, 10, DEST_CLONE, 200, 3, True),
            (HEXBIN, 3, DEST_FIXED_TYPE, 64, 0, True), (UTF8BIN, 3, DEST_FIXED_VALUE, 64, 0, False),
            (UTF8BIN, 150, DEST_UNSET, 64, 0, True), (HEXBIN, 0, DEST_STRING, 1, 0, False)))
    yield "texts", AUTOMATIC + (
        call(ident(HEXBIN), 40, WHOLE, content=data, text_fields=text(flaw=True, where=7)) +
        call(ident(B64BIN), 40, WHOLE, content=data, text_fields=text(flaw=True, where=200)) +
        call(ident(B64BIN), 40, WHOLE, REENTERS, content=data, text_fields=text(flaw=True)) +
        call(ident(UTF8BIN), 40, WHOLE, UTF8, content="日本語".encode(), text_fields=text()) +
        call(ident(UTF8BIN), 40, WHOLE, content="日本語".encode(), text_fields=text()) +
        call(ident(BASE64), 200, within(100), content=data, text_fields=text()) +
        call(ident(BASE64URL), 200, WHOLE, REENTERS, close=(0, 0), content=data,
             text_fields=text()) +
        call(ident(BASE64), 3, NEGATIVE, content=data, text_fields=text()) +
        call(ident(BASE64), 3, WHOLE, content=data, text_fields=text(statement=True)) +
        b"".join(call(ident(HASHEQUAL), 64, WHOLE, UTF8 if w == 3 else None, content=data,
                      text_fields=text(where=w)) for w in range(4)) +
        call(ident(HASHEQUAL), 150, WHOLE, faults(host_alloc=True), content=data,
             text_fields=text()) +
        call(ident(HEXBIN), 3, WHOLE, faults(unwinds=True), close=(0, 0), content=data,
             text_fields=text()) +
        call(ident(HEXBIN), 3, WHOLE, content=data, close=(4, 1), text_fields=text(statement=True)))
    yield "registrations", AUTOMATIC + (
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
