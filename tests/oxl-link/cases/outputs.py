"""The files an oxl-link run writes: an output that is also an input (by
any name) is refused before anything is written; a link that fails keeps
the file the output names as it was; a node that is not a regular file
(a device, a FIFO) is written in place, never replaced or
removed; a link that ends early (a fatal message, a signal, the file-size
limit) leaves no temporary file behind; a version script is read only
when it is a regular file.

Run as a script (python3 outputs.py interrupt DRIVER SIGNAL), this file
links into a FIFO that nobody reads, so that the link waits with its
temporary file made, sends the signal and prints how the driver ended
and which temporaries are left."""
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import assemble, made_once  # noqa: E402

HERE = os.path.abspath(__file__)
ARM = "armv7a-linux-gnueabi"
START = """\
	.text
	.globl _start
_start:
	mov r0, #3
	mov r7, #1
	svc #0
"""
# Over the file-size limits of the cases below.
BIG = START + "\t.data\n\t.space 16384, 1\n"
# A call to a function of a section of its own, for --gc-sections.
CALL = """\
	.text
	.globl _start
_start:
	bl foo
	mov r7, #1
	svc #0
	.section .text.foo,"ax",%progbits
	.globl foo
foo:
	bx lr
"""
PREVIOUS = b"the previous output\n"


def make_local(path, out, name):
    """A copy of the object at path whose global symbol name is marked local
    while it stays among the globals: a reference to it reaches no entry of
    the link's table."""
    b = bytearray(open(path, "rb").read())
    shoff, = struct.unpack_from("<I", b, 0x20)
    shnum, = struct.unpack_from("<H", b, 0x30)
    secs = [struct.unpack_from("<10I", b, shoff + i * 40) for i in range(shnum)]
    for s in secs:
        if s[1] != 2:  # SHT_SYMTAB
            continue
        off, size, link, first, ent = s[4], s[5], s[6], s[7], s[9]
        strs = secs[link][4]
        for i in range(first, size // ent):
            at = off + i * ent
            st_name, = struct.unpack_from("<I", b, at)
            if b[strs + st_name:b.index(0, strs + st_name)] == name:
                b[at + 12] &= 0x0f  # STB_LOCAL
    with open(out, "wb") as f:
        f.write(b)


def make_inputs(d):
    assemble(d, "start", START)
    assemble(d, "big", BIG)
    assemble(d, "call", CALL)
    make_local(os.path.join(d, "call.o"), os.path.join(d, "badcall.o"), b"foo")
    os.unlink(os.path.join(d, "call.o"))
    with open(os.path.join(d, "needs.c"), "w") as f:
        f.write("int host_value(void);\nint _start(void) { return host_value(); }\n")
    subprocess.run(["clang", "--target=" + ARM, "-c", os.path.join(d, "needs.c"), "-o", os.path.join(d, "needs.o")],
                   check=True)
    os.unlink(os.path.join(d, "needs.c"))
    shutil.copy(os.path.join(d, "start.o"), os.path.join(d, "keep.o"))
    subprocess.run(["llvm-ar", "rcs", os.path.join(d, "libk.a"), os.path.join(d, "start.o")], check=True)
    with open(os.path.join(d, "old"), "wb") as f:
        f.write(PREVIOUS)


SETUP = made_once("outputs-", make_inputs)


def temporaries(work):
    found = []
    for root, _, files in os.walk(work):
        found += [os.path.relpath(os.path.join(root, n), work) for n in files if n.startswith(".oxl")]
    return sorted(found)


def unchanged(*names, want=None):
    """The named files of the work directory hold want (by default the
    bytes of start.o, which keep.o copies), and no temporary file is left."""
    def check(work):
        expect = want if want is not None else open(os.path.join(work, "start.o"), "rb").read()
        for n in names:
            assert open(os.path.join(work, n), "rb").read() == expect, n + " changed"
        assert temporaries(work) == [], temporaries(work)
    return check


def still_archive(work):
    assert open(os.path.join(work, "libk.a"), "rb").read(8) == b"!<arch>\n", "libk.a changed"
    assert temporaries(work) == [], temporaries(work)


def no_temporaries(work):
    assert temporaries(work) == [], temporaries(work)


def node_kept(path, kind):
    def check(work):
        p = os.path.join(work, path)
        # A symbolic link to a device (see device) stays one.
        mode = os.lstat(p).st_mode
        assert kind(os.stat(p).st_mode) and (stat.S_ISLNK(mode) or kind(mode)), path + " is not the node it was"
        no_temporaries(work)
    return check


def hard_link(to):
    return lambda path: os.link(os.path.join(os.path.dirname(path), to), path)


def sym_link(to):
    return lambda path: os.symlink(to, path)


def device(name, major, minor):
    """A character device of the case's own (root makes one; anyone else a
    symbolic link to the system's), so that a link that replaced or removed
    it would harm no node of the system."""
    def make(path):
        if os.geteuid() == 0:
            os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(major, minor))
        else:
            os.symlink("/dev/" + name, path)
    return make


def fifo(path):
    os.mkfifo(path)


def directory(path):
    os.mkdir(path)


def fifo_copy_is_the_program(work):
    assert stat.S_ISFIFO(os.lstat(os.path.join(work, "fifo")).st_mode)
    got = open(os.path.join(work, "got"), "rb").read()
    assert got and got == open(os.path.join(work, "prog"), "rb").read(), "the FIFO gave other bytes"
    no_temporaries(work)


REFUSED = "oxl-link: cannot write {out}: it is also {what} ({inp})\n"

CASES = [
    # Every name of an input is refused as the output (and as the import
    # library); the input stays whole.
    {
        "name": f"the output is an input: {label}",
        "cmd": ["oxl-link"] + args,
        "files": files,
        "stderr": REFUSED.format(out=out, what=what, inp=inp),
        "status": 1,
        "check": check,
    }
    for label, args, files, out, what, inp, check in [
        ("the same path", ["-o", "keep.o", "keep.o"], {}, "keep.o", "an input", "keep.o", unchanged("keep.o")),
        ("a hard link", ["-o", "hard.o", "keep.o"], {"hard.o": hard_link("keep.o")}, "hard.o", "an input",
         "keep.o", unchanged("keep.o", "hard.o")),
        ("a symbolic link", ["-o", "sym.o", "keep.o"], {"sym.o": sym_link("keep.o")}, "sym.o", "an input",
         "keep.o", unchanged("keep.o")),
        ("an archive found by -l", ["-o", "libk.a", "-L.", "-lk"], {}, "libk.a", "an input", "./libk.a", still_archive),
        ("the version script", ["--version-script", "v.map", "-o", "v.map", "start.o"],
         {"v.map": "V1 { global: *; };\n"}, "v.map", "an input", "v.map", unchanged("v.map", want=b"V1 { global: *; };\n")),
        ("the import library", ["--out-implib", "keep.o", "-o", "prog", "start.o", "keep.o"], {}, "keep.o",
         "an input", "keep.o", unchanged("keep.o")),
        ("the import library is the output", ["--out-implib", "prog", "-o", "prog", "start.o"], {}, "prog",
         "the output", "prog", no_temporaries),
    ]
] + [
    # A link that fails leaves the file the output names as it was, and no
    # temporary file.
    {
        "name": "an undefined symbol keeps the previous output",
        "cmd": ["oxl-link", "-o", "old", "needs.o"],
        "stderr": "oxl-link: needs.o:.text: undefined reference to `host_value'\n",
        "status": 1,
        "check": unchanged("old", want=PREVIOUS),
    },
    {
        "name": "a link that writes nothing keeps the previous output",
        "cmd": ["oxl-link", "--no-final-link", "-o", "old", "start.o"],
        "stderr": "",
        "check": unchanged("old", want=PREVIOUS),
    },
    {
        # The file-size limit with SIGXFSZ ignored: the write fails.
        "name": "a write that fails keeps the previous output",
        "cmd": ["sh", "-c", "trap '' XFSZ; ulimit -f 8; exec {bin}/oxl-link -o old big.o"],
        "stderr": "oxl-link: final link failed: No space left on device\n",
        "status": 1,
        "check": unchanged("old", want=PREVIOUS),
    },
    {
        "name": "the file-size limit ends the link, which leaves no temporary",
        "cmd": ["sh", "-c", "ulimit -f 8; exec {bin}/oxl-link -o old big.o"],
        "stderr": "",
        "status": -signal.SIGXFSZ,
        "check": unchanged("old", want=PREVIOUS),
    },
    {
        # The fatal message ends the program from inside the library.
        "name": "a fatal link message leaves no temporary",
        "cmd": ["oxl-link", "--gc-sections", "-o", "out", "badcall.o"],
        "stderr": "oxl-link: corrupt input: badcall.o\n",
        "status": 1,
        "check": lambda work: (no_temporaries(work), not os.path.exists(os.path.join(work, "out"))),
    },
    {
        "name": "a directory is not an output",
        "cmd": ["oxl-link", "-o", "d", "start.o"],
        "files": {"d": directory},
        "stderr": "oxl-link: cannot open output file d: Is a directory\n",
        "status": 1,
        "check": node_kept("d", stat.S_ISDIR),
    },
    # Nodes that are not regular files are written in place.
    {
        "name": "a device stays the device",
        "cmd": ["oxl-link", "-o", "null", "start.o"],
        "files": {"null": device("null", 1, 3)},
        "stderr": "",
        "check": node_kept("null", stat.S_ISCHR),
    },
    {
        "name": "a FIFO gets the program's bytes and stays a FIFO",
        "cmd": ["sh", "-c", "cat fifo > got & {bin}/oxl-link -o fifo start.o && wait && {bin}/oxl-link -o prog start.o"],
        "files": {"fifo": fifo},
        "stderr": "",
        "check": fifo_copy_is_the_program,
        "timeout": 30,
    },
    {
        "name": "a device's write error is reported",
        "cmd": ["oxl-link", "-o", "full", "start.o"],
        "files": {"full": device("full", 1, 7)},
        "stderr": "oxl-link: full: cannot write the output: No space left on device\n",
        "status": 1,
        "check": node_kept("full", stat.S_ISCHR),
    },
] + [
    # Nothing is written, so the node is not even opened: nobody need read
    # the FIFO.
    {
        "name": f"a failed link leaves {label} as it was",
        "cmd": ["oxl-link", "-o", node, "needs.o"],
        "files": {node: make},
        "stderr": "oxl-link: needs.o:.text: undefined reference to `host_value'\n",
        "status": 1,
        "check": node_kept(node, kind),
        "timeout": 30,
    }
    for label, node, make, kind in [
        ("a device", "null", device("null", 1, 3), stat.S_ISCHR),
        ("a FIFO", "fifo", fifo, stat.S_ISFIFO),
    ]
] + [
    {
        "name": f"{sig.name} during a link leaves no temporary",
        "cmd": [sys.executable, HERE, "interrupt", "{bin}/oxl-link", sig.name],
        "files": {"fifo": fifo},
        "stdout": f"ended by {sig.name}; left: []\n",
        "timeout": 60,
    }
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
] + [
    # A version script is a regular file of a bounded size; anything else
    # is refused at once.
    {
        "name": f"a version script that is {label}",
        "cmd": ["oxl-link", "--version-script", path, "-o", "out", "start.o"],
        "files": files,
        "stderr": f"oxl-link: cannot read version script {path}: {why}\n",
        "status": 1,
        "check": no_temporaries,
        "timeout": 30,
    }
    for label, path, files, why in [
        ("/dev/zero", "/dev/zero", {}, "not a regular file"),
        ("a FIFO", "v.fifo", {"v.fifo": fifo}, "not a regular file"),
        ("a directory", "v.dir", {"v.dir": directory}, "Is a directory"),
    ]
]


def interrupt(driver, name):
    sig = getattr(signal, name)
    os.mkdir("tmp")
    env = dict(os.environ, TMPDIR=os.path.abspath("tmp"))
    # The signal's default action, whatever this process inherited.
    p = subprocess.Popen([driver, "-o", "fifo", "start.o"], env=env,
                         preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))
    deadline = time.time() + 30
    while not temporaries("tmp") and time.time() < deadline and p.poll() is None:
        time.sleep(0.02)
    p.send_signal(sig)
    p.wait()
    how = signal.Signals(-p.returncode).name if p.returncode < 0 else f"status {p.returncode}"
    print(f"ended by {how}; left: {temporaries('.')}")


if __name__ == "__main__" and sys.argv[1:2] == ["interrupt"]:
    interrupt(sys.argv[2], sys.argv[3])
