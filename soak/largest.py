#!/usr/bin/env python3
"""The largest message tavrel.dll hashes in a 32-bit process, checked.

Runs `tavrel_soak.exe --largest` from a Windows build under Wine, which
hashes the largest storage the 32-bit process can have in one piece, then
hashes the vector file's pattern (byte i is i mod 251) at the size it found
with Python's hashlib and compares. Usage: soak/largest.py [windows build dir]
"""

import hashlib
import os
import re
import subprocess
import sys

PERIOD = bytes(i % 251 for i in range(251)) * 4096  # whole periods, so every chunk starts at 0


def pattern_digest(name, n):
    h = hashlib.new(name)
    while n > 0:
        chunk = PERIOD[:min(n, len(PERIOD))]
        h.update(chunk)
        n -= len(chunk)
    return h.hexdigest()


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "windows"))
    env = dict(os.environ, WINEPREFIX=os.path.join(build, "wine"), WINEDEBUG="-all")
    run = subprocess.run(
        ["sh", os.path.join(root, "cmake", "wine-run.sh"),
         os.path.join(build, "bin", "tavrel_soak.exe"), "--largest"],
        env=env, stdout=subprocess.PIPE, text=True)
    print(run.stdout, end="")
    ok = run.returncode == 0
    found = re.findall(r"^(\w+) largest n\s+(\d+)", run.stdout, re.M)
    digests = dict(re.findall(r"^(\w+) digest\s+([0-9a-f]+)", run.stdout, re.M))
    if not found:
        ok = False
    for name, n in found:
        want = pattern_digest(name, int(n))
        same = digests.get(name) == want
        print("%s at n = %s: %s hashlib" % (name, n, "agrees with" if same else "DIFFERS from"))
        ok = ok and same
    print("largest.py: %s" % ("checked" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
