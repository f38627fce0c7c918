#!/usr/bin/env python3
"""Runs a compiler driver and prints what it wrote with the parts that
change from run to run named the same way every time, so that golden texts
can be compared whole:

  - temporary files (TMPDIR/ccXXXXXX...) become $TMP1, $TMP2, ... in the
    order in which they first appear (standard error first, then standard
    output), so a file shared by two commands keeps one name;
  - the configured system root (what the driver prints for -print-sysroot)
    becomes $SYSROOT;
  - the text of the "Configured with: " line (a build setting) becomes
    $CONFIGURATION;
  - the random seed of -fcompare-debug (-frandom-seed=0x...) becomes $SEED.

    velkrun.py PROGRAM ARG...

Standard output and error are kept apart; the exit status is the driver's,
or 128 + N when it died of signal N.
"""
import os
import re
import resource
import subprocess
import sys


def main():
    prog, args = sys.argv[1], sys.argv[2:]
    env = dict(os.environ)
    sysroot = subprocess.run([prog, "-print-sysroot"], capture_output=True, env=env).stdout.strip()
    # A driver that dies of SIGQUIT leaves no core file in the case's way.
    p = subprocess.run([prog] + args, capture_output=True, stdin=sys.stdin, env=env,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
    tmpdir = os.environ.get("TMPDIR", "/tmp").rstrip("/").encode()
    names = {}

    def temp(m):
        name = m.group(0)
        if name not in names:
            names[name] = b"$TMP%d" % (len(names) + 1)
        return names[name]

    pattern = re.compile(re.escape(tmpdir) + rb"/cc[A-Za-z0-9]{6}")
    outs = []
    for data in (p.stderr, p.stdout):
        data = pattern.sub(temp, data)
        data = re.sub(rb"(?m)^Configured with: .*$", b"Configured with: $CONFIGURATION", data)
        data = re.sub(rb"-frandom-seed=0x[0-9a-f]+", b"-frandom-seed=$SEED", data)
        if sysroot:
            data = data.replace(sysroot, b"$SYSROOT")
        outs.append(data)
    sys.stderr.buffer.write(outs[0])
    sys.stdout.buffer.write(outs[1])
    sys.exit(p.returncode if p.returncode >= 0 else 128 - p.returncode)


if __name__ == "__main__":
    main()
