"""Timing shared by the link benchmarks: oxl-link against ld.lld on the same
inputs, in one run.

Each case is run three times by each linker and the best of each figure
kept: oxl-link, ld.lld --threads=1 (the yardstick: one thread each) and
ld.lld with its default threads (the stretch yardstick, by wall time).
Times are the CPU time (user and system) of a run, steadier than wall time
on a loaded machine, and its wall time, set beside both ld.lld runs (a link
that reads its inputs on several threads spends more CPU than wall time);
memory is the peak resident size.
"""
import os
import shutil
import subprocess
import sys
import time


def link_program(bindir):
    link = os.path.abspath(os.path.join(bindir, "..", "tests", "bin", "oxl-link"))
    if not os.access(link, os.X_OK):
        sys.exit(f"no {link}: build the test tree first")
    return link


def run(cmd, cwd):
    """Wall time, CPU time and peak resident size (KiB) of one run."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - t
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if status != 0:
        sys.exit(f"{cmd[0]} failed:\n{err}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def best(cmd, cwd, n=3):
    runs = [run(cmd, cwd) for _ in range(n)]
    return tuple(min(r[i] for r in runs) for i in range(3))


HEADER = (f"{'oxl s':>7} {'lld-1 s':>7} {'ratio':>5} {'oxl wall':>8} {'lld-1 w':>8} {'ratio':>5} "
          f"{'lld wall':>8} {'ratio':>5} "
          f"{'oxl KiB':>9} {'lld-1 KiB':>9} {'ratio':>5}")


def header(label_width, label="inputs"):
    print(f"{label:>{label_width}} {HEADER}", flush=True)


def compare(label, label_width, ours_cmd, lld_args, cwd):
    """Runs both linkers on one case and prints a line; returns the figures
    (ours, ld.lld --threads=1, ld.lld default), each (wall, cpu, KiB)."""
    ours = best(ours_cmd, cwd)
    lld = shutil.which("ld.lld")
    one = best([lld, "--threads=1", *lld_args], cwd) if lld else (0.0, 0.0, 0)
    many = best([lld, *lld_args], cwd) if lld else (0.0, 0.0, 0)

    def ratio(a, b):
        return a / b if b else 0.0

    print(f"{label:>{label_width}} {ours[1]:>7.3f} {one[1]:>7.3f} {ratio(ours[1], one[1]):>5.2f} "
          f"{ours[0]:>8.3f} {one[0]:>8.3f} {ratio(ours[0], one[0]):>5.2f} "
          f"{many[0]:>8.3f} {ratio(ours[0], many[0]):>5.2f} "
          f"{ours[2]:>9} {one[2]:>9} {ratio(ours[2], one[2]):>5.2f}", flush=True)
    return ours, one, many


def load():
    """The machine's load over the last minute, for the record."""
    try:
        return os.getloadavg()[0]
    except OSError:
        return 0.0
