# The drivers where use found them at fault: outputs that would write over
# an input, outputs and temporaries left behind by a child or the driver
# ended by a signal, temporaries that cannot be made, a standard output
# that cannot be written, files named on the command line or in spec files
# that are no regular files, and spec functions given bad words.
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velkcommon import checks, driver, exist, no_temporaries, script, setup  # noqa: E402

SETUP = setup


def fatal(text, prog="velk++"):
    return f"{prog}: fatal error: {text}\ncompilation terminated.\n"


def unchanged(name, text):
    def check(work):
        with open(os.path.join(work, name)) as f:
            got = f.read()
        assert got == text, f"{name} was written: {got!r}"
    return check


def fifo(path):
    os.mkfifo(path)


def hard_link(target):
    def make(path):
        os.link(os.path.join(os.path.dirname(path), target), path)
    return make


def unix_socket(path):
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.close()


# The output a program names after -o, found by the scripts below.
OUT = 'out=; prev=; for a; do [ "$prev" = -o ] && out=$a; prev=$a; done\n'


def later(check, seconds):
    """A check made once a child that outlived the driver would have done
    its late write."""
    def run(work):
        time.sleep(seconds)
        check(work)
    return run


SAME = "is the same as output file"
CASES = [
    # Outputs that the specs derive from the input, and another name of it.
    driver("save-temps output is the input", "velk++", "-Bsb", "-save-temps", "-c", "-x", "c++", "in.ii",
           files={"in.ii": "source\n"}, stdout="", stderr=fatal(f"input file 'in.ii' {SAME}"), status=1,
           check=checks(unchanged("in.ii", "source\n"), no_temporaries)),
    driver("assembler output is the input", "velk++", "-Bsb", "-S", "-x", "c++", "q.s", files={"q.s": "source\n"},
           stdout="", stderr=fatal(f"input file 'q.s' {SAME}"), status=1, check=unchanged("q.s", "source\n")),
    driver("object output is the input", "velk++", "-Bsb", "-c", "-x", "c++", "q.o", files={"q.o": "source\n"},
           stdout="", stderr=fatal(f"input file 'q.o' {SAME}"), status=1, check=unchanged("q.o", "source\n")),
    driver("output is a hard link of the input", "velk", "-Bsb", "-E", "a.c", "-o", "hard.c",
           files={"hard.c": hard_link("a.c")}, stdout="", stderr=fatal(f"input file 'hard.c' {SAME}", "velk"),
           status=1, check=unchanged("a.c", "x\n")),
    # A child that dies of a signal after writing its output: the output
    # goes, as after a failing exit.
    driver("assembler killed after writing its output", "velk++", "-Bdie", "-Bsb", "-c", "hello.cc", "-o", "out.o",
           files={"die/as": script(OUT + 'echo as > "$out"\nkill -s SEGV $$\n')}, stdout="", stderr=None, status=4,
           check=checks(exist(absent=["out.o"]), no_temporaries)),
    driver("assembler terminated after writing its output", "velk++", "-Bdie", "-Bsb", "-c", "hello.cc",
           files={"die/as": script(OUT + 'echo as > "$out"\nkill -s TERM $$\n')}, stdout="",
           stderr=fatal("Terminated signal terminated program as"), status=1,
           check=checks(exist(absent=["hello.o"]), no_temporaries)),
] + [
    # The driver alone gets the signal while a child runs: the child gets
    # it too and is waited for, so that it writes nothing afterwards; then
    # the driver's files go and it dies of the signal.
    driver(f"driver gets SIG{sig} while the assembler runs", "velk++", "-Bslow", "-Bsb", "-c", "hello.cc",
           "-o", "out.o",
           files={"slow/as": script(OUT + f'echo as > "$out"\nkill -s {sig} $PPID\nsleep 1\necho late >> "$out"\n')},
           stdout="", stderr="", status=128 + num, timeout=20,
           check=later(checks(exist(absent=["out.o"]), no_temporaries), 1.5))
    for sig, num in (("TERM", 15), ("HUP", 1), ("QUIT", 3))
] + [
    driver("driver gets SIGINT while the compiler runs", "velk++", "-Bslow", "-Bsb", "hello.cc", "-o", "prog",
           files={"slow/velk1plus": script(OUT + 'kill -s INT $PPID\nsleep 1\necho late > "$out"\n')},
           stdout="", stderr="", status=130, timeout=20, check=later(no_temporaries, 1.5)),
]


# A temporary directory whose name leaves room for the names ending ".s"
# and ".o" (4095 characters with the NUL) but not for ".res", which the link
# makes after the compiler's and the assembler's files.
LONG_TMP = "t/" + "/".join(["d" * 250] * 16) + "/" + "e" * (4084 - 2 - 16 * 251)


def long_tmp(path):
    fd = os.open(os.path.dirname(path), os.O_RDONLY)
    for name in LONG_TMP.split("/"):
        os.mkdir(name, dir_fd=fd)
        nfd = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    os.close(fd)


def empty_tmp(work):
    fd = os.open(work, os.O_RDONLY)
    for name in LONG_TMP.split("/"):
        nfd = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    left = os.listdir(fd)
    os.close(fd)
    assert not left, "left behind: " + " ".join(left)


assert len(LONG_TMP) == 4084
CASES += [
    driver("temporary that cannot be made", "velk++", "-Bsb", "hello.cc", "-o", "prog", env={"TMPDIR": LONG_TMP},
           files={"t": long_tmp}, stdout="",
           stderr=fatal(f"cannot create temporary file in {LONG_TMP}/: File name too long"), status=1,
           check=checks(empty_tmp, exist(absent=["prog"]))),
]


def time_report(work):
    lines = open(os.path.join(work, "times")).read().splitlines()
    assert [line.split()[2] for line in lines] == ["velk1", "as"], lines
    for line in lines:
        user, system = (float(t) for t in line.split()[:2])
        assert user >= 0 and system >= 0 and user + system > 0, line
    assert lines[1].endswith(" -o a.o " + lines[0].split()[-1]), lines


def full(prog, *args):
    quoted = " ".join("'%s'" % a for a in args)
    return ["sh", "-c", f"exec {{bin}}/{prog} {quoted} >/dev/full"]


FULL = "error writing standard output: No space left on device\n"
CASES += [
    dict(name=f"standard output full: {prog} {opt}", cmd=full(prog, opt), stdout="", stderr=f"{prog}: {FULL}",
         status=1)
    for prog, opt in (("velk++", "--help"), ("velk++", "--version"), ("velk++", "-dumpspecs"),
                      ("velk++", "-print-search-dirs"), ("velk++", "-print-sysroot"), ("velk++", "-dumpmachine"),
                      ("velk++", "-print-prog-name=as"), ("velk", "--version"), ("cpp", "-dumpmachine"))
] + [
    dict(name="standard output closed", cmd=["sh", "-c", "exec {bin}/cpp --version >&-"], stdout="",
         stderr="cpp: error writing standard output: Bad file descriptor\n", status=1),
    # Files named on the command line that cannot be used as they are.
    # A time report: a line per child, its user and system times, its
    # name and arguments; one asked for and not written fails the run.
    driver("time report written", "velk", "-Bsb", "-time=times", "-c", "a.c", stdout="", stderr="",
           check=time_report),
    # A time report asked for and not written fails the run.
    driver("time report that cannot be opened", "velk++", "-Bsb", "-time=nodir/times", "-c", "hello.cc", stdout="",
           stderr="velk++: error: cannot write the times of -time= to 'nodir/times': No such file or directory\n",
           status=1, check=exist(absent=["hello.o"])),
    driver("time report to a FIFO nobody reads", "velk++", "-Bsb", "-time=pipe", "-c", "hello.cc",
           files={"pipe": fifo}, stdout="", timeout=10, status=1,
           stderr="velk++: error: cannot write the times of -time= to 'pipe': No such device or address\n"),
    driver("time report to a full device", "velk", "-Bsb", "-time=/dev/full", "-c", "a.c", stdout="", status=1,
           stderr="velk: error: cannot write the times of -time= to '/dev/full': No space left on device\n",
           check=exist("a.o")),
    driver("spec file that is a FIFO", "velk++", "-Bsb", "-specs=pipe", "-c", "hello.cc", files={"pipe": fifo},
           stdout="", stderr="velk++: error: pipe: not a regular file\n", status=1, timeout=10),
    driver("spec file including a FIFO", "velk++", "-Bsb", "-Bincl", "-specs=my.specs", "-c", "hello.cc",
           files={"my.specs": "%include <pipe>\n", "incl/pipe": fifo}, stdout="",
           stderr="velk++: error: incl/pipe: not a regular file\n", status=1, timeout=10),
    driver("response file that cannot be read", "velk++", "-Bsb", "-c", "@sock", files={"sock": unix_socket},
           stdout="", stderr="velk++: error: sock: No such device or address\n" + fatal("no input files"),
           status=1),
]


def spec_fault(name, body, message):
    return driver(name, "velk++", "-Bsb", "-specs=my.specs", "-c", "hello.cc",
                  files={"my.specs": ".cc:\nshow " + body + "\n"}, stdout="", stderr=fatal(message), status=1,
                  check=no_temporaries)


# A spec file is outside input: words a spec function cannot use are the
# file's error, never an internal one.
CASES += [
    spec_fault("spec function arguments over two lines", "%:getenv(HOME\n x)", "malformed spec function arguments"),
    spec_fault("be8_linkopt with an unknown word", "%:be8_linkopt(foo)", "unrecognized operand to %:be8_linkopt"),
    spec_fault("rewrite_mcpu without a word", "%:rewrite_mcpu()", "too few arguments to %:rewrite_mcpu"),
    spec_fault("rewrite_march without a word", "%:rewrite_march()", "too few arguments to %:rewrite_march"),
    spec_fault("asm_auto_mfpu without a word", "%:asm_auto_mfpu()", "too few arguments to %:asm_auto_mfpu"),
    spec_fault("canon_arch without a word", "%:canon_arch()", "%:canon_for_mlib takes 1 or more pairs of parameters"),
]
