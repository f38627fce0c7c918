"""The command lines of real links: archive groups searched again until
nothing new is loaded, whole archives, -Bstatic and -Bdynamic, and the
link lines that the velk and velk++ drivers make for this target (taken
from their -### output and run as they stand), linked and run under
qemu-arm.

The velk lines name the drivers' start-up files and run-time libraries in
the -B directory: the ARM C library's own start-up files (crt1.o, crti.o,
crtn.o, Scrt1.o) and shared libraries for dynamic links; for the others
(crtbegin.o and the like, libvelk.a, libplusrt.a) small stand-ins of ours.
A static link takes stand-ins throughout: a start-up file of ours, a C
library archive whose member calls into libvelk.a, which calls back into
the start-up file, so that only the group's second search completes it."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once  # noqa: E402

LIB = "/usr/arm-linux-gnueabi/lib"
START = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun", "start.s")
ARM = "armv7a-linux-gnueabi"
CC = ["clang", "--target=" + ARM, "-fno-pic", "-O1", "-c"]
DYN_CC = ["clang", "--target=arm-linux-gnueabi", "-O1", "-c"]

TEXTS = {
    # a1 needs b1 (libb.a), which needs a2 (back in liba.a).
    "a1.c": "int b1(void);\nint a1(void) { return b1() + 1; }\n",
    "a2.c": "int a2(void) { return 40; }\n",
    "b1.c": "int a2(void);\nint b1(void) { return a2() + 1; }\n",
    "w.c": "int w_unused(void) { return 5; }\n",
    "main.c": "int a1(void);\nint main(void) { return a1(); }\n",
    "d.c": "int d_value(void) { return 7; }\n",
    "dmain.c": "int d_value(void);\nint main(void) { return d_value(); }\n",
    # The velk links.
    "hello.c": 'int printf(const char *, ...);\nint main(void) { printf("hello from %s\\n", "velk"); return 0; }\n',
    "smain.c": 'void put_str(const char *s);\nint main(void) { put_str("static hello\\n"); return 5; }\n',
    "putstr.c": "void __velk_put(const char *s, unsigned long n);\n"
                "void put_str(const char *s) { unsigned long n = 0; while (s[n]) n++; __velk_put(s, n); }\n",
    "vput.c": "void put(const char *s, unsigned long n);\n"
              "void __velk_put(const char *s, unsigned long n) { put(s, n); }\n",
}
# object: (compiler and flags, source)
OBJECTS = {name[:-2] + ".o": (CC, name) for name in TEXTS}
OBJECTS.update({
    "d.o": (CC + ["-fPIC"], "d.c"),
    "hello.o": (DYN_CC, "hello.c"),
    "hello-pie.o": (DYN_CC + ["-fPIE"], "hello.c"),
    "hello-pic.o": (DYN_CC + ["-fPIC"], "hello.c"),
})
EMPTY_ARCHIVE = b"!<arch>\n"


def make_inputs(d):
    for name, text in TEXTS.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    for obj, (cc, src) in OBJECTS.items():
        subprocess.run(cc + [os.path.join(d, src), "-o", os.path.join(d, obj)], check=True)
    subprocess.run(CC + [START, "-o", os.path.join(d, "start.o")], check=True)
    for name, members in (("liba.a", ["a1.o", "a2.o"]), ("libb.a", ["b1.o"]), ("libw.a", ["w.o"]),
                          ("libd.a", ["d.o"])):
        subprocess.run(["llvm-ar", "rcs", os.path.join(d, name)] + [os.path.join(d, m) for m in members],
                       check=True)
    empty = os.path.join(d, "empty.s")
    open(empty, "w").close()
    # The -B directories of the velk links: sb for dynamic ones, ss for
    # static ones.
    for b in ("sb", "ss"):
        os.mkdir(os.path.join(d, b))
        # The programs velk looks for: never run by -###.
        for prog in ("gather2", "lto-relay", "libwholeprog_plugin.so"):
            open(os.path.join(d, b, prog), "w").close()
            os.chmod(os.path.join(d, b, prog), 0o755)
    sb, ss = os.path.join(d, "sb"), os.path.join(d, "ss")
    for f in ("crt1.o", "crti.o", "crtn.o", "Scrt1.o"):
        os.symlink(os.path.join(LIB, f), os.path.join(sb, f))
    os.symlink(os.path.join(LIB, "libc.so.6"), os.path.join(sb, "libc.so"))
    os.symlink(os.path.join(LIB, "libm.so.6"), os.path.join(sb, "libm.so"))
    for f in ("crtbegin.o", "crtend.o", "crtbeginS.o", "crtendS.o"):
        subprocess.run(["llvm-mc", "-triple=" + ARM, "-filetype=obj", empty, "-o", os.path.join(sb, f)], check=True)
    for f in ("libvelk.a", "libvelk_s.a", "libplusrt.a"):
        with open(os.path.join(sb, f), "wb") as out:
            out.write(EMPTY_ARCHIVE)
    shutil.copy(os.path.join(d, "start.o"), os.path.join(ss, "crt1.o"))
    for f in ("crti.o", "crtn.o", "crtbeginT.o", "crtend.o"):
        subprocess.run(["llvm-mc", "-triple=" + ARM, "-filetype=obj", empty, "-o", os.path.join(ss, f)], check=True)
    subprocess.run(["llvm-ar", "rcs", os.path.join(ss, "libc.a"), os.path.join(d, "putstr.o")], check=True)
    subprocess.run(["llvm-ar", "rcs", os.path.join(ss, "libvelk.a"), os.path.join(d, "vput.o")], check=True)
    with open(os.path.join(ss, "libvelk_eh.a"), "wb") as out:
        out.write(EMPTY_ARCHIVE)
    os.unlink(empty)
    for f in os.listdir(d):
        if f.endswith(".c"):
            os.unlink(os.path.join(d, f))


SETUP = made_once("cmdlines-", make_inputs)


def symbols(*names, absent=()):
    def check(work):
        out = subprocess.run(["llvm-readelf", "-s", os.path.join(work, "prog")], capture_output=True, text=True,
                             check=True).stdout
        have = {line.split()[-1] for line in out.splitlines() if line.split()[-1:]}
        for n in names:
            assert n in have, n + " is not in the output\n" + out
        for n in absent:
            assert n not in have, n + " is in the output\n" + out
    return check


def needed(libs):
    def check(work):
        out = subprocess.run(["llvm-readelf", "-d", os.path.join(work, "prog")], capture_output=True, text=True,
                             check=True).stdout
        got = [line.split("[")[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]
        assert got == libs, f"NEEDED {got}, expected {libs}\n{out}"
    return check


def line_has(*words):
    def check(work):
        line = open(os.path.join(work, "line")).read()
        for w in words:
            assert " " + w + " " in line, w + " is not in the link line: " + line
    return check


LINK = ["oxl-link", "-o", "prog", "start.o", "main.o"]
LINK_SH = " ".join(["{bin}/oxl-link"] + LINK[1:])
# Runs the program; its status is a1's value.
RUN = " && qemu-arm ./prog"
VELK = "{bin}/../../bin/"
LOADER = f"qemu-arm -L /usr/arm-linux-gnueabi {LIB}/ld-linux.so.3 ./prog"


def velk(driver, bdir, args, run):
    """The link line velk makes, saved in "line", run through oxl-link as
    it stands, and the program run."""
    return ["sh", "-c", f"{VELK}{driver} -B{bdir}/ -### {args} -o prog 2>&1 | grep ' {bdir}/gather2 ' > line && "
                        f"eval \"{{bin}}/oxl-link $(sed 's|^ {bdir}/gather2 ||' line)\" && {run}"]


CASES = [
    {
        "name": "an archive is searched once where it stands",
        "cmd": LINK + ["liba.a", "libb.a"],
        "stderr": "oxl-link: libb.a(b1.o):.text: undefined reference to `a2'\n",
        "status": 1,
    },
] + [
    {
        "name": f"a group: {label}",
        "cmd": ["sh", "-c", " ".join([LINK_SH] + args) + RUN],
        "stderr": "",
        "status": 42,
    }
    for label, args in [
        ("--start-group and --end-group", ["--start-group", "liba.a", "libb.a", "--end-group"]),
        ("-( and -) with -l", ["-L.", "'-('", "-la", "-lb", "'-)'"]),
        ("in the other order", ["-L.", "--start-group", "-lb", "-la", "--end-group"]),
        ("after other inputs", ["libw.a", "--start-group", "liba.a", "libb.a", "--end-group", "libw.a"]),
    ]
] + [
    {
        "name": f"a command line with {label}",
        "cmd": ["oxl-link"] + args + ["start.o"],
        "stderr": f"oxl-link: {why}\n",
        "status": 1,
    }
    for label, args, why in [
        ("--end-group alone", ["--end-group"], "--end-group without --start-group"),
        ("nested groups", ["--start-group", "--start-group"], "nested --start-group"),
        ("another emulation", ["-m", "elf_x86_64"], "unrecognised emulation mode: elf_x86_64"),
    ]
] + [
    {
        "name": "--whole-archive links every member",
        "cmd": LINK + ["--whole-archive", "libw.a", "--no-whole-archive", "liba.a", "libb.a", "a2.o"],
        "stderr": "",
        "check": symbols("w_unused", "a1", "b1"),
    },
    {
        "name": "--whole-archive with -l, and the members are objects of the link",
        "cmd": ["sh", "-c", LINK_SH + " -L. --whole-archive -la -lb --no-whole-archive" + RUN],
        "stderr": "",
        "status": 42,
    },
    {
        "name": "--no-whole-archive ends it",
        "cmd": LINK + ["--whole-archive", "--no-whole-archive", "libw.a", "liba.a", "libb.a", "a2.o"],
        "stderr": "",
        "check": symbols("a1", absent=("w_unused",)),
    },
    {
        "name": "a whole archive's member defines what an object already does",
        "cmd": LINK + ["a2.o", "--whole-archive", "liba.a", "libb.a"],
        "stderr": "oxl-link: liba.a(a2.o): multiple definition of `a2'; first defined in a2.o\n",
        "status": 1,
    },
] + [
    {
        "name": f"-l with {label}",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -o libd.so d.o && {bin}/oxl-link --dynamic-linker /lib/ld-linux.so.3 "
                "-o prog start.o dmain.o -L. " + args],
        "stderr": "",
        "check": needed(libs),
    }
    for label, args, libs in [
        ("a shared and a static library", "-ld", ["libd.so"]),
        ("-Bstatic", "-Bstatic -ld", []),
        ("-Bstatic then -Bdynamic", "-Bstatic -Bdynamic -ld", ["libd.so"]),
        ("-Bdynamic after it", "-Bstatic -ld -Bdynamic", []),
    ]
] + [
    # velk's own lines, as it makes them.
    {
        "name": "velk: a dynamic program",
        "cmd": velk("velk", "sb", "hello.o", LOADER),
        "stdout": "hello from velk\n",
        "stderr": "",
        "check": line_has("-plugin", "--eh-frame-hdr", "-X", "-m", "--as-needed", "-lc"),
    },
    {
        "name": "velk++: a dynamic program",
        "cmd": velk("velk++", "sb", "hello.o", LOADER),
        "stdout": "hello from velk\n",
        "stderr": "",
        "check": line_has("-lplusrt", "-lm"),
    },
    {
        "name": "velk: a position-independent program",
        "cmd": velk("velk", "sb", "-pie hello-pie.o", LOADER),
        "stdout": "hello from velk\n",
        "stderr": "",
        "check": line_has("-pie", "sb/Scrt1.o"),
    },
    {
        "name": "velk: a program exporting its symbols, stripped, with unused sections removed",
        "cmd": velk("velk", "sb", "-rdynamic -s -Wl,--gc-sections hello.o",
                    LOADER + " && ! llvm-readelf -S prog | grep -q symtab && echo stripped"),
        "stdout": "hello from velk\nstripped\n",
        "stderr": "",
        "check": line_has("-export-dynamic", "-s", "--gc-sections"),
    },
    {
        "name": "velk: a shared object",
        "cmd": velk("velk", "sb", "-shared hello-pic.o", "llvm-readelf -d prog | grep -c 'NEEDED.*libc.so.6'"),
        "stdout": "1\n",
        "stderr": "",
        "check": line_has("-shared", "sb/crtbeginS.o"),
    },
    {
        "name": "velk: a static program, its libraries in a group",
        "cmd": velk("velk", "ss", "-static smain.o", "qemu-arm ./prog"),
        "stdout": "static hello\n",
        "stderr": "",
        "status": 5,
        "check": line_has("-Bstatic", "--start-group", "-lvelk", "-lc", "--end-group"),
    },
]
