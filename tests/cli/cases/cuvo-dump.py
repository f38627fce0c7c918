"""cuvo-dump: notes and counter-data files made by the test writer
(tests/common/cuvo_writer.py) in both byte orders, every record kind, -l,
-p and -w, and the damaged and foreign files.

The notes fixture is one function, main of prog.c (lines 3 to 9), with 7
blocks: the entry falls into block 2, which leaves for blocks 3 to 6 (the
writer puts those four arcs on the spanning tree) and for the exit by a
fake arc; blocks 3 to 6 go to the exit.  Block 4 has a second line, 20 of
inc.h.

The data fixture is one function with 9 arcs counters 1..9, a single-value
triple and an indirect-call group, and a function without data after it.
Its word positions: header 0-2, summary 3 (body of 17 + 5 * 8 words),
FUNCTION 62, COUNTERS 67, 87 and 95, the empty FUNCTION 115, the end 117.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "common"))
import cuvo_writer as cw  # noqa: E402

D = cw.DataFunction


def notes(swapped=False, unexecuted=1):
    f = cw.Function("main", "prog.c", 3, 9, ident=1, lineno_checksum=0x1111, cfg_checksum=0x2222)
    b = [f.block(3), f.block(5, 6), f.block(7), f.block(8), f.block(9)]
    f.line(b[2], 20, file="inc.h")
    f.arc(0, b[0], 10, fall=True)
    for t, n in zip(b[1:], (4, 3, 2, 1)):
        f.arc(b[0], t, n)
    f.arc(b[0], cw.EXIT, 0, fake=True)
    for t, n in zip(b[1:], (4, 3, 2, 1)):
        f.arc(t, cw.EXIT, n)
    return cw.notes([f], swapped=swapped, unexecuted=unexecuted)


def sub(n, prefix="n.cvno:"):
    """The start of a body line at depth n (blanks of the depth, then 14)."""
    return prefix + " " * (min(2 * n, 4) + 14)


NOTES_SHORT = """\
n.cvno:note:magic `cvno':version `A83*'
n.cvno:stamp 24301
n.cvno:  01000000:  13:FUNCTION ident=1, lineno_checksum=0x00001111, cfg_checksum=0x00002222, `main' prog.c:3:1:9
n.cvno:    01410000:   1:BLOCKS 7 blocks
n.cvno:    01430000:   3:ARCS 1 arcs
n.cvno:    01430000:  11:ARCS 5 arcs
n.cvno:    01430000:   3:ARCS 1 arcs
n.cvno:    01430000:   3:ARCS 1 arcs
n.cvno:    01430000:   3:ARCS 1 arcs
n.cvno:    01430000:   3:ARCS 1 arcs
n.cvno:    01450000:   8:LINES
n.cvno:    01450000:   9:LINES
n.cvno:    01450000:  13:LINES
n.cvno:    01450000:   8:LINES
n.cvno:    01450000:   8:LINES
"""

NOTES_LONG = f"""\
n.cvno:note:magic `cvno':version `A83*'
n.cvno:stamp 24301
n.cvno:  01000000:  13:FUNCTION ident=1, lineno_checksum=0x00001111, cfg_checksum=0x00002222, `main' prog.c:3:1:9
n.cvno:    01410000:   1:BLOCKS 7 blocks
n.cvno:    01430000:   3:ARCS 1 arcs
{sub(2)}block 0: 2:0005(tree,fall)
n.cvno:    01430000:  11:ARCS 5 arcs
{sub(2)}block 2: 3:0001(tree) 4:0001(tree) 5:0001(tree) 6:0001(tree)
{sub(2)}block 2: 1:0002(fake)
n.cvno:    01430000:   3:ARCS 1 arcs
{sub(2)}block 3: 1:0000
n.cvno:    01430000:   3:ARCS 1 arcs
{sub(2)}block 4: 1:0000
n.cvno:    01430000:   3:ARCS 1 arcs
{sub(2)}block 5: 1:0000
n.cvno:    01430000:   3:ARCS 1 arcs
{sub(2)}block 6: 1:0000
n.cvno:    01450000:   8:LINES
{sub(2)}block 2:`prog.c':3
n.cvno:    01450000:   9:LINES
{sub(2)}block 3:`prog.c':5, 6
n.cvno:    01450000:  13:LINES
{sub(2)}block 4:`prog.c':7
{sub(2)}block 4:`inc.h':20
n.cvno:    01450000:   8:LINES
{sub(2)}block 5:`prog.c':8
n.cvno:    01450000:   8:LINES
{sub(2)}block 6:`prog.c':9
"""

HISTOGRAM = {1: (1, 1, 1), 2: (1, 2, 2), 3: (1, 3, 3), 4: (1, 4, 4), 5: (1, 5, 5), 6: (1, 6, 6), 7: (1, 7, 7),
             8: (2, 8, 17)}


def data(swapped=False, summary_tag=cw.TAG_PROGRAM_SUMMARY, histogram=HISTOGRAM):
    fns = [D(1, {0: list(range(1, 10)), 3: [10, 5, 20], 8: [0, 100, 9, 200, 4, 0, 0, 0, 0]}),
           D(2, placeholder=True)]
    w = cw.Words(swapped).word(cw.DATA_MAGIC, cw.VERSION, 0x5EED)
    w.record(summary_tag, cw.summary_body(swapped, checksum=0xABCD, num=9, runs=1, sum_all=45, run_max=9,
                                          sum_max=9, histogram=histogram))
    w.extend(cw.function_data_records(fns, swapped)).word(0)
    return w.bytes()


def data_out(name="d.cvda", swapped=False, positions=False, long=True, summary="PROGRAM_SUMMARY", tag="a3000000",
             ws=""):
    """The dump of data(): with long the counters, with positions the word
    positions, ws (lines) after the summary."""
    def at(pos):
        return f"{name}:{pos:5d}:" if positions else f"{name}:"

    def body(pos, text):
        return at(pos) + " " * 18 + text + "\n" if long else ""

    S = at(0) + " " * 16
    magic = "advc" if swapped else "cvda"
    out = f"""\
{name}:data:magic `{magic}':version `A83*'{" (swapped endianness)" if swapped else ""}
{name}:stamp 24301
{at(3)}  {tag}:  57:{summary} checksum=0x0000abcd
{S}counts=9, runs=1, sum_all=45, run_max=9, sum_max=9
{S}counter histogram:
"""
    for b, v in enumerate([1, 2, 3, 4, 5, 6, 7], 1):
        out += f"{S} {b}: num counts=1, min counter={v}, cum_counter={v}\n"
    out += f"{S} 8: num counts=2, min counter=8, cum_counter=17\n" + ws
    out += f"{at(62)}  01000000:   3:FUNCTION ident=1, lineno_checksum=0x00010001, cfg_checksum=0x00020001\n"
    out += f"{at(67)}    01a10000:  18:COUNTERS arcs 9 counts\n"
    out += body(69, " 0: 1 2 3 4 5 6 7 8 ") + body(85, " 8: 9 ")
    out += f"{at(87)}    01a70000:   6:COUNTERS single 3 counts\n" + body(89, " 0: 10 5 20 ")
    out += f"{at(95)}    01b10000:  18:COUNTERS indirect_call_topn 9 counts\n"
    out += body(97, " 0: 0 100 9 200 4 0 0 0 ") + body(113, " 8: 0 ")
    out += f"{at(115)}  01000000:   0:FUNCTION placeholder\n"
    return out


def working_sets(name, sets):
    """The -w lines after a summary at depth 1: sets is the list of 128
    (count, minimum) pairs."""
    out = f"{name}:" + " " * 16 + "counter working sets:\n"
    for i, (n, lo) in enumerate(sets):
        pct = 78 * (i + 1) if i < 127 else 9990
        out += f"{name}:" + " " * 18 + f"{pct // 100}.{pct % 100:02d}%: num counts={n}, min counter={lo}\n"
    return out


USAGE = """\
Usage: cuvo-dump [OPTION] ... cuvofiles
Print coverage file contents
  -h, --help           Print this help
  -l, --long           Dump record contents too
  -p, --positions      Dump record positions
  -v, --version        Print version number
  -w, --working-sets   Dump working set computed from summary

For bug reporting instructions, please see:
<https://bugs.korvel.invalid/>.
"""

VERSION = """\
cuvo-dump (ZUN Korvel) 8.3.0
Copyright (C) 2026 The Korvel toolchain developers.
This program is free software; you may redistribute it under the terms of
the licence that comes with its sources.
This program has absolutely no warranty.
"""

DATA_HEAD = "d.cvda:data:magic `cvda':version `A83*'\nd.cvda:stamp 1\n"


def damaged(records):
    return cw.Words().word(cw.DATA_MAGIC, cw.VERSION, 1).extend(records).bytes()


CASES = [
    dict(name="notes", cmd=["cuvo-dump", "n.cvno"], files={"n.cvno": notes()}, stdout=NOTES_SHORT, stderr=""),
    dict(name="notes-long", cmd=["cuvo-dump", "-l", "n.cvno"], files={"n.cvno": notes()}, stdout=NOTES_LONG,
         stderr=""),
    dict(name="notes-swapped", cmd=["cuvo-dump", "--long", "n.cvno"], files={"n.cvno": notes(swapped=True)},
         stdout=NOTES_LONG.replace("magic `cvno':version `A83*'", "magic `onvc':version `A83*' (swapped endianness)"),
         stderr=""),
    dict(name="notes-without-unexecuted-blocks", cmd=["cuvo-dump", "n.cvno"], files={"n.cvno": notes(unexecuted=0)},
         stdout=NOTES_SHORT.replace("n.cvno:stamp 24301\n",
                                    "n.cvno:stamp 24301\nn.cvno: has_unexecuted_block is not supported\n"),
         stderr=""),
    dict(name="data-long-positions", cmd=["cuvo-dump", "-l", "-p", "d.cvda"], files={"d.cvda": data()},
         stdout=data_out(positions=True), stderr=""),
    dict(name="data-long-options", cmd=["cuvo-dump", "--long", "--positions", "d.cvda"], files={"d.cvda": data()},
         stdout=data_out(positions=True), stderr=""),
    dict(name="data-swapped", cmd=["cuvo-dump", "-l", "d.cvda"], files={"d.cvda": data(swapped=True)},
         stdout=data_out(swapped=True), stderr=""),
    dict(name="object-summary", cmd=["cuvo-dump", "-l", "d.cvda"],
         files={"d.cvda": data(summary_tag=cw.TAG_OBJECT_SUMMARY)},
         stdout=data_out(summary="OBJECT_SUMMARY", tag="a1000000"), stderr=""),
    # sum_all 45: the 127 sets of 0 are reached by the first counter of 8;
    # the last (45) needs all 9 counters.
    dict(name="working-sets", cmd=["cuvo-dump", "-w", "d.cvda"], files={"d.cvda": data()},
         stdout=data_out(long=False, ws=working_sets("d.cvda", [(1, 8)] * 127 + [(9, 1)])), stderr=""),
    # No counters in the histogram: every working set stays empty.
    dict(name="working-sets-of-an-empty-histogram", cmd=["cuvo-dump", "-w", "e.cvda"],
         files={"e.cvda": cw.Words().word(cw.DATA_MAGIC, cw.VERSION, 1).record(
             cw.TAG_PROGRAM_SUMMARY, cw.summary_body(runs=0)).word(0).bytes()},
         stdout="e.cvda:data:magic `cvda':version `A83*'\ne.cvda:stamp 1\n"
         "e.cvda:  a3000000:  17:PROGRAM_SUMMARY checksum=0x00000000\n"
         "e.cvda:" + " " * 16 + "counts=0, runs=0, sum_all=0, run_max=0, sum_max=0\n"
         "e.cvda:" + " " * 16 + "counter histogram:\n" + working_sets("e.cvda", [(0, 0)] * 128), stderr=""),
    dict(name="help-then-the-file", cmd=["cuvo-dump", "-h", "n.cvno"], files={"n.cvno": notes()},
         stdout=USAGE + NOTES_SHORT, stderr=""),
    dict(name="help-long", cmd=["cuvo-dump", "--help"], stdout=USAGE, stderr=""),
    dict(name="version", cmd=["cuvo-dump", "-v"], stdout=VERSION, stderr=""),
    dict(name="version-long-then-the-file", cmd=["cuvo-dump", "--version", "n.cvno"], files={"n.cvno": notes()},
         stdout=VERSION + NOTES_SHORT, stderr=""),
    dict(name="unknown-flag-goes-on", cmd=["cuvo-dump", "-q", "n.cvno"], files={"n.cvno": notes()},
         stdout=NOTES_SHORT, stderr="{bin}/cuvo-dump: invalid option -- 'q'\nunknown flag `q'\n"),
    dict(name="unknown-long-option", cmd=["cuvo-dump", "--quiet"], stdout="",
         stderr="{bin}/cuvo-dump: unrecognized option '--quiet'\nunknown flag `?'\n"),
    dict(name="no-operand", cmd=["cuvo-dump"], stdout="", stderr=""),
    # A file that cannot be dumped fails the run; the others are dumped.
    dict(name="cannot-open", cmd=["cuvo-dump", "absent.cvda", "n.cvno"], files={"n.cvno": notes()},
         stdout=NOTES_SHORT, stderr="absent.cvda:cannot open\n", status=1),
    dict(name="not-a-coverage-file", cmd=["cuvo-dump", "x.cvda", "n.cvno"],
         files={"x.cvda": b"\x7fELF\x01\x01\x01\x00", "n.cvno": notes()},
         stdout="x.cvda:not a cuvo file\n" + NOTES_SHORT, stderr="", status=1),
    dict(name="empty-file", cmd=["cuvo-dump", "e.cvda"], files={"e.cvda": b""},
         stdout="e.cvda:not a cuvo file\n", stderr="", status=1),
    dict(name="other-version", cmd=["cuvo-dump", "d.cvda"],
         files={"d.cvda": cw.Words().word(cw.DATA_MAGIC, cw.text_word("A84*"), 1).word(0).bytes()},
         stdout="d.cvda:data:magic `cvda':version `A84*'\nd.cvda:warning:current version is `A83*'\n"
                "d.cvda:stamp 1\n", stderr=""),
    # Tags of depth 3 and 4 are still indented by 4 blanks; 0x12345678 is
    # no valid tag and no sub-tag of the counters before it.
    dict(name="odd-tags", cmd=["cuvo-dump", "d.cvda"], files={"d.cvda": damaged(
        cw.Words().record(cw.TAG_FUNCTION, [1, 2, 3]).record(cw.counter_tag(0), [])
        .record(cw.counter_tag(0) + 0x100, []).record(0x12345678, [7]).record(0x01FF0000, []))},
        stdout=DATA_HEAD + "d.cvda:  01000000:   3:FUNCTION ident=1, lineno_checksum=0x00000002, "
        "cfg_checksum=0x00000003\n"
        "d.cvda:    01a10000:   0:COUNTERS arcs 0 counts\n"
        "d.cvda:    01a10100:   0:UNKNOWN\n"
        "d.cvda:tag `12345678' is invalid\n"
        "d.cvda:tag `12345678' is incorrectly nested\n"
        "d.cvda:    12345678:   1:UNKNOWN\n"
        "d.cvda:    01ff0000:   0:UNKNOWN\n", stderr=""),
    # BLOCKS of 3 words reads one; of none, the tag of the next record.
    dict(name="size-mismatch", cmd=["cuvo-dump", "-l", "n.cvno"], files={"n.cvno": cw.Words().word(
        cw.NOTE_MAGIC, cw.VERSION, 1, 1).record(cw.TAG_BLOCKS, [7, 8, 9]).record(cw.TAG_BLOCKS, [])
        .record(cw.TAG_ARCS, [2]).bytes()},
        stdout="n.cvno:note:magic `cvno':version `A83*'\nn.cvno:stamp 1\n"
        "n.cvno:    01410000:   3:BLOCKS 7 blocks\n"
        "n.cvno:record size mismatch 8 bytes unread\n"
        "n.cvno:    01410000:   0:BLOCKS 21168128 blocks\n"
        "n.cvno:record size mismatch 4 bytes overread\n"
        "n.cvno:    01430000:   1:ARCS 0 arcs\n", stderr=""),
    dict(name="size-mismatch-only-with-long", cmd=["cuvo-dump", "n.cvno"], files={"n.cvno": cw.Words().word(
        cw.NOTE_MAGIC, cw.VERSION, 1, 1).record(cw.TAG_BLOCKS, [7, 8, 9]).bytes()},
        stdout="n.cvno:note:magic `cvno':version `A83*'\nn.cvno:stamp 1\n"
        "n.cvno:    01410000:   3:BLOCKS 7 blocks\n", stderr=""),
    # A body claiming 1000 counters in a file that holds 2: the file is cut
    # short, which the dump says, and it fails.
    dict(name="body-past-the-end", cmd=["cuvo-dump", "-l", "d.cvda"], files={"d.cvda": damaged(
        cw.Words().record(cw.TAG_FUNCTION, [1, 2, 3]).word(cw.counter_tag(0), 2000).counter(5).counter(6))},
        stdout=DATA_HEAD + "d.cvda:  01000000:   3:FUNCTION ident=1, lineno_checksum=0x00000002, "
        "cfg_checksum=0x00000003\n"
        "d.cvda:    01a10000:2000:COUNTERS\n"
        "d.cvda:file is cut short inside the record at 8\n", stderr="", status=1),
    dict(name="corrupt-summary-is-fatal", cmd=["cuvo-dump", "d.cvda", "n.cvno"],
         files={"d.cvda": data(histogram={252: (1, 1, 1)}), "n.cvno": notes()},
         stdout="d.cvda:data:magic `cvda':version `A83*'\nd.cvda:stamp 24301\n"
                "d.cvda:  a3000000:  22:PROGRAM_SUMMARY",
         stderr="cuvo-dump: fatal error: corrupted profile info: summary histogram index is corrupt\n"
                "compilation terminated.\n", status=1),
]


def fifo(path):
    os.mkfifo(path)


NOTES_CUT = cw.Words().word(cw.NOTE_MAGIC, cw.VERSION, 1, 1).word(cw.TAG_FUNCTION, 13, 1, 2, 3).bytes()

CASES += [
    # A FIFO named as an operand is refused at once, never waited on.
    dict(name="fifo-operand", cmd=["cuvo-dump", "p.cvno"], files={"p.cvno": fifo}, timeout=10, stdout="",
         stderr="p.cvno:cannot open\n", status=1),
    # A file cut inside a record says so and fails: no fields made up of
    # zeros and null names.
    dict(name="cut-function-record", cmd=["cuvo-dump", "n.cvno"], files={"n.cvno": NOTES_CUT},
         stdout="n.cvno:note:magic `cvno':version `A83*'\nn.cvno:stamp 1\nn.cvno:  01000000:  13:FUNCTION\n"
                "n.cvno:file is cut short inside the record at 4\n", stderr="", status=1),
    dict(name="cut-in-the-header", cmd=["cuvo-dump", "d.cvda"],
         files={"d.cvda": cw.Words().word(cw.DATA_MAGIC, cw.VERSION).bytes()},
         stdout="d.cvda:data:magic `cvda':version `A83*'\nd.cvda:file is cut short inside the header\n",
         stderr="", status=1),
    # A summary of three words shows zeros for what it lacks, and the
    # records after it are still read.
    dict(name="short-summary", cmd=["cuvo-dump", "d.cvda"], files={"d.cvda": damaged(cw.Words().record(
        cw.TAG_PROGRAM_SUMMARY, [7, 1, 2]).record(cw.TAG_FUNCTION, [1, 2, 3]))},
         stdout=DATA_HEAD + "d.cvda:  a3000000:   3:PROGRAM_SUMMARY checksum=0x00000007\n"
         "d.cvda:                counts=1, runs=2, sum_all=0, run_max=0, sum_max=0\n"
         "d.cvda:                counter histogram:\n"
         "d.cvda:  01000000:   3:FUNCTION ident=1, lineno_checksum=0x00000002, cfg_checksum=0x00000003\n",
         stderr=""),
    dict(name="standard-output-full", cmd=["sh", "-c", "exec {bin}/cuvo-dump d.cvda >/dev/full"],
         files={"d.cvda": data()}, stdout="",
         stderr="cuvo-dump: error writing standard output: No space left on device\n", status=1),
]
