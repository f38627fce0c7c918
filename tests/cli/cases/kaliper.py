"""kaliper: reports over the fixture program (tests/fixtures/src/kaliper-prog.c)
and profile data written byte by byte by tests/kaliper/gmongen.py.

The symbol table comes from a text symbol file (-S) with the addresses of
the linked fixture:

  helper 0x20114-0x2017f   leaf 0x20180-0x2019b   fact 0x2019c-0x201f7
  is_even 0x201f8-0x20243  is_odd 0x20244-0x2028f main 0x20290-0x202db
  _start 0x202dc-0x202ef (end of .text)

The main profile has one histogram over [0x20100, 0x20300) of 128 bins of
4 bytes (scale 2, rate 100) with 4 samples before helper, 10 in helper, 20
in leaf, 30 in fact, 5 in is_even and 15 in is_odd (84 in all, 80 credited),
and the arcs _start->main 1, main->helper 1, helper->leaf 4, main->fact 1,
fact->fact 4, main->is_even 1, is_even->is_odd 3, is_odd->is_even 3.

By hand: fact is called once (+4 recursive); is_even and is_odd form cycle 1
(1 call from outside, 6 inside, 20 ticks); the time propagated to main is
helper 10 + leaf 20 + fact 30 + cycle 20 = 80 ticks, 0.80 s; per call, main
spends 80 ticks, so the per-call unit is ms (800 ms/call).  Listing order by
total time: main 80, _start 80 (a leading '_' sorts after), fact 30 and
helper 30 (equal calls, so by name), cycle 1 and leaf 20 (cycles first),
is_odd 15, is_even 5.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaliper"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import elfread  # noqa: E402
import gmongen as g  # noqa: E402

IMAGE = "{fixtures}/arm/kaliper-prog.elf"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures")


def fixture_bytes(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()

SYMS = ("00020114 T helper\n00020180 t leaf\n0002019c T fact\n000201f8 T is_even\n"
        "00020244 T is_odd\n00020290 T main\n000202dc T _start\n")
ARCS = [(0x202e0, 0x20290, 1), (0x202a0, 0x20114, 1), (0x20140, 0x20180, 4), (0x202b0, 0x2019c, 1),
        (0x201d0, 0x2019c, 4), (0x202c0, 0x201f8, 1), (0x20220, 0x20244, 3), (0x20260, 0x201f8, 3)]
# Arcs in the order the file lists them: main's callees newest first are
# is_even, fact, helper.
ARCS = ARCS[1:] + ARCS[:1]


def bins(**at):
    b = [0] * 128
    for k, v in at.items():
        b[int(k[1:])] = v
    return b


MAIN_BINS = bins(b0=4, b6=10, b33=20, b40=30, b63=5, b82=15)


def profile(hist=True, arcs=True, bins_first=False, **kw):
    t = g.Tagged(**kw)
    if bins_first:
        t.hist(0x20100, 0x20300, [])
    if hist:
        t.hist(0x20100, 0x20300, MAIN_BINS)
    if arcs:
        for a in ARCS:
            t.arc(*a)
    return t.bytes()


GMON = profile()
K = "{bin}/kaliper"
ME = "{bin}/kaliper"


def run(*args, files=None, **kw):
    f = {"syms": SYMS, "gmon.out": GMON}
    f.update(files or {})
    return dict(cmd=[K, "-S", "syms", *args], files=f, **kw)


NO_BINS_FLAT = """Flat profile:

Each sample counts as 0.01 seconds.
 no time accumulated
  %   cumulative   self              self     total           
 time   seconds   seconds    calls  Ts/call  Ts/call  name    
  0.00      0.00     0.00        4     0.00     0.00  is_even
  0.00      0.00     0.00        4     0.00     0.00  leaf
  0.00      0.00     0.00        3     0.00     0.00  is_odd
  0.00      0.00     0.00        1     0.00     0.00  fact
  0.00      0.00     0.00        1     0.00     0.00  helper
  0.00      0.00     0.00        1     0.00     0.00  main
"""

MAIN_OUT = """Flat profile:

Each sample counts as 0.01 seconds.
  %   cumulative   self              self     total           
 time   seconds   seconds    calls  ms/call  ms/call  name    
 35.71      0.30     0.30        1   300.00   300.00  fact
 23.81      0.50     0.20        4    50.00    50.00  leaf
 17.86      0.65     0.15        3    50.00    50.00  is_odd
 11.90      0.75     0.10        1   100.00   300.00  helper
  5.95      0.80     0.05        4    12.50    12.50  is_even
  0.00      0.80     0.00        1     0.00   800.00  main
\f
\t\t\tCall graph


granularity: each sample hit covers 4 byte(s) for 1.25% of 0.80 seconds

index % time    self  children    called     name
                0.00    0.80       1/1           _start [2]
[1]    100.0    0.00    0.80       1         main [1]
                0.10    0.20       1/1           helper [4]
                0.30    0.00       1/1           fact [3]
                0.20    0.00       1/1           is_even <cycle 1> [8]
-----------------------------------------------
                                                 <spontaneous>
[2]    100.0    0.00    0.80                 _start [2]
                0.00    0.80       1/1           main [1]
-----------------------------------------------
                                   4             fact [3]
                0.30    0.00       1/1           main [1]
[3]     37.5    0.30    0.00       1+4       fact [3]
                                   4             fact [3]
-----------------------------------------------
                0.10    0.20       1/1           main [1]
[4]     37.5    0.10    0.20       1         helper [4]
                0.20    0.00       4/4           leaf [6]
-----------------------------------------------
[5]     25.0    0.20    0.00       1+6       <cycle 1 as a whole> [5]
                0.15    0.00       3             is_odd <cycle 1> [7]
                0.05    0.00       4             is_even <cycle 1> [8]
-----------------------------------------------
                0.20    0.00       4/4           helper [4]
[6]     25.0    0.20    0.00       4         leaf [6]
-----------------------------------------------
                                   3             is_even <cycle 1> [8]
[7]     18.8    0.15    0.00       3         is_odd <cycle 1> [7]
                                   3             is_even <cycle 1> [8]
-----------------------------------------------
                                   3             is_odd <cycle 1> [7]
                0.20    0.00       1/1           main [1]
[8]      6.2    0.05    0.00       4         is_even <cycle 1> [8]
                                   3             is_odd <cycle 1> [7]
-----------------------------------------------
\f
Index by function name

   [3] fact                    [7] is_odd                  [5] <cycle 1>
   [4] helper                  [6] leaf
   [8] is_even                 [1] main
"""

TRAD_OUT = """
granularity: each sample hit covers 4 byte(s) for 1.25% of 0.80 seconds

                                  called/total       parents 
index  %time    self descendants  called+self    name    \tindex
                                  called/total       children

                0.00        0.80       1/1           _start [2]
[1]    100.0    0.00        0.80       1         main [1]
                0.10        0.20       1/1           helper [4]
                0.30        0.00       1/1           fact [3]
                0.20        0.00       1/1           is_even <cycle 1> [8]

-----------------------------------------------

                                                     <spontaneous>
[2]    100.0    0.00        0.80                 _start [2]
                0.00        0.80       1/1           main [1]

-----------------------------------------------

                                       4             fact [3]
                0.30        0.00       1/1           main [1]
[3]     37.5    0.30        0.00       1+4       fact [3]
                                       4             fact [3]

-----------------------------------------------

                0.10        0.20       1/1           main [1]
[4]     37.5    0.10        0.20       1         helper [4]
                0.20        0.00       4/4           leaf [6]

-----------------------------------------------

[5]     25.0    0.20        0.00       1+6       <cycle 1 as a whole> [5]
                0.15        0.00       3             is_odd <cycle 1> [7]
                0.05        0.00       4             is_even <cycle 1> [8]

-----------------------------------------------

                0.20        0.00       4/4           helper [4]
[6]     25.0    0.20        0.00       4         leaf [6]

-----------------------------------------------

                                       3             is_even <cycle 1> [8]
[7]     18.8    0.15        0.00       3         is_odd <cycle 1> [7]
                                       3             is_even <cycle 1> [8]

-----------------------------------------------

                                       3             is_odd <cycle 1> [7]
                0.20        0.00       1/1           main [1]
[8]      6.2    0.05        0.00       4         is_even <cycle 1> [8]
                                       3             is_odd <cycle 1> [7]

-----------------------------------------------

\f

granularity: each sample hit covers 4 byte(s) for 1.19% of 0.84 seconds

  %   cumulative   self              self     total           
 time   seconds   seconds    calls  ms/call  ms/call  name    
 35.7       0.30     0.30        1   300.00   300.00  fact [3]
 23.8       0.50     0.20        4    50.00    50.00  leaf [6]
 17.9       0.65     0.15        3    50.00    50.00  is_odd <cycle 1> [7]
 11.9       0.75     0.10        1   100.00   300.00  helper [4]
  6.0       0.80     0.05        4    12.50    12.50  is_even <cycle 1> [8]
  0.0       0.80     0.00        1     0.00   800.00  main [1]
\f
Index by function name

   [3] fact                  [7] is_odd                [5] <cycle 1>          
   [4] helper                [6] leaf               
   [8] is_even               [1] main               
"""

ARCS_ONLY_OUT = """\t\t\tCall graph


granularity: each sample hit covers 0 byte(s) no time propagated

index % time    self  children    called     name
[1]      0.0    0.00    0.00       1+6       <cycle 1 as a whole> [1]
                0.00    0.00       4             is_even <cycle 1> [2]
                0.00    0.00       3             is_odd <cycle 1> [4]
-----------------------------------------------
                                   3             is_odd <cycle 1> [4]
                0.00    0.00       1/1           main [7]
[2]      0.0    0.00    0.00       4         is_even <cycle 1> [2]
                                   3             is_odd <cycle 1> [4]
-----------------------------------------------
                0.00    0.00       4/4           helper [6]
[3]      0.0    0.00    0.00       4         leaf [3]
-----------------------------------------------
                                   3             is_even <cycle 1> [2]
[4]      0.0    0.00    0.00       3         is_odd <cycle 1> [4]
                                   3             is_even <cycle 1> [2]
-----------------------------------------------
                                   4             fact [5]
                0.00    0.00       1/1           main [7]
[5]      0.0    0.00    0.00       1+4       fact [5]
                                   4             fact [5]
-----------------------------------------------
                0.00    0.00       1/1           main [7]
[6]      0.0    0.00    0.00       1         helper [6]
                0.00    0.00       4/4           leaf [3]
-----------------------------------------------
                0.00    0.00       1/1           _start [8]
[7]      0.0    0.00    0.00       1         main [7]
                0.00    0.00       1/1           helper [6]
                0.00    0.00       1/1           fact [5]
                0.00    0.00       1/1           is_even <cycle 1> [2]
-----------------------------------------------
\f
Index by function name

   [5] fact                    [4] is_odd                  [1] <cycle 1>
   [6] helper                  [3] leaf
   [2] is_even                 [7] main
"""

# The image's own symbols and its DWARF lines: leaf is local, so the index
# names its file.
IMAGE_OUT = """Flat profile:

Each sample counts as 0.01 seconds.
  %   cumulative   self              self     total           
 time   seconds   seconds    calls  ms/call  ms/call  name    
 35.71      0.30     0.30        1   300.00   300.00  fact
 23.81      0.50     0.20        4    50.00    50.00  leaf
 17.86      0.65     0.15        3    50.00    50.00  is_odd
 11.90      0.75     0.10        1   100.00   300.00  helper
  5.95      0.80     0.05        4    12.50    12.50  is_even
  0.00      0.80     0.00        1     0.00   800.00  main
\f
\t\t\tCall graph


granularity: each sample hit covers 4 byte(s) for 1.25% of 0.80 seconds

index % time    self  children    called     name
                0.00    0.80       1/1           _start [2]
[1]    100.0    0.00    0.80       1         main [1]
                0.10    0.20       1/1           helper [4]
                0.30    0.00       1/1           fact [3]
                0.20    0.00       1/1           is_even <cycle 1> [8]
-----------------------------------------------
                                                 <spontaneous>
[2]    100.0    0.00    0.80                 _start [2]
                0.00    0.80       1/1           main [1]
-----------------------------------------------
                                   4             fact [3]
                0.30    0.00       1/1           main [1]
[3]     37.5    0.30    0.00       1+4       fact [3]
                                   4             fact [3]
-----------------------------------------------
                0.10    0.20       1/1           main [1]
[4]     37.5    0.10    0.20       1         helper [4]
                0.20    0.00       4/4           leaf [6]
-----------------------------------------------
[5]     25.0    0.20    0.00       1+6       <cycle 1 as a whole> [5]
                0.15    0.00       3             is_odd <cycle 1> [7]
                0.05    0.00       4             is_even <cycle 1> [8]
-----------------------------------------------
                0.20    0.00       4/4           helper [4]
[6]     25.0    0.20    0.00       4         leaf [6]
-----------------------------------------------
                                   3             is_even <cycle 1> [8]
[7]     18.8    0.15    0.00       3         is_odd <cycle 1> [7]
                                   3             is_even <cycle 1> [8]
-----------------------------------------------
                                   3             is_odd <cycle 1> [7]
                0.20    0.00       1/1           main [1]
[8]      6.2    0.05    0.00       4         is_even <cycle 1> [8]
                                   3             is_odd <cycle 1> [7]
-----------------------------------------------
\f
Index by function name

   [3] fact                    [7] is_odd                  [5] <cycle 1>
   [4] helper                  [6] leaf (kaliper-prog.c)
   [8] is_even                 [1] main
"""

# Line level: the arcs reach the functions from the lines that call them
# (fact's recursive calls come from line 21, so at this level they are not
# calls of fact to itself).
LINE_GRAPH_OUT = """\t\t\tCall graph


granularity: each sample hit covers 4 byte(s) for 1.25% of 0.80 seconds

index % time    self  children    called     name
                0.06    0.00       1/5           main (kaliper-prog.c:42 @ 202a0) [5]
                0.24    0.00       4/5           fact (kaliper-prog.c:21 @ 201c8) [2]
[1]     37.5    0.30    0.00       5         fact (kaliper-prog.c:18 @ 2019c) [1]
-----------------------------------------------
                0.20    0.00       4/4           helper (kaliper-prog.c:12 @ 2012c) [4]
[3]     25.0    0.20    0.00       4         leaf (kaliper-prog.c:5 @ 20180) [3]
-----------------------------------------------
                0.15    0.00       3/3           is_even (kaliper-prog.c:29 @ 2021c) [7]
[6]     18.8    0.15    0.00       3         is_odd (kaliper-prog.c:34 @ 20244) [6]
-----------------------------------------------
                0.10    0.00       1/1           main (kaliper-prog.c:42 @ 202a0) [5]
[8]     12.5    0.10    0.00       1         helper (kaliper-prog.c:10 @ 20114) [8]
-----------------------------------------------
                0.01    0.00       1/4           main (kaliper-prog.c:42 @ 202a0) [5]
                0.04    0.00       3/4           is_odd (kaliper-prog.c:35 @ 20254) [10]
[9]      6.2    0.05    0.00       4         is_even (kaliper-prog.c:27 @ 201f8) [9]
-----------------------------------------------
                0.00    0.00       1/1           _start (kaliper-prog.c:46 @ 202dc) [26]
[11]     0.0    0.00    0.00       1         main (kaliper-prog.c:41 @ 20290) [11]
-----------------------------------------------
\f
Index by function name

   [1] fact (kaliper-prog.c:18 @ 2019c) [9] is_even (kaliper-prog.c:27 @ 201f8) [3] leaf (kaliper-prog.c:5 @ 20180)
   [8] helper (kaliper-prog.c:10 @ 20114) [6] is_odd (kaliper-prog.c:34 @ 20244) [11] main (kaliper-prog.c:41 @ 20290)
"""

# Basic blocks of helper (lines 11-13) and fact (lines 19-21; line 21 has
# two blocks) on top of the arcs; function lines carry the call counts.
BB_ARCS = ARCS
BB_BLOCKS = [(0x201ac, 5), (0x201c0, 1), (0x201c8, 4), (0x201d0, 4), (0x20128, 1), (0x2012c, 5), (0x20148, 4)]
EXEC_OUT = """./src/kaliper-prog.c:5: (leaf:0x20180) 4 executions
./src/kaliper-prog.c:10: (helper:0x20114) 1 executions
./src/kaliper-prog.c:11: (helper:0x20128) 1 executions
./src/kaliper-prog.c:12: (helper:0x2012c) 5 executions
./src/kaliper-prog.c:13: (helper:0x20148) 4 executions
./src/kaliper-prog.c:18: (fact:0x2019c) 5 executions
./src/kaliper-prog.c:19: (fact:0x201ac) 5 executions
./src/kaliper-prog.c:20: (fact:0x201c0) 1 executions
./src/kaliper-prog.c:21: (fact:0x201c8) 4 executions
./src/kaliper-prog.c:21: (fact:0x201d0) 4 executions
./src/kaliper-prog.c:27: (is_even:0x201f8) 4 executions
./src/kaliper-prog.c:34: (is_odd:0x20244) 3 executions
./src/kaliper-prog.c:41: (main:0x20290) 1 executions
"""

ANNOTATED_OUT = """*** File ./src/kaliper-prog.c:
                /* A small program for the profile analyser: a chain of calls, a function
                   that calls itself and two functions that call each other. */
                
                static int leaf(int x)
           4 -> {
                  return x * 3 + 1;
                }
                
                int helper(int n)
           1 -> {
           1 ->   int s = 0;
           5 ->   for (int i = 0; i < n; i++)
           4 ->     s += leaf(i);
                  return s;
                }
                
                int fact(int n)
           5 -> {
           5 ->   if (n <= 1)
           1 ->     return 1;
         4,4 ->   return n * fact(n - 1);
                }
                
                int is_odd(int n);
                
                int is_even(int n)
           4 -> {
                  if (n == 0)
                    return 1;
                  return is_odd(n - 1);
                }
                
                int is_odd(int n)
           3 -> {
                  if (n == 0)
                    return 0;
                  return is_even(n - 1);
                }
                
                int main(void)
           1 -> {
                  return helper(4) + fact(5) + is_even(6);
                }
                
                void _start(void)
       ##### -> {
                  main();
                  for (;;)
                    ;
                }


Top 10 Lines:

     Line      Count

       18          5
        5          4
       27          4
       34          3
       10          1
       41          1

Execution Summary:

       27   Executable lines in this file
       13   Lines executed
    48.15   Percent of the file executed

       18   Total number of line executions
     0.67   Average executions per line
"""

FLAT_HEAD = ("Flat profile:\n\nEach sample counts as 0.01 seconds.\n"
             "  %   cumulative   self              self     total           \n"
             " time   seconds   seconds    calls  ms/call  ms/call  name    \n")


def check_sum(work):
    v, hists, arcs, bbs = g.parse_tagged(open(os.path.join(work, "gmon.sum"), "rb").read())
    assert v == 1
    # 40000 + 30000 samples in bin 6 do not fit 16 bits: two records over
    # the same range carry them whole.
    assert [(h[0], h[1], h[2]) for h in hists] == [(0x20100, 0x20300, 100)] * 2, hists
    assert [(i, c) for i, c in enumerate(hists[0][5]) if c] == [(6, 65535), (33, 9), (40, 3)]
    assert [(i, c) for i, c in enumerate(hists[1][5]) if c] == [(6, 4465)]
    assert hists[0][3] == b"seconds".ljust(15, b"\0") and hists[0][4] == b"s"
    # Arcs by caller symbol; 0xffffffff + 5 calls of helper go out in two.
    assert arcs == [(0x20114, 0x20180, 2), (0x20290, 0x20114, 0xffffffff), (0x20290, 0x20114, 5)], arcs
    assert bbs == [(0x20118, 0xffffffff), (0x20118, 0x11), (0x20184, 1)], bbs


def check_bsd_sum(work):
    data = open(os.path.join(work, "gmon.sum"), "rb").read()
    # A BSD file read with the automatic format sums into a tagged file.
    v, hists, arcs, bbs = g.parse_tagged(data)
    assert [(i, c) for i, c in enumerate(hists[0][5]) if c] == [(6, 20)]
    assert hists[0][2] == 1000 and arcs == [(0x20290, 0x20114, 14)] and bbs == []


SUM_A = (g.Tagged().hist(0x20100, 0x20300, bins(b6=40000, b40=3)).arc(0x202a0, 0x20114, 0xffffffff)
         .bb([(0x20118, 0xfffffff0)]).bytes())
SUM_B = (g.Tagged().hist(0x20100, 0x20300, bins(b6=30000, b33=9)).arc(0x202a0, 0x20114, 5)
         .arc(0x20140, 0x20180, 2).bb([(0x20118, 0x20), (0x20184, 1)]).bytes())
BSD44 = g.bsd(0x20100, 0x20300, bins(b6=10), [(0x202a0, 0x20114, 7)], rate=1000)
OLD_BSD = g.bsd(0x20100, 0x20300, bins(b6=10), [(0x202a0, 0x20114, 7)])


def bb_profile():
    t = g.Tagged()
    for a in BB_ARCS:
        t.arc(*a)
    return t.bb(BB_BLOCKS).bytes()


def check_ann(work):
    text = open(os.path.join(work, "kaliper-prog.c-ann")).read()
    # -x repeats the last count on lines without blocks; -m2 marks the
    # lines run once.
    assert text.startswith(
        "                /* A small program for the profile analyser: a chain of calls, a function\n"), text[:200]
    assert "       ##### -> {\n       ##### ->   int s = 0;\n         1,5 ->   for (int i = 0; i < n; i++)\n" in text
    assert text.endswith("\n     Line      Count\n\n       18          5\n        5          4\n\nExecution Summary:\n\n"
                         "       27   Executable lines in this file\n       27   Lines executed\n"
                         "   100.00   Percent of the file executed\n\n       18   Total number of line executions\n"
                         "     0.67   Average executions per line\n"), text[-400:]


NOTICE = ("This report was written by kaliper, the profile analyser of the Korvel\n"
          "toolchain.  The explanations above may be copied and passed on freely.\n")


def check_explanations(work):
    """Without -b each report carries its explanation, closed by a form feed
    and the notice: after the flat profile and the call graph in the default
    layout, before them in the traditional one.  The reports themselves are
    those of the -b runs."""
    d = open(os.path.join(work, "default")).read().split("\f\n")
    plain = MAIN_OUT.split("\f\n")
    assert len(d) == 5 and d[1] == d[3] == NOTICE, d
    assert d[0].startswith(plain[0] + "\n %         the percentage of the total running time of the\n"), d[0]
    assert "in parenthesis it shows where it would appear in\n           the kaliper listing" in d[0], d[0]
    graph = plain[1][len("\t\t\tCall graph\n\n"):]
    assert d[2].startswith("\t\t     Call graph (explanation follows)\n\n" + graph +
                           "\n This table describes the call tree of the program, and was sorted by\n"), d[2]
    assert "<spontaneous>" in d[2] and "cycle-as-a-whole" in d[2], d[2]
    assert d[4] == plain[2], d[4]

    t = open(os.path.join(work, "traditional")).read().split("\f\n")
    plain = TRAD_OUT.split("\f\n")
    assert len(t) == 5 and t[1] == NOTICE + plain[0] and t[3] == NOTICE + plain[1] and t[4] == plain[2], t
    assert t[0].startswith("\n\n\ncall graph profile:\n          The sum of self and descendents is the major sort\n"), t[0]
    assert "called**" in t[0] and "descendents*" in t[0], t[0]
    assert t[2].startswith("\n\n\nflat profile:\n\n %         the percentage of the total running time of the\n"), t[2]


def same_output(name, *pairs):
    """A case that runs kaliper with each pair of option lists and expects
    the same output from both; the first of each pair must also change the
    output of a run without it (unless it is meant to change nothing)."""
    script = K + " -b -S syms " + IMAGE + " >plain\n"
    for i, (a, b, changes) in enumerate(pairs):
        script += f"{K} -b {a} -S syms {IMAGE} >a{i} && {K} -b {b} -S syms {IMAGE} >b{i} && cmp a{i} b{i} && "
        script += (f"! cmp -s a{i} plain" if changes else f"cmp a{i} plain") + " || echo '" + a + "'\n"
    return dict(cmd=["sh", "-c", script], files={"syms": SYMS, "gmon.out": GMON}, name=name, stdout="")


# A dynamically linked program of ours (the linkdyn sources, linked by the
# test link driver with the ARM C library, whose PLT has the classic
# layout) and a profile of calls from main into two of its PLT entries,
# whose addresses the library's own "@plt" symbols give.
ARM_LIB = "/usr/arm-linux-gnueabi/lib"
LINKDYN = os.path.join(FIXTURES, "src", "linkdyn")
PLT_PROFILE = f"""import re, subprocess, sys
sys.path.insert(0, {os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaliper")!r})
import gmongen as g
plt = dict((l.split()[1], int(l.split()[0], 16)) for l in open("plt.txt"))
syms = subprocess.run(["llvm-readelf", "-s", "prog"], capture_output=True, text=True, check=True).stdout
main = int(re.search(r"([0-9a-f]{{8}}) +[0-9]+ +FUNC +GLOBAL +DEFAULT +[0-9]+ main$", syms, re.M).group(1), 16)
t = g.Tagged().arc(main + 4, plt["puts@plt"], 3).arc(main + 8, plt["printf@plt"], 2)
open("gmon.out", "wb").write(t.bytes())
"""
PLT_LINK = (f"clang --target=arm-linux-gnueabi -O1 -c {LINKDYN}/main.c -o main.o && "
            f"clang --target=arm-linux-gnueabi -O1 -mthumb -c {LINKDYN}/thumb.c -o thumb.o && "
            "{bin}/../tests/bin/oxl-link --dynamic-linker /lib/ld-linux.so.3 -o prog "
            f"{ARM_LIB}/crt1.o {ARM_LIB}/crti.o main.o thumb.o {ARM_LIB}/libc.so.6 {ARM_LIB}/libc_nonshared.a "
            f"{ARM_LIB}/crtn.o && "
            "{bin}/../tests/bin/oxl-plt-symbols prog >plt.txt && python3 mkgmon.py && {bin}/kaliper -b -q prog")


def claimed_text(size):
    """The image with its .text section header claiming `size' bytes."""
    return elfread.with_section_field(fixture_bytes("arm/kaliper-prog.elf"), ".text", "sh_size", size)


def err(name, data, message, *args):
    return dict(run(*args, IMAGE, "bad", files={"bad": data}), name=name, stdout="", stderr=message, status=1)


CASES = [
    dict(cmd=[K, "-b", IMAGE], files={"gmon.out": GMON}, name="the image's own symbols", stdout=IMAGE_OUT),
    dict(cmd=[K, "-b", "-l", "-q", IMAGE], files={"gmon.out": GMON}, name="line-level call graph",
         stdout=LINE_GRAPH_OUT),
    # Each address of the text is looked up for -l: only those of the bytes
    # the file holds, whatever its header claims.
    dict(cmd=[K, "-b", "-l", "-q", "huge.elf"], files={"gmon.out": GMON, "huge.elf": claimed_text(0xfff00000)},
         name="line-level symbols of a text larger than the file", stdout=LINE_GRAPH_OUT,
         stderr=ME + ": warning: huge.elf has a corrupt section with a size (fff00000) larger than the file size\n"),
    dict(cmd=[K, "-l", "-C", IMAGE, "bb"], files={"bb": bb_profile()}, name="execution counts of lines and blocks",
         stdout=EXEC_OUT),
    dict(cmd=[K, "-l", "-A", "-I", "{fixtures}/src", IMAGE, "bb"], files={"bb": bb_profile()},
         name="annotated source found through -I", stdout=ANNOTATED_OUT),
    dict(cmd=[K, "-l", "-A", "-x", "-m", "2", "-t", "2", "-y", IMAGE, "bb"], files={"bb": bb_profile()},
         env={"KALIPER_PATH": "/nonexistent:{fixtures}/src"}, name="annotation files, KALIPER_PATH, -x, -m, -t",
         stdout="", check=check_ann),
    dict(cmd=[K, "-l", "-A", "-y", IMAGE, "bb"], files={"bb": bb_profile()}, name="a source that cannot be found",
         stdout="", stderr=ME + ": could not locate `./src/kaliper-prog.c'\n"),
    dict(run("-b", IMAGE), name="flat profile, call graph and index", stdout=MAIN_OUT),
    dict(run("-b", "-T", IMAGE), name="traditional layout puts the call graph first", stdout=TRAD_OUT),
    dict(cmd=["sh", "-c", K + " -S syms " + IMAGE + " >default && " + K + " -T -S syms " + IMAGE + " >traditional"],
         files={"syms": SYMS, "gmon.out": GMON}, name="explanations of the reports", stdout="",
         check=check_explanations),
    dict(run("-b", "-P", IMAGE), name="no-flat-profile alone leaves the call graph",
         stdout=MAIN_OUT[MAIN_OUT.index("\t\t\tCall graph"):]),
    dict(run("-b", "-pleaf", IMAGE, "-"), name="a flat-profile specification, profile on standard input",
         stdin=GMON,
         # Only leaf is credited: 84 - 60 = 24 samples in the total.
         stdout=FLAT_HEAD + " 83.33      0.20     0.20        4    50.00    50.00  leaf\n"),
    dict(run("-b", "-Pfact", "-Q", IMAGE), name="an excluded function leaves the total",
         stdout=FLAT_HEAD +
         " 37.04      0.20     0.20        4    50.00    50.00  leaf\n"
         " 27.78      0.35     0.15        3    50.00    50.00  is_odd\n"
         " 18.52      0.45     0.10        1   100.00   300.00  helper\n"
         "  9.26      0.50     0.05        4    12.50    12.50  is_even\n"
         "  0.00      0.50     0.00        1     0.00   500.00  main\n"),
    dict(run("-b", "-k", "main/fact", "-Q", "-z", IMAGE), name="an excluded arc is not counted; -z lists unused",
         stdout=FLAT_HEAD +
         " 35.71      0.30     0.30                             fact\n"
         " 23.81      0.50     0.20        4    50.00    50.00  leaf\n"
         " 17.86      0.65     0.15        3    50.00    50.00  is_odd\n"
         " 11.90      0.75     0.10        1   100.00   300.00  helper\n"
         "  5.95      0.80     0.05        4    12.50    12.50  is_even\n"
         "  0.00      0.80     0.00        1     0.00   500.00  main\n"
         "  0.00      0.80     0.00                             _start\n"),
    dict(run("-b", "--graph=fact", IMAGE), name="a graph specification prints one entry",
         stdout="\t\t\tCall graph\n\n\ngranularity: each sample hit covers 4 byte(s) for 1.25% of 0.80 seconds\n\n"
         "index % time    self  children    called     name\n"
         "                                   4             fact [3]\n"
         "                0.30    0.00       1/1           main (1)\n"
         "[3]     37.5    0.30    0.00       1+4       fact [3]\n"
         "                                   4             fact [3]\n"
         "-----------------------------------------------\n\f\n"
         "Index by function name\n\n"
         "   [3] fact                    (7) is_odd                  (5) <cycle 1>\n"
         "   (4) helper                  (6) leaf\n"
         "   (8) is_even                 (1) main\n"),
    dict(run("-b", "-w40", "-z", "-q", "-Q", "-pmain", IMAGE), name="index width; graph switched off again",
         stdout="Flat profile:\n\nEach sample counts as 0.01 seconds.\n"
         "  %   cumulative   self              self     total           \n"
         " time   seconds   seconds    calls  Ts/call  Ts/call  name    \n"
         "  0.00      0.00     0.00        1     0.00     0.00  main\n"),
    dict(run("-b", "-w40", "-z", "-P", IMAGE), name="index cells every 13 columns at width 40",
         stdout=MAIN_OUT[MAIN_OUT.index("\t\t\tCall graph"):MAIN_OUT.index("\f\nIndex")].replace(
             "                                                 <spontaneous>\n",
             "                                                 <spontaneous>\n") +
         "\f\nIndex by function name\n\n"
         "   [2] _start     [8] is_even    [1] main\n"
         "   [3] fact       [7] is_odd     [5] <cycle 1>\n"
         "   [4] helper     [6] leaf\n"),
    # The short options that fill the symbol filter tables do what their
    # long forms do; -E and -F fill two tables each.
    same_output("short options of the symbol filter tables",
                ("-e fact -q", "-Qfact", True), ("-f fact -q", "-qfact", True),
                ("-E fact", "-N fact -e fact", True), ("-N fact", "--no-time=fact", True),
                ("-F helper", "-n helper -f helper", True), ("-n helper", "--time=helper", True),
                ("-B", "-q", True), ("-J", "--no-annotated-source", False)),
    # -a drops the local function leaf: its samples and calls go to helper,
    # which now calls itself.
    dict(cmd=[K, "-b", "-p", "-a", IMAGE], files={"gmon.out": GMON}, name="static functions left out",
         stdout=FLAT_HEAD + " 35.71      0.30     0.30        1   300.00   300.00  fact\n"
                            " 35.71      0.60     0.30        1   300.00   300.00  helper\n"
                            " 17.86      0.75     0.15        3    50.00    50.00  is_odd\n"
                            "  5.95      0.80     0.05        4    12.50    12.50  is_even\n"
                            "  0.00      0.80     0.00        1     0.00   800.00  main\n"),
    # Line-level names carry the source file, with its directories under -L.
    dict(cmd=["sh", "-c", "{bin}/kaliper -b -p -l " + IMAGE + " | sed -n 6p; {bin}/kaliper -b -p -l -L " + IMAGE
              + " | sed -n 6p"], files={"gmon.out": GMON}, name="source files with and without their path",
         stdout=" 35.71      0.30     0.30        5    60.00    60.00  fact (kaliper-prog.c:18 @ 2019c)\n"
                " 35.71      0.30     0.30        5    60.00    60.00  fact (./src/kaliper-prog.c:18 @ 2019c)\n"),
    dict(cmd=["sh", "-c", "{bin}/kaliper -d -b -S syms " + IMAGE + " | head -1; {bin}/kaliper -h | sed -n '1p;$p'"],
         files={"syms": SYMS, "gmon.out": GMON}, name="every debug bit; help",
         stdout="[main] debug-level=0xffffffff\n"
                "Usage: {bin}/kaliper [-[abcDhilLsTvwxyz]] [-[ACeEfFJnNOpPqSQZ][name]] [-I dirs]\n"
                "Report bugs to <https://bugs.korvel.invalid/>\n"),
    # Calls through the PLT of a dynamically linked program go to its
    # "@plt" entries, not to the function laid out before the PLT.
    dict(cmd=["sh", "-c", PLT_LINK], files={"mkgmon.py": PLT_PROFILE}, name="calls into a program's PLT",
         stdout="\t\t\tCall graph\n\n\n"
                "granularity: each sample hit covers 0 byte(s) no time propagated\n\n"
                "index % time    self  children    called     name\n"
                "                0.00    0.00       3/3           main [7]\n"
                "[1]      0.0    0.00    0.00       3         puts@plt [1]\n"
                "-----------------------------------------------\n"
                "                0.00    0.00       2/2           main [7]\n"
                "[2]      0.0    0.00    0.00       2         printf@plt [2]\n"
                "-----------------------------------------------\n"
                "\f\nIndex by function name\n\n"
                "   [2] printf@plt              [1] puts@plt\n"),
    dict(run("-r", IMAGE), name="function ordering",
         # helper->leaf joins helper and leaf, is_even->is_odd the cycle,
         # main->helper puts main before helper and main->fact fact before
         # main; is_odd->is_even would close a ring.  _start is never called.
         stdout="fact\nmain\nhelper\nleaf\nis_even\nis_odd\n_start\n"),
    # helper and leaf map to a.o (one symbol at helper's place), fact to
    # b.o, the cycle to c.o, main to d.o; main's three arcs string b.o,
    # d.o, a.o and c.o together; f.o has no text symbols.
    dict(cmd=[K, "-R", "map", IMAGE], name="file ordering",
         files={"gmon.out": GMON, "map": "a.o: t helper\na.o: t leaf\nb.o: t fact\nc.o: t is_even\nc.o: t is_odd\n"
                "d.o: t main\nNo symbols in e.o\nf.o: t nothing_here\n"},
         stdout="b.o\nd.o\na.o\nc.o\nf.o\n"),
    dict(run("-d4", "-b", "-Q", "-pmain", IMAGE), name="a debug level adds its traces",
         stdout="[main] debug-level=0x5\n[cycle_link] is_even is the head of cycle 1\n"
         "Flat profile:\n\nEach sample counts as 0.01 seconds.\n"
         "  %   cumulative   self              self     total           \n"
         " time   seconds   seconds    calls  Ts/call  Ts/call  name    \n"
         "  0.00      0.00     0.00        1     0.00     0.00  main\n"),
    dict(run("-c", "-b", "-Q", "-pmain", IMAGE), name="-c on an ARM image is refused once",
         stdout=None, stderr=ME + ": -c not supported on architecture armv7\n"),
    dict(run("-s", IMAGE, "a", "b", files={"a": SUM_A, "b": SUM_B}), name="summing keeps full counts",
         stdout="", check=check_sum),
    dict(run("-s", "-i", IMAGE, "a", "a", files={"a": BSD44}), name="BSD files summed into a tagged file",
         stdout="File `a' (version 0) contains:\n\t1 histogram record\n\t1 call-graph record\n"
         "\t0 basic-block count records\n" * 2, check=check_bsd_sum),
    dict(run("-b", "-p", IMAGE, "a", files={"a": BSD44}), name="a 4.4BSD file and its rate",
         stdout="Flat profile:\n\nEach sample counts as 0.001 seconds.\n"
         "  %   cumulative   self              self     total           \n"
         " time   seconds   seconds    calls  ms/call  ms/call  name    \n"
         "100.00      0.01     0.01        7     1.43     1.43  helper\n"),
    dict(run("-b", "-p", IMAGE, "a", files={"a": OLD_BSD}), name="an old BSD file takes the clock tick rate",
         stdout=FLAT_HEAD + "100.00      0.10     0.10        7    14.29    14.29  helper\n"),
    dict(run("-i", "-s", IMAGE, "gmon.out", "arcs", files={"arcs": profile(hist=False)}),
         name="file information, singular and plural",
         stdout="File `gmon.out' (version 1) contains:\n\t1 histogram record\n\t8 call-graph records\n"
         "\t0 basic-block count records\n"
         "File `arcs' (version 1) contains:\n\t0 histogram records\n\t8 call-graph records\n"
         "\t0 basic-block count records\n"),
    dict(run("-b", IMAGE, "a", files={"a": g.Tagged().bb([(0x20114, 5)]).bb([(0x20180, 3)]).bytes()}),
         name="block counts without -l: one warning, empty execution counts",
         stdout="", stderr=ME + ": warning: ignoring basic-block exec counts (use -l or --line)\n"),
    dict(run("-b", "-l", IMAGE, "a", files={"a": g.Tagged().bb([(0x20114, 5)]).bb([(0x20180, 3), (0x20184, 2)]).bytes()}),
         name="block counts at line level",
         stdout="<unknown>:0: (helper:0x20114) 5 executions\n<unknown>:0: (leaf:0x20180) 3 executions\n"
         "<unknown>:0: (leaf:0x20184) 2 executions\n"),
    # No histogram: no time, no clock rate; equal totals sort the cycle
    # first, then by calls and name.
    dict(run("-b", IMAGE, "a", files={"a": profile(hist=False)}), name="arcs without a histogram",
         stdout=ARCS_ONLY_OUT),
    # A histogram of no bins carries no samples: a profile of call arcs
    # only, in either format.
    dict(run("-b", "-p", IMAGE, "a", files={"a": profile(hist=False, bins_first=True)}),
         name="a histogram record of no bins", stdout=NO_BINS_FLAT),
    dict(run("-b", "-q", IMAGE, "a", files={"a": g.bsd(0, 0, [], ARCS)}), name="a BSD file of call arcs only",
         stdout=ARCS_ONLY_OUT),
    dict(run("-i", IMAGE, "a", files={"a": g.bsd(0x20100, 0x20300, [], ARCS)}),
         name="a BSD file of call arcs only holds no histogram",
         stdout="File `a' (version 0) contains:\n\t0 histogram records\n\t8 call-graph records\n"
         "\t0 basic-block count records\n"),
    dict(cmd=["sh", "-c", K + " -b -S syms " + IMAGE + " >/dev/full"], files={"syms": SYMS, "gmon.out": GMON},
         name="a failed write to standard output", stdout="",
         stderr=ME + ": error writing standard output: No space left on device\n", status=1),

    # Bad input.
    err("short file", b"gmon\1\0", "bad: file too short to be a gmon file\n"),
    err("unsupported version", g.Tagged(version=2).bytes(), ME + ": file `bad' has unsupported version 2\n"),
    err("bad tag", g.Tagged().raw(b"\7").bytes(), ME + ": bad: found bad tag 7 (file corrupted?)\n"),
    err("zero rate", g.Tagged().hist(0x20100, 0x20300, [1, 2], rate=0).bytes(),
        ME + ": bad: histogram record with a zero profiling rate (file corrupted?)\n"),
    err("low above high", g.Tagged().hist(0x20300, 0x20100, [1, 2]).bytes(),
        ME + ": bad: histogram record with low pc above high pc (file corrupted?)\n"),
    err("zero scale", g.Tagged().hist(0x20100, 0x20101, [1, 2]).bytes(),
        ME + ": bad: histogram record with a zero scale (file corrupted?)\n"),
    err("overlapping histograms", g.Tagged().hist(0x20100, 0x20200, [1, 2]).hist(0x20180, 0x20280, [1, 2]).bytes(),
        ME + ": overlapping histogram records\n"),
    err("truncated bins", g.Tagged().hist(0x20100, 0x20200, [1, 2, 3, 4]).bytes()[:-3],
        ME + ": bad: unexpected EOF after reading 2 of 4 samples\n"),
    err("truncated arc", g.Tagged().arc(1, 2, 3).bytes()[:-1], ME + ": bad: unexpected end of file\n"),
    err("truncated block record", g.Tagged().bb([(1, 2)]).bytes()[:-1], ME + ": bad: unexpected end of file\n",
        "-l"),
    err("changed dimension", g.Tagged().hist(0x20100, 0x20200, [1]).hist(0x20100, 0x20200, [1], dim=b"bytes").bytes(),
        ME + ": dimension unit changed between histogram records\n" + ME + ": from 'seconds'\n" + ME +
        ": to 'bytes'\n"),
    err("no magic, tagged required", OLD_BSD, ME + ": file `bad' has bad magic cookie\n", "-Om"),
    err("no version word, 4.4BSD required", OLD_BSD, ME + ": file `bad' has bad magic cookie\n", "-O4"),
    err("BSD garbage", b"x" * 40, ME + ": file `bad' has a histogram with a zero scale\n"),
    dict(run(IMAGE, "a", "bad", files={"a": OLD_BSD, "bad": g.bsd(0x20100, 0x20300, [1, 2, 3, 4])}),
         name="BSD files that differ", stdout="", stderr="bad: incompatible with first gmon file\n", status=1),
    err("prof format", GMON, ME + ": sorry, file format `prof' is not yet supported\n", "-Op"),
    dict(run("-p", IMAGE, "a", files={"a": profile(hist=False)}), name="flat profile without a histogram",
         stdout="", stderr=ME + ": gmon.out file is missing histogram\n", status=1),
    dict(run("-q", IMAGE, "a", files={"a": profile(arcs=False)}), name="call graph without arcs",
         stdout="", stderr=ME + ": gmon.out file is missing call-graph data\n", status=1),
    dict(run("-s", "-Ob", IMAGE, "a", "b", files={"a": g.bsd(0x20100, 0x20300, bins(b1=65535)),
                                                 "b": g.bsd(0x20100, 0x20300, bins(b1=1))}),
         name="a BSD summary cannot hold a bin of 65536",
         stdout="", status=1,
         stderr=ME + ": gmon.sum: bin 1 holds 65536 samples, more than the BSD format can hold\n"),

    # The command line.
    dict(cmd=[K, "-O", "x"], name="unknown file format", stdout="", stderr=ME + ": unknown file format x\n",
         status=1),
    dict(cmd=[K, "--demangle=nosuch"], name="unknown demangling style", stdout="",
         stderr=ME + ": unknown demangling style `nosuch'\n", status=1),
    dict(cmd=[K, "-r", "-R", "map"], name="two orderings", stdout="",
         stderr=ME + ": Only one of --function-ordering and --file-ordering may be specified.\n", status=1),
    dict(cmd=[K], name="default image name", stdout="", stderr="a.out: No such file or directory\n", status=1),
    dict(cmd=[K, "-S", "nosuch", IMAGE], name="missing symbol file", stdout="",
         stderr=ME + ": could not open nosuch.\n", status=1),
    dict(cmd=[K, "-S", "syms", IMAGE], files={"syms": "0 D data\nT x\n"}, name="symbol file without text symbols",
         stdout="", stderr=ME + ": file `syms' has no symbols\n", status=1),
    dict(cmd=[K, "-S", "syms", "syms"], files={"syms": SYMS}, name="image not in executable format", stdout="",
         stderr=ME + ": syms: not in executable format\n", status=1),
    dict(cmd=[K, "--version"], name="version",
         stdout="ZUN kaliper (ZUN Korvel) 2.32\nBased on an earlier call-graph profiler.\n"
         "This program is free software; it comes with absolutely no warranty.\n"),
    dict(cmd=[K, "--bogus"], name="unknown option", stdout="", stderr=None, status=1),
]
