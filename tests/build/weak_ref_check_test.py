#!/usr/bin/env python3
"""The weak-reference half of the layer check on two fake layers: one that
reaches the layer above it through a weak declaration is refused, naming
the member and the symbol; one with strong references and a weak
definition of its own passes.

    weak_ref_check_test.py <checker> <nm program> <refused archive> <accepted archive>
"""
import subprocess
import sys


def run(checker, nm, archive):
    p = subprocess.run([sys.executable, checker, nm, archive], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def main(argv):
    checker, nm, refused, accepted = argv[1:5]
    bad = 0
    rc, out = run(checker, nm, refused)
    if rc == 0 or "weak-upward.cpp.o: weak reference to upper_hook()" not in out:
        print(f"FAIL: the weak upward reference was not refused (status {rc}):\n{out}")
        bad += 1
    if "lower_entry" in out:
        print(f"FAIL: a definition was reported as a weak reference:\n{out}")
        bad += 1
    rc, out = run(checker, nm, accepted)
    if rc != 0 or out:
        print(f"FAIL: a layer of strong references was refused (status {rc}):\n{out}")
        bad += 1
    print("weak_ref_check_test:", "FAILED" if bad else "ok")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
