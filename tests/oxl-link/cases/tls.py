"""File-local thread variables reached by local-dynamic code (one module
pair in the GOT, R_ARM_TLS_LDM32 and R_ARM_TLS_LDO32) and by TLS
descriptors of local symbols, from ARM and Thumb code (built with llvm-mc
from tests/fixtures/src/linkdyn/tlslocal.s): in a shared object loaded by
a program under qemu-arm, lazily and with -z now, and linked into the
program itself, where the module is 1 and descriptors become local-exec.
Descriptor calls too far from the PLT's call trampoline reach it through
long-branch stubs.  _TLS_MODULE_BASE_ is the start of the TLS segment
(tests/fixtures/src/linkdyn/tlsbase.s), a local symbol of the output.
Variables that initial-exec code reaches too
(tests/fixtures/src/linkdyn/tlsmix.s) have their descriptor sequences
turned into loads of the initial-exec word, in a shared object as in the
program; one reached by general-dynamic code and a descriptor keeps both."""
import os
import re
import subprocess

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkdyn")
LIB = "/usr/arm-linux-gnueabi/lib"


PAD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun", "far-pad.s")


def SETUP(work):
    for src, obj in ((os.path.join(SRC, "tlslocal.s"), "tl.o"), (os.path.join(SRC, "tlsdesc-lib.s"), "tdl.o"),
                     (PAD, "pad.o"), (os.path.join(SRC, "tlsmix.s"), "tmix.o"),
                     (os.path.join(SRC, "tlsbase.s"), "tbase.o")):
        subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", src, "-o",
                        os.path.join(work, obj)], check=True)
    for src, obj in (("tlslocal-main.c", "tlm.o"), ("tlsdesc-lib-main.c", "tdm.o"), ("tlsmix-main.c", "tmixm.o")):
        subprocess.run(["clang", "--target=arm-linux-gnueabi", "-O1", "-c", os.path.join(SRC, src), "-o",
                        os.path.join(work, obj)], check=True)


def link(objs):
    return ("{bin}/oxl-link --dynamic-linker /lib/ld-linux.so.3 -o prog " +
            f"{LIB}/crt1.o {LIB}/crti.o {objs} {LIB}/libc.so.6 {LIB}/ld-linux.so.3 {LIB}/libc_nonshared.a "
            f"{LIB}/crtn.o")


SHARED = "{bin}/oxl-link -shared %s -soname libtl.so -o libtl.so tl.o " + LIB + "/ld-linux.so.3 && "
RUN = " && qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=. ./prog"
OUT = "ld 904 desc 55 66\n"


def words_of(path, section):
    out = subprocess.run(["llvm-readelf", "-x", section, path], capture_output=True, text=True, check=True).stdout
    words = {}
    for line in out.splitlines():
        m = re.match(r"\s*0x([0-9a-f]+) ((?:[0-9a-f]{8} ?)+)", line)
        if m:
            for i, w in enumerate(m.group(2).split()):
                words[int(m.group(1), 16) + 4 * i] = int.from_bytes(bytes.fromhex(w), "little")
    return words


def local_tables(work):
    lib = os.path.join(work, "libtl.so")
    text = subprocess.run(["llvm-readelf", "-r", "-d", lib], capture_output=True, text=True, check=True).stdout
    # One module pair for both variables, against no symbol; its words
    # start as 0 (the dynamic linker writes the module number).
    mods = re.findall(r"^([0-9a-f]{8})\s+00000011\s+R_ARM_TLS_DTPMOD32\s*$", text, re.M)
    assert len(mods) == 1, text
    got = words_of(lib, ".got")
    assert got[int(mods[0], 16)] == 0 and got[int(mods[0], 16) + 4] == 0, got
    # The descriptors go with the PLT relocations, after the jump slot of
    # __tls_get_addr; each holds its variable's offset in the block.
    descs = re.findall(r"^([0-9a-f]{8})\s+0000000d\s+R_ARM_TLS_DESC\s*$", text, re.M)
    assert len(descs) == 2, text
    gotplt = words_of(lib, ".got.plt")
    assert sorted(gotplt[int(d, 16)] for d in descs) == [4, 8], (descs, gotplt)
    assert re.search(r"\(TLSDESC_PLT\)", text) and re.search(r"\(TLSDESC_GOT\)", text), text
    # In .plt: the header (code, then its data word), the entry of
    # __tls_get_addr, the descriptor call trampoline, then the lazy
    # resolver with its two data words.
    syms = subprocess.run(["llvm-readelf", "-S", "-s", lib], capture_output=True, text=True, check=True).stdout
    plt = int(re.search(r"\]\s+\.plt\s+\S+\s+([0-9a-f]+)", syms).group(1), 16)
    maps = sorted((int(m.group(1), 16) - plt, m.group(2)) for m in
                  re.finditer(r"^\s*\d+: ([0-9a-f]{8})\s+0 NOTYPE\s+LOCAL\s+DEFAULT\s+9 (\$[atd])$", syms, re.M))
    assert maps == [(0, "$a"), (16, "$d"), (20, "$a"), (32, "$a"), (44, "$a"), (68, "$d")], maps


def in_program(work):
    # Nothing of the program's own thread variables is left to the
    # dynamic linker.
    text = subprocess.run(["llvm-readelf", "-r", os.path.join(work, "prog")], capture_output=True, text=True,
                          check=True).stdout
    assert "R_ARM_TLS" not in text, text
    got = words_of(os.path.join(work, "prog"), ".got")
    assert 1 in got.values(), got


def far_trampoline(work):
    # One stub per calling state (the ARM and the Thumb caller), each
    # reaching the trampoline at the start of .plt.
    text = subprocess.run(["llvm-readelf", "-s", "-S", os.path.join(work, "libdesc.so")], capture_output=True,
                          text=True, check=True).stdout
    stubs = re.findall(r"^\s*\d+: ([0-9a-f]{8})\s+(\d+) FUNC\s+LOCAL\s+DEFAULT\s+\d+ __\w*veneer$", text, re.M)
    assert len(stubs) == 2, text
    plt = int(re.search(r"\]\s+\.plt\s+\S+\s+([0-9a-f]+)", text).group(1), 16)
    assert all(int(a, 16) - plt > 1 << 25 for a, _ in stubs), (stubs, plt)


MIX_OUT = ("g 21 21 21 21 21\nl 31 31 31 31 31\ngd 41 41\ngdl 51 51\n"
           "g 22 22 22 22 22\nl 32 32 32 32 32\ngd 42 42\ngdl 52 52\n")


def mixed_tables(work):
    lib = os.path.join(work, "libtmix.so")
    text = subprocess.run(["llvm-readelf", "-r", "-d", lib], capture_output=True, text=True, check=True).stdout
    # Initial-exec words only for mix_g (against the symbol, which may be
    # interposed) and mix_l (against none, holding its offset in the
    # block); a general-dynamic pair and a descriptor each for gd_v and
    # gd_l (those of gd_l against no symbol, holding its offset).
    rels = re.findall(r"^([0-9a-f]{8}) +[0-9a-f]{8} +(R_ARM_\w+)(?: +[0-9a-f]{8} +(\w+))?", text, re.M)
    tls = sorted((t, n) for _, t, n in rels if t.startswith("R_ARM_TLS"))
    assert tls == [("R_ARM_TLS_DESC", ""), ("R_ARM_TLS_DESC", "gd_v"), ("R_ARM_TLS_DTPMOD32", ""),
                   ("R_ARM_TLS_DTPMOD32", "gd_v"), ("R_ARM_TLS_DTPOFF32", "gd_v"), ("R_ARM_TLS_TPOFF32", ""),
                   ("R_ARM_TLS_TPOFF32", "mix_g")], tls
    got, gotplt = words_of(lib, ".got"), words_of(lib, ".got.plt")
    at = {t: int(o, 16) for o, t, n in rels if not n}
    assert got[at["R_ARM_TLS_TPOFF32"]] == 4, (at, got)
    assert got[at["R_ARM_TLS_DTPMOD32"]] == 0 and got[at["R_ARM_TLS_DTPMOD32"] + 4] == 12, (at, got)
    assert gotplt[at["R_ARM_TLS_DESC"]] == 12, (at, gotplt)
    assert re.search(r"\(FLAGS\)\s+STATIC_TLS", text), text
    # The calls and inlined resolver calls became loads of those words.
    dis = subprocess.run(["llvm-objdump", "-d", "--no-show-raw-insn", lib], capture_output=True, text=True,
                         check=True).stdout
    for insn, count in (("ldr\tr0, [pc, r0]", 4), ("add\tr0, pc\n", 4), ("ldr\tr0, [r0]\n", 2),
                        ("ldr\tr1, [r0]\n", 4), ("mov\tr0, r1\n", 4), ("ldr\tr1, [r0, #0x4]", 0)):
        assert dis.count(insn) == count, (insn, dis.count(insn), dis)


def mixed_in_program(work):
    text = subprocess.run(["llvm-readelf", "-r", os.path.join(work, "prog")], capture_output=True, text=True,
                          check=True).stdout
    assert "R_ARM_TLS" not in text, text
    # The position-independent program loads the initial-exec words
    # (mix_g and mix_l) and keeps the descriptors (gd_v and gd_l).
    text = subprocess.run(["llvm-readelf", "-r", os.path.join(work, "pie")], capture_output=True, text=True,
                          check=True).stdout
    kinds = sorted(re.findall(r"R_ARM_TLS_\w+", text))
    assert kinds == ["R_ARM_TLS_DESC"] * 2 + ["R_ARM_TLS_DTPMOD32"] * 2 + ["R_ARM_TLS_TPOFF32"] * 2, text


def module_base(work):
    # A local TLS symbol at offset 0 of the segment, in the program and in
    # a shared object made of the same code, which needs no dynamic
    # relocation for it.
    for out in ("prog", "libtbase.so"):
        text = subprocess.run(["llvm-readelf", "-s", "-r", os.path.join(work, out)], capture_output=True,
                              text=True, check=True).stdout
        assert re.search(r"^\s*\d+: 00000000\s+0 TLS\s+LOCAL\s+\w+\s+\d+ _TLS_MODULE_BASE_$", text, re.M), text
        assert "_TLS_MODULE_BASE_" not in text.split("Symbol table '.symtab'")[0], text


CASES = [
    {
        "name": "_TLS_MODULE_BASE_ is defined at the start of the TLS segment",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static -o prog tbase.o && {bin}/oxl-link -shared -o libtbase.so tbase.o"
                " && qemu-arm ./prog"],
        "stdout": "",
        "stderr": "",
        "status": 8,
        "check": module_base,
    },
    {
        "name": "variables reached by initial-exec code and by descriptors in a shared object",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -soname libtmix.so -o libtmix.so tmix.o " + LIB +
                "/ld-linux.so.3 && " + link("tmixm.o libtmix.so") + RUN],
        "stdout": MIX_OUT,
        "stderr": "",
        "check": mixed_tables,
    },
    {
        "name": "the same variables in the program itself, and in a PIE (which keeps the sequences as a shared object)",
        "cmd": ["sh", "-c", link("tmixm.o tmix.o") + RUN + " && " +
                link("tmixm.o tmix.o").replace("-o prog", "-pie -o pie").replace("/crt1.o", "/Scrt1.o") +
                RUN.replace("./prog", "./pie")],
        "stdout": MIX_OUT * 2,
        "stderr": "",
        "check": mixed_in_program,
    },
    {
        "name": "TLS descriptor calls 33 MB from the PLT's trampoline go through long-branch stubs",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -soname libdesc.so -o libdesc.so pad.o tdl.o && " +
                link("tdm.o libdesc.so") + RUN],
        "stdout": "desc 33 44\n",
        "stderr": "",
        "check": far_trampoline,
    },
    {
        "name": "local-dynamic TLS and descriptors of local symbols in a shared object, bound lazily",
        "cmd": ["sh", "-c", SHARED % "" + link("tlm.o libtl.so") + RUN],
        "stdout": OUT,
        "stderr": "",
        "check": local_tables,
    },
    {
        "name": "the same shared object bound at load time (-z now)",
        "cmd": ["sh", "-c", SHARED % "-z now" + link("tlm.o libtl.so") + RUN],
        "stdout": OUT,
        "stderr": "",
    },
    {
        "name": "the same code in the program: module 1, descriptors relaxed to local-exec",
        "cmd": ["sh", "-c", link("tlm.o tl.o") + RUN],
        "stdout": OUT,
        "stderr": "",
        "check": in_program,
    },
]
