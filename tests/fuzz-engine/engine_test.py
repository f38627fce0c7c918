#!/usr/bin/env python3
"""The fuzz engine finds the planted fault from an empty corpus, writes the
input that shows it as <prefix>crash-<hash>, and fails; that input, given
alone, is run once and fails again; new inputs land in the corpus folder.

    engine_test.py <planted target>
"""
import glob
import os
import subprocess
import sys
import tempfile


def main():
    target = sys.argv[1]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        corpus = os.path.join(work, "corpus")
        os.mkdir(corpus)
        prefix = os.path.join(work, "found-")
        r = subprocess.run([target, "-runs=3000000", "-seed=7", "-artifact_prefix=" + prefix, corpus],
                           capture_output=True, text=True, timeout=300)
        crashes = glob.glob(prefix + "crash-*")
        if r.returncode == 0:
            problems.append("the search ended with status 0")
        if len(crashes) != 1:
            problems.append(f"crash inputs written: {crashes}")
        elif not open(crashes[0], "rb").read().startswith(b"Korvel"):
            problems.append(f"the crash input does not show the fault: {open(crashes[0], 'rb').read()[:32]!r}")
        if not os.listdir(corpus):
            problems.append("no new input was added to the corpus")
        if crashes:
            again = subprocess.run([target, "-artifact_prefix=" + os.path.join(work, "again-"), crashes[0]],
                                   capture_output=True, text=True, timeout=60)
            if again.returncode == 0 or not glob.glob(os.path.join(work, "again-crash-*")):
                problems.append("the crash input alone does not fail again")
    if problems:
        print("\n".join(problems))
        print(r.stdout[-3000:])
        print(r.stderr[-3000:])
        return 1
    print(r.stdout.strip().splitlines()[-1] if r.stdout.strip() else "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
