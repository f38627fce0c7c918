"""A relocatable link moves the section an ARM and a Thumb call name
through its section symbol (the REL addend is in the instruction): the
second object's .text.other lands PAD bytes into the output's, so the
Thumb BL gains PAD/2 halfwords and the ARM BL PAD/4 words, and the final
link of the result reaches the functions the calls were written for.
Past 4 MiB the Thumb-2 BL's J1 and J2 bits carry the offset."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import section, symbol_rows  # noqa: E402

PAD = """\t.section .text.other,"ax",%progbits
\t.space {}
"""
# bl .text.other - 4 from Thumb code (to thumb_mark) and bl .text.other
# + 4 - 8 from ARM code (to arm_mark), written out so that the relocations
# name the section symbol.
CALLS = """\t.syntax unified
\t.arch armv7-a
\t.text
\t.globl _start
\t.type _start, %function
\t.thumb
\t.thumb_func
_start:
\t.reloc ., R_ARM_THM_CALL, .text.other
\t.inst.w 0xf7fffffe
\t.arm
\t.globl arm_caller
arm_caller:
\t.reloc ., R_ARM_CALL, .text.other
\t.inst 0xebffffff
\t.section .text.other,"ax",%progbits
\t.thumb
\t.globl thumb_mark
\t.type thumb_mark, %function
\t.thumb_func
thumb_mark:
\tbx lr
\t.arm
\t.p2align 2
\t.globl arm_mark
\t.type arm_mark, %function
arm_mark:
\tbx lr
"""
MC = "llvm-mc -triple=armv7a-linux-gnueabi -filetype=obj "


def thumb2_branch_offset(hi, lo):
    s = hi >> 10 & 1
    i1 = 1 - ((lo >> 13 & 1) ^ s)
    i2 = 1 - ((lo >> 11 & 1) ^ s)
    off = s << 24 | i1 << 23 | i2 << 22 | (hi & 0x3ff) << 12 | (lo & 0x7ff) << 1
    return off - (s << 25)


def moved(pad):
    def check(work):
        _, _, text = section(os.path.join(work, "part.o"), ".text")
        hi, lo, arm = struct.unpack_from("<HHI", text, 0)
        # The written addends were -4 (Thumb) and -4 (ARM, as a word count
        # of -1 with the pipeline's 8 taken off).
        assert hi & 0xf800 == 0xf000 and lo & 0xd000 == 0xd000, (hex(hi), hex(lo))
        assert thumb2_branch_offset(hi, lo) == pad - 4, (hex(hi), hex(lo))
        assert arm == 0xeb000000 | (pad // 4 - 1), hex(arm)
        prog = os.path.join(work, "prog")
        syms = {name: value for value, _, _, _, _, name in symbol_rows(prog)}
        base, _, text = section(prog, ".text")
        at = syms["_start"] & ~1
        hi, lo = struct.unpack_from("<HH", text, at - base)
        off = thumb2_branch_offset(hi, lo)
        assert at + 4 + off == syms["thumb_mark"] & ~1, hex(off)
        arm = struct.unpack_from("<I", text, syms["arm_caller"] - base)[0]
        off = ((arm & 0xffffff) ^ 0x800000) - 0x800000
        assert syms["arm_caller"] + 8 + off * 4 == syms["arm_mark"], hex(off)
    return check


CASES = [
    {
        "name": f"calls through a section symbol follow their section {where} in a relocatable link",
        "files": {"one.s": PAD.format(hex(pad)), "two.s": CALLS},
        "cmd": ["sh", "-c", MC + "one.s -o one.o && " + MC + "two.s -o two.o && {bin}/oxl-link -r -o part.o one.o two.o"
                " && {bin}/oxl-link -static -e _start -o prog part.o"],
        "stdout": "",
        "stderr": "",
        "check": moved(pad),
    }
    for where, pad in [("0x100 bytes on", 0x100), ("past 4 MiB", 0x500000)]
]
