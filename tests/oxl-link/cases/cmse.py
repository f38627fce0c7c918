"""ARMv8-M secure code: every entry function (a function with a special
"__acle_se_" symbol at its address, as clang -mcmse makes them) gets a
secure-gateway veneer (SG; B.W to the function) in .zun.sgstubs, and its
own symbol names the veneer.  The import library written with
--cmse-implib --out-implib holds the veneers as absolute Thumb functions;
read back with --in-implib, it keeps the veneers of a later link where
they were: new entry functions go after them, and a vanished one leaves a
zero-filled slot.  Secure-state code cannot run under qemu-arm, so the
outputs are read back.  Broken special symbols and import-library entries
fail the link with a message for each problem."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import section, symbol_rows  # noqa: E402

V8M = ["clang", "--target=thumbv8m.main-none-eabi", "-mfloat-abi=soft", "-ffreestanding", "-c"]
CMSE = V8M + ["-mcmse", "-O2"]
ASM_V8M = "clang --target=thumbv8m.main-none-eabi -c"
ASM_V7M = "clang --target=thumbv7m-none-eabi -c"

ENTRY = "int __attribute__((cmse_nonsecure_entry)) entry_%s(int x) { return x %s; }\n"
SOURCES = {
    "start.c": "int helper(int);\nvoid _start(void) { helper(1); for (;;) ; }\n",
    # Entry functions one and two, then a new third one put first, then two gone.
    "v1.c": ENTRY % ("one", "+ 1") + ENTRY % ("two", "* 2") + "int helper(int x) { return x - 3; }\n",
    "v2.c": ENTRY % ("three", "^ 5") + ENTRY % ("one", "+ 1") + ENTRY % ("two", "* 2")
            + "int helper(int x) { return x - 3; }\n",
    "v3.c": ENTRY % ("three", "^ 5") + ENTRY % ("one", "+ 1") + "int helper(int x) { return x - 3; }\n",
}
# Where .zun.sgstubs lands: after the ELF header and two program headers,
# 32-byte aligned.  The first case checks it.
BASE = 0x10080


def SETUP(work):
    for name, text in SOURCES.items():
        src = os.path.join(work, name)
        with open(src, "w") as f:
            f.write(text)
        subprocess.run((V8M if name == "start.c" else CMSE) + [src, "-o", src[:-2] + ".o"], check=True)


def symbols(path):
    """name -> (value, size, type, bind, ndx) of a file's symbol table."""
    return {name: (value, size, kind, bind, ndx) for value, size, kind, bind, ndx, name in symbol_rows(path)}


def bw_target(at, hw1, hw2):
    """The destination of a Thumb-2 B.W at address at."""
    assert hw1 & 0xf800 == 0xf000 and hw2 & 0xd000 == 0x9000, (hex(hw1), hex(hw2))
    s = hw1 >> 10 & 1
    i1 = 1 - ((hw2 >> 13 & 1) ^ s)
    i2 = 1 - ((hw2 >> 11 & 1) ^ s)
    off = s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3ff) << 12 | (hw2 & 0x7ff) << 1
    if s:
        off -= 1 << 25
    return at + 4 + off


def check_veneers(prog, placed):
    """Each name of placed sits at its offset in .zun.sgstubs as SG; B.W to
    its special symbol, and names the veneer; other slots are zero."""
    syms = symbols(prog)
    addr, ndx, data = section(prog, ".zun.sgstubs")
    ndx = str(ndx)  # as the symbol listing shows it
    text_addr = section(prog, ".text")[0]
    assert addr == BASE and addr < text_addr and len(data) % 32 == 0, (hex(addr), hex(text_addr), len(data))
    used = set()
    for name, offset in placed.items():
        at = addr + offset
        assert syms[name] == (at + 1, 8, "FUNC", "GLOBAL", ndx), (name, syms[name])
        special = syms["__acle_se_" + name]
        assert special[4] != ndx and special[0] & 1, special
        hw = struct.unpack_from("<4H", data, offset)
        assert hw[:2] == (0xe97f, 0xe97f), (name, [hex(h) for h in hw])
        assert bw_target(at + 4, hw[2], hw[3]) == special[0] & ~1, (name, hex(bw_target(at + 4, hw[2], hw[3])))
        used.update(range(offset, offset + 8))
    assert all(data[i] == 0 for i in range(len(data)) if i not in used), data.hex()
    dis = subprocess.run(["llvm-objdump", "-d", "-j", ".zun.sgstubs", prog], capture_output=True, text=True,
                         check=True).stdout
    for name in placed:
        assert "b.w\t0x%x <__acle_se_%s>" % (syms["__acle_se_" + name][0] & ~1, name) in dis, (name, dis)
    assert dis.count("\tsg") == len(placed), dis
    return syms


def check_implib(path, prog, names):
    """The import library: a relocatable file holding exactly the veneers of
    the entry functions named, absolute, at their addresses in prog."""
    head = subprocess.run(["llvm-readelf", "-h", path], capture_output=True, text=True, check=True).stdout
    assert "REL (Relocatable file)" in head, head
    lib, out = symbols(path), symbols(prog)
    assert sorted(lib) == sorted(names), sorted(lib)
    for name in names:
        assert lib[name] == (out[name][0], 8, "FUNC", "GLOBAL", "ABS"), (name, lib[name], out[name])


def first_link(work):
    syms = check_veneers(os.path.join(work, "s1"), {"entry_one": 0, "entry_two": 8})
    check_implib(os.path.join(work, "v1-implib.o"), os.path.join(work, "s1"), ["entry_one", "entry_two"])
    assert syms["helper"][4] != str(section(os.path.join(work, "s1"), ".zun.sgstubs")[1])


def kept_link(work):
    check_veneers(os.path.join(work, "s1"), {"entry_one": 0, "entry_two": 8})
    s2 = check_veneers(os.path.join(work, "s2"), {"entry_one": 0, "entry_two": 8, "entry_three": 16})
    # The functions themselves moved: the veneers stayed.
    assert s2["__acle_se_entry_one"][0] != symbols(os.path.join(work, "s1"))["__acle_se_entry_one"][0]
    check_implib(os.path.join(work, "v2-implib.o"), os.path.join(work, "s2"), ["entry_one", "entry_two", "entry_three"])


def gone_link(work):
    check_veneers(os.path.join(work, "s3"), {"entry_one": 0, "entry_three": 16})
    check_implib(os.path.join(work, "v3-implib.o"), os.path.join(work, "s3"), ["entry_one", "entry_three"])


LINK = "{bin}/oxl-link -static -o %s start.o %s --cmse-implib"
FIRST = LINK % ("s1", "v1.o") + " --out-implib=v1-implib.o"


def thumb_func(name, body="bx lr", glob=True, size=True):
    return ("\t.global %s\n" % name if glob else "") + "\t.type %s, %%function\n\t.thumb_func\n%s:\n\t%s\n" % (
        name, name, body) + ("\t.size %s, .-%s\n" % (name, name) if size else "")


def entry(name, body="bxns lr"):
    """A function and its special symbol at one address."""
    return ("\t.global %s\n\t.global __acle_se_%s\n\t.type %s, %%function\n\t.type __acle_se_%s, %%function\n"
            "\t.thumb_func\n%s:\n\t.thumb_func\n__acle_se_%s:\n\t%s\n\t.size %s, .-%s\n"
            % (name, name, name, name, name, name, body, name, name))


def asm(*parts):
    return "\t.syntax unified\n\t.text\n" + thumb_func("_start", "b _start") + "".join(parts)


def absolute(name, value, size=8):
    return "\t.global %s\n\t.type %s, %%function\n\t.set %s, %#x\n\t.size %s, %d\n" % (name, name, name, value, name,
                                                                                        size)


SIZING = "oxl-link: cannot size the long-branch stubs: bad value\n"
START_MOVED = "oxl-link: start address of `.zun.sgstubs' is different from previous link\n"

# Objects whose special symbols are wrong: (name, source, assembler, stderr).
BAD_OBJECTS = [
    ("a special symbol on ARMv7-M, reported once for its input",
     asm(entry("f", "bx lr"), entry("g", "bx lr")), ASM_V7M,
     "oxl-link: bad.o: special symbol `__acle_se_f' only allowed for ARMv8-M architecture or later\n"),
    ("a local special symbol",
     asm(thumb_func("loc", glob=False), "\t.type __acle_se_loc, %function\n__acle_se_loc = loc\n"), ASM_V8M,
     "oxl-link: bad.o: invalid special symbol `__acle_se_loc'; it must be a global or weak function symbol\n"),
    ("a special symbol of data, in another section than its function",
     asm(thumb_func("d"), "\t.data\n\t.global __acle_se_d\n\t.type __acle_se_d, %object\n__acle_se_d:\n\t.word 0\n"),
     ASM_V8M,
     "oxl-link: bad.o: invalid special symbol `__acle_se_d'; it must be a global or weak function symbol\n"
     "oxl-link: bad.o: `d' and its special symbol are in different sections\n"),
    ("a special symbol without its function", asm(thumb_func("__acle_se_g", "bxns lr")), ASM_V8M,
     "oxl-link: bad.o: absent standard symbol `g'\n"),
    ("a local standard symbol",
     asm(thumb_func("h", glob=False), "\t.global __acle_se_h\n\t.type __acle_se_h, %function\n__acle_se_h = h\n"),
     ASM_V8M,
     "oxl-link: bad.o: invalid standard symbol `h'; it must be a global or weak function symbol\n"),
    ("an empty entry function", asm(entry("e").replace("\t.size e, .-e\n", "\t.size e, 0\n")), ASM_V8M,
     "oxl-link: bad.o: entry function `e' is empty\n"),
]

# Import libraries (absolute symbols at BASE and after) that the link of
# v1.o refuses: (name, library source, stderr).
BAD_IMPLIBS = [
    ("a veneer of the wrong size", absolute("entry_one", BASE + 1, 4) + absolute("entry_two", BASE + 9),
     "oxl-link: bad.o: incorrect size for symbol `entry_one'\n" + START_MOVED),
    ("not a function", absolute("entry_one", BASE + 1).replace("%function", "%object"),
     "oxl-link: bad.o: invalid import library entry: `entry_one'; symbol should be absolute, global and refer to "
     "Thumb functions\n" + START_MOVED),
    ("a veneer below the section", absolute("entry_one", BASE - 0x7f),
     "oxl-link: bad.o: veneer of entry function `entry_one' at 0x00010000 lies below the start of `.zun.sgstubs' "
     "at 0x00010080\n" + START_MOVED),
    ("a veneer between two slots", absolute("entry_one", BASE + 1) + absolute("entry_two", BASE + 13),
     "oxl-link: offset of veneer for entry function `entry_two' not a multiple of its size\n"),
    ("a function that is no entry function", absolute("entry_one", BASE + 1) + absolute("helper", BASE + 9),
     "oxl-link: `helper' refers to a non entry function\n"),
    ("veneers that do not start the section", absolute("entry_one", BASE + 33) + absolute("entry_two", BASE + 41),
     START_MOVED),
]


def bad_object_case(name, source, assembler, stderr):
    return {
        "name": name,
        "files": {"bad.s": source},
        "cmd": ["sh", "-c", assembler + " bad.s -o bad.o && {bin}/oxl-link -static -o prog bad.o --cmse-implib"
                " --out-implib=lib.o; echo $?; test ! -e prog && test ! -e lib.o"],
        "stdout": "1\n",
        "stderr": stderr + SIZING,
        "status": 0,
    }


def bad_implib_case(name, source, stderr):
    return {
        "name": "in-implib: " + name,
        "files": {"bad.s": source},
        "cmd": ["sh", "-c", ASM_V8M + " bad.s -o bad.o && " + LINK % ("prog", "v1.o")
                + " --in-implib=bad.o --out-implib=lib.o; echo $?; test ! -e prog && test ! -e lib.o"],
        "stdout": "1\n",
        "stderr": stderr + SIZING,
        "status": 0,
    }


def same_file_implib(work):
    check_implib(os.path.join(work, "v1-implib.o"), os.path.join(work, "s2"), ["entry_one", "entry_two", "entry_three"])


def plain_implib(work):
    """Without --cmse-implib every defined global symbol goes in."""
    out = {n: v for n, v in symbols(os.path.join(work, "s1")).items() if v[3] == "GLOBAL" and v[4] != "UND"}
    lib = symbols(os.path.join(work, "all.o"))
    assert sorted(lib) == sorted(out) and "__acle_se_entry_one" in lib and "helper" in lib, sorted(lib)
    for name, v in out.items():
        assert lib[name] == (v[0], v[1], v[2], "GLOBAL", "ABS"), (name, lib[name], v)


def no_veneer(work):
    syms = symbols(os.path.join(work, "prog"))
    assert syms["f"][4] == syms["__acle_se_f"][4] and syms["f"][0] != syms["__acle_se_f"][0], syms
    assert section(os.path.join(work, "prog"), ".zun.sgstubs")[2] == b"", "a veneer was made"


def hand_written_entry(work):
    syms = symbols(os.path.join(work, "prog"))
    assert syms["sgfunc"][4] != "ABS" and syms["sgfunc"][0] & 1, syms["sgfunc"]
    check_veneers(os.path.join(work, "prog"), {"entry_one": 0, "entry_two": 8})


CASES = [
    {
        "name": "entry functions get veneers, and the import library holds them",
        "cmd": ["sh", "-c", FIRST],
        "stdout": "",
        "stderr": "",
        "check": first_link,
    },
    {
        "name": "a later link keeps the veneers of the import library; a new one goes after them",
        "cmd": ["sh", "-c", FIRST + " && " + LINK % ("s2", "v2.o") + " --in-implib=v1-implib.o --out-implib=v2-implib.o"],
        "stdout": "",
        "stderr": "",
        "check": kept_link,
    },
    {
        "name": "without an output import library the new entry functions are listed",
        "cmd": ["sh", "-c", FIRST + " && " + LINK % ("s2", "v2.o") + " --in-implib=v1-implib.o"],
        "stdout": "",
        "stderr": "oxl-link: new entry function(s) introduced but no output import library specified:\n"
                  "oxl-link:   entry_three\n",
    },
    {
        "name": "an entry function that disappeared keeps a zero-filled slot",
        "cmd": ["sh", "-c", FIRST + " && " + LINK % ("s3", "v3.o") + " --in-implib=v1-implib.o --out-implib=v3-implib.o"],
        "stdout": "",
        "stderr": "oxl-link: entry function `entry_two' disappeared from secure code\n",
        "check": gone_link,
    },
    {
        "name": "a special symbol at another address than its function gets no veneer",
        "files": {"ok.s": asm(thumb_func("f", "bxns lr"), thumb_func("__acle_se_f", "bxns lr"))},
        "cmd": ["sh", "-c", ASM_V8M + " ok.s -o ok.o && {bin}/oxl-link -static -o prog ok.o --cmse-implib"],
        "stdout": "",
        "stderr": "",
        "check": no_veneer,
    },
    {
        # Its first word, read within its section, is SG.
        "name": "in-implib: a hand-written secure entry function without a special symbol",
        "files": {"sg.s": "\t.syntax unified\n\t.text\n" + thumb_func("sgfunc", "sg\n\tbxns lr"),
                  "lib.s": absolute("entry_one", BASE + 1) + absolute("entry_two", BASE + 9)
                           + absolute("sgfunc", 0x20001)},
        "cmd": ["sh", "-c", ASM_V8M + " sg.s -o sg.o && " + ASM_V8M + " lib.s -o lib.o && "
                "{bin}/oxl-link -static -o prog start.o v1.o sg.o -e sgfunc --cmse-implib --in-implib=lib.o"],
        "stdout": "",
        "stderr": "",
        "check": hand_written_entry,
    },
    {
        # A 2-byte function ends its section: the word is not read past it.
        "name": "in-implib: a function too short to hold the SG word",
        "files": {"tiny.s": "\t.syntax unified\n\t.section .text.tiny,\"ax\"\n" + thumb_func("tiny"),
                  "lib.s": absolute("entry_one", BASE + 1) + absolute("entry_two", BASE + 9)
                           + absolute("tiny", 0x20001)},
        "cmd": ["sh", "-c", ASM_V8M + " tiny.s -o tiny.o && " + ASM_V8M + " lib.s -o lib.o && "
                + LINK % ("prog", "v1.o tiny.o") + " --in-implib=lib.o; echo $?"],
        "stdout": "1\n",
        "stderr": "oxl-link: `tiny' refers to a non entry function\n" + SIZING,
        "status": 0,
    },
    {
        # A failed link leaves the import library as it was; a good one
        # replaces it.
        "name": "one file as input and output import library",
        "files": {"empty.s": "\t.syntax unified\n\t.text\n" + entry("e").replace("\t.size e, .-e\n", "\t.size e, 0\n")},
        "cmd": ["sh", "-c", ASM_V8M + " empty.s -o empty.o && " + FIRST + " && cp v1-implib.o keep.o && "
                + LINK % ("s2", "v2.o empty.o") + " --in-implib=v1-implib.o --out-implib=v1-implib.o; "
                "cmp v1-implib.o keep.o && " + LINK % ("s2", "v2.o") + " --in-implib=v1-implib.o --out-implib=v1-implib.o"],
        "stdout": "",
        "stderr": "oxl-link: empty.o: entry function `e' is empty\n" + SIZING,
        "check": same_file_implib,
    },
    {
        "name": "an import library without --cmse-implib holds every defined global symbol",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static -o s1 start.o v1.o --out-implib=all.o"],
        "stdout": "",
        "stderr": "",
        "check": plain_implib,
    },
    {
        "name": "in-implib: an entry function that was weak is only warned about",
        "files": {"lib.s": absolute("entry_one", BASE + 1).replace(".global", ".weak") + absolute("entry_two", BASE + 9)},
        "cmd": ["sh", "-c", ASM_V8M + " lib.s -o lib.o && " + LINK % ("s1", "v1.o") + " --in-implib=lib.o"],
        "stdout": "",
        "stderr": "oxl-link: lib.o: visibility of symbol `entry_one' has changed\n",
        "check": lambda work: check_veneers(os.path.join(work, "s1"), {"entry_one": 0, "entry_two": 8}),
    },
    {
        "name": "a secure-gateway import library without entry functions fails the link",
        "files": {"plain.s": asm()},
        "cmd": ["sh", "-c", ASM_V8M + " plain.s -o plain.o && {bin}/oxl-link -static -o prog plain.o --cmse-implib"
                " --out-implib=lib.o; echo $?; test ! -e prog && test ! -e lib.o"],
        "stdout": "1\n",
        "stderr": "oxl-link: lib.o: no symbol found for import library\n"
                  "oxl-link: lib.o: failed to generate import library\n"
                  "oxl-link: final link failed: no symbols\n",
    },
    {
        "name": "in-implib without --cmse-implib",
        "cmd": ["sh", "-c", FIRST + " && {bin}/oxl-link -static -o s2 start.o v2.o --in-implib=v1-implib.o; echo $?"],
        "stdout": "1\n",
        "stderr": "oxl-link: v1-implib.o: --in-implib only supported for Secure Gateway import libraries\n" + SIZING,
        "status": 0,
    },
] + [bad_object_case(*c) for c in BAD_OBJECTS] + [bad_implib_case(*c) for c in BAD_IMPLIBS]
