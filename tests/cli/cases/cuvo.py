"""cuvo: summaries, annotated files and intermediate files over notes and
counter data made by the test writer (tests/common/cuvo_writer.py), with
the messages about damaged, mismatched and missing files.

The main fixture is the shipped sample (tests/fixtures/cuvo/cov_sample.py:
cov.c and cov.h, one run).  By hand, from its flow graphs:

  abs_value: called 5 times, x < 0 twice: lines 4 and 6 run 5 times, 7
    twice, 8 three times, 9 (where both returns meet) 5 times.
  sum_to: the loop on line 13 is entered once and goes round 4 times, so
    the line counts 5 (not the sum of its blocks' counts, 1+5+4+4).
  grid: the outer test (line 20) runs 1+3 times, the inner one (line 21)
    3*(1+3) = 12 times, the body 9 times.
  main: line 29 runs 1+5 times, 30 five times; the never-taken
    "t = -t" leaves an unexecuted block on line 32 ("1*"), and line 34
    never runs ("#####"); 11 of its 13 blocks run (85%).
  Lines of cov.c: 24, of which 23 ran (95.83%).  Branches: 14 (two per
  condition), all executed, 12 taken (85.71%); calls: 4, all returned.

The smaller fixtures below carry their own sums.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "fixtures", "cuvo"))
import cov_sample as cov  # noqa: E402
import cuvo_writer as cw  # noqa: E402

EXIT = cw.EXIT


def header(src, graph=None, data=None, runs=1, programs=1, newer=False):
    """The "-: 0:" lines that open an annotated file (no Graph, Data and
    Runs lines when graph is None: several operands)."""
    s = f"        -:    0:Source:{src}\n"
    if graph is not None:
        s += f"        -:    0:Graph:{graph}\n        -:    0:Data:{data}\n        -:    0:Runs:{runs}\n"
    s += f"        -:    0:Programs:{programs}\n"
    if newer:
        s += "        -:    0:Source is newer than graph\n"
    return s


def want(files=None, absent=()):
    """A check that the named files hold exactly these texts and that the
    absent ones are not there."""
    def check(work):
        for name, text in (files or {}).items():
            path = os.path.join(work, name)
            assert os.path.exists(path), f"{name} was not written"
            with open(path, encoding="utf-8", errors="backslashreplace") as f:
                got = f.read()
            assert got == text, f"{name} differs:\n--- expected\n{text}--- actual\n{got}"
        for name in absent:
            assert not os.path.exists(os.path.join(work, name)), f"{name} should not exist"
    return check


def files_listed(*names):
    """A check that the working directory holds exactly these .cuvo files."""
    def check(work):
        got = sorted(n for n in os.listdir(work) if n.endswith(".cuvo"))
        assert got == sorted(names), f"output files {got}, expected {sorted(names)}"
    return check


def both(*checks):
    def check(work):
        for c in checks:
            c(work)
    return check


# ---- the sample --------------------------------------------------------------

COV_C_BODY = """\
        -:    1:/* A small program for the coverage demo. */
        -:    2:#include "cov.h"
        -:    3:
        5:    4:int abs_value(int x)
        -:    5:{
        5:    6:  if (x < 0)
        2:    7:    return -x;
        3:    8:  return x;
        5:    9:}
        -:   10:
        1:   11:int sum_to(int n)
        -:   12:{
        5:   13:  int s = 0; for (int i = 0; i < n; i++) s += i;
        1:   14:  return s;
        -:   15:}
        -:   16:
        1:   17:int grid(int n)
        -:   18:{
        1:   19:  int cells = 0;
        4:   20:  for (int i = 0; i < n; i++)
       12:   21:    for (int j = 0; j < n; j++)
        9:   22:      cells++;
        1:   23:  return cells;
        -:   24:}
        -:   25:
        1:   26:int main(void)
        -:   27:{
        1:   28:  int t = 0;
        6:   29:  for (int i = -2; i < 3; i++)
        5:   30:    t += abs_value(i);
        1:   31:  t += sum_to(4) + grid(3) + twice(1);
       1*:   32:  if (t > 1000) t = -t;
        1:   33:  if (t < 0)
    #####:   34:    return 1;
        1:   35:  return 0;
        1:   36:}
"""

COV_H_BODY = """\
        -:    1:/* A helper defined in a header. */
        1:    2:static inline int twice(int x)
        -:    3:{
        1:    4:  return 2 * x;
        -:    5:}
"""

COV_C = header("cov.c", "cov.cvno", "cov.cvda") + COV_C_BODY
COV_H = header("cov.h", "cov.cvno", "cov.cvda") + COV_H_BODY

SAMPLE_OUT = """\
File 'cov.c'
Lines executed:95.83% of 24
Creating 'cov.c.cuvo'

File 'cov.h'
Lines executed:100.00% of 2
Creating 'cov.h.cuvo'

"""

COV_C_BRANCHES = header("cov.c", "cov.cvno", "cov.cvda") + """\
        -:    1:/* A small program for the coverage demo. */
        -:    2:#include "cov.h"
        -:    3:
function abs_value called 5 returned 100% blocks executed 100%
        5:    4:int abs_value(int x)
        -:    5:{
        5:    6:  if (x < 0)
branch  0 taken 40% (fallthrough)
branch  1 taken 60%
        2:    7:    return -x;
        3:    8:  return x;
        5:    9:}
        -:   10:
function sum_to called 1 returned 100% blocks executed 100%
        1:   11:int sum_to(int n)
        -:   12:{
        5:   13:  int s = 0; for (int i = 0; i < n; i++) s += i;
branch  0 taken 80% (fallthrough)
branch  1 taken 20%
        1:   14:  return s;
        -:   15:}
        -:   16:
function grid called 1 returned 100% blocks executed 100%
        1:   17:int grid(int n)
        -:   18:{
        1:   19:  int cells = 0;
        4:   20:  for (int i = 0; i < n; i++)
branch  0 taken 75% (fallthrough)
branch  1 taken 25%
       12:   21:    for (int j = 0; j < n; j++)
branch  0 taken 75% (fallthrough)
branch  1 taken 25%
        9:   22:      cells++;
        1:   23:  return cells;
        -:   24:}
        -:   25:
function main called 1 returned 100% blocks executed 85%
        1:   26:int main(void)
        -:   27:{
        1:   28:  int t = 0;
        6:   29:  for (int i = -2; i < 3; i++)
branch  0 taken 83% (fallthrough)
branch  1 taken 17%
        5:   30:    t += abs_value(i);
call    0 returned 100%
        1:   31:  t += sum_to(4) + grid(3) + twice(1);
call    0 returned 100%
call    1 returned 100%
call    2 returned 100%
       1*:   32:  if (t > 1000) t = -t;
branch  0 taken 0% (fallthrough)
branch  1 taken 100%
        1:   33:  if (t < 0)
branch  0 taken 0% (fallthrough)
branch  1 taken 100%
    #####:   34:    return 1;
        1:   35:  return 0;
        1:   36:}
"""

SAMPLE_BRANCH_SUMMARY = """\
File 'cov.c'
Lines executed:95.83% of 24
Branches executed:100.00% of 14
Taken at least once:85.71% of 14
Calls executed:100.00% of 4
Creating 'cov.c.cuvo'

File 'cov.h'
Lines executed:100.00% of 2
No branches
No calls
Creating 'cov.h.cuvo'

"""

# With -f -b every function counts its own branches and calls.
FUNCTION_SUMMARIES = """\
Function 'abs_value'
Lines executed:100.00% of 5
Branches executed:100.00% of 2
Taken at least once:100.00% of 2
No calls

Function 'sum_to'
Lines executed:100.00% of 3
Branches executed:100.00% of 2
Taken at least once:100.00% of 2
No calls

Function 'grid'
Lines executed:100.00% of 6
Branches executed:100.00% of 4
Taken at least once:100.00% of 4
No calls

Function 'twice'
Lines executed:100.00% of 2
No branches
No calls

Function 'main'
Lines executed:90.00% of 10
Branches executed:100.00% of 6
Taken at least once:66.67% of 6
Calls executed:100.00% of 4

"""

COV_INTERMEDIATE = """\
version:8.3.0
file:cov.c
function:4,9,5,abs_value
function:11,15,1,sum_to
function:17,24,1,grid
function:26,36,1,main
lcount:4,5,0
lcount:6,5,0
lcount:7,2,0
lcount:8,3,0
lcount:9,5,0
lcount:11,1,0
lcount:13,5,0
lcount:14,1,0
lcount:17,1,0
lcount:19,1,0
lcount:20,4,0
lcount:21,12,0
lcount:22,9,0
lcount:23,1,0
lcount:26,1,0
lcount:28,1,0
lcount:29,6,0
lcount:30,5,0
lcount:31,1,0
lcount:32,1,1
lcount:33,1,0
lcount:34,0,1
lcount:35,1,0
lcount:36,1,0
version:8.3.0
file:cov.h
function:2,5,1,twice
lcount:2,1,0
lcount:4,1,0
"""

# The branch lines of -i -b: only conditions, as taken, nottaken or notexec.
COV_INTERMEDIATE_BRANCHES = COV_INTERMEDIATE.replace(
    "lcount:6,5,0\n", "lcount:6,5,0\nbranch:6,taken\nbranch:6,taken\n").replace(
    "lcount:13,5,0\n", "lcount:13,5,0\nbranch:13,taken\nbranch:13,taken\n").replace(
    "lcount:20,4,0\n", "lcount:20,4,0\nbranch:20,taken\nbranch:20,taken\n").replace(
    "lcount:21,12,0\n", "lcount:21,12,0\nbranch:21,taken\nbranch:21,taken\n").replace(
    "lcount:29,6,0\n", "lcount:29,6,0\nbranch:29,taken\nbranch:29,taken\n").replace(
    "lcount:32,1,1\n", "lcount:32,1,1\nbranch:32,nottaken\nbranch:32,taken\n").replace(
    "lcount:33,1,0\n", "lcount:33,1,0\nbranch:33,nottaken\nbranch:33,taken\n")


def sample(*args, name, extra=None, **kw):
    files = cov.files()
    files.update(extra or {})
    files = {k: v for k, v in files.items() if v is not None}
    return dict(name=name, cmd=["cuvo", *args], files=files, **kw)


CASES = [
    sample("cov.c", name="sample", stdout=SAMPLE_OUT, stderr="",
           check=both(want({"cov.c.cuvo": COV_C, "cov.h.cuvo": COV_H}), files_listed("cov.c.cuvo", "cov.h.cuvo"))),
    # The operand may name the object or the notes file: only the suffix of
    # its last component goes.
    sample("cov.o", name="operand-object", stdout=SAMPLE_OUT, stderr="",
           check=want({"cov.c.cuvo": COV_C})),
    sample("-b", "cov.c", name="branches", stdout=SAMPLE_BRANCH_SUMMARY, stderr="",
           check=want({"cov.c.cuvo": COV_C_BRANCHES})),
    sample("--branch-probabilities", "--branch-counts", "cov.c", name="branch-counts",
           stdout=SAMPLE_BRANCH_SUMMARY, stderr="",
           check=want({"cov.c.cuvo": COV_C_BRANCHES
                       .replace("taken 40% (fallthrough)", "taken 2 (fallthrough)").replace("taken 60%", "taken 3")
                       .replace("taken 80% (fallthrough)\nbranch  1 taken 20%", "taken 4 (fallthrough)\nbranch  1 taken 1")
                       .replace("taken 75% (fallthrough)\nbranch  1 taken 25%\n       12",
                                "taken 3 (fallthrough)\nbranch  1 taken 1\n       12")
                       .replace("taken 75% (fallthrough)\nbranch  1 taken 25%\n        9",
                                "taken 9 (fallthrough)\nbranch  1 taken 3\n        9")
                       .replace("taken 83% (fallthrough)\nbranch  1 taken 17%", "taken 5 (fallthrough)\nbranch  1 taken 1")
                       .replace("call    0 returned 100%\n        1:   31", "call    0 returned 5\n        1:   31")
                       .replace("call    0 returned 100%\ncall    1 returned 100%\ncall    2 returned 100%",
                                "call    0 returned 1\ncall    1 returned 1\ncall    2 returned 1")
                       .replace("taken 0% (fallthrough)\nbranch  1 taken 100%",
                                "taken 0 (fallthrough)\nbranch  1 taken 1")})),
    sample("-f", "-b", "-n", "cov.c", name="function-summaries",
           stdout=FUNCTION_SUMMARIES + SAMPLE_BRANCH_SUMMARY.replace("Creating 'cov.c.cuvo'\n\n", "").replace(
               "Creating 'cov.h.cuvo'\n\n", ""),
           stderr="", check=files_listed()),
    sample("--function-summaries", "--no-output", "cov.c", name="function-summaries-lines",
           stdout="""\
Function 'abs_value'
Lines executed:100.00% of 5

Function 'sum_to'
Lines executed:100.00% of 3

Function 'grid'
Lines executed:100.00% of 6

Function 'twice'
Lines executed:100.00% of 2

Function 'main'
Lines executed:90.00% of 10

File 'cov.c'
Lines executed:95.83% of 24
File 'cov.h'
Lines executed:100.00% of 2
""", stderr="", check=files_listed()),
    sample("-i", "cov.c", name="intermediate", stdout=SAMPLE_OUT.replace("Creating 'cov.c.cuvo'\n", "").replace(
        "Creating 'cov.h.cuvo'\n", ""), stderr="",
           check=both(want({"cov.c.cuvo": COV_INTERMEDIATE}), files_listed("cov.c.cuvo"))),
    sample("-i", "-b", "cov.c", name="intermediate-branches", stdout=None, stderr="",
           check=want({"cov.c.cuvo": COV_INTERMEDIATE_BRANCHES})),
    # Options act in order: -n after -i turns the files off again.
    sample("-i", "-n", "cov.c", name="intermediate-then-no-output",
           stdout="File 'cov.c'\nLines executed:95.83% of 24\nFile 'cov.h'\nLines executed:100.00% of 2\n",
           stderr="", check=files_listed()),
    sample("-n", "-i", "cov.c", name="no-output-then-intermediate", stdout=None, stderr="",
           check=files_listed("cov.c.cuvo")),
    sample("-k", "cov.c", name="colours", stdout=SAMPLE_OUT, stderr="",
           check=want({"cov.c.cuvo": COV_C.replace(
               "       1*:   32:", "\033[45;37m\033[K        1\033[m\033[K:   32:").replace(
               "    #####:   34:", "\033[41;37m\033[K        0\033[m\033[K:   34:")})),
    # Notes that do not support the mark of unexecuted blocks: no "*".
    sample("cov.c", name="no-unexecuted-block-mark", stdout=SAMPLE_OUT, stderr="",
           extra={"cov.cvno": cw.notes(cov.functions(), stamp=cov.STAMP, unexecuted=0)},
           check=want({"cov.c.cuvo": COV_C.replace("       1*:   32:", "        1:   32:")})),
    # Both files written on a host of the other byte order read the same.
    dict(name="swapped-byte-order", cmd=["cuvo", "cov.c"], files=cov.files(swapped=True),
         stdout=SAMPLE_OUT, stderr="", check=want({"cov.c.cuvo": COV_C, "cov.h.cuvo": COV_H})),
    # Source text beyond the line table shows dashes.
    sample("cov.c", name="text-beyond-table", stdout=SAMPLE_OUT, stderr="",
           extra={"cov.c": cov.COV_C + "/* end */\n"},
           check=want({"cov.c.cuvo": COV_C + "        -:   37:/* end */\n"})),
    # Table lines beyond the text are not printed.
    sample("cov.c", name="table-beyond-text", stdout=SAMPLE_OUT, stderr="",
           extra={"cov.c": "".join(cov.COV_C.splitlines(keepends=True)[:30])},
           check=want({"cov.c.cuvo": "".join(COV_C.splitlines(keepends=True)[:35])})),
    sample("cov.c", name="source-missing", extra={"cov.c": None},
           stdout=SAMPLE_OUT, stderr="Cannot open source file cov.c\n",
           check=want({"cov.c.cuvo": header("cov.c", "cov.cvno", "cov.cvda")})),
]


# ---- a call that may throw ----------------------------------------------------
# guarded is called 3 times and risky always returns: the landing pad
# (lines 7-8) is reachable only through the throw arc, so it is exceptional
# ("=====", "$$$$$" per block, cyan with -k).

THROWER_CC = """\
int risky(int);

int guarded(int x)
{
  try {
    return risky(x);
  } catch (...) {
    return -1;
  }
}
"""


def thrower():
    f = cw.Function("guarded", "thrower.cc", 3, 10)
    call = f.block(3, 6)   # 2
    ret = f.block(6)       # 3
    pad = f.block(7)       # 4
    handler = f.block(8)   # 5
    out = f.block(10)      # 6
    f.arc(0, call, 3, fall=True)
    f.arc(call, ret, 3, fall=True)
    f.arc(call, EXIT, 0, fake=True)
    f.arc(call, pad, 0)
    f.arc(ret, out, 3)
    f.arc(pad, handler, 0, fall=True)
    f.arc(handler, out, 0)
    f.arc(out, EXIT, 3)
    return [f]


def thrower_files():
    return {"thrower.cc": THROWER_CC, "thrower.cvno": cw.notes(thrower()), "thrower.cvda": cw.data(thrower())}


THROWER_HEAD = header("thrower.cc", "thrower.cvno", "thrower.cvda")
THROWER_OUT = THROWER_HEAD + """\
        -:    1:int risky(int);
        -:    2:
        3:    3:int guarded(int x)
        -:    4:{
        -:    5:  try {
        3:    6:    return risky(x);
    =====:    7:  } catch (...) {
    =====:    8:    return -1;
        -:    9:  }
        3:   10:}
"""

THROWER_ALL_BLOCKS = THROWER_HEAD + """\
        -:    1:int risky(int);
        -:    2:
function guarded called 3 returned 100% blocks executed 60%
        3:    3:int guarded(int x)
        -:    4:{
        -:    5:  try {
        3:    6:    return risky(x);
        3:    6-block  0 (BB 2)
call    0 returned 100%
branch  1 taken 100% (fallthrough) (BB 3)
branch  2 taken 0% (throw) (BB 4)
        3:    6-block  1 (BB 3)
unconditional  3 taken 100%
    =====:    7:  } catch (...) {
    $$$$$:    7-block  0 (BB 4)
unconditional  0 never executed
    =====:    8:    return -1;
    $$$$$:    8-block  0 (BB 5)
unconditional  0 never executed
        -:    9:  }
        3:   10:}
        3:   10-block  0 (BB 6)
unconditional  0 taken 100%
"""

CASES += [
    dict(name="throw", cmd=["cuvo", "-b", "thrower.cc"], files=thrower_files(), stderr="",
         stdout="File 'thrower.cc'\nLines executed:60.00% of 5\nBranches executed:100.00% of 2\n"
                "Taken at least once:50.00% of 2\nCalls executed:100.00% of 1\nCreating 'thrower.cc.cuvo'\n\n",
         check=want({"thrower.cc.cuvo": THROWER_OUT.replace(
             "        3:    3:", "function guarded called 3 returned 100% blocks executed 60%\n        3:    3:").replace(
             "    return risky(x);\n", "    return risky(x);\ncall    0 returned 100%\n"
             "branch  1 taken 100% (fallthrough)\nbranch  2 taken 0% (throw)\n")})),
    dict(name="throw-all-blocks", cmd=["cuvo", "--all-blocks", "-b", "-u", "--verbose", "thrower.cc"],
         files=thrower_files(), stderr="", stdout=None, check=want({"thrower.cc.cuvo": THROWER_ALL_BLOCKS})),
    dict(name="throw-colours", cmd=["cuvo", "-k", "-a", "thrower.cc"], files=thrower_files(), stderr="", stdout=None,
         check=want({"thrower.cc.cuvo": THROWER_HEAD + """\
        -:    1:int risky(int);
        -:    2:
        3:    3:int guarded(int x)
        -:    4:{
        -:    5:  try {
        3:    6:    return risky(x);
        3:    6-block  0
        3:    6-block  1
\033[46;37m\033[K        0\033[m\033[K:    7:  } catch (...) {
\033[41;37m\033[K        0\033[m\033[K:    7-block  0
\033[46;37m\033[K        0\033[m\033[K:    8:    return -1;
\033[41;37m\033[K        0\033[m\033[K:    8-block  0
        -:    9:  }
        3:   10:}
        3:   10-block  0
"""})),
]


# ---- a loop on one line with inconsistent counts ---------------------------------
# spin's blocks P=2, Q=3, R=4 all lie on line 3, with the arcs a: P->Q,
# b: Q->P, c: Q->R (counted, -1, 5 and -3: a damaged data file) and the
# tree arcs d: R->P, e: Q->X, entry->P and X->exit.  Solving gives d = c =
# -3 and e = entry = P - b - d... = -3, P = a = -1.  Two circuits share a:
# C1 = (a, b), C2 = (a, c, d).  First search: C1 takes -1 (a 0, b 6), C2
# takes -3 (a 3, c 0, d 0): a negative loop, so the search runs again over
# what is left: C1 takes 3, C2 0.  Loops: -1 - 3 + 3 = -1; entries -3:
# line 3 counts -4 (-7 without the second search).

SPIN_C = "void spin(int n)\n{\n  while (n-- > 0) ;\n}\n"


def spin():
    f = cw.Function("spin", "spin.c", 1, 4)
    p, q, r = f.block(1, 3), f.block(3), f.block(3)
    x = f.block(4)
    f.arc(0, p, 0, tree=True)
    f.arc(p, q, -1, tree=False)
    f.arc(q, p, 5, tree=False)
    f.arc(q, r, -3, tree=False)
    f.arc(q, x, 0, tree=True)
    f.arc(r, p, 0, tree=True)
    f.arc(x, EXIT, 0, tree=True)
    return [f]


CASES += [
    dict(name="negative-loop", cmd=["cuvo", "-i", "spin.c"],
         files={"spin.c": SPIN_C, "spin.cvno": cw.notes(spin()), "spin.cvda": cw.data(spin())},
         stdout="File 'spin.c'\nLines executed:100.00% of 3\n\n", stderr="",
         check=want({"spin.c.cuvo": "version:8.3.0\nfile:spin.c\nfunction:1,4,-3,spin\n"
                                    "lcount:1,-1,0\nlcount:3,-4,0\nlcount:4,-3,0\n"})),
    # Counts of 0 or less show as never executed.
    dict(name="negative-counts-annotated", cmd=["cuvo", "spin.c"],
         files={"spin.c": SPIN_C, "spin.cvno": cw.notes(spin()), "spin.cvda": cw.data(spin())},
         stdout="File 'spin.c'\nLines executed:100.00% of 3\nCreating 'spin.c.cuvo'\n\n", stderr="",
         check=want({"spin.c.cuvo": header("spin.c", "spin.cvno", "spin.cvda") + """\
    #####:    1:void spin(int n)
        -:    2:{
    #####:    3:  while (n-- > 0) ;
    #####:    4:}
"""})),
]


# ---- functions that start on one line (template instances) -----------------------
# twice<double> (column 5, never called) comes first in the notes and
# twice<int> (column 3, called twice) second; the group is shown sorted by
# column after its last line.  Without -i their lines also add up in the
# file; with -i they stay apart.

TMPL_CC = """\
template <typename T>
T twice(T x)
{
  return x + x;
}

int use(void)
{
  return twice(1) + twice(2)
         + (int)twice(0.5);
}
"""

TWICE_INT, TWICE_DOUBLE = "_Z5twiceIiET_S0_", "_Z5twiceIdET_S0_"


def tmpl():
    fns = []
    for name, col, n in ((TWICE_DOUBLE, 5, 0), (TWICE_INT, 3, 2)):
        f = cw.Function(name, "tmpl.cc", 2, 5, start_column=col)
        b = f.block(2, 4)
        f.arc(0, b, n, fall=True)
        f.arc(b, EXIT, n)
        fns.append(f)
    f = cw.Function("_Z3usev", "tmpl.cc", 7, 11)
    b = f.block(7, 9, 10)
    f.arc(0, b, 1, fall=True)
    f.arc(b, EXIT, 1)
    # An artificial function is never reported.
    a = cw.Function("_GLOBAL__sub_I_tmpl", "tmpl.cc", 7, 11, artificial=True)
    b = a.block(7)
    a.arc(0, b, 1, fall=True)
    a.arc(b, EXIT, 1)
    return fns + [f, a]


def tmpl_files():
    return {"tmpl.cc": TMPL_CC, "tmpl.cvno": cw.notes(tmpl()), "tmpl.cvda": cw.data(tmpl())}


def tmpl_annotated(int_name, double_name, use_detail=""):
    return header("tmpl.cc", "tmpl.cvno", "tmpl.cvda") + f"""\
        -:    1:template <typename T>
       2*:    2:T twice(T x)
        -:    3:{{
       2*:    4:  return x + x;
        -:    5:}}
------------------
{int_name}:
        2:    2:T twice(T x)
        -:    3:{{
        2:    4:  return x + x;
        -:    5:}}
------------------
{double_name}:
    #####:    2:T twice(T x)
        -:    3:{{
    #####:    4:  return x + x;
        -:    5:}}
------------------
        -:    6:
{use_detail}        1:    7:int use(void)
        -:    8:{{
        1:    9:  return twice(1) + twice(2)
        1:   10:         + (int)twice(0.5);
        -:   11:}}
"""


CASES += [
    dict(name="group", cmd=["cuvo", "tmpl.cc"], files=tmpl_files(), stderr="",
         stdout="File 'tmpl.cc'\nLines executed:100.00% of 5\nCreating 'tmpl.cc.cuvo'\n\n",
         check=want({"tmpl.cc.cuvo": tmpl_annotated(TWICE_INT, TWICE_DOUBLE)})),
    dict(name="group-demangled", cmd=["cuvo", "-m", "-f", "-b", "tmpl.cc"], files=tmpl_files(), stderr="",
         stdout="""\
Function 'double twice<double>(double)'
Lines executed:0.00% of 2
No branches
No calls

Function 'int twice<int>(int)'
Lines executed:100.00% of 2
No branches
No calls

Function 'use()'
Lines executed:100.00% of 3
No branches
No calls

File 'tmpl.cc'
Lines executed:100.00% of 5
No branches
No calls
Creating 'tmpl.cc.cuvo'

""",
         check=want({"tmpl.cc.cuvo": tmpl_annotated(
             "int twice<int>(int)",
             "double twice<double>(double)", "function use() called 1 returned 100% blocks executed 100%\n")
             .replace("------------------\nint twice<int>(int):\n",
                      "------------------\nint twice<int>(int):\n"
                      "function int twice<int>(int) called 2 returned 100% blocks executed 100%\n")
             .replace("------------------\ndouble twice<double>(double):\n",
                      "------------------\ndouble twice<double>(double):\n"
                      "function double twice<double>(double) called 0 returned 0% blocks executed 0%\n")})),
    dict(name="group-colours", cmd=["cuvo", "-k", "tmpl.cc"], files=tmpl_files(), stderr="", stdout=None,
         check=want({"tmpl.cc.cuvo": tmpl_annotated(
             f"\033[36m\033[K{TWICE_INT}\033[m\033[K", f"\033[36m\033[K{TWICE_DOUBLE}\033[m\033[K")
             .replace("       2*:", "\033[45;37m\033[K        2\033[m\033[K:")
             .replace("    #####:", "\033[41;37m\033[K        0\033[m\033[K:")})),
    dict(name="group-intermediate", cmd=["cuvo", "-i", "tmpl.cc"], files=tmpl_files(), stderr="",
         stdout="File 'tmpl.cc'\nLines executed:100.00% of 3\n\n",
         check=want({"tmpl.cc.cuvo": f"""\
version:8.3.0
file:tmpl.cc
function:2,5,2,{TWICE_INT}
function:2,5,0,{TWICE_DOUBLE}
function:7,11,1,_Z3usev
lcount:2,2,0
lcount:4,2,0
lcount:2,0,1
lcount:4,0,1
lcount:7,1,0
lcount:9,1,0
lcount:10,1,0
"""})),
]


# ---- two objects that name one source ------------------------------------------
# fa (3 calls) and fb (2 calls) both inline helper() from common.h line 2,
# which therefore counts 5 when both operands form one batch.

A_C = '#include "common.h"\nint fa(void)\n{\n  return helper();\n}\n'
B_C = '#include "common.h"\nint fb(void)\n{\n  return helper() + 1;\n}\n'
COMMON_H = "/* Shared by a.c and b.c. */\nstatic inline int helper(void) { return 42; }\n"


def inliner(name, src, n):
    f = cw.Function(name, src, 2, 5)
    b = f.block(2, 4)
    f.line(b, 2, file="common.h")
    f.arc(0, b, n, fall=True)
    f.arc(b, EXIT, n)
    return [f]


def two_objects():
    fa, fb = inliner("fa", "a.c", 3), inliner("fb", "b.c", 2)
    return {"a.c": A_C, "b.c": B_C, "common.h": COMMON_H,
            "a.cvno": cw.notes(fa, stamp=1), "a.cvda": cw.data(fa, stamp=1),
            "b.cvno": cw.notes(fb, stamp=2), "b.cvda": cw.data(fb, stamp=2)}


CASES += [
    dict(name="two-objects-one-batch", cmd=["cuvo", "a.c", "b.c"], files=two_objects(), stderr="",
         stdout="""\
File 'a.c'
Lines executed:100.00% of 2
Creating 'a.c.cuvo'

File 'common.h'
Lines executed:100.00% of 1
Creating 'common.h.cuvo'

File 'b.c'
Lines executed:100.00% of 2
Creating 'b.c.cuvo'

""",
         check=want({"a.c.cuvo": header("a.c", programs=2) + """\
        -:    1:#include "common.h"
        3:    2:int fa(void)
        -:    3:{
        3:    4:  return helper();
        -:    5:}
""", "common.h.cuvo": header("common.h", programs=2) + """\
        -:    1:/* Shared by a.c and b.c. */
        5:    2:static inline int helper(void) { return 42; }
"""})),
    dict(name="two-objects-intermediate", cmd=["cuvo", "-d", "-i", "a.c", "b.c"], files=two_objects(), stderr="",
         stdout="""\
Processing file 1 out of 2
File 'a.c'
Lines executed:100.00% of 2

File 'common.h'
Lines executed:100.00% of 1

Processing file 2 out of 2
File 'b.c'
Lines executed:100.00% of 2

File 'common.h'
Lines executed:100.00% of 1

""",
         check=both(files_listed("a.c.cuvo", "b.c.cuvo"), want({
             "a.c.cuvo": "version:8.3.0\nfile:a.c\nfunction:2,5,3,fa\nlcount:2,3,0\nlcount:4,3,0\n"
                         "version:8.3.0\nfile:common.h\nlcount:2,3,0\n",
             "b.c.cuvo": "version:8.3.0\nfile:b.c\nfunction:2,5,2,fb\nlcount:2,2,0\nlcount:4,2,0\n"
                         "version:8.3.0\nfile:common.h\nlcount:2,2,0\n"}))),
]


# ---- counts in thousands ------------------------------------------------------------
# busy's loop test (line 3) runs 1 + 1500 times, its body 1500 times.

BUSY_C = "void busy(void)\n{\n  for (long i = 0; i < 1500; i++)\n    work();\n}\n"


def busy():
    f = cw.Function("busy", "busy.c", 1, 5)
    init, test, body, step, out = f.block(1, 3), f.block(3), f.block(4), f.block(3), f.block(5)
    f.arc(0, init, 1, fall=True)
    f.arc(init, test, 1)
    f.arc(test, body, 1500, fall=True)
    f.arc(test, out, 1)
    f.arc(body, step, 1500, fall=True)
    f.arc(step, test, 1500)
    f.arc(out, EXIT, 1)
    return [f]


CASES += [
    dict(name="human-readable", cmd=["cuvo", "-j", "-b", "-c", "busy.c"],
         files={"busy.c": BUSY_C, "busy.cvno": cw.notes(busy()), "busy.cvda": cw.data(busy())}, stderr="",
         stdout="File 'busy.c'\nLines executed:100.00% of 4\nBranches executed:100.00% of 2\n"
                "Taken at least once:100.00% of 2\nNo calls\nCreating 'busy.c.cuvo'\n\n",
         check=want({"busy.c.cuvo": header("busy.c", "busy.cvno", "busy.cvda") + """\
function busy called 1 returned 100% blocks executed 100%
        1:    1:void busy(void)
        -:    2:{
       2k:    3:  for (long i = 0; i < 1500; i++)
branch  0 taken 2k (fallthrough)
branch  1 taken 1
       2k:    4:    work();
        1:    5:}
"""})),
    dict(name="plain-counts", cmd=["cuvo", "-i", "busy.c"],
         files={"busy.c": BUSY_C, "busy.cvno": cw.notes(busy()), "busy.cvda": cw.data(busy())}, stderr="",
         stdout="File 'busy.c'\nLines executed:100.00% of 4\n\n", check=want({
             "busy.c.cuvo": "version:8.3.0\nfile:busy.c\nfunction:1,5,1,busy\n"
                            "lcount:1,1,0\nlcount:3,1501,0\nlcount:4,1500,0\nlcount:5,1,0\n"})),
]


# ---- output file names -----------------------------------------------------------------

def named(c, h, operand, *args, name, **kw):
    fns = cov.functions(c, h)
    # Sources outside the working directory are never written.
    files = {n: t for n, t in ((c, cov.COV_C), (h, cov.COV_H)) if not n.startswith(("/", ".."))}
    base = operand.rsplit(".", 1)[0]
    files[base + ".cvno"] = cw.notes(fns, stamp=7)
    files[base + ".cvda"] = cw.data(fns, stamp=7)
    return dict(name=name, cmd=["cuvo", *args, operand], files=files, **kw)


CASES += [
    named("src/cov.c", "inc/cov.h", "src/cov.c", name="names-plain", stderr="", check=files_listed(
        "cov.c.cuvo", "cov.h.cuvo")),
    named("src/cov.c", "inc/cov.h", "src/cov.c", "-l", name="names-long", stderr="", check=files_listed(
        "cov.c.cuvo", "cov.c##cov.h.cuvo")),
    named("src/cov.c", "inc/cov.h", "src/cov.c", "-p", name="names-preserved", stderr="", check=files_listed(
        "src#cov.c.cuvo", "inc#cov.h.cuvo")),
    named("src/cov.c", "inc/cov.h", "src/cov.c", "-l", "-p", name="names-long-preserved", stderr="",
          check=files_listed("src#cov.c.cuvo", "src#cov.c##inc#cov.h.cuvo")),
    named("../w/src/cov.c", "../w/inc/cov.h", "src/cov.c", "-p", name="names-parent-directory", stdout=None,
          stderr="Cannot open source file ../w/src/cov.c\nCannot open source file ../w/inc/cov.h\n",
          check=files_listed("^#w#src#cov.c.cuvo", "^#w#inc#cov.h.cuvo")),
    # -s takes the prefix off the names shown, not off the files read.
    named("src/cov.c", "src/cov.h", "src/cov.c", "-s", "src", name="source-prefix", stderr="",
          stdout=SAMPLE_OUT, check=want({
              "cov.c.cuvo": header("cov.c", "src/cov.cvno", "src/cov.cvda") + COV_C_BODY,
              "cov.h.cuvo": header("cov.h", "src/cov.cvno", "src/cov.cvda") + COV_H_BODY})),
    # -r leaves out sources with absolute names.
    named("cov.c", "/nonexistent/include/cov.h", "cov.c", "-r", name="relative-only", stderr="",
          stdout="File 'cov.c'\nLines executed:95.83% of 24\nCreating 'cov.c.cuvo'\n\n",
          check=files_listed("cov.c.cuvo")),
    named("cov.c", "/nonexistent/include/cov.h", "cov.c", name="absolute-source", stdout=SAMPLE_OUT.replace(
        "File 'cov.h'", "File '/nonexistent/include/cov.h'"),
          stderr="Cannot open source file /nonexistent/include/cov.h\n",
          check=want({"cov.h.cuvo": header("/nonexistent/include/cov.h", "cov.cvno", "cov.cvda")})),
]


def lineless_source():
    f = cw.Function("f", "x.c", 1, 1)
    b = f.block(1, file="y.h")
    f.arc(0, b, 1, fall=True)
    f.arc(b, EXIT, 1)
    return [f]


CASES += [
    # A source without lines gets no file, and an old one is removed.
    dict(name="no-executable-lines", cmd=["cuvo", "x.c"],
         files={"x.c": "int f(void);\n", "y.h": "int f(void) { return 1; }\n", "x.c.cuvo": "stale\n",
                "x.cvno": cw.notes(lineless_source()), "x.cvda": cw.data(lineless_source())},
         stdout="File 'x.c'\nNo executable lines\nRemoving 'x.c.cuvo'\n\n"
                "File 'y.h'\nLines executed:100.00% of 1\nCreating 'y.h.cuvo'\n\n", stderr="",
         check=both(files_listed("y.h.cuvo"), want({"y.h.cuvo": header("y.h", "x.cvno", "x.cvda") +
                                                    "        1:    1:int f(void) { return 1; }\n"}))),
    # An output file that cannot be made is reported; the others are written.
    # An output that cannot be made fails the run; the others are written.
    sample("cov.c", name="output-file-refused", extra={"cov.c.cuvo/keep": ""},
           stdout=SAMPLE_OUT.replace("Creating 'cov.c.cuvo'\n", ""), stderr="Could not open output file 'cov.c.cuvo'\n",
           status=1, check=want({"cov.h.cuvo": COV_H})),
    sample("-i", "cov.c", name="intermediate-file-refused", extra={"cov.c.cuvo/keep": ""},
           stdout="", stderr="Cannot open intermediate output file cov.c.cuvo\n", status=1),
]


# ---- the command line -------------------------------------------------------------------

USAGE = """\
Usage: cuvo [OPTION...] SOURCE|OBJ...

Print code coverage information.

  -a, --all-blocks                Show information for every basic block
  -b, --branch-probabilities      Include branch probabilities in output
  -c, --branch-counts             Output counts of branches taken
                                    rather than percentages
  -d, --display-progress          Display progress information
  -f, --function-summaries        Output summaries for each function
  -h, --help                      Print this help, then exit
  -i, --intermediate-format       Output .cuvo file in intermediate text format
  -j, --human-readable            Output human readable numbers
  -k, --use-colors                Emit colored output
  -l, --long-file-names           Use long output file names for included
                                    source files
  -m, --demangled-names           Output demangled function names
  -n, --no-output                 Do not create an output file
  -o, --object-directory DIR|FILE Search for object files in DIR or called FILE
  -p, --preserve-paths            Preserve all pathname components
  -r, --relative-only             Only show data for relative sources
  -s, --source-prefix DIR         Source prefix to elide
  -u, --unconditional-branches    Show unconditional branch counts too
  -v, --version                   Print version number, then exit
  -w, --verbose                   Print verbose informations
  -x, --hash-filenames            Hash long pathnames

For bug reporting instructions, please see:
<https://bugs.korvel.invalid/>.
"""

VERSION = """\
cuvo (ZUN Korvel) 8.3.0
Copyright (C) 2026 The Korvel toolchain developers.
This program is free software; you may redistribute it under the terms of
the licence that comes with its sources.
This program has absolutely no warranty.
"""


def missing(n):
    return f"{n}.cvno:cannot open notes file\n{n}.cvda:cannot open data file, assuming not executed\n"


CASES += [
    dict(name="no-operand", cmd=["cuvo"], stdout="", stderr=USAGE, status=1),
    dict(name="help", cmd=["cuvo", "-h", "x.c"], stdout=USAGE, stderr=""),
    dict(name="help-long", cmd=["cuvo", "--help"], stdout=USAGE, stderr=""),
    dict(name="version", cmd=["cuvo", "-v"], stdout=VERSION, stderr=""),
    dict(name="version-long", cmd=["cuvo", "--version", "x.c"], stdout=VERSION, stderr=""),
    dict(name="unknown-option", cmd=["cuvo", "-q", "x.c"], stdout="",
         stderr="{bin}/cuvo: invalid option -- 'q'\n" + USAGE, status=1),
    dict(name="unknown-long-option", cmd=["cuvo", "--quiet", "x.c"], stdout="",
         stderr="{bin}/cuvo: unrecognized option '--quiet'\n" + USAGE, status=1),
    dict(name="missing-argument", cmd=["cuvo", "x.c", "-o"], stdout="",
         stderr="{bin}/cuvo: option requires an argument -- 'o'\n" + USAGE, status=1),
    dict(name="response-file", cmd=["cuvo", "@args"], files={**cov.files(), "args": "-n cov.c\n"},
         stdout=SAMPLE_OUT.replace("Creating 'cov.c.cuvo'\n\n", "").replace("Creating 'cov.h.cuvo'\n\n", ""),
         stderr=""),
    # Forming the file names: only the last component loses its suffix; -o
    # names a directory to look in or the object itself.
    dict(name="name-suffix", cmd=["cuvo", "dir/a.b.c"], stdout="", stderr=missing("dir/a.b"), status=1),
    dict(name="name-dotted-directory", cmd=["cuvo", "x.dir/a"], stdout="", stderr=missing("x.dir/a"), status=1),
    dict(name="name-object-directory", cmd=["cuvo", "-o", "obj", "src/a.c"], files={"obj/keep": ""},
         stdout="", stderr=missing("obj/a"), status=1),
    dict(name="name-object-directory-slash", cmd=["cuvo", "--object-directory", "obj/", "src/a.c"],
         files={"obj/keep": ""}, stdout="", stderr=missing("obj/a"), status=1),
    dict(name="name-object-file", cmd=["cuvo", "-o", "obj", "src/a.c"], stdout="", stderr=missing("obj"),
         status=1),
    dict(name="name-object-file-long", cmd=["cuvo", "--object-file=out/x.o", "src/a.c"], stdout="",
         stderr=missing("out/x"), status=1),
    dict(name="name-empty-object-directory", cmd=["cuvo", "-o", "", "a.c"], stdout="", stderr=missing("a"),
         status=1),
]


# ---- damaged and mismatched files ------------------------------------------------------------

M_C = "int ok(void)\n{\n  return 0;\n}\n"


def ok_function():
    f = cw.Function("ok", "m.c", 1, 4)
    b = f.block(1, 3)
    f.arc(0, b, 1, fall=True)
    f.arc(b, EXIT, 1)
    return [f]


M_OUT = "File 'm.c'\nLines executed:100.00% of 2\nCreating 'm.c.cuvo'\n\n"


def damaged_notes(name, tail, stderr, status=1, **kw):
    """The notes of ok followed by the tail words; the data file is whole."""
    return dict(name=name, cmd=["cuvo", "m.c"],
                files={"m.c": M_C, "m.cvno": cw.notes(ok_function(), tail=tail), "m.cvda": cw.data(ok_function())},
                stdout=kw.pop("stdout", M_OUT), stderr=stderr, status=status, **kw)


def W():
    return cw.Words()


def function_record(name="two", start=1, end=4, source="m.c"):
    return W().word(9, 1, 2).string(name).word(0).string(source).word(start, 1, end)


CORRUPT = "m.cvno:corrupted\n"

CASES += [
    damaged_notes("notes-arcs-source-out-of-range", W().record(cw.TAG_ARCS, [9, 2, 0]), CORRUPT),
    damaged_notes("notes-arcs-destination-out-of-range", W().record(cw.TAG_ARCS, [1, 9, 0]), CORRUPT),
    damaged_notes("notes-arcs-twice-for-a-block", W().record(cw.TAG_ARCS, [0, 2, 4]), CORRUPT),
    damaged_notes("notes-lines-block-out-of-range", W().record(cw.TAG_LINES, W().word(7, 0).string("m.c").word(
        3, 0, 0)), CORRUPT),
    damaged_notes("notes-line-before-file-name", W().record(cw.TAG_LINES, [0, 3, 0, 0]), CORRUPT),
    damaged_notes("notes-lines-unterminated", W().record(cw.TAG_LINES, W().word(2, 0).string("m.c").word(3)),
                  CORRUPT),
    damaged_notes("notes-line-number-beyond-file", W().record(cw.TAG_LINES, W().word(2, 0).string("m.c").word(
        4000000000, 0, 0)), CORRUPT),
    damaged_notes("notes-file-name-past-record", W().record(cw.TAG_LINES, [2, 0, 50, 0x41414141, 3, 0, 0]),
                  CORRUPT),
    damaged_notes("notes-source-name-past-record", W().record(cw.TAG_FUNCTION, W().word(9, 1, 2).string(
        "two").word(0, 0x10000000, 1, 1, 4)), CORRUPT),
    damaged_notes("notes-null-function-name", W().record(cw.TAG_FUNCTION, W().word(9, 1, 2, 0, 0, 0, 1, 1, 4)),
                  CORRUPT),
    damaged_notes("notes-end-before-start", W().record(cw.TAG_FUNCTION, function_record(start=5, end=2)), CORRUPT),
    damaged_notes("notes-span-beyond-file", W().record(cw.TAG_FUNCTION, function_record(end=0xF0000000)),
                  CORRUPT),
    damaged_notes("notes-function-record-short", W().record(cw.TAG_FUNCTION, [9, 1, 2]), CORRUPT),
    damaged_notes("notes-blocks-beyond-file", W().record(cw.TAG_FUNCTION, function_record()).record(
        cw.TAG_BLOCKS, [0x10000000]), CORRUPT + "m.cvno:no lines for 'two'\n"),
    damaged_notes("notes-record-past-end", W().record(0x12340000, [1, 2], length=50), CORRUPT),
    damaged_notes("notes-cut-after-tag", W().word(cw.TAG_LINES), CORRUPT),
    # Not damage: a second BLOCKS record; unknown records inside a function
    # (skipped) and outside (which ends the function, so the BLOCKS record
    # after it belongs to none).
    damaged_notes("notes-blocks-twice", W().record(cw.TAG_BLOCKS, [3]), "m.cvno:already seen blocks for 'ok'\n",
                  status=0),
    damaged_notes("notes-unknown-records", W().record(0x01470000, [1, 2, 3]).record(0x05000000, [4]).record(
        cw.TAG_BLOCKS, [3, 99, 99], length=3), "", status=0),
    dict(name="notes-version", cmd=["cuvo", "m.c"],
         files={"m.c": M_C, "m.cvno": cw.notes(ok_function(), version=cw.text_word("A82*")),
                "m.cvda": cw.data(ok_function(), version=cw.text_word("B12*"))},
         stdout=M_OUT, stderr="m.cvno:version 'A82*', prefer 'A83*'\nm.cvda:version 'B12*', prefer version 'A83*'\n"),
    dict(name="notes-not-notes", cmd=["cuvo", "m.c"], files={"m.c": M_C, "m.cvno": cw.data(ok_function())},
         stdout="", stderr="m.cvno:not a cuvo notes file\nm.cvda:cannot open data file, assuming not executed\n",
         status=1),
    dict(name="notes-empty", cmd=["cuvo", "m.c"], files={"m.c": M_C, "m.cvno": cw.notes([]),
                                                         "m.cvda": cw.data(ok_function())},
         stdout="", stderr="m.cvno:no functions found\n"),
    # A notes file that cannot be read fails the run; the other operands are
    # still reported.
    sample("gone.c", "cov.c", name="notes-missing-among-others", status=1,
           stdout=SAMPLE_OUT, stderr=missing("gone"),
           check=want({"cov.c.cuvo": header("cov.c") + COV_C_BODY})),
]


def too_big(path):
    with open(path, "wb") as f:
        f.write(cw.notes(ok_function()))
        f.truncate(0x100000008)


CASES += [
    dict(name="notes-above-4GiB", cmd=["cuvo", "m.c"], files={"m.c": M_C, "m.cvno": too_big,
                                                              "m.cvda": cw.data(ok_function())},
         stdout="", stderr="m.cvno:cannot open notes file\nm.cvda:stamp mismatch with notes file\n", status=1),
]


def flow_faults():
    fns = []
    f = cw.Function("loopy", "w.c", 1, 1)     # an arc back into the entry
    b = f.block(1)
    f.arc(0, b, 1, fall=True).arc(b, 0, 0).arc(b, EXIT, 1)
    fns.append(f)
    f = cw.Function("exits", "w.c", 2, 2)     # an arc out of the exit
    b = f.block(2)
    f.arc(0, b, 1, fall=True).arc(b, EXIT, 1).arc(EXIT, b, 0)
    fns.append(f)
    f = cw.Function("lonely", "w.c", 3, 3)    # one block only
    f.blocks = 1
    f.line(0, 3)
    f.arc(0, 0, 1)
    fns.append(f)
    f = cw.Function("stuck", "w.c", 4, 4)     # a tree that does not span
    b, c = f.block(4), f.block(4)
    f.arc(0, b, 1, tree=True).arc(b, c, 1, tree=True).arc(b, EXIT, 0, tree=True).arc(c, EXIT, 1, tree=False)
    fns.append(f)
    f = cw.Function("lineless", "w.c", 5, 5)  # no LINES at all
    b = f.block()
    f.arc(0, b, 1, fall=True).arc(b, EXIT, 1)
    fns.append(f)
    return fns


CASES += [
    dict(name="flow-graph-faults", cmd=["cuvo", "-n", "w.c"],
         files={"w.c": "1\n2\n3\n4\n5\n", "w.cvno": cw.notes(flow_faults()), "w.cvda": cw.data(flow_faults())},
         stdout=None, stderr="""\
w.cvno:'loopy' has arcs to entry block
w.cvno:'exits' has arcs from exit block
w.cvno:'lonely' lacks entry and/or exit blocks
w.cvno:graph is unsolvable for 'stuck'
w.cvno:no lines for 'lineless'
"""),
]


def newer(path):
    with open(path, "w") as f:
        f.write(cov.COV_C)
    t = os.stat(path).st_mtime + 100
    os.utime(path, (t, t))


ZERO_C = "".join(line if line.startswith("        -:") else "    #####:" + line.split(":", 1)[1]
                 for line in COV_C_BODY.splitlines(keepends=True))
ZERO_H = "".join(line if line.startswith("        -:") else "    #####:" + line.split(":", 1)[1]
                 for line in COV_H_BODY.splitlines(keepends=True))
ZERO_OUT = SAMPLE_OUT.replace("95.83% of 24", "0.00% of 24").replace("100.00% of 2", "0.00% of 2")


def sample_data(**kw):
    return cw.data(cov.functions(), **{"stamp": cov.STAMP, **kw})


CASES += [
    # Files written after the notes: the message comes once per run.
    dict(name="source-newer", cmd=["cuvo", "cov.c"], files={**cov.files(), "cov.c": newer}, stdout=SAMPLE_OUT,
         stderr="cov.c:source file is newer than notes file 'cov.cvno'\n"
                "(the message is displayed only once per source file)\n",
         check=want({"cov.c.cuvo": header("cov.c", "cov.cvno", "cov.cvda", newer=True) + COV_C_BODY})),
    # Without counts every line is never executed; the run still succeeds.
    sample("cov.c", name="data-missing", extra={"cov.cvda": None}, stdout=ZERO_OUT,
           stderr="cov.cvda:cannot open data file, assuming not executed\n",
           check=want({"cov.c.cuvo": header("cov.c", "cov.cvno", "-", runs=0, programs=0) + ZERO_C,
                       "cov.h.cuvo": header("cov.h", "cov.cvno", "-", runs=0, programs=0) + ZERO_H})),
    sample("cov.c", name="data-stamp-mismatch", extra={"cov.cvda": sample_data(stamp=1)}, stdout=ZERO_OUT,
           stderr="cov.cvda:stamp mismatch with notes file\n",
           check=want({"cov.c.cuvo": header("cov.c", "cov.cvno", "cov.cvda", runs=0, programs=0) + ZERO_C})),
    sample("cov.c", name="data-not-data", extra={"cov.cvda": cw.notes(cov.functions(), stamp=cov.STAMP)},
           stdout=ZERO_OUT, stderr="cov.cvda:not a cuvo data file\n"),
    sample("cov.c", name="data-two-summaries", extra={"cov.cvda": sample_data(summaries=2, runs=3)},
           stdout=SAMPLE_OUT, stderr="",
           check=want({"cov.c.cuvo": header("cov.c", "cov.cvno", "cov.cvda", runs=6, programs=2) + COV_C_BODY})),
    sample("cov.c", name="data-histogram-index", extra={"cov.cvda": cw.Words().word(
        cw.DATA_MAGIC, cw.VERSION, cov.STAMP).record(cw.TAG_PROGRAM_SUMMARY, cw.summary_body(
            histogram={5: (1, 1, 1), 252: (1, 2, 2)})).bytes()},
           stdout="", stderr="cuvo: fatal error: corrupted profile info: summary histogram index is corrupt\n"
                              "compilation terminated.\n", status=1),
]


def mismatched_checksum():
    fns = cov.functions()
    cw.data(fns, stamp=cov.STAMP)
    fns[0].cfg_checksum += 1
    return cw.data(fns, stamp=cov.STAMP)


def extra_counter():
    w = cw.Words().word(cw.DATA_MAGIC, cw.VERSION, cov.STAMP)
    w.record(cw.TAG_FUNCTION, [1, 0x10001, 0x20001]).record(cw.counter_tag(0), cw.Words().counter(3).counter(
        5).counter(1))
    return w.bytes()


def oddities():
    """The sample's data with a placeholder between a FUNCTION and its
    counters, counters of an ident no function has, counters of another
    kind and a record of an unknown tag."""
    fns = cov.functions()
    cw.data(fns, stamp=cov.STAMP)
    w = cw.Words().word(cw.DATA_MAGIC, cw.VERSION, cov.STAMP)
    w.record(cw.TAG_PROGRAM_SUMMARY, cw.summary_body(runs=1))
    w.record(cw.TAG_FUNCTION, [99, 1, 1]).record(cw.counter_tag(0), cw.Words().counter(7))
    w.record(0x0B000000, [1, 2, 3])
    for f in fns:
        w.record(cw.TAG_FUNCTION, [f.ident, f.lineno_checksum, f.cfg_checksum])
        w.record(cw.TAG_FUNCTION, [])
        w.record(cw.counter_tag(3), cw.Words().counter(1).counter(2).counter(3))
        cs = cw.Words()
        for c in f.counters():
            cs.counter(c)
        w.record(cw.counter_tag(0), cs)
    return w.bytes()


CASES += [
    # The counts read before the mismatch stay; here none were.
    sample("cov.c", name="data-profile-mismatch", extra={"cov.cvda": mismatched_checksum()}, stdout=ZERO_OUT,
           stderr="cov.cvda:profile mismatch for 'abs_value'\n"),
    sample("cov.c", name="data-counter-count-mismatch", extra={"cov.cvda": extra_counter()}, stdout=ZERO_OUT,
           stderr="cov.cvda:profile mismatch for 'abs_value'\n"),
    # A data file cut inside main's counters: the other functions keep theirs
    # (14 of cov.c's 24 lines are outside main).
    sample("cov.c", name="data-truncated", extra={"cov.cvda": sample_data()[:-4]},
           stdout=SAMPLE_OUT.replace("95.83% of 24", "58.33% of 24"), stderr="cov.cvda:corrupted\n"),
    sample("cov.c", name="data-oddities", extra={"cov.cvda": oddities()}, stdout=SAMPLE_OUT, stderr="",
           check=want({"cov.c.cuvo": COV_C})),
]


def shipped_sample_is_current(work):
    folder = os.path.join(HERE, "..", "..", "fixtures", "cuvo")
    for name, content in cov.files().items():
        with open(os.path.join(folder, name), "rb") as f:
            got = f.read()
        want_bytes = content.encode() if isinstance(content, str) else content
        assert got == want_bytes, f"tests/fixtures/cuvo/{name} differs from what cov_sample.py writes"


CASES += [
    # The demo's sample, read where it lies (-n: nothing is written there;
    # the sources are named as the notes name them).
    dict(name="shipped-sample", cmd=["cuvo", "-n", "{fixtures}/cuvo/cov.c"], stderr="",
         stdout="File 'cov.c'\nLines executed:95.83% of 24\nFile 'cov.h'\nLines executed:100.00% of 2\n",
         check=shipped_sample_is_current),
]


def abc():
    f = cw.Function("f", "abc", 1, 1)
    b = f.block(1)
    f.arc(0, b, 1, fall=True).arc(b, EXIT, 1)
    return [f]


CASES += [
    # -x: the name, "##" and the MD5 digest of the name (RFC 1321's "abc").
    dict(name="hashed-names", cmd=["cuvo", "-x", "abc"],
         files={"abc": "int f(void) { return 0; }\n", "abc.cvno": cw.notes(abc()), "abc.cvda": cw.data(abc())},
         stdout="File 'abc'\nLines executed:100.00% of 1\nCreating 'abc##900150983cd24fb0d6963f7d28e17f72.cuvo'\n\n",
         stderr="", check=files_listed("abc##900150983cd24fb0d6963f7d28e17f72.cuvo")),
]


def with_orphan():
    """ok, and a function without any arcs (so without counts while the data
    file exists: left out of its source) whose only line lies beyond the
    lines any counted function names."""
    fns = ok_function()
    f = cw.Function("orphan", "m.c", 9, 11)
    f.block(10)
    fns.append(f)
    return fns


CASES += [
    dict(name="uncounted-function-beyond-table", cmd=["cuvo", "m.c"],
         files={"m.c": M_C + "\n\n\n\nvoid orphan(void)\n{\n}\n", "m.cvno": cw.notes(with_orphan()),
                "m.cvda": cw.data(ok_function())},
         stdout="File 'm.c'\nLines executed:66.67% of 3\nCreating 'm.c.cuvo'\n\n", stderr="",
         check=want({"m.c.cuvo": header("m.c", "m.cvno", "m.cvda") + """\
        1:    1:int ok(void)
        -:    2:{
        1:    3:  return 0;
        -:    4:}
        -:    5:
        -:    6:
        -:    7:
        -:    8:
        -:    9:void orphan(void)
    #####:   10:{
        -:   11:}
"""})),
]


def old_names():
    fns = []
    for n, name in enumerate(("foo__Fi", "_Z3barv", "plain"), 1):
        f = cw.Function(name, "o.c", n, n)
        b = f.block(n)
        f.arc(0, b, 1, fall=True).arc(b, EXIT, 1)
        fns.append(f)
    return fns


CASES += [
    # -m: names of the older encoding as well as the current one; a name
    # that demangles to nothing stays as it is.
    dict(name="demangled-old-names", cmd=["cuvo", "-m", "-f", "-n", "o.c"],
         files={"o.c": "a\nb\nc\n", "o.cvno": cw.notes(old_names()), "o.cvda": cw.data(old_names())}, stderr="",
         stdout="Function 'foo(int)'\nLines executed:100.00% of 1\n\nFunction 'bar()'\nLines executed:100.00% of 1\n\n"
                "Function 'plain'\nLines executed:100.00% of 1\n\nFile 'o.c'\nLines executed:100.00% of 3\n"),
]


def contains(name, fragment):
    def check(work):
        with open(os.path.join(work, name)) as f:
            text = f.read()
        assert fragment in text, f"{name} lacks:\n{fragment}--- it holds:\n{text}"
    return check


def same_as_short(long_args, short_args, files=None, operand="cov.c"):
    """A case that runs cuvo with the long and with the short spellings, and
    without the option, each in a copy of the inputs: the first two must
    print and write the same, the third something else."""
    files = files or cov.files()
    run = " ".join(f"(cd {d} && {{bin}}/cuvo {a} {operand} > out 2>&1);" for d, a in (
        ("s", " ".join(short_args[:1] + short_args[1:])), ("l", " ".join(long_args)),
        ("n", " ".join(short_args[1:] if not short_args[0].startswith("-s") else short_args[2:]))))
    script = "cp -r in s; cp -r in l; cp -r in n; " + run + " diff -r s l && ! diff -rq s n > /dev/null"
    return dict(name="long-" + long_args[0].lstrip("-").split("=")[0], cmd=["sh", "-c", script],
                files={"in/" + k: v for k, v in files.items()}, stdout="", stderr="")


def sample_named(c, h):
    fns = cov.functions(c, h)
    return {n: t for n, t in ((c, cov.COV_C), (h, cov.COV_H)) if not n.startswith("/")} | {
        "cov.cvno": cw.notes(fns, stamp=7), "cov.cvda": cw.data(fns, stamp=7)}


CASES += [
    # A never-executed ordinary block is "%%%%%" under -a (call returns are
    # not listed, so line 32 lists only the block of "t = -t").
    sample("-a", "cov.c", name="all-blocks-unexecuted", stdout=SAMPLE_OUT, stderr="",
           check=contains("cov.c.cuvo", """\
       1*:   32:  if (t > 1000) t = -t;
    %%%%%:   32-block  0
        1:   33:  if (t < 0)
        1:   33-block  0
    #####:   34:    return 1;
    %%%%%:   34-block  0
""")),
    # A file that cannot be written whole (here beyond the file-size limit)
    # is reported once it is closed.
    dict(name="output-file-write-error", cmd=["sh", "-c", "ulimit -f 1; trap '' XFSZ; exec {bin}/cuvo cov.c"],
         files=cov.files(), stdout=SAMPLE_OUT, stderr="Error writing output file 'cov.c.cuvo'\n", status=1,
         check=want({"cov.h.cuvo": COV_H})),
] + [same_as_short(*args) for args in (
    (["--intermediate-format"], ["-i"]),
    (["--human-readable", "--branch-counts", "-b"], ["-j", "-c", "-b"],
     {"busy.c": BUSY_C, "busy.cvno": cw.notes(busy()), "busy.cvda": cw.data(busy())}, "busy.c"),
    (["--long-file-names"], ["-l"]),
    (["--demangled-names", "-f"], ["-m", "-f"], tmpl_files(), "tmpl.cc"),
    (["--preserve-paths"], ["-p"], sample_named("src/cov.c", "inc/cov.h")),
    (["--relative-only"], ["-r"], sample_named("cov.c", "/nonexistent/cov.h")),
    (["--source-prefix=src"], ["-s", "src"], sample_named("src/cov.c", "src/cov.h")),
    (["--unconditional-branches", "-b"], ["-u", "-b"]),
    (["--display-progress"], ["-d"]),
    (["--hash-filenames"], ["-x"]),
    (["--use-colors"], ["-k"]),
    (["--all-blocks", "-b"], ["-a", "-b"]),
    (["--verbose", "-a", "-b"], ["-w", "-a", "-b"]),
)]


# ---- names found in the notes, outputs, exit statuses -----------------------------------------

def fifo(path):
    os.mkfifo(path)


def with_mode(text, mode):
    def make(path):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
    return make


def mode_of(name, mode):
    def check(work):
        got = os.stat(os.path.join(work, name)).st_mode & 0o777
        assert got == mode, f"{name} has mode {got:o}, expected {mode:o}"
    return check


def named_source(source):
    f = cw.Function("ok", source, 1, 4)
    b = f.block(1, 3)
    f.arc(0, b, 1, fall=True)
    f.arc(b, EXIT, 1)
    return [f]


def short_summary_data():
    """A data file whose summary holds only checksum, counters and runs (2),
    with the functions' records after it."""
    w = W().word(cw.DATA_MAGIC, cw.VERSION, 0x5EED).record(cw.TAG_PROGRAM_SUMMARY, [0, 1, 2])
    return w.bytes() + cw.data(ok_function(), summaries=0)[12:]


M_HEAD = "        -:    0:Source:{src}\n        -:    0:Graph:m.cvno\n        -:    0:Data:m.cvda\n" \
         "        -:    0:Runs:{runs}\n        -:    0:Programs:1\n"
M_BODY = "        1:    1:int ok(void)\n        -:    2:{\n        1:    3:  return 0;\n        -:    4:}\n"

CASES += [
    # A source named in a notes file is read only when it is a regular
    # file, and opening it never waits: a FIFO, a device.
    dict(name="source-fifo-not-read", cmd=["cuvo", "m.c"], timeout=10,
         files={"m.c": fifo, "m.cvno": cw.notes(ok_function()), "m.cvda": cw.data(ok_function())},
         stdout=M_OUT, stderr="Cannot open source file m.c\n",
         check=want({"m.c.cuvo": M_HEAD.format(src="m.c", runs=1)})),
    dict(name="source-device-not-read", cmd=["cuvo", "m.c"], timeout=10,
         files={"m.cvno": cw.notes(named_source("/dev/zero")), "m.cvda": cw.data(named_source("/dev/zero"))},
         stdout="File '/dev/zero'\nLines executed:100.00% of 2\nCreating 'zero.cuvo'\n\n",
         stderr="Cannot open source file /dev/zero\n",
         check=want({"zero.cuvo": M_HEAD.format(src="/dev/zero", runs=1)})),
    # The notes and data files themselves: regular files or nothing.
    dict(name="notes-fifo-not-read", cmd=["cuvo", "m.c"], timeout=10, files={"m.c": M_C, "m.cvno": fifo},
         stdout="", stderr=missing("m"), status=1),
    # The copy of a source is no more readable than the source, also over
    # an earlier copy with more permission.
    dict(name="copy-keeps-source-permission", cmd=["cuvo", "m.c"],
         files={"m.c": with_mode(M_C, 0o600), "m.c.cuvo": with_mode("old\n", 0o644),
                "m.cvno": cw.notes(ok_function()), "m.cvda": cw.data(ok_function())},
         stdout=M_OUT, stderr="",
         check=both(mode_of("m.c.cuvo", 0o600), want({"m.c.cuvo": M_HEAD.format(src="m.c", runs=1) + M_BODY}))),
    # A notes file damaged before any line is read leaves the annotated file
    # of an earlier good run in place.
    dict(name="damaged-notes-keep-earlier-output", cmd=["cuvo", "m.c"],
         files={"m.c": M_C, "m.c.cuvo": "earlier\n", "m.cvda": cw.data(ok_function()),
                "m.cvno": W().word(cw.NOTE_MAGIC, cw.VERSION, 0x5EED, 1).record(cw.TAG_FUNCTION, function_record(
                    name="ok")).record(cw.TAG_BLOCKS, [3]).record(cw.TAG_ARCS, [9, 2, 0]).bytes()},
         stdout="File 'm.c'\nNo executable lines\n\n", stderr="m.cvno:corrupted\nm.cvno:no lines for 'ok'\n",
         status=1, check=want({"m.c.cuvo": "earlier\n"})),
    dict(name="missing-notes-keep-earlier-intermediate-file", cmd=["cuvo", "-i", "m.c"],
         files={"m.c": M_C, "m.c.cuvo": "earlier\n"}, stdout="", stderr=missing("m"), status=1,
         check=want({"m.c.cuvo": "earlier\n"})),
    # A summary of three words is a run like any other; the records after
    # it are read.
    dict(name="short-program-summary", cmd=["cuvo", "m.c"],
         files={"m.c": M_C, "m.cvno": cw.notes(ok_function()), "m.cvda": short_summary_data()},
         stdout=M_OUT, stderr="", check=want({"m.c.cuvo": M_HEAD.format(src="m.c", runs=2) + M_BODY})),
    dict(name="standard-output-full", cmd=["sh", "-c", "exec {bin}/cuvo -n m.c >/dev/full"],
         files={"m.c": M_C, "m.cvno": cw.notes(ok_function()), "m.cvda": cw.data(ok_function())},
         stdout="", stderr="cuvo: error writing standard output: No space left on device\n", status=1),
]


def same_ident(counts):
    fns = []
    for name, line in (("first", 1), ("second", 3)):
        f = cw.Function(name, "m.c", line, line + 1, ident=7, lineno_checksum=1, cfg_checksum=2)
        b = f.block(line)
        f.arc(0, b, counts, fall=True)
        f.arc(b, EXIT, counts)
        fns.append(f)
    return fns


CASES += [
    # Two functions of one ident: the counters of the data file go to the
    # one read last.
    dict(name="data-function-goes-to-the-last-of-its-ident", cmd=["cuvo", "m.c"],
         files={"m.c": "a\nb\nc\nd\n", "m.cvno": cw.notes(same_ident(0)), "m.cvda": cw.data(same_ident(5)[1:])},
         stdout="File 'm.c'\nLines executed:50.00% of 2\nCreating 'm.c.cuvo'\n\n", stderr="",
         check=want({"m.c.cuvo": M_HEAD.format(src="m.c", runs=1)
                     + "    #####:    1:a\n        -:    2:b\n        5:    3:c\n        -:    4:d\n"})),
]
