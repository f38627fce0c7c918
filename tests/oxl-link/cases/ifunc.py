"""IFUNCs, run under qemu-arm.  A static program: its IFUNCs get .iplt
entries whose .igot.plt words hold the resolvers' addresses, with
R_ARM_IRELATIVE records between __rel_iplt_start and __rel_iplt_end, which
the start-up file applies (tests/fixtures/src/linkrun/ifunc.c, ARM and
Thumb, without and with -fPIC, and a BE8 image).  File-local IFUNCs (made local in the
objects with llvm-objcopy, as the compiler keeps IFUNCs global) in a
shared object and in a program: calls go through .iplt entries, a taken
address is the entry, and the library's words get R_ARM_IRELATIVE.  The
PLT's mapping symbols mark its ARM code, Thumb stubs and data words."""
import os
import re
import subprocess

RUN_SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")
DYN_SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkdyn")
LIB = "/usr/arm-linux-gnueabi/lib"
STATIC = ["clang", "--target=armv7a-linux-gnueabi", "-O1", "-c"]
STATIC_BE = ["clang", "--target=armebv7a-linux-gnueabi", "-O1", "-c"]
DYN = ["clang", "--target=arm-linux-gnueabi", "-O1", "-c"]
LOCALIZE = ["llvm-objcopy", "--localize-symbol=scale", "--localize-symbol=twice"]

# object: (compiler, source, flags, made local)
OBJECTS = {
    "start.o": (STATIC, os.path.join(RUN_SRC, "start.s"), [], False),
    "ifunc-arm.o": (STATIC, os.path.join(RUN_SRC, "ifunc.c"), ["-fno-pic"], False),
    "ifunc-thumb.o": (STATIC, os.path.join(RUN_SRC, "ifunc.c"), ["-fno-pic", "-mthumb"], False),
    "ifunc-pic.o": (STATIC, os.path.join(RUN_SRC, "ifunc.c"), ["-fPIC"], False),
    "ifunc-pic-thumb.o": (STATIC, os.path.join(RUN_SRC, "ifunc.c"), ["-fPIC", "-mthumb", "-O2"], False),
    "be-start.o": (STATIC_BE, os.path.join(RUN_SRC, "start.s"), [], False),
    "be-ifunc.o": (STATIC_BE, os.path.join(RUN_SRC, "ifunc.c"), ["-fno-pic", "-mthumb"], False),
    "lib-arm.o": (DYN, os.path.join(DYN_SRC, "ifunc-local.c"), ["-fPIC"], True),
    "lib-thumb.o": (DYN, os.path.join(DYN_SRC, "ifunc-local.c"), ["-fPIC", "-mthumb", "-O2"], True),
    "lib-v4t.o": (DYN, os.path.join(DYN_SRC, "ifunc-local.c"), ["-fPIC", "-mthumb", "-march=armv4t"], True),
    "main-arm.o": (DYN, os.path.join(DYN_SRC, "ifunc-local.c"), ["-fno-pic", "-DPROGRAM"], True),
    "main-thumb.o": (DYN, os.path.join(DYN_SRC, "ifunc-local.c"), ["-fno-pic", "-DPROGRAM", "-mthumb", "-O2"], True),
    "main-v4t.o": (DYN, os.path.join(DYN_SRC, "ifunc-local.c"),
                   ["-fno-pic", "-DPROGRAM", "-mthumb", "-march=armv4t"], True),
}


def SETUP(work):
    for obj, (cc, src, flags, local) in OBJECTS.items():
        out = os.path.join(work, obj)
        subprocess.run(cc + flags + [src, "-o", out], check=True)
        if local:
            subprocess.run(LOCALIZE + [out], check=True)
    # An IFUNC's address in a section the program does not load.
    with open(os.path.join(work, "unloaded.s"), "w") as f:
        f.write('.section .unloaded,"",%progbits\n.word pick\n')
    subprocess.run(STATIC + ["unloaded.s", "-o", "unloaded.o"], cwd=work, check=True)


STATIC_LINK = "{bin}/oxl-link -static -o prog start.o %s && qemu-arm ./prog"
STATIC_OUT = "i40 50 7 14 16 1\n"


def dump_elf(path, *args):
    return subprocess.run(["llvm-readelf", *args, path], capture_output=True, text=True, check=True).stdout


def static_tables(work):
    # Three IFUNCs (pick, scale, twice): three records, all IRELATIVE,
    # bracketed by the start-up file's symbols; each .igot.plt word holds
    # its resolver's address before the start-up file replaces it.
    prog = os.path.join(work, "prog")
    text = dump_elf(prog, "-r", "-s", "-S")
    records = re.findall(r"^([0-9a-f]{8})\s+000000a0\s+R_ARM_IRELATIVE", text, re.M)
    assert len(records) == 3, text
    sec = re.search(r"\]\s+\.rel\.plt\s+REL\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", text)
    syms = {m.group(2): int(m.group(1), 16) for m in re.finditer(r"^\s*\d+: ([0-9a-f]{8})\s+\d+\s+\S+\s+\S+\s+\S+\s+\S+ (\S+)$",
                                                               text, re.M)}
    start, size = int(sec.group(1), 16), int(sec.group(2), 16)
    assert (syms["__rel_iplt_start"], syms["__rel_iplt_end"]) == (start, start + size), text
    resolvers = {syms[n] for n in ("choose", "choose_scale", "choose_twice")}
    got = {}
    for line in dump_elf(prog, "-x", ".got.plt").splitlines():
        m = re.match(r"\s*0x([0-9a-f]+) ((?:[0-9a-f]{8} ?)+)", line)
        if m:
            for i, w in enumerate(m.group(2).split()):
                got[int(m.group(1), 16) + 4 * i] = int.from_bytes(bytes.fromhex(w), "little")
    assert {got[int(r, 16)] & ~1 for r in records} == {r & ~1 for r in resolvers}, (got, resolvers)


def unloaded_word(work):
    # A word outside the loaded image holds the IFUNC's .iplt entry (in
    # .plt, where pick's symbol lies), as a loaded one does.
    prog = os.path.join(work, "prog")
    text = dump_elf(prog, "-S", "-s")
    plt = re.search(r"\]\s+\.plt\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", text)
    start, size = int(plt.group(1), 16), int(plt.group(2), 16)
    entry = int(re.search(r"^\s*\d+: ([0-9a-f]{8})\s+\d+ FUNC\s+GLOBAL\s+DEFAULT\s+\d+ pick$", text, re.M).group(1), 16)
    word = dump_elf(prog, "-x", ".unloaded")
    value = int.from_bytes(bytes.fromhex(re.search(r"0x0+ ([0-9a-f]{8})", word).group(1)), "little")
    assert value == entry and start <= entry < start + size, (hex(value), text)


def local_library(work):
    # The library's file-local IFUNCs are reached through .iplt entries
    # only: no symbol of theirs is dynamic, their words are IRELATIVE.
    text = dump_elf(os.path.join(work, "libil.so"), "-r", "--dyn-syms")
    assert "scale" not in text and "twice" not in text, text
    assert len(re.findall(r"R_ARM_IRELATIVE", text)) == 2, text


def plt_mapping_symbols(path):
    # The mapping symbols in .plt, as (offset from .plt, kind), in order.
    text = dump_elf(path, "-S", "-s")
    plt = re.search(r"\]\s+\.plt\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", text)
    start, size = int(plt.group(1), 16), int(plt.group(2), 16)
    syms = [(int(m.group(1), 16) - start, m.group(2)[1]) for m in
            re.finditer(r"^\s*\d+: ([0-9a-f]{8})\s+0 NOTYPE\s+LOCAL\s+DEFAULT\s+\d+ (\$[atd])$", text, re.M)]
    return sorted(s for s in syms if 0 <= s[0] < size)


def thumb_stub_maps(work):
    # "$t" on each Thumb stub ("bx pc; nop") and "$a" on the ARM entry
    # after it, in .iplt entries as in .plt ones; the header is "$a" with
    # "$d" on its data word.
    lib = os.path.join(work, "libil.so")
    dis = subprocess.run(["llvm-objdump", "-d", "--section=.plt", lib], capture_output=True, text=True,
                         check=True).stdout
    plt = int(re.search(r"\]\s+\.plt\s+\S+\s+([0-9a-f]+)", dump_elf(lib, "-S")).group(1), 16)
    stubs = [int(a, 16) - plt for a in re.findall(r"^\s*([0-9a-f]+):\s+78 47\s+bx\s+pc$", dis, re.M)]
    want = [(0, "a"), (16, "d")] + [m for k in stubs for m in ((k, "t"), (k + 4, "a"))]
    assert plt_mapping_symbols(lib) == sorted(want), (plt_mapping_symbols(lib), want)
    local_library(work)


def dyn_link(main, lib):
    return ("{bin}/oxl-link -shared -soname libil.so -o libil.so " + lib + " " + LIB + "/libc.so.6 && "
            "{bin}/oxl-link --dynamic-linker /lib/ld-linux.so.3 -o prog " +
            f"{LIB}/crt1.o {LIB}/crti.o {main} libil.so {LIB}/libc.so.6 {LIB}/libc_nonshared.a {LIB}/crtn.o" +
            " && qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=. ./prog")


DYN_OUT = "same 30 6 8 10\nsame 40 8 10 12\n"

CASES = [
    {
        "name": "a static program's IFUNCs, ARM and Thumb, applied by its start-up file",
        "cmd": ["sh", "-c", STATIC_LINK % "ifunc-arm.o" + " && " + STATIC_LINK % "ifunc-thumb.o"],
        "stdout": STATIC_OUT * 2,
        "stderr": "",
        "check": static_tables,
    },
    {
        "name": "a static program's IFUNC address in an unloaded section is its .iplt entry",
        "cmd": ["sh", "-c", STATIC_LINK % "ifunc-arm.o unloaded.o"],
        "stdout": STATIC_OUT,
        "stderr": "",
        "check": unloaded_word,
    },
    {
        "name": "a static program of -fPIC objects: GOT words of IFUNCs",
        "cmd": ["sh", "-c", STATIC_LINK % "ifunc-pic.o" + " && " + STATIC_LINK % "ifunc-pic-thumb.o"],
        "stdout": STATIC_OUT * 2,
        "stderr": "",
        "check": static_tables,
    },
    {
        "name": "a BE8 static program's IFUNCs under qemu-armeb",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --be8 -o prog be-start.o be-ifunc.o && qemu-armeb ./prog"],
        "stdout": STATIC_OUT,
        "stderr": "",
    },
    {
        "name": "file-local IFUNCs of ARM code in a shared object and in its program",
        "cmd": ["sh", "-c", dyn_link("main-arm.o", "lib-arm.o")],
        "stdout": DYN_OUT,
        "stderr": "",
        "check": local_library,
    },
    {
        "name": "file-local IFUNCs of Thumb-2 code",
        "cmd": ["sh", "-c", dyn_link("main-thumb.o", "lib-thumb.o")],
        "stdout": DYN_OUT,
        "stderr": "",
        "check": local_library,
    },
    {
        "name": "file-local IFUNCs of ARMv4T Thumb code: their .iplt entries have Thumb stubs",
        "cmd": ["sh", "-c", dyn_link("main-v4t.o", "lib-v4t.o") +
                " && llvm-objdump -d libil.so | grep -c '78 47 *.bx.pc$'"],
        "stdout": DYN_OUT + "3\n",
        "stderr": "",
        "check": thumb_stub_maps,
    },
]
