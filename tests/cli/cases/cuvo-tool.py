"""cuvo-tool: merge, rewrite and overlap over profile directories made by
the test writer (tests/common/cuvo_writer.py).

Written files are compared whole with the bytes the writer makes from the
counters worked out by hand below and the program summary of the whole
profile (cuvo_writer.profile_summary, over the objects in the order of the
profile's list: the first directory's files in reverse name order, then
the second directory's files that matched nothing).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "common"))
import cuvo_writer as cw  # noqa: E402

D = cw.DataFunction
NONE = 2  # ident of the function without data in the fixtures that have one
A, B, C = 0x1000, 0x2000, 0x3000


def cvda(*fns, stamp=0x5EED):
    return cw.counter_data(list(fns), stamp=stamp)


def written(dirname, objects, extra=None, others=()):
    """A check that dirname holds exactly the data files of objects, a list
    of (name, [DataFunction]) in list order, as cuvo-tool writes them (and
    the data files named in others, which are not looked at)."""
    summary = cw.profile_summary([(0x5EED, fns) for _, fns in objects])
    want = {name: cw.counter_data(fns, summaries=[summary]) for name, fns in objects}

    def check(work):
        top = os.path.join(work, dirname)
        got = sorted(os.path.relpath(os.path.join(r, f), top) for r, _, fs in os.walk(top)
                     for f in fs if f.endswith(".cvda"))
        assert got == sorted([*want, *others]), f"files {got}, expected {sorted([*want, *others])}"
        for name, data in want.items():
            with open(os.path.join(top, name), "rb") as f:
                assert f.read() == data, f"{name} differs"
        if extra:
            extra(work)
    return check


def unchanged(files):
    """A check that the input files are still as they were given."""
    def check(work):
        for name, data in files.items():
            with open(os.path.join(work, name), "rb") as f:
                assert f.read() == data, f"{name} was changed"
    return check


def both(*checks):
    def check(work):
        for c in checks:
            c(work)
    return check


def absent(path):
    def check(work):
        assert not os.path.exists(os.path.join(work, path)), f"{path} exists"
    return check


USAGE = """\
Usage: cuvo-tool [OPTION]... SUB_COMMAND [OPTION]...

Offline tool to handle cvda counts

  -h, --help                            Print this help, then exit
  -v, --version                         Print version number, then exit
  merge [options] <dir1> <dir2>         Merge coverage file contents
    -o, --output <dir>                  Output directory
    -v, --verbose                       Verbose mode
    -w, --weight <w1,w2>                Set weights (float point values)
  rewrite [options] <dir>               Rewrite coverage file contents
    -n, --normalize <int64_t>           Normalize the profile
    -o, --output <dir>                  Output directory
    -s, --scale <float or simple-frac>  Scale the profile counters
    -v, --verbose                       Verbose mode
  overlap [options] <dir1> <dir2>       Compute the overlap of two profiles
    -f, --function                      Print function level info
    -F, --fullname                      Print full filename
    -h, --hotonly                       Only print info for hot objects/functions
    -o, --object                        Print object level info
    -t <float>, --hot_threshold <float> Set the threshold for hotness
    -v, --verbose                       Verbose mode

For bug reporting instructions, please see:
<https://bugs.korvel.invalid/>.
"""

MERGE_USAGE = "Merge subcomand usage:" + USAGE.split("\n")[6] + "\n" + "\n".join(USAGE.split("\n")[7:10]) + "\n"
REWRITE_USAGE = "Rewrite subcommand usage:" + "\n".join(USAGE.split("\n")[10:15]) + "\n"
OVERLAP_USAGE = "Overlap subcomand usage:" + "\n".join(USAGE.split("\n")[15:22]) + "\n"

VERSION = """\
cuvo-tool (ZUN Korvel) 8.3.0
Copyright (C) 2026 The Korvel toolchain developers.
This program is free software; you may redistribute it under the terms of
the licence that comes with its sources.
This program has absolutely no warranty.
"""


def fatal(text):
    return f"cuvo-tool: fatal error: {text}\ncompilation terminated.\n"


CASES = [
    dict(name="no-argument", cmd=["cuvo-tool"], stdout="", stderr=USAGE, status=1),
    dict(name="help", cmd=["cuvo-tool", "-h"], stdout=USAGE, stderr=""),
    dict(name="help-long-first-option-only", cmd=["cuvo-tool", "--help", "-v"], stdout=USAGE, stderr=""),
    dict(name="version", cmd=["cuvo-tool", "--version"], stdout=VERSION, stderr=""),
    dict(name="unknown-option", cmd=["cuvo-tool", "-x", "merge"], stdout="",
         stderr="{bin}/cuvo-tool: invalid option -- 'x'\n" + USAGE, status=1),
    dict(name="unknown-sub-command", cmd=["cuvo-tool", "frob", "a"], stdout="", stderr=USAGE, status=1),
    dict(name="merge-one-directory", cmd=["cuvo-tool", "merge", "a"], stdout="", stderr=MERGE_USAGE, status=1),
    dict(name="merge-unknown-option", cmd=["cuvo-tool", "merge", "-q", "a", "b"], stdout="",
         stderr="merge: invalid option -- 'q'\n" + MERGE_USAGE, status=1),
    dict(name="rewrite-two-directories", cmd=["cuvo-tool", "rewrite", "a", "b"], stdout="", stderr=REWRITE_USAGE,
         status=1),
    dict(name="overlap-one-directory", cmd=["cuvo-tool", "overlap", "-o", "a"], stdout="", stderr=OVERLAP_USAGE,
         status=1),
    dict(name="response-file", cmd=["cuvo-tool", "@args"], files={"args": "-h\n"}, stdout=USAGE, stderr=""),
]

# ---- merge -------------------------------------------------------------------

# Every counter kind at the default weights: arcs add, single keeps the more
# frequent value (10: 5 - 3), ior or-s, the time profile keeps the earlier
# call, indirect-call targets are added up and sorted; y has no partner
# and stays, z comes from b alone and is appended.
ALL_KINDS_A = {
    "a/x.cvda": cvda(D(1, {0: [5, 0, 3], 3: [10, 5, 20], 6: [5], 7: [6], 8: [0, A, 10, B, 5, 0, 0, 0, 0]}),
                     D(NONE, {0: [7]})),
    "a/sub/y.cvda": cvda(D(1, {0: [1]})),
}
ALL_KINDS_B = {
    "b/x.cvda": cvda(D(1, {0: [1, 2, 3], 3: [11, 3, 8], 6: [3], 7: [4], 8: [0, C, 7, A, 1, 0, 0, 0, 0]}),
                     D(NONE, {0: [2]})),
    "b/sub/z.cvda": cvda(D(1, {0: [4]})),
}
ALL_KINDS_OUT = [
    ("x.cvda", [D(1, {0: [6, 2, 6], 3: [10, 2, 28], 6: [7], 7: [4], 8: [0, A, 11, C, 7, B, 5, 0, 0]}),
                D(NONE, {0: [9], 3: [], 6: [], 7: [], 8: []})]),
    ("sub/y.cvda", [D(1, {0: [1]})]),
    ("sub/z.cvda", [D(1, {0: [4]})]),
]

SMALL = {"a/x.cvda": cvda(D(1, {0: [7, 1]})), "b/x.cvda": cvda(D(1, {0: [5, 2]}))}


def dump_of_merged_small():
    """cuvo-dump -l of the merge of SMALL: counters 12 and 3."""
    s = cw.profile_summary([(0x5EED, [D(1, {0: [12, 3]})])])
    pre = "merged_profile/x.cvda:"
    return f"""\
{pre}data:magic `cvda':version `A83*'
{pre}stamp 24301
{pre}  a3000000:  27:PROGRAM_SUMMARY checksum=0x{s["checksum"]:08x}
{pre}                counts=2, runs=1, sum_all=15, run_max=12, sum_max=12
{pre}                counter histogram:
{pre}                 3: num counts=1, min counter=3, cum_counter=3
{pre}                10: num counts=1, min counter=12, cum_counter=12
{pre}  01000000:   3:FUNCTION ident=1, lineno_checksum=0x00010001, cfg_checksum=0x00020001
{pre}    01a10000:   4:COUNTERS arcs 2 counts
{pre}                   0: 12 3 
"""


CASES += [
    dict(name="merge-every-kind", cmd=["cuvo-tool", "merge", "a", "b"], files={**ALL_KINDS_A, **ALL_KINDS_B},
         stdout="", stderr="", check=written("merged_profile", ALL_KINDS_OUT, unchanged({**ALL_KINDS_A, **ALL_KINDS_B}))),
    dict(name="merge-then-dump", cmd=["sh", "-c", "{bin}/cuvo-tool merge a b && {bin}/cuvo-dump -l merged_profile/x.cvda"],
         files=SMALL, stdout=dump_of_merged_small(), stderr=""),
    # 7 + 3 * 5 = 22, 1 + 3 * 2 = 7; then 2 * 7 + 3 * 5 = 29, 2 * 1 + 3 * 2 = 8.
    dict(name="merge-weight-of-the-second", cmd=["cuvo-tool", "merge", "-w", "1,3", "-o", "out", "a", "b"],
         files=SMALL, stdout="", stderr="", check=written("out", [("x.cvda", [D(1, {0: [22, 7]})])])),
    dict(name="merge-weights", cmd=["cuvo-tool", "merge", "--weight", "2,3", "--output", "out", "a", "b"],
         files=SMALL, stdout="", stderr="", check=written("out", [("x.cvda", [D(1, {0: [29, 8]})])])),
    # A weight of 0 leaves the first as read and zeros what only the second has.
    dict(name="merge-zero-weight", cmd=["cuvo-tool", "merge", "-w", "1,0", "a", "b"],
         files={**SMALL, "b/y.cvda": cvda(D(1, {0: [9], 6: [4]}))}, stdout="", stderr="",
         check=written("merged_profile", [("x.cvda", [D(1, {0: [7, 1]})]), ("y.cvda", [D(1, {0: [0], 6: [4]})])])),
    dict(name="merge-with-itself", cmd=["cuvo-tool", "merge", "a", "a"], files=SMALL, stdout="", stderr="",
         check=written("merged_profile", [("x.cvda", [D(1, {0: [14, 2]})])])),
    # Function 1 has data only in a, function 2 only in b: both stay.
    dict(name="merge-functions-on-one-side", cmd=["cuvo-tool", "merge", "a", "b"],
         files={"a/x.cvda": cvda(D(1, {0: [1]}), D(NONE, placeholder=True)),
                "b/x.cvda": cvda(D(1, placeholder=True), D(NONE, {0: [4, 5]}))},
         stdout="", stderr="", check=written("merged_profile", [("x.cvda", [D(1, {0: [1]}), D(NONE, {0: [4, 5]})])])),
    dict(name="merge-cfg-checksum-mismatch", cmd=["cuvo-tool", "merge", "a", "b"],
         files={"a/x.cvda": cvda(D(1, {0: [1]})), "b/x.cvda": cvda(D(1, {0: [4]}, cfg_checksum=9))},
         stdout="", stderr="in ./x.cvda, cfg_checksum mismatch, skipping\n",
         check=written("merged_profile", [("x.cvda", [D(1, {0: [1]})])])),
    dict(name="merge-verbose", cmd=["cuvo-tool", "merge", "-v", "a", "b"], files=SMALL,
         stdout="tag one function id=1\ntag one function id=1\n",
         stderr="reading file: ./x.cvda\nreading file: ./x.cvda\n"),
    # The files of the output directory that this run writes are replaced
    # (a stale one of the same stamp is not merged with); the rest stay.
    dict(name="merge-into-an-existing-directory", cmd=["cuvo-tool", "merge", "-o", "out", "a", "b"],
         files={**SMALL, "out/x.cvda": cvda(D(1, {0: [100, 100]})), "out/old.cvda": b"old", "out/notes.txt": b"n"},
         stdout="", stderr="",
         check=written("out", [("x.cvda", [D(1, {0: [12, 3]})])], others=["old.cvda"],
                       extra=unchanged({"out/old.cvda": b"old", "out/notes.txt": b"n"}))),
    dict(name="merge-missing-directory", cmd=["cuvo-tool", "merge", "a", "nope"], files=SMALL, stdout="",
         stderr="cannot access directory nope\n", status=1, check=absent("merged_profile")),
    dict(name="merge-directory-without-data", cmd=["cuvo-tool", "merge", "a", "b"],
         files={**SMALL, "b/x.cvda": b"", "b/readme": b"x"}, stdout="", stderr="./x.cvda:not a cuvo data file\n",
         status=1),
    dict(name="merge-damaged-file-left-out", cmd=["cuvo-tool", "merge", "a", "b"],
         files={**SMALL, "b/y.cvda": cw.Words().word(cw.DATA_MAGIC, cw.VERSION, 1).record(
             cw.counter_tag(0), [1, 0]).bytes()},
         stdout="", stderr="cuvo-tool: warning: ./y.cvda:counters before any function, file skipped\n", status=1,
         check=written("merged_profile", [("x.cvda", [D(1, {0: [12, 3]})])])),
    dict(name="merge-non-integer-weights", cmd=["cuvo-tool", "merge", "-w", "0.5,1", "a", "b"], files=SMALL,
         stdout="", stderr=fatal("weights need to be two integers W1,W2, not '0.5,1'"), status=1,
         check=absent("merged_profile")),
    dict(name="merge-one-weight", cmd=["cuvo-tool", "merge", "-w", "2", "a", "b"], files=SMALL, stdout="",
         stderr=fatal("weights need to be two integers W1,W2, not '2'"), status=1),
    dict(name="merge-negative-weight", cmd=["cuvo-tool", "merge", "-w", "1,-2", "a", "b"], files=SMALL,
         stdout="", stderr=fatal("weights need to be non-negative"), status=1),
    # Writing into an input would change it: refused before anything is done.
    dict(name="merge-into-an-input", cmd=["cuvo-tool", "merge", "-o", "a", "a", "b"], files=SMALL, stdout="",
         stderr=fatal("output directory a is the input directory a"), status=1,
         check=unchanged(SMALL)),
    dict(name="merge-into-a-parent-of-an-input", cmd=["cuvo-tool", "merge", "-o", ".", "a", "b"], files=SMALL,
         stdout="", stderr=fatal("output directory . contains the input directory a"), status=1,
         check=unchanged(SMALL)),
    # The data file is bigger than the 512 bytes the shell allows.
    dict(name="merge-write-error", cmd=["sh", "-c", "ulimit -f 1; trap '' XFSZ; exec {bin}/cuvo-tool merge a b"],
         files={"a/x.cvda": cvda(D(1, {0: list(range(100))})), "b/x.cvda": cvda(D(1, {0: list(range(100))}))},
         stdout="", stderr="profiling:./x.cvda:Error writing\n", status=1),
    dict(name="merge-under-a-prefix", cmd=["cuvo-tool", "merge", "a", "b"], files=SMALL,
         env={"CUVO_PREFIX": "{work}/p/", "CUVO_PREFIX_STRIP": "1"}, stdout="", stderr="",
         check=written("p", [("x.cvda", [D(1, {0: [12, 3]})])])),
]


# ---- rewrite -----------------------------------------------------------------

# Arcs 7, 5, 0, 1 and a single-value triple (10, 5, 21): its value is never
# scaled.  -s 1/2 rounds half up, (v + 1) / 2; -s 0.5 truncates v * 0.5.
R = {"d/x.cvda": cvda(D(1, {0: [7, 5, 0, 1], 3: [10, 5, 21]}))}
# The largest arcs counter is 8: -n 1000 multiplies by 125.
N = {"d/x.cvda": cvda(D(1, {0: [8, 4, 0, 1], 3: [10, 5, 21]}))}
ZEROS = {"d/x.cvda": cvda(D(1, {0: [0, 0], 3: [10, 5, 21]}))}


def rewritten(*arcs_and_single, dirname="rewrite_profile"):
    arcs, single = arcs_and_single
    return written(dirname, [("x.cvda", [D(1, {0: arcs, 3: single})])])


CASES += [
    dict(name="rewrite-by-a-fraction", cmd=["cuvo-tool", "rewrite", "-s", "1/2", "d"], files=R, stdout="",
         stderr="", check=rewritten([4, 3, 0, 1], [10, 3, 11])),
    dict(name="rewrite-by-a-factor", cmd=["cuvo-tool", "rewrite", "--scale", "0.5", "d"], files=R, stdout="",
         stderr="", check=rewritten([3, 2, 0, 0], [10, 2, 10])),
    dict(name="rewrite-by-an-integer-factor", cmd=["cuvo-tool", "rewrite", "-s", "3", "-o", "out", "d"], files=R,
         stdout="", stderr="", check=rewritten([21, 15, 0, 3], [10, 15, 63], dirname="out")),
    dict(name="rewrite-zero-denominator", cmd=["cuvo-tool", "rewrite", "-s", "3/0", "d"], files=R, stdout="",
         stderr="incorrect format in scaling, using 1/1\n", check=rewritten([7, 5, 0, 1], [10, 5, 21])),
    dict(name="rewrite-negative-numerator", cmd=["cuvo-tool", "rewrite", "-s", "-1/2", "d"], files=R, stdout="",
         stderr="incorrect format in scaling, using 1/1\n", check=rewritten([7, 5, 0, 1], [10, 5, 21])),
    dict(name="rewrite-no-number", cmd=["cuvo-tool", "rewrite", "-s", "half", "d"], files=R, stdout="",
         stderr="incorrect format in scaling, using 1/1\n", check=rewritten([7, 5, 0, 1], [10, 5, 21])),
    dict(name="rewrite-negative-factor", cmd=["cuvo-tool", "rewrite", "-s", "-0.5", "d"], files=R, stdout="",
         stderr=fatal("scale needs to be non-negative"), status=1, check=absent("rewrite_profile")),
    dict(name="rewrite-normalize", cmd=["cuvo-tool", "rewrite", "-n", "1000", "d"], files=N, stdout="", stderr="",
         check=rewritten([1000, 500, 0, 125], [10, 625, 2625])),
    dict(name="rewrite-scale-then-normalize", cmd=["cuvo-tool", "rewrite", "-s", "2", "-n", "1000", "d"], files=N,
         stdout="", stderr="scaling cannot co-exist with normalization, skipping\n",
         check=rewritten([16, 8, 0, 2], [10, 10, 42])),
    dict(name="rewrite-normalize-then-scale", cmd=["cuvo-tool", "rewrite", "--normalize", "1000", "-s", "2", "d"],
         files=N, stdout="", stderr="normalization cannot co-exist with scaling\n",
         check=rewritten([16, 8, 0, 2], [10, 10, 42])),
    # Nothing to scale by: the profile is written as it was.
    dict(name="rewrite-normalize-zero-counters", cmd=["cuvo-tool", "rewrite", "-n", "1000", "d"], files=ZEROS,
         stdout="", stderr="every arcs counter is 0, the profile is not normalized\n",
         check=rewritten([0, 0], [10, 5, 21])),
    dict(name="rewrite-normalize-negative", cmd=["cuvo-tool", "rewrite", "-n", "-5", "d"], files=N, stdout="",
         stderr=fatal("normalization value needs to be non-negative"), status=1),
    dict(name="rewrite-normalize-not-a-number", cmd=["cuvo-tool", "rewrite", "-n", "12x", "d"], files=N,
         stdout="", stderr=fatal("normalization value '12x' is not an integer"), status=1),
    dict(name="rewrite-verbose", cmd=["cuvo-tool", "rewrite", "-v", "-s", "1/2", "d"], files=R,
         stdout="tag one function id=1\nscale_factor is 0.000000 or 1/2\n", stderr="reading file: ./x.cvda\n"),
    dict(name="rewrite-verbose-normalize", cmd=["cuvo-tool", "rewrite", "-v", "-n", "1000", "d"], files=N,
         stdout="tag one function id=1\nmax_val is 8\nscale_factor is 125.000000 or 0/0\n",
         stderr="reading file: ./x.cvda\n"),
    # A new content shorter than the old is not followed by the old's rest.
    dict(name="rewrite-into-itself-is-refused", cmd=["cuvo-tool", "rewrite", "-o", "d", "d"], files=R, stdout="",
         stderr=fatal("output directory d is the input directory d"), status=1, check=unchanged(R)),
]

# ---- overlap -----------------------------------------------------------------

# P1 (a): x with functions 1 (30, 10) and 2 (60), y all zero; sum 100.
# P2 (b): x with 1 (10, 10) and 2 (80), z (100); sum 200.
# x: function 1 shares 0.3/0.05 and 0.1/0.05, overlap 0.1; function 2
# 0.6/0.4, overlap 0.4; x overlaps by 0.5 with shares 1.0 and 0.5.  y and z
# have no partner: shares 0 (y, zero) and 0.5 (z).  Program overlap 0.5.
OV = {"a/x.cvda": cvda(D(1, {0: [30, 10]}), D(2, {0: [60]})), "a/y.cvda": cvda(D(1, {0: [0]})),
      "b/x.cvda": cvda(D(1, {0: [10, 10]}), D(2, {0: [80]})), "b/z.cvda": cvda(D(1, {0: [100]}))}


def obj(name, overlap, s1, s2):
    return f"   obj={name:>36}  overlap = {overlap:6.2f}% ({s1:5.2f}% {s2:5.2f}%)\n"


def statistics(files, unique, hot, cold, zero, sum_all, run_max):
    return ("  Statistics:\n                    profile1_#     profile2_#       overlap_#\n"
            "    cvda files:  %12u\t%12u\t%12u\n" % files
            + "  unique files:  %12u\t%12u\n" % unique
            + "     hot files:  %12u\t%12u\t%12u\n" % hot
            + "    cold files:  %12u\t%12u\t%12u\n" % cold
            + "    zero files:  %12u\t%12u\t%12u\n" % zero
            + "       sum_all:  %12d\t%12d\n" % sum_all
            + "       run_max:  %12d\t%12d\n" % run_max)


OV_STATS = statistics((2, 2, 1), (1, 1), (1, 2, 1), (0, 0, 0), (1, 0, 0), (100, 200), (60, 100))
PROCESSING = "\n   processing %36s:\n"
FUNC = "   \tfunc_id=%10d \toverlap =%6.5f%% (%5.5f%% %5.5f%%)\n"

CASES += [
    dict(name="overlap", cmd=["cuvo-tool", "overlap", "a", "b"], files=OV,
         stdout=OV_STATS + "\nProgram level overlap result is 50.00%\n\n", stderr=""),
    dict(name="overlap-objects", cmd=["cuvo-tool", "overlap", "-o", "a", "b"], files=OV,
         stdout=obj("y.cvda", 0, 0, 0) + obj("x.cvda", 50, 100, 50) + obj("z.cvda", 0, 0, 50)
         + "   SUM:%36s  overlap =  50.00%% (100.00%% 100.00%%)\n" % "" + OV_STATS
         + "\nProgram level overlap result is 50.00%\n\n", stderr=""),
    dict(name="overlap-functions-hot-only", cmd=["cuvo-tool", "overlap", "-f", "-o", "-h", "-F", "a", "b"],
         files=OV,
         stdout=PROCESSING % "./y.cvda" + PROCESSING % "./x.cvda" + FUNC % (1, 10, 40, 10) + FUNC % (2, 40, 60, 40)
         + obj("./x.cvda", 50, 100, 50) + PROCESSING % "./z.cvda" + obj("./z.cvda", 0, 0, 50)
         + "   SUM:%36s  overlap =  50.00%% (100.00%% 100.00%%)\n" % "" + OV_STATS
         + "\nProgram level overlap result is 50.00%\n\n", stderr=""),
    # With a threshold of a half only function 2 of x is hot (0.6 of P1).
    # Objects are hot above half their profile's sum: x in P1 (60 > 50);
    # in P2 (limit 100) both x and z are cold.
    dict(name="overlap-threshold", cmd=["cuvo-tool", "overlap", "-f", "-h", "-t", "0.5", "a", "b"], files=OV,
         stdout=PROCESSING % "y.cvda" + PROCESSING % "x.cvda" + FUNC % (2, 40, 60, 40) + PROCESSING % "z.cvda"
         + statistics((2, 2, 1), (1, 1), (1, 0, 0), (0, 2, 0), (1, 0, 0), (100, 200), (60, 100))
         + "\nProgram level overlap result is 50.00%\n\n", stderr=""),
    dict(name="overlap-with-itself", cmd=["cuvo-tool", "overlap", "-o", "a", "a"], files=OV,
         stdout=obj("x.cvda", 100, 100, 100) + "   SUM:%36s  overlap = 100.00%% (100.00%% 100.00%%)\n" % ""
         + statistics((2, 2, 2), (0, 0), (1, 1, 1), (0, 0, 0), (1, 1, 1), (100, 100), (60, 60))
         + "\nProgram level overlap result is 100.00%\n\n", stderr=""),
    # Nothing in common: no program-level line, status 1.
    dict(name="overlap-disjoint", cmd=["cuvo-tool", "overlap", "a", "b"],
         files={"a/a.cvda": cvda(D(1, {0: [5]})), "b/b.cvda": cvda(D(1, {0: [5]}))},
         stdout=statistics((1, 1, 0), (1, 1), (1, 1, 0), (0, 0, 0), (0, 0, 0), (5, 5), (5, 5)), stderr="",
         status=1),
    # A partner with fewer counters is paired as far as it goes: the second
    # counter of P1 counts in no share.
    dict(name="overlap-fewer-counters", cmd=["cuvo-tool", "overlap", "-f", "a", "b"],
         files={"a/x.cvda": cvda(D(1, {0: [5, 5]})), "b/x.cvda": cvda(D(1, {0: [5]}))},
         stdout=PROCESSING % "x.cvda" + FUNC % (1, 50, 50, 100)
         + statistics((1, 1, 1), (0, 0), (1, 1, 1), (0, 0, 0), (0, 0, 0), (10, 5), (5, 5))
         + "\nProgram level overlap result is 50.00%\n\n", stderr=""),
    dict(name="overlap-mismatched-functions", cmd=["cuvo-tool", "overlap", "a", "b"],
         files={"a/x.cvda": cvda(D(1, {0: [5]})), "b/x.cvda": cvda(D(1, {0: [5]}), D(2, {0: [1]}))},
         stdout=statistics((1, 1, 0), (1, 1), (1, 1, 0), (0, 0, 0), (0, 0, 0), (5, 6), (5, 5)),
         stderr="mismatched profiles in ./x.cvda (2 functions vs 1 functions)\n", status=1),
    dict(name="overlap-missing-directory", cmd=["cuvo-tool", "overlap", "nope", "b"], files=OV, stdout="",
         stderr="cannot access directory nope\n", status=1),
]


# ---- where the output goes, and what cannot be read ---------------------------------------

def subdir(path):
    os.makedirs(path)


# A tree whose deepest entries lie beyond the longest path the system takes
# (4096 bytes): 18 directories of 250-character names, with a data file.
DEEP = ["d%02d" % i + "x" * 246 for i in range(18)]


def deep_tree(path):
    os.makedirs(path)
    fd = os.open(path, os.O_RDONLY)
    for name in DEEP:
        os.mkdir(name, dir_fd=fd)
        nfd = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    with open(os.open("deep.cvda", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
        f.write(cvda(D(1, {0: [1, 1]})))
    os.close(fd)


def dangling(path):
    os.symlink("nowhere", path)


CASES += [
    # By device and inode along the path: inside an input, through a name
    # of its own, or where CUVO_PREFIX points.
    dict(name="merge-into-a-directory-inside-an-input", cmd=["cuvo-tool", "merge", "-o", "a/sub", "a", "b"],
         files={**SMALL, "a/sub": subdir}, stdout="",
         stderr=fatal("output directory a/sub is inside the input directory a"), status=1, check=unchanged(SMALL)),
    dict(name="merge-into-a-new-directory-inside-an-input", cmd=["cuvo-tool", "merge", "-o", "l/new", "a", "b"],
         files={**SMALL, "l": lambda p: os.symlink("a", p)}, stdout="",
         stderr=fatal("output directory l/new is inside the input directory a"), status=1,
         check=both(unchanged(SMALL), absent("a/new"))),
    dict(name="merge-with-the-prefix-in-an-input", cmd=["cuvo-tool", "merge", "-o", "out", "a", "b"], files=SMALL,
         env={"CUVO_PREFIX": "{work}/b"}, stdout="",
         stderr=fatal("CUVO_PREFIX directory {work}/b is the input directory b"), status=1, check=unchanged(SMALL)),
    # What cannot be read is named, and fails the run.
    dict(name="merge-dangling-data-file", cmd=["cuvo-tool", "merge", "a", "b"], files={**SMALL, "b/y.cvda": dangling},
         stdout="", stderr="./y.cvda:cannot read: No such file or directory\n", status=1,
         check=written("merged_profile", [("x.cvda", [D(1, {0: [12, 3]})])])),
    dict(name="merge-path-too-long", cmd=["cuvo-tool", "merge", "a", "b"], files={**SMALL, "b/deep": deep_tree},
         stdout="", stderr="./deep/" + "/".join(DEEP[:17]) + ":cannot read: File name too long\n", status=1,
         check=written("merged_profile", [("x.cvda", [D(1, {0: [12, 3]})])])),
    dict(name="overlap-dangling-data-file", cmd=["cuvo-tool", "overlap", "a", "a"], files={**SMALL, "a/y.cvda": dangling},
         stdout=None, stderr="./y.cvda:cannot read: No such file or directory\n" * 2, status=1),
    dict(name="overlap-standard-output-full", cmd=["sh", "-c", "exec {bin}/cuvo-tool overlap a a >/dev/full"],
         files=SMALL, stdout="", stderr="cuvo-tool: error writing standard output: No space left on device\n",
         status=1),
]

# Permissions do not stop the superuser: these only where they count.
if os.geteuid() != 0:
    CASES += [
        dict(name="merge-unreadable-directory", cmd=["cuvo-tool", "merge", "a", "b"],
             files={**SMALL, "b/sub": lambda p: (os.makedirs(p), os.chmod(p, 0))}, stdout="",
             stderr="./sub:cannot read directory: Permission denied\n", status=1),
        dict(name="merge-unreadable-data-file", cmd=["cuvo-tool", "merge", "a", "b"],
             files={**SMALL, "b/y.cvda": lambda p: (open(p, "wb").close(), os.chmod(p, 0))}, stdout="",
             stderr="./y.cvda:cannot open\n", status=1),
    ]
