#!/usr/bin/env python3
"""Fails when a layer's archive holds a weak undefined reference.

A weak reference links without its definition: the layer check, which links
each layer alone with the layers below it, would pass a layer that calls
one above it through a weak declaration.  Inside a static library a weak
reference also pulls no member, so a program that pulls no other user of
the member silently goes without it.  A layer therefore reaches every
function it uses through a strong reference, and this check refuses any
weak undefined symbol of the archive, naming the member that holds it.

    weak-ref-check.py <nm program> <archive>...
"""
import subprocess
import sys

# Weak references of the platform's own that an object of ours may carry
# (none so far: the start-up files bring theirs into the program, not into
# a layer's archive).
ALLOWED = frozenset()


def weak_undefined(nm, archive):
    """(member, symbol) for every weak undefined reference of the archive."""
    out = subprocess.run([nm, "--print-file-name", "--demangle", archive], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"weak-ref-check: {nm} failed on {archive}:\n{out.stderr}")
    found = []
    for line in out.stdout.splitlines():
        # "archive.a:member.o:         w name" (no value on an undefined symbol)
        head, _, rest = line.partition(": ")
        fields = rest.split(None, 1) if rest else []
        if len(fields) == 2 and fields[0] in ("w", "v") and fields[1] not in ALLOWED:
            member = head.rsplit(":", 1)[-1]
            found.append((member, fields[1]))
    return found


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    nm, archives = argv[1], argv[2:]
    bad = 0
    for archive in archives:
        for member, symbol in weak_undefined(nm, archive):
            print(f"{archive}: {member}: weak reference to {symbol}: a layer uses what it needs "
                  "through a strong reference")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
