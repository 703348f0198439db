#!/usr/bin/env python3
"""Writes vectors.txt, the golden digests every test runner reads.

Python's hashlib is the oracle. Messages are described, not stored, so the
file stays small and the runners rebuild each message from its description:

    <algorithm> <hex digest> text <rest of the line, possibly empty>
    <algorithm> <hex digest> repeat <n> <unit>     n bytes of unit, repeated
    <algorithm> <hex digest> pattern <n>           byte i is i mod 251
    <algorithm> <hex digest> consolidated <max>    see below
    hmac<algorithm> <hex HMAC> hmac <key hex> <message hex>

A consolidated line is the digest of the concatenated raw digests of the
pattern at every length from 0 to max, so one line covers every length.
Run with no arguments to rewrite the file beside this script, or with a path.
"""

import hashlib
import hmac
import os
import sys

ALGORITHMS = ["md5", "sha1", "sha256", "sha224", "sha512", "sha384"]

PATTERN_MODULUS = 251  # prime, so the pattern never lines up with a block


def pattern(n):
    return bytes(i % PATTERN_MODULUS for i in range(n))


RFC1321_SUITE = [
    "",
    "a",
    "abc",
    "message digest",
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    "1234567890" * 8,
]

FIPS180_TWO_BLOCK = [
    # 64-byte blocks: fourteen four-letter runs, 56 bytes
    "".join(chr(ord("a") + i) + chr(ord("b") + i) + chr(ord("c") + i) + chr(ord("d") + i)
            for i in range(14)),
    # 128-byte blocks: fourteen eight-letter runs, 112 bytes
    "".join("".join(chr(ord("a") + i + j) for j in range(8)) for i in range(14)),
]


def boundary_lengths():
    """Every length up to two 64-byte blocks, then the edges of both framings."""
    lengths = set(range(0, 130))
    for block, stop in ((64, 56), (128, 112)):
        for k in range(1, 10):
            base = k * block
            lengths.update({base - 1, base, base + 1,
                            base - block + stop - 1, base - block + stop})
    lengths.update({1000, 4095, 4096, 4097, 65535, 65536, 65537, (1 << 20) + 1})
    return sorted(lengths)


A_RUN_LENGTHS = [55, 56, 63, 64, 111, 112, 119, 120, 127, 128, 239, 240]
CONSOLIDATED_MAX = 4096


# RFC 2202 (HMAC-MD5, HMAC-SHA-1) and RFC 4231 (HMAC-SHA-224/256/384/512):
# (key, message) of each test case, in the RFCs' order. RFC 4231's case 5 is
# printed there truncated; the functions give the whole HMAC.
def rfc2202_cases(key_bytes):
    return [
        (b"\x0b" * key_bytes, b"Hi There"),
        (b"Jefe", b"what do ya want for nothing?"),
        (b"\xaa" * key_bytes, b"\xdd" * 50),
        (bytes(range(1, 26)), b"\xcd" * 50),
        (b"\x0c" * key_bytes, b"Test With Truncation"),
        (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key - Hash Key First"),
        (b"\xaa" * 80,
         b"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
    ]


RFC4231_CASES = [
    (b"\x0b" * 20, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 20, b"\xdd" * 50),
    (bytes(range(1, 26)), b"\xcd" * 50),
    (b"\x0c" * 20, b"Test With Truncation"),
    (b"\xaa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 131,
     b"This is a test using a larger than block-size key and a larger than block-size data. "
     b"The key needs to be hashed before being used by the HMAC algorithm."),
]

HMAC_CASES = {
    "md5": ("RFC 2202", rfc2202_cases(16)),
    "sha1": ("RFC 2202", rfc2202_cases(20)),
    "sha256": ("RFC 4231", RFC4231_CASES),
    "sha224": ("RFC 4231", RFC4231_CASES),
    "sha512": ("RFC 4231", RFC4231_CASES),
    "sha384": ("RFC 4231", RFC4231_CASES),
}

# Values as the RFCs print them (first two cases of each), so that the
# oracle itself is checked.
RFC_PRINTED = {
    ("md5", 0): "9294727a3638bb1c13f48ef8158bfc9d",
    ("md5", 1): "750c783e6ab0b503eaa86e310a5db738",
    ("sha1", 0): "b617318655057264e28bc0b6fb378c8ef146be00",
    ("sha1", 1): "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
    ("sha224", 0): "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
    ("sha256", 0): "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
    ("sha256", 1): "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
    ("sha384", 0): "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59c"
                   "faea9ea9076ede7f4af152e8b2fa9cb6",
    ("sha512", 0): "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
                   "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854",
}


def hmac_lines(name):
    rfc, cases = HMAC_CASES[name]
    yield "# hmac%s: %s test cases 1 to %d" % (name, rfc, len(cases))
    for i, (key, message) in enumerate(cases):
        mac = hmac.new(key, message, name).hexdigest()
        printed = RFC_PRINTED.get((name, i))
        if printed is not None and printed != mac:
            raise SystemExit("hmac%s case %d: %s, the RFC prints %s" % (name, i + 1, mac, printed))
        yield "hmac%s %s hmac %s %s" % (name, mac, key.hex(), message.hex())


def consolidated(name, top):
    joined = b"".join(hashlib.new(name, pattern(n)).digest() for n in range(top + 1))
    return hashlib.new(name, joined).hexdigest()


def lines():
    yield "# generated by tests/vectors/generate.py; do not edit"
    yield "# pattern: byte i of the message is i mod %d" % PATTERN_MODULUS
    for name in ALGORITHMS:
        h = lambda data: hashlib.new(name, data).hexdigest()
        yield ""
        yield "# %s: RFC 1321 test suite, the empty message first" % name
        for t in RFC1321_SUITE:
            yield ("%s %s text %s" % (name, h(t.encode()), t)).rstrip()
        yield "# %s: FIPS 180 two-block examples and the million a" % name
        for t in FIPS180_TWO_BLOCK:
            yield "%s %s text %s" % (name, h(t.encode()), t)
        yield "%s %s repeat 1000000 a" % (name, h(b"a" * 1000000))
        yield "# %s: runs of a at the block edges" % name
        for n in A_RUN_LENGTHS:
            yield "%s %s repeat %d a" % (name, h(b"a" * n), n)
        yield "# %s: the pattern at the block and padding edges" % name
        for n in boundary_lengths():
            yield "%s %s pattern %d" % (name, h(pattern(n)), n)
        yield "# %s: every length 0..%d of the pattern" % (name, CONSOLIDATED_MAX)
        yield "%s %s consolidated %d" % (name, consolidated(name, CONSOLIDATED_MAX),
                                         CONSOLIDATED_MAX)
    for name in ALGORITHMS:
        yield ""
        yield from hmac_lines(name)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "vectors.txt")
    with open(out, "w", newline="\n") as f:
        f.write("\n".join(lines()) + "\n")


if __name__ == "__main__":
    main()
