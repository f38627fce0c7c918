"""Processor erratum workarounds in static links, run under qemu:

- Cortex-A8: Thumb-2 branches (BL, B.W, a taken BEQ.W, an untaken BNE.W,
  a BLX to ARM code) at the last halfword of a page after a 32-bit
  instruction are sent to stubs in another page; the program takes every
  path once, as without the fix, also as a BE8 image.  The redirected
  branches and the stubs are decoded from the output.  A BL to a symbol
  plus an offset (held in the instruction) keeps its offset in the stub.
- VFP11 (ARMv6 objects): the flagged VFP instructions move into veneers
  (two in scalar mode, three in vector mode), which the program runs
  through with the results of the unfixed program.
- STM32L4XX (ARMv7E-M Thumb-2): every long LDM, LDMDB, pop and VLDM goes
  through a veneer that splits the load; every register stored by the
  program equals what the loads themselves give.
- What fails the link: a load-multiple inside an IT block but not last, a
  veneer out of reach of its branch (VFP11 and STM32L4XX), and a veneer
  symbol name an input already uses; unknown workaround modes are
  refused."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once, section, symbol_rows  # noqa: E402

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")

# object: (command, source)
OBJECTS = {
    "start.o": (["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-c"], "start.s"),
    "io.o": (["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-O0", "-c"], "io.c"),
    "a8.o": (["llvm-mc", "-triple=thumbv7a-linux-gnueabi", "-filetype=obj"], "errata-a8.s"),
    "be-start.o": (["clang", "--target=armebv7a-linux-gnueabi", "-fno-pic", "-c"], "start.s"),
    "be-io.o": (["clang", "--target=armebv7a-linux-gnueabi", "-fno-pic", "-O0", "-c"], "io.c"),
    "be-a8.o": (["llvm-mc", "-triple=armebv7a-linux-gnueabi", "-filetype=obj"], "errata-a8.s"),
    "start6.o": (["clang", "--target=armv6-linux-gnueabi", "-fno-pic", "-c"], "start.s"),
    "io6.o": (["clang", "--target=armv6-linux-gnueabi", "-marm", "-fno-pic", "-O0", "-c"], "io.c"),
    "vfp.o": (["llvm-mc", "-triple=armv6-linux-gnueabi", "-filetype=obj"], "errata-vfp11.s"),
    "stm.o": (["llvm-mc", "-triple=thumbv7em-linux-gnueabi", "-filetype=obj"], "errata-stm32.s"),
    "pad.o": (["llvm-mc", "-triple=thumbv7em-linux-gnueabi", "-filetype=obj"], "far-pad.s"),
    "be-vfp.o": (["llvm-mc", "-triple=armebv6-linux-gnueabi", "-filetype=obj"], "errata-vfp11.s"),
    "be-stm.o": (["llvm-mc", "-triple=armebv7em-linux-gnueabi", "-filetype=obj"], "errata-stm32.s"),
}

def make_objects(d):
    for obj, (cmd, src) in OBJECTS.items():
        subprocess.run(cmd + [os.path.join(SRC, src), "-o", os.path.join(d, obj)], check=True)


# The objects are made once for all cases and copied into each case's
# directory.
SETUP = made_once("errata-objs-", make_objects)


def symbols(path):
    """Every defined function and untyped symbol: name -> addresses."""
    syms = {}
    for value, _, kind, _, ndx, name in symbol_rows(path):
        if kind in ("FUNC", "NOTYPE") and ndx != "UND":
            syms.setdefault(name, []).append(value)
    return syms


class Image:
    """The .text of a linked program, read by address (code little-endian
    unless be is set)."""

    def __init__(self, path, be=False):
        self.all = symbols(path)
        self.syms = {n: a[0] for n, a in self.all.items()}
        self.base, _, self.text = section(path, ".text")
        self.order = ">" if be else "<"

    def w32(self, a):
        return struct.unpack_from(self.order + "I", self.text, a - self.base)[0]

    def h16(self, a):
        return struct.unpack_from(self.order + "H", self.text, a - self.base)[0]

    def t32(self, a):
        return self.h16(a) << 16 | self.h16(a + 2)


def sext(v, bits):
    return v - (1 << bits) if v & (1 << (bits - 1)) else v


def thumb_branch_target(insn, at):
    """The target of a 32-bit Thumb B.W, BL or BLX at address at, and its
    kind ("b", "bl", "blx"); a B<c>.W gives ("bcc", cond)."""
    s, j1, j2 = insn >> 26 & 1, insn >> 13 & 1, insn >> 11 & 1
    op = insn & 0xf800d000
    if op == 0xf0008000:
        off = sext((insn & 0x7ff) << 1 | (insn >> 16 & 0x3f) << 12 | j1 << 18 | j2 << 19 | s << 20, 21)
        return at + 4 + off, ("bcc", insn >> 22 & 0xf)
    i1, i2 = 1 ^ j1 ^ s, 1 ^ j2 ^ s
    off = sext((insn & 0x7ff) << 1 | (insn >> 16 & 0x3ff) << 12 | i2 << 22 | i1 << 23 | s << 24, 25)
    if op == 0xf000c000:
        return ((at + 4) & ~3) + (off & ~3), "blx"
    return at + 4 + off, {0xf0009000: "b", 0xf000d000: "bl"}[op]


A8_SITES = {  # site: (kind at the site, destination)
    "site_bl": ("bl", "near_bl"),
    "site_b": ("b", None),
    "site_beq": ("b", None),
    "site_bne": ("b", None),
    "site_blx": ("blx", "arm_near"),
}
A8_OUT = "a8 paths 1023\n"


def a8_words(be=False):
    def check(work):
        img = Image(os.path.join(work, "prog"), be)
        for site, (kind, dest) in A8_SITES.items():
            at = img.syms[site] & ~1
            assert at & 0xfff == 0xffe, (site, hex(at))
            stub, got_kind = thumb_branch_target(img.t32(at), at)
            assert got_kind == kind, (site, got_kind)
            # The stub lies in another page than the branch it serves.
            assert stub >> 12 != at >> 12, (site, hex(stub))
            if kind == "blx":
                # ARM code: b arm_near.
                w = img.w32(stub)
                assert w >> 24 == 0xea and stub + 8 + sext(w & 0xffffff, 24) * 4 == img.syms[dest], hex(w)
                continue
            first = img.h16(stub)
            if site in ("site_beq", "site_bne"):
                # b<cond> over the branch back, with the branch's own
                # condition; back to the instruction after the site; on.
                assert first == 0xd001 | (0 if site == "site_beq" else 1) << 8, hex(first)
                assert thumb_branch_target(img.t32(stub + 2), stub + 2) == (at + 4, "b")
                target, k = thumb_branch_target(img.t32(stub + 6), stub + 6)
            else:
                target, k = thumb_branch_target(img.t32(stub), stub)
            assert k == "b" and target >> 12 == at >> 12, (site, hex(target))
            if dest is not None:
                assert target == img.syms[dest] & ~1, (site, hex(target))
    return check


def a8_offset_stub(work):
    img = Image(os.path.join(work, "prog"))
    at = (img.syms["main"] & ~1) + 0xffe
    stub, kind = thumb_branch_target(img.t32(at), at)
    assert kind == "bl" and stub >> 12 != at >> 12, (kind, hex(stub))
    assert thumb_branch_target(img.t32(stub), stub) == ((img.syms["entry"] & ~1) + 4, "b")


def a8_untouched(work):
    img = Image(os.path.join(work, "prog"))
    for site in A8_SITES:
        at = img.syms[site] & ~1
        target, _ = thumb_branch_target(img.t32(at), at)
        assert target >> 12 == at >> 12, (site, hex(target))


def arm_b_target(w, at):
    assert w & 0x0f000000 == 0x0a000000, hex(w)
    return at + 8 + sext(w & 0xffffff, 24) * 4


def vfp11_veneers(sites):
    def check(work):
        prog = os.path.join(work, "prog")
        img = Image(prog)
        orig = Image(os.path.join(work, "plain"))
        veneers = sorted(n for n in img.syms if n.startswith("__vfp11_veneer_") and not n.endswith("_r"))
        assert len(veneers) == len(sites), veneers
        for site in A_VFP_SITES:
            at = img.syms[site]
            w = img.w32(at)
            if site not in sites:
                assert w == orig.w32(orig.syms[site]), (site, hex(w))
                continue
            # The instruction moved into its veneer, and a branch back to
            # the instruction after it.
            veneer = arm_b_target(w, at)
            assert veneer in [img.syms[v] for v in veneers], (site, hex(veneer))
            assert img.w32(veneer) == orig.w32(orig.syms[site]), (site, hex(img.w32(veneer)))
            assert arm_b_target(img.w32(veneer + 4), veneer + 4) == at + 4, site
        if sites:
            assert img.syms["__vfp11_veneer_0"] in img.all["$a"]
    return check


A_VFP_SITES = ("site_vmla", "site_vmul", "site_vdiv")
VFP_OUT = "1078984704 1092616192 1101004800 0 1073872896 1 \n"
VFP_LINK = "{bin}/oxl-link -static -o %s start6.o io6.o vfp.o"

# The words the loads give: the data of the program, by load.
W = [0x11111111 * i for i in range(1, 16)] + [0x12345678, 0x9abcdef0]
STM_OUT = b"".join(struct.pack("<I", v & 0xffffffff) for v in
                   [0] + W[0:9] + [40] + W[1:10] + W[0:9] + [48] + W[3:12] + [0] + W[0:8] + W[0:10] + [0] +
                   W[0:10] + [40] + W[5:16] + [20])
STM_SITES = ("site_ldm", "site_ldm_wb", "site_ldm_base", "site_ldmdb", "site_vldm", "site_vldm_wb", "site_vldmdb",
             "site_pop")


def stm32_veneers(count):
    def check(work):
        img = Image(os.path.join(work, "prog"))
        veneers = {img.syms[n] & ~1: n for n in img.syms if n.startswith("__stm32l4xx_veneer_") and
                   not n.endswith("_r")}
        assert len(veneers) == count, sorted(veneers.values())
        if count == 0:
            return
        assert img.syms["__stm32l4xx_veneer_0"] & ~1 in img.all["$t"]
        for site in STM_SITES:
            at = img.syms[site] & ~1
            veneer, kind = thumb_branch_target(img.t32(at), at)
            assert kind == "b" and veneer in veneers, (site, hex(img.t32(at)))
            # Each veneer ends in undefined instructions up to its size.
            size = 24 if "vldm" in site else 16
            assert img.h16(veneer + size - 2) in (0xa000, 0xde00), (site, hex(img.h16(veneer + size - 2)))
    return check


def no_output(work):
    assert not os.path.exists(os.path.join(work, "prog"))


def v7em_thumb(name, body):
    """An ARMv7E-M Thumb source whose global function name runs body."""
    return ("\t.syntax unified\n\t.arch armv7e-m\n\t.thumb\n\t.text\n\t.globl %s\n\t.thumb_func\n%s:\n"
            % (name, name) + body)


IT_ASM = v7em_thumb("_start", """\titt eq
\tldmeq.w r0, {r1-r9}
\tmoveq r0, r1
\tit eq
\tldmeq.w r0, {r1-r9}
\tbx lr
""")

# The first object holds the veneer sections; the load lies 33 MB after.
FIRST_ASM = v7em_thumb("first", "\tbx lr\n")

FAR_LDM_ASM = v7em_thumb("_start", "\tldm.w r0, {r1-r9}\n\tbx lr\n")

TAKEN_ASM = """\t.syntax unified
\t.text
\t.globl __vfp11_veneer_1
__vfp11_veneer_1:
\tbx lr
"""

# A page-end BL to a symbol plus an offset: the offset lives in the
# instruction (REL), and the stub must keep it (main returns 42 only then).
OFFSET_ASM = """\t.syntax unified
\t.arch armv7-a
\t.thumb
\t.section .text.off,"ax",%progbits
\t.balign 4096
\t.globl main
\t.type main, %function
\t.thumb_func
main:
\tpush {r4, lr}
\tb.w 1f
\t.org 0x100
\t.globl entry
\t.type entry, %function
\t.thumb_func
entry:
\tmovs r0, #7
\tbx lr
\tmovs r0, #42
\tbx lr
\t.org 0xffa
1:\tadd.w r4, r4, #1
\tbl entry + 4
\tpop {r4, pc}
"""

MC_M = "llvm-mc -triple=thumbv7em-linux-gnueabi -filetype=obj"

CASES = [
    {
        "name": "Cortex-A8: page-end branches go through stubs in another page and the program runs",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static -o prog start.o io.o a8.o && qemu-arm ./prog"],
        "stdout": A8_OUT,
        "stderr": "",
        "check": a8_words(),
    },
    {
        "name": "Cortex-A8: a BE8 image keeps its stubs and redirected branches little-endian",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --be8 -o prog be-start.o be-io.o be-a8.o && qemu-armeb ./prog"],
        "stdout": A8_OUT,
        "stderr": "",
        "check": a8_words(),
    },
    {
        "name": "Cortex-A8: the stub of a BL to a symbol plus an offset keeps the offset",
        "files": {"off.s": OFFSET_ASM},
        "cmd": ["sh", "-c", "llvm-mc -triple=thumbv7a-linux-gnueabi -filetype=obj off.s -o off.o && "
                "{bin}/oxl-link -static -o prog start.o off.o && qemu-arm ./prog"],
        "stdout": "",
        "stderr": "",
        "status": 42,
        "check": a8_offset_stub,
    },
    {
        "name": "Cortex-A8: --no-fix-cortex-a8 leaves the branches as they are",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --no-fix-cortex-a8 -o prog start.o io.o a8.o && qemu-arm ./prog"],
        "stdout": A8_OUT,
        "stderr": "",
        "check": a8_untouched,
    },
] + [
    {
        "name": "VFP11 %s: %d veneers, the results of the plain program" % (mode, len(sites)),
        "cmd": ["sh", "-c", (VFP_LINK % "plain") + " && " + (VFP_LINK % "prog") + " --vfp11-denorm-fix=" + mode +
                " && qemu-arm ./plain && qemu-arm ./prog"],
        "stdout": VFP_OUT * 2,
        "stderr": "",
        "check": vfp11_veneers(sites),
    } for mode, sites in (("scalar", ("site_vmla", "site_vdiv")), ("vector", A_VFP_SITES), ("none", ()))
] + [
    {
        "name": "VFP11 in a BE8 image: the veneers' code is little-endian like the rest",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --be8 -o plain be-start.o be-io.o be-vfp.o && "
                "{bin}/oxl-link -static --be8 --vfp11-denorm-fix=vector -o prog be-start.o be-io.o be-vfp.o"
                " && qemu-armeb ./plain && qemu-armeb ./prog"],
        # Big-endian memory: the double's halves come the other way round.
        "stdout": "1078984704 1092616192 1101004800 1073872896 0 1 \n" * 2,
        "stderr": "oxl-link: prog: warning: selected VFP11 erratum workaround is not necessary for target "
                  "architecture\n",
        "check": vfp11_veneers(A_VFP_SITES),
    },
    {
        "name": "VFP11: asked for an ARMv7 output, the workaround is applied with a warning",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --vfp11-denorm-fix=scalar -o prog start.o io.o vfp.o"
                " && qemu-arm ./prog"],
        "stdout": VFP_OUT,
        "stderr": "oxl-link: prog: warning: selected VFP11 erratum workaround is not necessary for target "
                  "architecture\n",
    },
] + [
    {
        "name": "STM32L4XX %s: %d veneers, every register as the loads give it" % (mode, count),
        "cmd": ["sh", "-c", "{bin}/oxl-link -static %s -o prog stm.o && qemu-arm ./prog" % flag],
        "stdout": STM_OUT,
        "stderr": "",
        "check": stm32_veneers(count),
    } for mode, flag, count in (("default", "--fix-stm32l4xx-629360", 8), ("all", "--fix-stm32l4xx-629360=all", 9),
                                ("none", "--fix-stm32l4xx-629360=none", 0))
] + [
    {
        "name": "STM32L4XX in a BE8 image: the veneers load what the loads give",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --be8 --fix-stm32l4xx-629360 -o prog be-stm.o && qemu-armeb ./prog"],
        "stdout": b"".join(STM_OUT[i:i + 4][::-1] for i in range(0, len(STM_OUT), 4)),
        "stderr": "",
        "check": stm32_veneers(8),
    },
    {
        "name": "STM32L4XX: a long load inside an IT block, not last, fails the link",
        "files": {"it.s": IT_ASM},
        "cmd": ["sh", "-c", MC_M + " it.s -o it.o && {bin}/oxl-link -static --fix-stm32l4xx-629360 -o prog it.o"],
        "stderr": "oxl-link: it.o(.text+0x2): error: multiple load detected in non-last IT block instruction: "
                  "STM32L4XX veneer cannot be generated; use velk option -mrestrict-it to generate only one "
                  "instruction per IT block\n"
                  "oxl-link: errors encountered processing file it.o\n"
                  "oxl-link: cannot make the erratum veneers\n",
        "status": 1,
        "check": no_output,
    },
    {
        "name": "STM32L4XX: a veneer out of reach of its load fails the link",
        "files": {"first.s": FIRST_ASM, "far.s": FAR_LDM_ASM},
        "cmd": ["sh", "-c", MC_M + " first.s -o first.o && " + MC_M + " far.s -o far.o && "
                "{bin}/oxl-link -static --fix-stm32l4xx-629360 -o prog first.o pad.o far.o"],
        "stderr": "oxl-link: prog(0x2110068): error: cannot create STM32L4XX veneer; jump out of range by "
                  "17825812 bytes; cannot encode branch instruction\n"
                  "oxl-link: prog: error: cannot create STM32L4XX veneer\n"
                  "oxl-link: final link failed: bad value\n",
        "status": 1,
        "check": no_output,
    },
    {
        "name": "VFP11: a veneer out of reach of its instruction fails the link",
        "cmd": ["{bin}/oxl-link", "-static", "--vfp11-denorm-fix=scalar", "-o", "prog", "start6.o", "pad.o", "vfp.o",
                "io6.o"],
        "stderr": "oxl-link: prog: error: VFP11 veneer out of range\n" * 4 +
                  "oxl-link: final link failed: bad value\n",
        "status": 1,
        "check": no_output,
    },
] + [
    {
        "name": "an unknown %s workaround mode is refused" % what,
        "cmd": ["{bin}/oxl-link", "-static", option, "-o", "prog", "start.o"],
        "stderr": "oxl-link: unrecognized %s fix type '%s'\n" % (what, mode),
        "status": 1,
        "check": no_output,
    } for what, option, mode in (("VFP11", "--vfp11-denorm-fix=fast", "fast"),
                                 ("STM32L4XX", "--fix-stm32l4xx-629360=most", "most"))
] + [
    {
        "name": "VFP11: a veneer symbol that an input already defines fails the link",
        "files": {"taken.s": TAKEN_ASM},
        "cmd": ["sh", "-c", "llvm-mc -triple=armv6-linux-gnueabi -filetype=obj taken.s -o taken.o && "
                "{bin}/oxl-link -static --vfp11-denorm-fix=scalar -o prog start6.o io6.o taken.o vfp.o"],
        "stderr": "oxl-link: vfp.o: error: cannot make the VFP11 veneer symbol `__vfp11_veneer_1': the name is in "
                  "use\n"
                  "oxl-link: errors encountered processing file vfp.o\n"
                  "oxl-link: cannot make the erratum veneers\n",
        "status": 1,
        "check": no_output,
    },
]
