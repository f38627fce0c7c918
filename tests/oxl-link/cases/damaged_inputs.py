"""Damaged inputs fail the link with their message and status 1, and no
output is left: an archive without a map whose first member header is
not one (a valid one without a map is refused as before); an
.ARM.attributes section too big for the file, or placed past its end.
Odd inputs
that are not damaged reach no internal report: a shared object whose
CPU architecture attribute is past every known one, and an object of
another machine (linked by the generic link) with .bss and a common.
An ELF32 output that would need more than 4 GiB (a merged-string section
aligned to 2^31) is refused before it is written."""
import os
import struct
import subprocess

MC = ["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj"]
START = "\t.text\n\t.globl _start\n_start:\tbx lr\n"


LIB = "/usr/arm-linux-gnueabi/lib"
SOURCES = {
    "start.s": START,
    "attrs.s": "\t.eabi_attribute 6, 10\n" + START,
    "strings.s": START + "\t.section .rodata.str1.1,\"aMS\",%progbits,1\n\t.asciz \"hello\"\n",
    "bigarch.s": "\t.eabi_attribute 6, 0x80000000\n\t.text\n\t.globl lf\n\t.type lf, %function\nlf:\tbx lr\n",
    "main.c": "int lf(void);\nint main(void) { return lf(); }\n",
    "i386.s": "\t.text\n\t.globl _start\n_start:\tret\n\t.bss\n\t.globl b\nb:\t.zero 8\n\t.comm c,4,4\n",
}


def patch_section(src, dst, name, field, value):
    """Copies an ELF32 little-endian object, one word of the named section's
    header replaced (field: byte offset in the header)."""
    with open(src, "rb") as f:
        d = bytearray(f.read())
    shoff, = struct.unpack_from("<I", d, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2e)
    strtab, = struct.unpack_from("<I", d, shoff + shstrndx * shentsize + 16)
    for i in range(shnum):
        at = shoff + i * shentsize
        name_off, = struct.unpack_from("<I", d, at)
        if d[strtab + name_off:].split(b"\0")[0] == name:
            struct.pack_into("<I", d, at + field, value)
            with open(dst, "wb") as f:
                f.write(d)
            return
    raise AssertionError("no section " + name.decode())


def SETUP(work):
    w = lambda n: os.path.join(work, n)
    for name, text in SOURCES.items():
        with open(w(name), "w") as f:
            f.write(text)
    subprocess.run(MC + [w("start.s"), "-o", w("start.o")], check=True)
    subprocess.run(["llvm-ar", "rcS", w("nomap.a"), w("start.o")], check=True)
    subprocess.run(MC + [w("attrs.s"), "-o", w("attrs.o")], check=True)
    patch_section(w("attrs.o"), w("attrs-big.o"), b".ARM.attributes", 20, 0x100000)   # sh_size
    patch_section(w("attrs.o"), w("attrs-far.o"), b".ARM.attributes", 16, 0x100000)   # sh_offset
    subprocess.run(MC + [w("strings.s"), "-o", w("strings.o")], check=True)
    patch_section(w("strings.o"), w("aligned.o"), b".rodata.str1.1", 32, 0x80000000)  # sh_addralign
    # ld.lld copies the attribute section as it stands (and warns).
    subprocess.run(MC + [w("bigarch.s"), "-o", w("bigarch.o")], check=True)
    subprocess.run(["ld.lld", "-shared", "-o", w("libbig.so"), w("bigarch.o")], check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["clang", "--target=armv7a-linux-gnueabi", "-O1", "-c", w("main.c"), "-o", w("main.o")], check=True)
    subprocess.run(["llvm-mc", "-triple=i386-pc-linux", "-filetype=obj", w("i386.s"), "-o", w("i386.o")], check=True)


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
        "name": "an .ARM.attributes section bigger than the file",
        "cmd": failed("{bin}/oxl-link -static -o prog attrs-big.o"),
        "stdout": "status 1\n",
        "stderr": "oxl-link: warning: attrs-big.o has a corrupt section with a size (100000) larger than the file size\n"
                  "oxl-link: attrs-big.o: error: attribute section '.ARM.attributes' too big: 0x100000\n"
                  "oxl-link: error: attrs-big.o(.ARM.attributes) is too large (0x100000 bytes)\n"
                  "oxl-link: attrs-big.o: error: cannot read attribute section '.ARM.attributes'\n"
                  "oxl-link: attrs-big.o: failed to merge target specific data: file truncated\n",
    },
    {
        "name": "an .ARM.attributes section placed past the end of the file",
        "cmd": failed("{bin}/oxl-link -static -o prog attrs-far.o"),
        "stdout": "status 1\n",
        "stderr": "oxl-link: attrs-far.o: error: cannot read attribute section '.ARM.attributes'\n"
                  "oxl-link: attrs-far.o: failed to merge target specific data: file truncated\n",
    },
    {
        # Its sections would lie at 2 GiB and 4 GiB of the file.
        "name": "an ELF32 output past 4 GiB is refused before it is written",
        "cmd": failed("{bin}/oxl-link -static -o prog aligned.o"),
        "stdout": "status 1\n",
        "stderr": "oxl-link: prog: output file too large\noxl-link: final link failed: file too big\n",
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
