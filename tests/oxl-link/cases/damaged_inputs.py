"""Damaged inputs fail the link with their message and status 1, and no
output is left: an archive without a map whose first member header is
not one (a valid one without a map is refused as before).  Odd inputs
that are not damaged reach no internal report: a shared object whose
CPU architecture attribute is past every known one, and an object of
another machine (linked by the generic link) with .bss and a common."""
import os
import subprocess

MC = ["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj"]
START = "\t.text\n\t.globl _start\n_start:\tbx lr\n"


LIB = "/usr/arm-linux-gnueabi/lib"
SOURCES = {
    "start.s": START,
    "bigarch.s": "\t.eabi_attribute 6, 0x80000000\n\t.text\n\t.globl lf\n\t.type lf, %function\nlf:\tbx lr\n",
    "main.c": "int lf(void);\nint main(void) { return lf(); }\n",
    "i386.s": "\t.text\n\t.globl _start\n_start:\tret\n\t.bss\n\t.globl b\nb:\t.zero 8\n\t.comm c,4,4\n",
}


def SETUP(work):
    w = lambda n: os.path.join(work, n)
    for name, text in SOURCES.items():
        with open(w(name), "w") as f:
            f.write(text)
    subprocess.run(MC + [w("start.s"), "-o", w("start.o")], check=True)
    subprocess.run(["llvm-ar", "rcS", w("nomap.a"), w("start.o")], check=True)
    # ld.lld copies the attribute section as it stands (and warns).
    subprocess.run(MC + [w("bigarch.s"), "-o", w("bigarch.o")], check=True)
    subprocess.run(["ld.lld", "-shared", "-o", w("libbig.so"), w("bigarch.o")], check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["clang", "--target=armv7a-linux-gnueabi", "-O1", "-c", w("main.c"), "-o", w("main.o")], check=True)
    subprocess.run(["llvm-mc", "-triple=i386-linux-gnu", "-filetype=obj", w("i386.s"), "-o", w("i386.o")], check=True)


def failed(cmd):
    """The command, then its status and whether it left an output."""
    return ["sh", "-c", cmd + "; echo status $?; test -e prog && echo output left; true"]


CASES = [
    {
        "name": "an archive without a map whose first member header is garbage",
        "files": {"bad.a": b"!<arch>\n" + b"z" * 60 + b"\n"},
        "cmd": failed("{bin}/oxl-link -static -o prog start.o bad.a"),
        "stdout": "status 1\n",
        "stderr": "oxl-link: bad.a: error adding symbols: malformed archive\n",
    },
    {
        "name": "an archive without a map whose members are whole is refused",
        "cmd": failed("{bin}/oxl-link -static -o prog start.o nomap.a"),
        "stdout": "status 1\n",
        "stderr": "oxl-link: nomap.a: error adding symbols: archive has no index; run ranlib to add one\n",
    },
    {
        "name": "a shared object whose CPU architecture is past every known one links without an internal report",
        "cmd": ["sh", "-c", "{bin}/oxl-link -o prog " + LIB + "/crt1.o " + LIB + "/crti.o main.o libbig.so " +
                LIB + "/libc.so.6 " + LIB + "/libc_nonshared.a " + LIB + "/crtn.o && test -e prog"],
        "stdout": "",
        "stderr": "",
    },
] + [
    {
        "name": "an object of another machine with .bss and a common links through the generic link " + mode,
        "cmd": ["oxl-link", mode, "-o", "out", "i386.o"],
        "stdout": "",
        "stderr": "",
    }
    for mode in ("-static", "-shared", "-r")
]
