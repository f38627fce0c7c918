"""The unwind index tables of ARM links: code without unwind data
(nounwind.s) between functions with some gets an EXIDX_CANTUNWIND entry of
its own, and an entry equal to the one before it goes (leaf_d's), in a
final link.  A relocatable link only inserts, and keeps one relocation per
entry, the inserted ones included, so the relocations are more than the
inputs' plus one; --emit-relocs keeps the final link's relocations in step
with its edited table.  A BE8 image gets the same table in big-endian
words.  The R_ARM_NONE by which an entry names its personality routine
is satisfied by a shared object's definition like any reference."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import read_elf, section, symbol_rows  # noqa: E402

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")
CC = ["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-c", "-O2", "-funwind-tables"]
MC = ["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj"]
LIB = "/usr/arm-linux-gnueabi/lib"


def SETUP(work):
    w = lambda n: os.path.join(work, n)
    subprocess.run(["clang", "--target=armv7a-linux-gnueabi", "-c", os.path.join(SRC, "start.s"), "-o", w("start.o")],
                   check=True)
    subprocess.run(["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-c", "-O0", os.path.join(SRC, "io.c"),
                    "-o", w("io.o")], check=True)
    subprocess.run(CC + [os.path.join(SRC, "unwind.c"), "-o", w("uw.o")], check=True)
    subprocess.run(CC + [os.path.join(SRC, "unwind2.c"), "-o", w("uw2.o")], check=True)
    subprocess.run(MC + [os.path.join(SRC, "nounwind.s"), "-o", w("gap1.o")], check=True)
    subprocess.run(MC + ["--defsym", "SECOND=1", os.path.join(SRC, "nounwind.s"), "-o", w("gap2.o")], check=True)
    # A table of one entry without relocations (its word is absolute).
    with open(w("norel.s"), "w") as f:
        f.write('\t.text\n\t.globl fx\n\t.type fx, %function\nfx:\tbx lr\n'
                '\t.section .ARM.exidx,"ao",%0x70000001,.text\n\t.word 0\n\t.word 0x80b0b0b0\n')
    subprocess.run(MC + [w("norel.s"), "-o", w("norel.o")], check=True)
    be = ["clang", "--target=armebv7a-linux-gnueabi", "-fno-pic", "-c"]
    subprocess.run(be + [os.path.join(SRC, "start.s"), "-o", w("be-start.o")], check=True)
    subprocess.run(be + ["-O0", os.path.join(SRC, "io.c"), "-o", w("be-io.o")], check=True)
    subprocess.run(be + ["-O2", "-funwind-tables", os.path.join(SRC, "unwind.c"), "-o", w("be-uw.o")], check=True)
    subprocess.run(be + ["-O2", "-funwind-tables", os.path.join(SRC, "unwind2.c"), "-o", w("be-uw2.o")], check=True)
    bmc = ["llvm-mc", "-triple=armebv7a-linux-gnueabi", "-filetype=obj"]
    subprocess.run(bmc + [os.path.join(SRC, "nounwind.s"), "-o", w("be-gap1.o")], check=True)
    subprocess.run(bmc + ["--defsym", "SECOND=1", os.path.join(SRC, "nounwind.s"), "-o", w("be-gap2.o")], check=True)
    for name, text in TARGET2_SOURCES.items():
        with open(w(name), "w") as f:
            f.write(text)
    subprocess.run(MC + [w("target2.s"), "-o", w("target2.o")], check=True)
    subprocess.run(CC[:-1] + ["-fexceptions", w("catch.cpp"), "-o", w("catch.o")], check=True)
    subprocess.run(CC + [w("catch-rt.c"), "-o", w("catch-rt.o")], check=True)


# R_ARM_TARGET2: a data word, and the type-table entry of a C++ catch by
# type (clang's .ARM.extab), with the few symbols the C++ object needs.
TARGET2_SOURCES = {
    "target2.s": "\t.data\n\t.globl ptr\nptr:\t.word target(target2)\n\t.globl target\ntarget:\t.word 42\n"
                 "\t.text\n\t.globl _start\n_start:\tbx lr\n",
    "catch.cpp": "extern \"C\" void may_throw(int);\n"
                 "extern \"C\" int catcher(int v) { try { may_throw(v); } catch (int e) { return e; } return 0; }\n",
    "catch-rt.c": "struct type_info { const void *vtable; const char *name; };\n"
                  "const struct type_info _ZTIi = {0, \"i\"};\nint catcher(int);\nvoid may_throw(int v) { (void)v; }\n"
                  "void *__cxa_begin_catch(void *e) { return e; }\nvoid __cxa_end_catch(void) {}\n"
                  "void __gxx_personality_v0(void) {}\nvoid __aeabi_unwind_cpp_pr0(void) {}\n"
                  "void _start(void) { catcher(1); for (;;) ; }\n",
}


def word_at(path, name, offset):
    addr, _, data = section(path, name)
    return addr + offset, int.from_bytes(data[offset:offset + 4], "little")


def target2_word(mode):
    """The word of ptr(target2) under each --target2 mode."""
    def check(work):
        prog = os.path.join(work, "prog")
        syms = symbol_values(prog)
        place, word = word_at(prog, ".data", 0)
        assert place == syms["ptr"], (hex(place), syms)
        if mode == "abs":
            assert word == syms["target"], hex(word)
        elif mode == "rel":
            assert word == (syms["target"] - place) & 0xffffffff, hex(word)
        else:
            slot = (place + word) & 0xffffffff
            got_addr, _, got = section(prog, ".got")
            assert got_addr <= slot < got_addr + len(got), (hex(slot), hex(got_addr))
            assert int.from_bytes(got[slot - got_addr:slot - got_addr + 4], "little") == syms["target"]
    return check


def type_table_entry(work):
    """The catch clause's type entry leads through a GOT slot to _ZTIi."""
    prog = os.path.join(work, "prog")
    place, word = word_at(prog, ".ARM.extab", 0x18)
    slot = (place + word) & 0xffffffff
    got_addr, _, got = section(prog, ".got")
    assert got_addr <= slot < got_addr + len(got), (hex(slot), hex(got_addr))
    assert int.from_bytes(got[slot - got_addr:slot - got_addr + 4], "little") == symbol_values(prog)["_ZTIi"]


def read(path, args):
    return subprocess.run(["llvm-readelf"] + args + [path], capture_output=True, text=True, check=True).stdout


def symbol_values(path):
    return {name: value for value, _, _, _, _, name in symbol_rows(path)}


def exidx_relocs(path):
    """(offset, type) of the records of .rel.ARM.exidx, in file order."""
    lines = read(path, ["-r"]).splitlines()
    start = [i for i, l in enumerate(lines) if "'.rel.ARM.exidx'" in l][0]
    recs = []
    for l in lines[start + 2:]:
        f = l.split()
        if len(f) < 3 or not f[2].startswith("R_ARM_"):
            break
        recs.append((int(f[0], 16), f[2]))
    return recs


def exidx_words(path):
    """The words of .ARM.exidx of an ELF32 file, and its address."""
    elf = read_elf(path)
    assert ".ARM.exidx" in elf.names, "no .ARM.exidx"
    s = elf.section(".ARM.exidx")
    return s.addr, list(struct.unpack_from(elf.e + "%dI" % (s.size // 4), elf.data, s.offset))


FINAL_ENTRIES = [("leaf_a", "Compact (Inline)"), ("main", "Compact (Inline)"), ("gap_one", "CantUnwind"),
                 ("leaf_c", "Compact (Inline)"), ("leaf_b", "Compact (Inline)"), ("gap_two", "CantUnwind")]


def unwind_entries(path):
    out = subprocess.run(["llvm-readelf", "--unwind", path], capture_output=True, text=True)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    names = [l.split()[-1] for l in out.stdout.splitlines() if "FunctionName:" in l]
    models = [l.split(":", 1)[1].strip() for l in out.stdout.splitlines() if "Model:" in l]
    return list(zip(names, models))


def relocatable(work):
    part = os.path.join(work, "part.o")
    recs = exidx_relocs(part)
    # Inputs: 2 + 3 entries, each with R_ARM_PREL31 and R_ARM_NONE (the
    # personality routine); the two insertions add one R_ARM_PREL31 each.
    assert len(recs) == 12, recs
    assert [o for o, _ in recs] == sorted(o for o, _ in recs), recs
    prel31 = [o for o, t in recs if t == "R_ARM_PREL31"]
    assert prel31 == [0, 8, 16, 24, 32, 40, 48], prel31
    # An inserted entry holds its code's offset (completed by its relocation)
    # and EXIDX_CANTUNWIND.
    syms = symbol_values(part)
    _, words = exidx_words(part)
    assert words[4:6] == [syms["gap_one"], 1] and words[12:14] == [syms["gap_two"], 1], (words, syms)


def own_relocation(work):
    part = os.path.join(work, "part.o")
    assert exidx_relocs(part) == [(8, "R_ARM_PREL31")], exidx_relocs(part)
    _, words = exidx_words(part)
    assert words == [0, 0x80b0b0b0, symbol_values(part)["gap_one"], 1], words


def relinked(work):
    assert unwind_entries(os.path.join(work, "prog")) == FINAL_ENTRIES


def final(work):
    prog = os.path.join(work, "prog")
    assert unwind_entries(prog) == FINAL_ENTRIES
    addr, words = exidx_words(prog)
    assert len(words) == 2 * len(FINAL_ENTRIES), words


def emitted(work):
    final(work)
    prog = os.path.join(work, "prog")
    addr, words = exidx_words(prog)
    recs = exidx_relocs(prog)
    # One R_ARM_PREL31 per entry of the edited table, leaf_d's gone with its
    # entry and the later ones moved down.
    assert [o for o, t in recs if t == "R_ARM_PREL31"] == [addr + 8 * i for i in range(len(FINAL_ENTRIES))], recs
    assert [o for o, t in recs if t == "R_ARM_NONE"] == [addr + 8 * i for i in (0, 1, 3, 4)], recs


def be8(work):
    # Each entry's first word leads to its function; the gaps are CANTUNWIND.
    prog = os.path.join(work, "prog")
    addr, words = exidx_words(prog)
    syms = symbol_values(prog)
    def target(i):
        w = words[2 * i] & 0x7fffffff
        return (addr + 8 * i + (w - (1 << 31) if w & (1 << 30) else w)) & 0xffffffff
    assert [target(i) for i in range(len(words) // 2)] == [syms[n] for n, _ in FINAL_ENTRIES], words
    assert [words[2 * i + 1] == 1 for i in range(len(FINAL_ENTRIES))] == [m == "CantUnwind" for _, m in FINAL_ENTRIES]


INPUTS = "start.o uw.o gap1.o uw2.o gap2.o io.o"
OUT = "unwind 154\n"

CASES = [
    {"name": "a relocatable link inserts CANTUNWIND entries with their relocations",
     "cmd": ["oxl-link", "-r", "-o", "part.o", "uw.o", "gap1.o", "uw2.o", "gap2.o"], "stdout": "", "stderr": "",
     "status": 0, "check": relocatable},
    {"name": "a table without relocations of its own gets one for its inserted entry",
     "cmd": ["oxl-link", "-r", "-o", "part.o", "norel.o", "gap1.o"], "stdout": "", "stderr": "", "status": 0,
     "check": own_relocation},
    {"name": "the relocatable output linked again runs and reads cleanly",
     "cmd": ["sh", "-c", "{bin}/oxl-link -r -o part.o uw.o gap1.o uw2.o gap2.o && "
             "{bin}/oxl-link -static -o prog start.o part.o io.o && qemu-arm ./prog"],
     "stdout": OUT, "stderr": "", "status": 6, "check": relinked},
    {"name": "a final link covers the gaps and merges the repeated entry",
     "cmd": ["sh", "-c", "{bin}/oxl-link -static -o prog " + INPUTS + " && qemu-arm ./prog"],
     "stdout": OUT, "stderr": "", "status": 6, "check": final},
    {"name": "--emit-relocs keeps the edited table's relocations",
     "cmd": ["sh", "-c", "{bin}/oxl-link -static -q -o prog " + INPUTS + " && qemu-arm ./prog"],
     "stdout": OUT, "stderr": "", "status": 6, "check": emitted},
    {"name": "a BE8 image with --emit-relocs",
     "cmd": ["sh", "-c", "{bin}/oxl-link -static --be8 -q -o prog be-start.o be-uw.o be-gap1.o be-uw2.o be-gap2.o "
             "be-io.o && qemu-armeb ./prog"],
     "stdout": OUT, "stderr": "", "status": 6, "check": be8},
    # clang's entries name __aeabi_unwind_cpp_pr0 by an R_ARM_NONE; here
    # only a shared object defines it.
    {"name": "a personality routine that only a shared object defines satisfies the unwind entries' marker",
     "files": {"pr.c": "void __aeabi_unwind_cpp_pr0(void) {}\n",
               "m.c": "int printf(const char *, ...);\nint main(void) { printf(\"marked\\n\"); return 0; }\n"},
     "cmd": ["sh", "-c", "clang --target=armv7a-linux-gnueabi -fPIC -O1 -c pr.c && "
             "{bin}/oxl-link -shared -o libpr.so pr.o && "
             "clang --target=armv7a-linux-gnueabi -O1 -funwind-tables -c m.c && "
             "llvm-readelf -r m.o | grep -q 'R_ARM_NONE .*__aeabi_unwind_cpp_pr0' && "
             "{bin}/oxl-link -o prog " + " ".join(LIB + "/" + f for f in ("crt1.o", "crti.o")) + " m.o libpr.so " +
             " ".join(LIB + "/" + f for f in ("libc.so.6", "libc_nonshared.a", "crtn.o")) + " && "
             "qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=. ./prog"],
     "stdout": "marked\n", "stderr": ""},
] + [
    {"name": "R_ARM_TARGET2 in a static link, " + (" ".join(opt) or "by default"),
     "cmd": ["oxl-link", "-static", "-o", "prog"] + opt + ["target2.o"], "stdout": "", "stderr": "",
     "check": target2_word(mode)}
    for opt, mode in (([], "got-rel"), (["--target2=got-rel"], "got-rel"), (["--target2=rel"], "rel"),
                      (["--target2", "abs"], "abs"))
] + [
    {"name": "a C++ catch by type reads its type-table entry GOT-relative",
     "cmd": ["sh", "-c", "llvm-readelf -r catch.o | grep -q 'R_ARM_TARGET2 .*_ZTIi' && "
             "{bin}/oxl-link -static -o prog catch.o catch-rt.o"],
     "stdout": "", "stderr": "", "check": type_table_entry},
    {"name": "an unknown --target2 type is refused",
     "cmd": ["oxl-link", "-static", "--target2=got", "-o", "prog", "target2.o"], "stdout": "",
     "stderr": "oxl-link: unrecognized --target2 type 'got'\n", "status": 1},
]
