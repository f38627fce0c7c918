"""Links for the ARM target variants, named with --oformat: FDPIC
(function descriptors, .rofixup, descriptor PLT entries), VxWorks (RELA
records, 24-byte entries, the unloaded PLT relocations), NaCl (a 64-byte
header whose tail the 16-byte entries branch to) and Symbian (8-byte
entries, tables found by file offset).  Nothing here can
run on this machine, so the outputs are read back: section words are
compared with what the relocations and the PLT templates say.

llvm-mc has no names for the FDPIC relocations, so the sources mark those
places with relocation types the objects use nowhere else, which SETUP
rewrites in the objects' .rel sections."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once  # noqa: E402

# Marker type -> FDPIC type.
# ABS8 FUNCDESC, ABS16 GOTFUNCDESC, THM_PC8 GOTOFFFUNCDESC, TLS_DTPMOD32 TLS_GD32_FDPIC,
# TLS_TPOFF32 TLS_IE32_FDPIC, TLS_DTPOFF32 TLS_LDM32_FDPIC.
FDPIC_TYPES = {8: 163, 5: 161, 11: 162, 17: 165, 19: 167, 18: 166}
R_ARM_ABS32, R_ARM_COPY, R_ARM_GLOB_DAT, R_ARM_JUMP_SLOT, R_ARM_RELATIVE = 2, 20, 21, 22, 23
R_ARM_FUNCDESC, R_ARM_FUNCDESC_VALUE = 163, 164
FDPIC = "--oformat elf32-littlearm-fdpic"

SOURCES = {
    # A static FDPIC program: a GOT word, descriptors reached through a GOT
    # word (g), from the GOT pointer (lf, a local) and from data (g, lf and
    # the Thumb function tf), and a data pointer.
    "fd.s": """
        .text
        .globl _start
        .type _start,%function
_start: ldr r0, .Lgot
        ldr r1, .Lgotfd
        ldr r2, .Lgotofffd
        bx lr
.Lgot:  .word var(GOT)
.Lgotfd: .word 0
        .reloc .Lgotfd, R_ARM_ABS16, g
.Lgotofffd: .word 0
        .reloc .Lgotofffd, R_ARM_THM_PC8, lf
        .globl g
        .type g,%function
g:      bx lr
        .type lf,%function
lf:     bx lr
        .thumb
        .thumb_func
        .type tf,%function
tf:     bx lr
        .data
        .globl var
var:    .word 5
ptr:    .word var
fptr:   .word 0
        .reloc fptr, R_ARM_ABS8, g
lfptr:  .word 0
        .reloc lfptr, R_ARM_ABS8, lf
tfptr:  .word 0
        .reloc tfptr, R_ARM_ABS8, tf
""",
    "stack.s": """
        .globl __stacksize
        .set __stacksize, 0x12000
""",
    # An FDPIC shared object: descriptors of a global (by the dynamic
    # linker) and of a local (relative to its section's symbol).
    "lib.s": """
        .text
        .globl libf
        .type libf,%function
libf:   bx lr
        .globl libg
        .type libg,%function
libg:   bx lr
        .type lloc,%function
lloc:   bx lr
        .data
        .globl libv
libv:   .word 7
fdp:    .word 0
        .reloc fdp, R_ARM_ABS8, libf
lfd:    .word 0
        .reloc lfd, R_ARM_ABS8, lloc
""",
    # The local-dynamic module pair and a variable's offset in the block.
    "ldm.s": """
        .text
        .globl _start
        .type _start,%function
_start: bx lr
.Lldm:  .word 0
        .reloc .Lldm, R_ARM_TLS_DTPOFF32, tl
.Lldo:  .word tl(tlsldo)
        .section .tdata,"awT",%progbits
        .p2align 2
        .word 9
tl:     .word 1
""",
    # A program calling the library through the PLT.
    "main.s": """
        .text
        .globl _start
        .type _start,%function
_start: bl libf
        bl libg
        ldr r0, .L1
        bx lr
.L1:    .word 0
        .reloc .L1, R_ARM_ABS16, libf
        .data
fp:     .word 0
        .reloc fp, R_ARM_ABS8, libg
""",
    # General-dynamic and initial-exec words of the FDPIC kinds.
    "tls.s": """
        .text
        .globl _start
        .type _start,%function
_start: bx lr
.Lgd:   .word 0
        .reloc .Lgd, R_ARM_TLS_DTPMOD32, tv
.Lie:   .word 0
        .reloc .Lie, R_ARM_TLS_TPOFF32, tv
        .section .tbss,"awT",%nobits
        .globl tv
        .type tv,%object
        .p2align 2
tu:     .space 4
tv:     .space 4
""",
    # Thumb-only code calling the library.
    "tmain.s": """
        .cpu cortex-m3
        .eabi_attribute Tag_CPU_arch_profile, 'M'
        .syntax unified
        .thumb
        .text
        .globl _start
        .type _start,%function
        .thumb_func
_start: bl libf
        bl libg
        bx lr
""",
    # GOTOFFFUNCDESC needs a descriptor of this module.
    "gotoff-shared.s": """
        .text
        .globl _start
        .globl libf
_start: bx lr
.L:     .word 0
        .reloc .L, R_ARM_THM_PC8, libf
""",
    "gotoff-exported.s": """
        .text
        .globl _start
        .type _start,%function
_start: bx lr
        .globl h
        .type h,%function
h:      bx lr
.L:     .word 0
        .reloc .L, R_ARM_THM_PC8, h
""",
    # An absolute MOVW of a local address cannot be fixed up.
    "movw.s": """
        .text
        .globl _start
_start: movw r0, #:lower16:here
here:   bx lr
""",
    # Plain ARM objects for the VxWorks and NaCl PLTs.
    "vlib.s": """
        .text
        .globl vf
        .type vf,%function
vf:     bx lr
        .globl vg
        .type vg,%function
        .weak vext
vg:     bl vext
        ldr r0, .Lg
        bx lr
.Lg:    .word vloc(GOT)
        .data
        .globl vdata
        .type vdata,%object
        .size vdata,4
vdata:  .word 3
vloc:   .word 4
vptr:   .word vdata+4
lptr:   .word vloc+8
        .section .tls_data,"aw"
        .p2align 3
        .word 1, 2
        .section .tls_vars,"aw"
        .word vdata, vloc
""",
    "vsym.s": """
        .text
        .globl _start
        .type _start,%function
_start: bx lr
        .data
        .globl v
v:      .word 1
p:      .word v
""",
    # A relocatable link: vrb.o's reference into its own .text moves with it.
    "vra.s": """
        .text
        .globl _start
_start: nop
        nop
""",
    "vrb.s": """
        .text
        nop
lab:    nop
        .data
        .word lab
""",
    # TLS words of a VxWorks shared object: initial-exec and general-dynamic
    # slots of a local (their records carry the offset) and of a global, and
    # the local-dynamic module pair.
    "vtls.s": """
        .text
        .globl f
        .type f,%function
f:      bx lr
.Lie:   .word tl(gottpoff)
.Lieg:  .word tg(gottpoff)
.Lgd:   .word tl(tlsgd)
.Lldm:  .word tl(tlsldm)
        .section .tdata,"awT",%progbits
        .p2align 2
        .word 9
tl:     .word 1
        .globl tg
        .type tg,%object
tg:     .word 2
""",
    # Strings merged across two objects, reached through the section
    # symbol: the second object's "beta" is the first one's.
    "vmerge1.s": """
        .text
        .globl _start
_start: bx lr
        .section .rodata.str1.1,"aMS",%progbits,1
        .asciz "alpha"
        .asciz "beta"
""",
    "vmerge2.s": """
        .section .rodata.str1.1,"aMS",%progbits,1
.Lg:    .asciz "gamma"
.Lb:    .asciz "beta"
        .data
        .globl refs
refs:   .word .Lg, .Lb
""",
    # A data word of a shared object's variable, copied into the program.
    "vcopy.s": """
        .text
        .globl _start
        .type _start,%function
_start: bx lr
        .data
p:      .word vdata
        .bss
        .space 8
""",
    "vmain.s": """
        .text
        .globl _start
        .type _start,%function
_start: bl vf
        bl vg
        ldr r0, .L
        bx lr
.L:     .word vdata(GOT)
""",
}

# Sources also assembled big-endian, as be-NAME.o.
BIG_ENDIAN = ("fd.s", "lib.s", "main.s")


def patch_fdpic(path):
    """Makes an object an FDPIC one: its OS ABI, and the marker relocation
    types rewritten into FDPIC ones."""
    with open(path, "rb") as f:
        b = bytearray(f.read())
    b[7] = 65  # ELFOSABI_ARM_FDPIC
    e = ">" if b[5] == 2 else "<"
    shoff, = struct.unpack_from(e + "I", b, 32)
    shentsize, shnum = struct.unpack_from(e + "HH", b, 46)
    for i in range(shnum):
        typ, off, size = (struct.unpack_from(e + "10I", b, shoff + i * shentsize)[k] for k in (1, 4, 5))
        if typ == 9:  # SHT_REL
            for r in range(off, off + size, 8):
                t = r + (7 if e == ">" else 4)  # the type byte of r_info
                b[t] = FDPIC_TYPES.get(b[t], b[t])
    with open(path, "wb") as f:
        f.write(bytes(b))


def to_rela(src, dst):
    """Rewrites a little-endian object's REL sections of data words as RELA
    ones: each addend moves from the word into the record (appended at the
    end of the file), the word becomes 0."""
    with open(src, "rb") as f:
        b = bytearray(f.read())
    shoff, = struct.unpack_from("<I", b, 32)
    shentsize, shnum = struct.unpack_from("<HH", b, 46)
    hdrs = [list(struct.unpack_from("<10I", b, shoff + i * shentsize)) for i in range(shnum)]
    for i, h in enumerate(hdrs):
        if h[1] != 9:  # SHT_REL
            continue
        target = hdrs[h[7]]
        out = bytearray()
        for r in range(h[4], h[4] + h[5], 8):
            off, info = struct.unpack_from("<II", b, r)
            assert info & 0xff == R_ARM_ABS32, info
            addend, = struct.unpack_from("<i", b, target[4] + off)
            struct.pack_into("<I", b, target[4] + off, 0)
            out += struct.pack("<IIi", off, info, addend)
        b += bytes(-len(b) % 4)
        h[1], h[4], h[5], h[9] = 4, len(b), len(out), 12
        b += out
        struct.pack_into("<10I", b, shoff + i * shentsize, *h)
    with open(dst, "wb") as f:
        f.write(bytes(b))


def make_objects(d):
    for name, text in SOURCES.items():
        src = os.path.join(d, name)
        with open(src, "w") as f:
            f.write(text)
        obj = src[:-2] + ".o"
        triple = "thumbv7m-linux-gnueabi" if name == "tmain.s" else "armv7a-linux-gnueabi"
        subprocess.run(["llvm-mc", "-triple=" + triple, "-filetype=obj", src, "-o", obj], check=True)
        if not name.startswith("v"):
            patch_fdpic(obj)
        if name in BIG_ENDIAN:
            obj = os.path.join(d, "be-" + name[:-2] + ".o")
            subprocess.run(["llvm-mc", "-triple=armebv7a-linux-gnueabi", "-filetype=obj", src, "-o", obj],
                           check=True)
            patch_fdpic(obj)
    # TLS descriptors of a shared object, and a PLT call.
    desc = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkdyn",
                        "tlsdesc-lib.s")
    src = os.path.join(d, "vdesc.s")
    with open(desc) as f, open(src, "w") as out:
        out.write(f.read() + "\t.text\n\t.arm\n\t.weak ext\n\t.globl callext\ncallext: b ext\n")
    subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", src, "-o", src[:-2] + ".o"],
                   check=True)
    # The descriptors alone: a VxWorks shared object's PLT is then the
    # call trampoline (at offset 0, there being no header) and the
    # resolver.
    subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", desc, "-o",
                    os.path.join(d, "vtd.o")], check=True)
    # Symbian programs have no GOT: the library and program with plain
    # words where they had GOT words.
    for name in ("vlib", "vmain"):
        src = os.path.join(d, name.replace("v", "vs", 1) + ".s")
        with open(src, "w") as f:
            f.write(SOURCES[name + ".s"].replace("(GOT)", ""))
        subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", src, "-o", src[:-2] + ".o"],
                       check=True)
    to_rela(os.path.join(d, "vmerge2.o"), os.path.join(d, "vmerge2-rela.o"))


SETUP = made_once("variants-", make_objects, lambda name: name.endswith(".o"))


class Elf:
    """The parts of a little-endian ELF32 file that the checks read."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.b = b = f.read()
        self.osabi = b[7]
        self.e = e = ">" if b[5] == 2 else "<"
        (_, _, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack_from(e + "HHIIIIIHHHHHH", b, 16)
        raw = [struct.unpack_from(e + "10I", b, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx][4]
        self.secs = []
        for s in raw:
            name = b[names + s[0]:b.index(b"\0", names + s[0])].decode()
            self.secs.append(dict(name=name, type=s[1], flags=s[2], addr=s[3], off=s[4], size=s[5], link=s[6],
                                 info=s[7], entsize=s[9]))
        self.sec = {s["name"]: s for s in self.secs}
        self.phdrs = [struct.unpack_from(e + "8I", b, phoff + i * phentsize) for i in range(phnum)]

    def data(self, name):
        s = self.sec[name]
        return self.b[s["off"]:s["off"] + s["size"]]

    def words(self, name):
        d = self.data(name)
        return list(struct.unpack(self.e + "%dI" % (len(d) // 4), d))

    def word(self, addr):
        for s in self.secs:
            if s["addr"] and s["addr"] <= addr < s["addr"] + s["size"] and s["type"] != 8:
                return struct.unpack_from(self.e + "I", self.b, s["off"] + addr - s["addr"])[0]
        raise AssertionError("no section holds %#x" % addr)

    def symbols(self, table=".symtab"):
        s = self.sec[table]
        strs = self.secs[s["link"]]["off"]
        out = {}
        for i in range(s["size"] // 16):
            name, value, _, _, _, shndx = struct.unpack_from(self.e + "IIIBBH", self.b, s["off"] + 16 * i)
            out[self.b[strs + name:self.b.index(b"\0", strs + name)].decode()] = value
        return out

    def symbol_names(self, table):
        """Names of a table's symbols by index; a section symbol is named by
        its section."""
        s = self.sec[table]
        strs = self.secs[s["link"]]["off"]
        out = []
        for i in range(s["size"] // 16):
            name, _, _, info, _, shndx = struct.unpack_from(self.e + "IIIBBH", self.b, s["off"] + 16 * i)
            if info & 0xf == 3 and shndx < len(self.secs):
                out.append(self.secs[shndx]["name"])
            else:
                out.append(self.b[strs + name:self.b.index(b"\0", strs + name)].decode())
        return out

    def mapping_symbols(self, name):
        """(offset in the section, name) of the mapping symbols of a section."""
        target = self.secs.index(self.sec[name])
        s = self.sec[".symtab"]
        strs = self.secs[s["link"]]["off"]
        out = []
        for i in range(s["size"] // 16):
            nm, value, _, _, _, shndx = struct.unpack_from(self.e + "IIIBBH", self.b, s["off"] + 16 * i)
            text = self.b[strs + nm:self.b.index(b"\0", strs + nm)].decode()
            if shndx == target and text[:2] in ("$a", "$t", "$d"):
                out.append((value - self.sec[name]["addr"], text[:2]))
        return sorted(out)

    def relocs(self, name):
        """(offset, type, symbol name, addend or None) of a REL or RELA section."""
        s = self.sec[name]
        rela = s["type"] == 4
        size = 12 if rela else 8
        syms = self.symbol_names(self.secs[s["link"]]["name"]) if s["link"] else []
        out = []
        for i in range(s["size"] // size):
            off, info = struct.unpack_from(self.e + "II", self.b, s["off"] + size * i)
            addend = struct.unpack_from(self.e + "i", self.b, s["off"] + size * i + 8)[0] if rela else None
            out.append((off, info & 0xff, syms[info >> 8] if info >> 8 < len(syms) else info >> 8, addend))
        return out

    def dynamic(self):
        d = self.data(".dynamic")
        out = {}
        for i in range(0, len(d), 8):
            tag, val = struct.unpack_from(self.e + "iI", d, i)
            if tag == 0:
                break
            out[tag] = val
        return out


def elf(work, name):
    return Elf(os.path.join(work, name))


# ---- FDPIC ------------------------------------------------------------------------------------


def fdpic_static(work):
    e = elf(work, "prog")
    sym = e.symbols()
    got = e.sec[".got"]["addr"]
    gp = sym["_GLOBAL_OFFSET_TABLE_"]
    assert e.osabi == 65, e.osabi
    assert ".dynamic" not in e.sec and ".rel.dyn" not in e.sec, e.sec.keys()
    # Each descriptor: the entry (odd for Thumb) and the GOT pointer.
    descs = {}
    for fn in ("g", "lf", "tf"):
        want = [sym[fn] | (1 if fn == "tf" else 0), gp]
        at = [got + i for i in range(0, e.sec[".got"]["size"], 4) if [e.word(got + i), e.word(got + i + 4)] == want]
        assert len(at) == 1, (fn, e.words(".got"))
        descs[fn] = at[0]
    # The data words hold the descriptors' addresses, the pointer var's.
    assert [e.word(sym[p]) for p in ("ptr", "fptr", "lfptr", "tfptr")] == \
        [sym["var"], descs["g"], descs["lf"], descs["tf"]]
    # The GOT-relative words: var's GOT word, g's descriptor pointer, lf's
    # descriptor (offsets in the GOT's output section).
    text = e.sec[".text"]["addr"]
    got_var, got_g, got_lf = (e.word(text + 16 + 4 * i) for i in range(3))
    assert e.word(got + got_var) == sym["var"] and e.word(got + got_g) == descs["g"], e.words(".got")
    assert got + got_lf == descs["lf"], got_lf
    # Every word that holds an address is listed once, the GOT pointer last.
    fixups = e.words(".rofixup")
    want = {got + got_var, got + got_g, sym["ptr"], sym["fptr"], sym["lfptr"], sym["tfptr"]}
    for d in descs.values():
        want |= {d, d + 4}
    assert fixups[-1] == gp and sorted(fixups[:-1]) == sorted(want), ([hex(f) for f in fixups], sorted(want))
    stack = [p for p in e.phdrs if p[0] == 0x6474e551]
    assert stack and stack[0][5] == 0x8000, e.phdrs


def fdpic_stacksize(work):
    stack = [p for p in elf(work, "prog").phdrs if p[0] == 0x6474e551]
    assert stack and stack[0][5] == 0x12000, stack


def fdpic_shared(work):
    e = elf(work, "libx.so")
    sym = e.symbols()
    relocs = e.relocs(".rel.dyn")
    by_type = {}
    for off, t, name, _ in relocs:
        by_type.setdefault(t, []).append((off, name))
    # The global's descriptor is the dynamic linker's; the local's is ours,
    # relative to the section symbol of .text, and its pointer is relative.
    assert by_type[R_ARM_FUNCDESC] == [(sym["fdp"], "libf")], relocs
    assert by_type[R_ARM_RELATIVE] == [(sym["lfd"], "")], relocs
    (desc, secsym), = by_type[R_ARM_FUNCDESC_VALUE]
    assert secsym == ".text", relocs
    assert [e.word(desc), e.word(desc + 4)] == [sym["lloc"] - e.sec[".text"]["addr"], 0xffffffff]
    assert e.word(sym["lfd"]) == desc
    assert e.words(".rofixup") == [sym["_GLOBAL_OFFSET_TABLE_"]]
    # The dynamic symbols keep a section symbol for every loaded PROGBITS
    # and NOBITS section, which descriptors of local functions may need.
    dynsym = e.sec[".dynsym"]
    secsyms = []
    for i in range(dynsym["size"] // 16):
        info, shndx = struct.unpack_from(e.e + "BxH", e.b, dynsym["off"] + 16 * i + 12)
        if info & 0xf == 3:
            secsyms.append(e.secs[shndx]["name"])
    assert secsyms == [s["name"] for s in e.secs if s["type"] in (1, 8) and s["flags"] & 2], secsyms


FDPIC_LAZY = [0xe59fc008, 0xe08cc009, 0xe59c9004, 0xe59cf000, None, None,
              0xe51fc00c, 0xe92d1000, 0xe599c004, 0xe599f000]


def fdpic_plt(now):
    def check(work):
        e = elf(work, "prog")
        sym = e.symbols()
        plt, gotplt = e.sec[".plt"]["addr"], e.sec[".got.plt"]["addr"]
        words = e.words(".plt")
        n = 5 if now else 10
        assert len(words) == 2 * n, words
        relsec = ".rel.dyn" if now else ".rel.plt"
        slots = [(off, name) for off, t, name, _ in e.relocs(relsec) if t == R_ARM_FUNCDESC_VALUE]
        assert [name for _, name in slots] == ["libf", "libg"], slots
        for i, (slot, _) in enumerate(slots):
            entry = words[n * i:n * (i + 1)]
            # Word 4: the descriptor's offset from the GOT pointer; word 5:
            # the entry's relocation's offset in .rel.plt.
            want = [w if w is not None else (slot - gotplt if k == 4 else 8 * i) for k, w in enumerate(FDPIC_LAZY)]
            assert entry == want[:n], (i, [hex(w) for w in entry])
            lazy = [plt + 4 * n * i + 0x18, 0xffffffff]
            assert [e.word(slot), e.word(slot + 4)] == ([0, 0] if now else lazy), e.words(".got.plt")
        # The calls go to the entries.
        for k, target in enumerate((plt, plt + 4 * n)):
            bl = e.word(sym["_start"] + 4 * k)
            off = (bl & 0xffffff) - (1 << 24 if bl & 0x800000 else 0)
            assert sym["_start"] + 4 * k + 8 + 4 * off == target, hex(bl)
        # The GOT word of libf's descriptor and the data word are the
        # dynamic linker's.
        dyn = [(t, name) for _, t, name, _ in e.relocs(".rel.dyn")]
        assert (R_ARM_FUNCDESC, "libf") in dyn and (R_ARM_FUNCDESC, "libg") in dyn, dyn
        tags = e.dynamic()
        assert (23 in tags) != now and tags[3] == gotplt, tags  # DT_JMPREL, DT_PLTGOT
        assert e.words(".rofixup") == [sym["_GLOBAL_OFFSET_TABLE_"]]
    return check


# ---- VxWorks and NaCl ------------------------------------------------------------------------------


def branch_target(at, insn):
    off = (insn & 0xffffff) - (1 << 24 if insn & 0x800000 else 0)
    return at + 8 + 4 * off


def plt_calls(e, n_entries, first, size):
    """The program's two calls go to the first two PLT entries."""
    start = e.symbols()["_start"]
    for k in range(n_entries):
        assert branch_target(start + 4 * k, e.word(start + 4 * k)) == first + size * k, k


def vxworks_exec(work):
    e = elf(work, "prog")
    sym = e.symbols()
    plt, gotplt = e.sec[".plt"]["addr"], e.sec[".got.plt"]["addr"]
    words = e.words(".plt")
    assert words[:4] == [0xe52dc008, 0xe59fc000, 0xe59cf008, gotplt], [hex(w) for w in words[:4]]
    slots = e.relocs(".rela.plt")
    assert e.sec[".rela.plt"]["type"] == 4 and e.sec[".rela.plt"]["entsize"] == 12
    assert [(t, name, a) for _, t, name, a in slots] == [(R_ARM_JUMP_SLOT, "vf", 0), (R_ARM_JUMP_SLOT, "vg", 0)]
    for i, (got, _, _, _) in enumerate(slots):
        off = 16 + 24 * i
        want = [0xe59fc000, 0xe59cf000, got, 0xe59fc000, 0xea000000 | (-(off + 24) // 4 & 0xffffff), 12 * i]
        assert words[off // 4:off // 4 + 6] == want, (i, [hex(w) for w in words[off // 4:off // 4 + 6]])
        # Until bound, the GOT word sends the entry to the header.
        assert e.word(got) == plt, hex(e.word(got))
    plt_calls(e, 2, plt + 16, 24)
    # The loader's own copy: the header's GOT word, then per entry the
    # word that addresses the GOT word and the GOT word itself.
    u = e.sec[".rela.plt.unloaded"]
    assert u["type"] == 4 and e.secs[u["link"]]["name"] == ".symtab" and e.secs[u["info"]]["name"] == ".plt"
    assert not u["flags"] & 2, u  # not loaded
    want = [(plt + 12, R_ARM_ABS32, "_GLOBAL_OFFSET_TABLE_", 0)]
    for i, (got, _, _, _) in enumerate(slots):
        want += [(plt + 16 + 24 * i + 8, R_ARM_ABS32, "_GLOBAL_OFFSET_TABLE_", got - gotplt),
                 (got, R_ARM_ABS32, "_PROCEDURE_LINKAGE_TABLE_", 0)]
    assert e.relocs(".rela.plt.unloaded") == want, e.relocs(".rela.plt.unloaded")
    # The GOT base symbol is the loader's to resolve.
    assert "_GLOBAL_OFFSET_TABLE_" in e.symbol_names(".dynsym") and sym["_GLOBAL_OFFSET_TABLE_"] == gotplt
    tags = e.dynamic()
    assert tags[20] == 7 and 7 in tags and tags[9] == 12 and 17 not in tags, tags  # DT_PLTREL RELA, DT_RELA
    assert [(t, name, a) for _, t, name, a in e.relocs(".rela.dyn")] == [(R_ARM_GLOB_DAT, "vdata", 0)]


def vxworks_shared(work):
    e = elf(work, "libv.so")
    sym = e.symbols()
    gotplt, got = e.sec[".got.plt"]["addr"], e.sec[".got"]["addr"]
    (slot, t, name, a), = e.relocs(".rela.plt")
    assert (t, name, a) == (R_ARM_JUMP_SLOT, "vext", 0)
    assert e.words(".plt") == [0xe59fc000, 0xe79cf009, slot - gotplt, 0xe59fc000, 0xe599f008, 0]
    data = e.sec[".data"]["addr"]
    # RELA records carry what REL ones leave in place: the local's GOT
    # word stays 0.
    assert sorted(e.relocs(".rela.dyn")) == sorted([
        (got, R_ARM_RELATIVE, "", sym["vloc"]),
        (sym["vptr"], R_ARM_ABS32, "vdata", 4),
        (sym["lptr"], R_ARM_RELATIVE, "", sym["vloc"] + 8)]), e.relocs(".rela.dyn")
    assert e.word(got) == 0 and data == sym["vdata"]
    # The loader's TLS tags: start, size and alignment of .tls_data.
    tags = e.dynamic()
    tls = e.sec[".tls_data"]
    assert [tags.get(t) for t in (0x60000010, 0x60000011, 0x60000015)] == [tls["addr"], 8, 8], tags
    # .tls_vars is the loader's to relocate: its words get no records.
    vars_ = e.sec[".tls_vars"]
    assert [tags.get(t) for t in (0x60000012, 0x60000013)] == [vars_["addr"], 8], tags
    assert [e.word(vars_["addr"]), e.word(vars_["addr"] + 4)] == [sym["vdata"], sym["vloc"]]


def plt_symbols(work):
    # The "@plt" symbols the library made reading the file as its variant
    # (oxl-plt-symbols into plt.txt): (address, name) in order.
    with open(os.path.join(work, "plt.txt")) as f:
        return [(int(a, 16), n) for a, n in (line.split() for line in f.read().splitlines())]


def nacl(work):
    e = elf(work, "prog")
    plt, gotplt = e.sec[".plt"]["addr"], e.sec[".got.plt"]["addr"]
    words = e.words(".plt")

    def movw(op, v):
        return op | (v & 0xfff) | (v >> 12 & 0xf) << 16

    d = (gotplt + 8 - (plt + 16)) & 0xffffffff
    header = [movw(0xe300c000, d & 0xffff), movw(0xe340c000, d >> 16), 0xe08cc00f, 0xe52dc008, 0xe3ccc103,
              0xe59cc000, 0xe3ccc13f, 0xe12fff1c, 0xe320f000, 0xe320f000, 0xe320f000, 0xe50dc004, 0xe3ccc103,
              0xe59cc000, 0xe3ccc13f, 0xe12fff1c]
    assert words[:16] == header, [hex(w) for w in words[:16]]
    assert plt % 16 == 0
    for i, (got, t, _, _) in enumerate(e.relocs(".rel.plt")):
        entry = plt + 64 + 16 * i
        d = (got - (entry + 16)) & 0xffffffff
        w = words[16 + 4 * i:20 + 4 * i]
        assert w[:3] == [movw(0xe300c000, d & 0xffff), movw(0xe340c000, d >> 16), 0xe08cc00f], (i, w)
        # The last word branches to the header's common tail.
        assert w[3] >> 24 == 0xea and branch_target(entry + 12, w[3]) == plt + 44, hex(w[3])
        assert t == R_ARM_JUMP_SLOT
    plt_calls(e, 2, plt + 64, 16)
    # Read as a NaCl file, the entries are named after the 64-byte header.
    names = [n for _, _, n, _ in e.relocs(".rel.plt")]
    assert plt_symbols(work) == \
        [(plt + 64 + 16 * i, n + "@plt") for i, n in enumerate(names)]


def symbian(work):
    e = elf(work, "prog")
    plt = e.sec[".plt"]["addr"]
    # ldr pc, [pc, #-4] and the word the loader fills, relocated against
    # the symbol.
    assert e.words(".plt") == [0xe51ff004, 0, 0xe51ff004, 0], e.words(".plt")
    assert [(o, t, n) for o, t, n, _ in e.relocs(".rel.plt")] == \
        [(plt + 4, R_ARM_GLOB_DAT, "vf"), (plt + 12, R_ARM_GLOB_DAT, "vg")]
    plt_calls(e, 2, plt, 8)
    assert plt_symbols(work) == [(plt, "vf@plt"), (plt + 8, "vg@plt")]
    # The loader finds the tables by file offset; DT_REL spans every REL
    # section.
    tags = e.dynamic()
    for tag, name in ((4, ".hash"), (5, ".dynstr"), (6, ".dynsym"), (23, ".rel.plt")):
        assert tags[tag] == e.sec[name]["off"], (tag, name, tags)
    # No GOT: its section is not loaded, so nothing is placed in it.
    symbian_no_got(work)
    rels = [s for s in e.secs if s["type"] == 9]
    assert tags[17] == min(s["off"] for s in rels) and tags[18] == sum(s["size"] for s in rels), tags


def vxworks_tlsdesc(work):
    # The descriptors' records follow the jump slots in .rela.plt, 12 bytes
    # each.
    e = elf(work, "libv.so")
    gotplt = e.sec[".got.plt"]["addr"]
    assert e.sec[".rela.plt"]["entsize"] == 12
    rel = e.relocs(".rela.plt")
    assert [(t, n, a) for _, t, n, a in rel] == [(R_ARM_JUMP_SLOT, "ext", 0), (13, "tls_var", 0), (13, "tls_var2", 0)]
    assert [o for o, _, _, _ in rel] == [gotplt + 12, gotplt + 16, gotplt + 24], rel


def vxworks_relocatable(work):
    # REL objects keep REL relocations in a RELA link's -r output, their
    # addends moved in place.
    e = elf(work, "out.o")
    assert [(o, t, n) for o, t, n, _ in e.relocs(".rel.data")] == [(0, R_ARM_ABS32, ".text")]
    assert e.words(".data") == [8 + 4]


def symbian_relocatable(work):
    # A Symbian program is relocated by its post-linker even without shared
    # objects: it has dynamic sections, and its records are not loaded.
    e = elf(work, "prog")
    sym = e.symbols()
    assert ".dynamic" in e.sec and not e.sec[".rel.dyn"]["flags"] & 2, e.sec[".rel.dyn"]
    assert [(o, t) for o, t, _, _ in e.relocs(".rel.dyn")] == [(sym["p"], R_ARM_RELATIVE)]
    assert e.word(sym["p"]) == sym["v"]


def vxworks_tls(work):
    # RELA records carry what REL ones leave in the GOT word: the local's
    # offset in the block (4) for its initial-exec word; the global's
    # offset is the loader's.  The general-dynamic pair's offset word and
    # the module pair are as in REL links.
    e = elf(work, "libt.so")
    got = e.sec[".got"]["addr"]
    rel = sorted(e.relocs(".rela.dyn"))
    R_ARM_TLS_DTPMOD32, R_ARM_TLS_TPOFF32 = 17, 19
    assert [(o - got, t, n, a) for o, t, n, a in rel] == [
        (0, R_ARM_TLS_DTPMOD32, "", 0), (8, R_ARM_TLS_TPOFF32, "", 4), (12, R_ARM_TLS_DTPMOD32, "", 0),
        (20, R_ARM_TLS_TPOFF32, "tg", 0)], rel
    assert e.words(".got") == [0, 4, 0, 0, 0, 0], e.words(".got")


def vxworks_tls_trampoline(work):
    # Without a PLT header or entries the descriptor call trampoline is at
    # offset 0 of .plt, and the ARM call reaches it; the lazy resolver
    # follows one entry size (24) later.
    e = elf(work, "libd.so")
    sym = e.symbols()
    plt = e.sec[".plt"]["addr"]
    assert e.words(".plt")[:3] == [0xe08e0000, 0xe5901004, 0xe12fff11], [hex(w) for w in e.words(".plt")]
    assert e.dynamic()[0x6ffffef6] == plt + 24, e.dynamic()
    call = sym["get_desc"] + 8
    assert branch_target(call, e.word(call)) == plt, hex(e.word(call))


def merged_strings(work):
    # The second object's words name its own strings in the merged section,
    # whether its addends are in place (REL) or in its records (RELA).
    e = elf(work, "prog")
    ro = e.sec[".rodata"]
    data = e.data(".rodata")
    g, b = (e.word(e.symbols()["refs"] + 4 * i) for i in range(2))
    assert data.count(b"beta\0") == 1, data
    assert data[g - ro["addr"]:].startswith(b"gamma\0") and data[b - ro["addr"]:].startswith(b"beta\0"), (g, b, data)


def fdpic_ldm(pic):
    # The place holds the module pair's offset in the GOT, the variable's
    # word its offset in the block; a program fills the pair itself
    # (module 1), a shared object leaves the module to the loader.
    def check(work):
        e = elf(work, "libl.so" if pic else "prog")
        got, text = e.sec[".got"]["addr"], e.sec[".text"]["addr"]
        slot, ldo = e.word(text + 4), e.word(text + 8)
        assert ldo == 4, ldo
        assert [e.word(got + slot), e.word(got + slot + 4)] == [0 if pic else 1, 0], (slot, e.words(".got"))
        if pic:
            assert [(o, t, n) for o, t, n, _ in e.relocs(".rel.dyn")] == [(got + slot, 17, "")], e.relocs(".rel.dyn")
    return check


# Mapping symbols of each variant's PLT: (offset in .plt, name).
PLT_MAPS = [
    ("FDPIC lazy", "prog", [(0, "$a"), (16, "$d"), (24, "$a"), (40, "$a"), (56, "$d"), (64, "$a")]),
    ("FDPIC bound now", "prog", [(0, "$a"), (16, "$d"), (20, "$a"), (36, "$d")]),
    ("FDPIC Thumb-only", "prog", [(0, "$t"), (16, "$d"), (24, "$t"), (40, "$t"), (56, "$d"), (64, "$t")]),
    ("VxWorks executable", "prog", [(0, "$a"), (12, "$d"), (16, "$a"), (24, "$d"), (28, "$a"), (36, "$d"),
                                    (40, "$a"), (48, "$d"), (52, "$a"), (60, "$d")]),
    ("VxWorks shared object", "libv.so", [(0, "$a"), (8, "$d"), (12, "$a"), (20, "$d")]),
    ("VxWorks TLS trampoline and resolver", "libd.so", [(0, "$a"), (24, "$a"), (48, "$d")]),
    ("NaCl", "prog", [(0, "$a"), (64, "$a"), (80, "$a")]),
    ("Symbian", "prog", [(0, "$a"), (4, "$d"), (8, "$a"), (12, "$d")]),
]


def plt_map(name, want):
    def check(work):
        got = elf(work, name).mapping_symbols(".plt")
        assert got == want, got
    return check


def vxworks_kept_relocs(work):
    # A kept relocation against a variable that only a shared object
    # defines names the section the copy lives in.
    e = elf(work, "prog")
    sym = e.symbols()
    (off, t, name, _), = e.relocs(".rel.data")
    assert (off, t, name) == (sym["p"], R_ARM_ABS32, ".bss"), e.relocs(".rel.data")
    assert e.word(sym["p"]) == sym["vdata"] and sym["vdata"] != e.sec[".bss"]["addr"], sym


def symbian_no_got(work):
    e = elf(work, "prog")
    assert ".got" not in e.sec and ".got.plt" not in e.sec, list(e.sec)
    assert 3 not in e.dynamic(), e.dynamic()  # DT_PLTGOT


VX = "--oformat elf32-littlearm-vxworks"
SYMBIAN = "--oformat elf32-littlearm-symbian"
NACL = "--oformat elf32-littlearm-nacl"
VLIB = "{bin}/oxl-link %s -shared -soname libv.so -o libv.so vlib.o && "
VPROG = "{bin}/oxl-link %s --dynamic-linker /lib/ld.so -o prog vmain.o libv.so"
# Symbian's library and program, without GOT words.
SYMBIAN_LINK = (VLIB % SYMBIAN + VPROG % SYMBIAN).replace("vlib.o", "vslib.o").replace("vmain.o", "vsmain.o")
# The program's "@plt" symbols, read as the variant's format.
PLT_SYMBOLS = " && {bin}/oxl-plt-symbols prog elf32-littlearm-%s > plt.txt"

def fdpic_tls(work):
    # The places hold the slots' offsets in the GOT; a static program
    # fills the slots itself: module 1 and the offset in the block, then
    # the offset from the thread pointer (past its 8-byte header).
    e = elf(work, "prog")
    sym = e.symbols()
    got, text, tls = e.sec[".got"]["addr"], e.sec[".text"]["addr"], e.sec[".tbss"]["addr"]
    gd, ie = e.word(text + 4), e.word(text + 8)
    tv = sym["tv"] - tls if sym["tv"] >= tls else sym["tv"]  # symbol tables may give the block offset
    assert [e.word(got + gd), e.word(got + gd + 4), e.word(got + ie)] == [1, tv, tv + 8], \
        (gd, ie, e.words(".got"), tls)


FDPIC_THUMB = [0xc00cf8df, 0x0c09eb0c, 0x9004f8dc, 0xf000f8dc, None, None,
               0xc008f85f, 0xcd04f84d, 0xc004f8d9, 0xf000f8d9]


def fdpic_thumb_plt(work):
    e = elf(work, "prog")
    plt, gotplt = e.sec[".plt"]["addr"], e.sec[".got.plt"]["addr"]
    words = e.words(".plt")
    slots = [off for off, t, _, _ in e.relocs(".rel.plt") if t == R_ARM_FUNCDESC_VALUE]
    assert len(slots) == 2 and len(words) == 20, (slots, words)
    for i, slot in enumerate(slots):
        want = [w if w is not None else (slot - gotplt if k == 4 else 8 * i) for k, w in enumerate(FDPIC_THUMB)]
        assert words[10 * i:10 * i + 10] == want, [hex(w) for w in words[10 * i:10 * i + 10]]
        # The lazy half is Thumb code.
        assert e.word(slot) == plt + 40 * i + 0x18 + 1, hex(e.word(slot))
    # BL, not BLX: the entries are Thumb code.
    start = e.symbols()["_start"] & ~1
    for k in range(2):
        hi, lo = struct.unpack_from("<HH", struct.pack("<I", e.word(start + 4 * k)))
        assert hi >> 11 == 0x1e and lo >> 11 == 0x1f, (hex(hi), hex(lo))


LIB = "{bin}/oxl-link " + FDPIC + " -shared -soname libx.so -o libx.so lib.o && "
PROG = "{bin}/oxl-link " + FDPIC + " --dynamic-linker /lib/ld-uClibc.so.0 %s -o prog main.o libx.so"

def read_back(name, cmd, check):
    """A link that prints nothing; check reads its output."""
    return {"name": name, "cmd": ["sh", "-c", cmd], "stdout": "", "stderr": "", "check": check}


OXL = "{bin}/oxl-link "

CASES = [
    read_back("FDPIC static program: descriptors, GOT words and fixups", OXL + FDPIC + " -static -o prog fd.o",
              fdpic_static),
    read_back("FDPIC stack size from __stacksize", OXL + FDPIC + " -static -o prog fd.o stack.o", fdpic_stacksize),
    read_back("FDPIC shared object", LIB + "true", fdpic_shared),
    read_back("FDPIC lazy PLT", LIB + PROG % "", fdpic_plt(False)),
    read_back("FDPIC PLT bound now", LIB + PROG % "-z now", fdpic_plt(True)),
    read_back("FDPIC big-endian static program", OXL + "--oformat elf32-bigarm-fdpic -static -o prog be-fd.o",
              fdpic_static),
    read_back("FDPIC big-endian lazy PLT",
              (LIB + PROG % "").replace("littlearm", "bigarm").replace("lib.o", "be-lib.o")
              .replace("main.o", "be-main.o"), fdpic_plt(False)),
    read_back("FDPIC Thumb-only PLT", LIB + PROG.replace("main.o", "tmain.o") % "", fdpic_thumb_plt),
    read_back("FDPIC TLS words", OXL + FDPIC + " -static -o prog tls.o", fdpic_tls),
    read_back("FDPIC local-dynamic module pair in a program", OXL + FDPIC + " -static -o prog ldm.o",
              fdpic_ldm(False)),
    read_back("FDPIC local-dynamic module pair in a shared object", OXL + FDPIC + " -shared -o libl.so ldm.o",
              fdpic_ldm(True)),
]

CASES += [
    read_back("VxWorks executable: RELA records, PLT and unloaded relocations", VLIB % VX + VPROG % VX,
              vxworks_exec),
    read_back("VxWorks shared object: PLT and RELA addends", VLIB % VX + "true", vxworks_shared),
    read_back("VxWorks TLS descriptors in RELA records", OXL + VX + " -shared -o libv.so vdesc.o", vxworks_tlsdesc),
    read_back("VxWorks relocatable link of REL objects", OXL + VX + " -r -o out.o vra.o vrb.o", vxworks_relocatable),
    read_back("NaCl PLT", VLIB % NACL + VPROG % NACL + PLT_SYMBOLS % "nacl", nacl),
    read_back("Symbian PLT and file-offset dynamic tags", SYMBIAN_LINK + PLT_SYMBOLS % "symbian", symbian),
    {"name": "Symbian refuses a GOT reference",
     "cmd": ["sh", "-c", OXL + SYMBIAN + " -shared -soname libv.so -o libv.so vlib.o; test ! -e libv.so"],
     "stdout": "", "stderr": "oxl-link: vlib.o:(.text+0x10): dangerous relocation: unsupported relocation\n"},
    read_back("VxWorks TLS records carry their addends", OXL + VX + " -shared -o libt.so vtls.o", vxworks_tls),
    read_back("VxWorks TLS call trampoline at offset 0 of a header-less PLT", OXL + VX + " -shared -o libd.so vtd.o",
              vxworks_tls_trampoline),
    read_back("VxWorks kept relocations against copied variables",
              VLIB % VX + VPROG.replace("vmain.o", "-q vcopy.o") % VX, vxworks_kept_relocs),
    read_back("VxWorks merged strings reached from REL data words", OXL + VX + " -o prog vmerge1.o vmerge2.o",
              merged_strings),
    read_back("VxWorks merged strings reached from RELA data words", OXL + VX + " -o prog vmerge1.o vmerge2-rela.o",
              merged_strings),
    read_back("Symbian program without shared objects", OXL + SYMBIAN + " -o prog vsym.o", symbian_relocatable),
]

PLT_COMMANDS = {
    "FDPIC lazy": LIB + PROG % "",
    "FDPIC bound now": LIB + PROG % "-z now",
    "FDPIC Thumb-only": LIB + PROG.replace("main.o", "tmain.o") % "",
    "VxWorks executable": VLIB % VX + VPROG % VX,
    "VxWorks shared object": VLIB % VX + "true",
    "VxWorks TLS trampoline and resolver": OXL + VX + " -shared -o libd.so vtd.o",
    "NaCl": VLIB % NACL + VPROG % NACL,
    "Symbian": SYMBIAN_LINK,
}
for variant, out, want in PLT_MAPS:
    CASES.append(read_back("mapping symbols of the PLT: " + variant, PLT_COMMANDS[variant], plt_map(out, want)))

CASES.append({"name": "an unknown output target", "cmd": ["oxl-link", "--oformat", "elf32-nosuch", "-o", "x", "fd.o"],
              "stdout": "", "stderr": "oxl-link: unknown output target: elf32-nosuch\n", "status": 1})

# What an FDPIC link cannot make is reported and fails the link.
for name, cmd, err in [
        ("GOTOFFFUNCDESC to a shared object's function",
         LIB + "{bin}/oxl-link " + FDPIC + " -o prog gotoff-shared.o libx.so",
         "oxl-link: libf: an FDPIC GOTOFFFUNCDESC relocation cannot refer to a dynamic symbol\n"
         "oxl-link: failed to set dynamic section sizes: bad value\n"),
        ("GOTOFFFUNCDESC to an exported function",
         LIB + "{bin}/oxl-link " + FDPIC + " -E -o prog gotoff-exported.o libx.so",
         "oxl-link: h: an FDPIC GOTOFFFUNCDESC relocation cannot refer to a dynamic symbol\n"
         "oxl-link: failed to set dynamic section sizes: bad value\n"),
        ("absolute MOVW in an FDPIC program", "{bin}/oxl-link " + FDPIC + " -static -o prog movw.o",
         "oxl-link: FDPIC does not yet support R_ARM_MOVW_ABS_NC relocation to become dynamic for executable\n"
         "oxl-link: movw.o: error scanning relocations: bad value\n")]:
    CASES.append({"name": "FDPIC refuses " + name, "cmd": ["sh", "-c", cmd + " ; test ! -e prog"], "stdout": "",
                  "stderr": err})
