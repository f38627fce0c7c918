"""A relocatable link moves the section an ARM and a Thumb call name
through its section symbol (the REL addend is in the instruction): the
second object's .text.other lands 0x100 bytes into the output's, so the
Thumb BL gains 0x80 halfwords and the ARM BL 0x40 words, and the final
link of the result reaches the functions the calls were written for."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import section, symbol_rows  # noqa: E402

PAD = """\t.section .text.other,"ax",%progbits
\t.space 0x100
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


def moved(work):
    _, _, text = section(os.path.join(work, "part.o"), ".text")
    hi, lo, arm = struct.unpack_from("<HHI", text, 0)
    # imm #252: -4 + 0x100.
    assert (hi, lo, arm) == (0xf000, 0xf87e, 0xeb00003f), (hex(hi), hex(lo), hex(arm))
    prog = os.path.join(work, "prog")
    syms = {name: value for value, _, _, _, _, name in symbol_rows(prog)}
    base, _, text = section(prog, ".text")
    at = syms["_start"] & ~1
    hi, lo = struct.unpack_from("<HH", text, at - base)
    off = ((hi & 0x7ff) << 12 | (lo & 0x7ff) << 1) - ((hi & 0x400) << 13)
    assert at + 4 + off == syms["thumb_mark"] & ~1, hex(off)
    arm = struct.unpack_from("<I", text, syms["arm_caller"] - base)[0]
    off = ((arm & 0xffffff) ^ 0x800000) - 0x800000
    assert syms["arm_caller"] + 8 + off * 4 == syms["arm_mark"], hex(off)


CASES = [
    {
        "name": "calls through a section symbol follow their section in a relocatable link",
        "files": {"one.s": PAD, "two.s": CALLS},
        "cmd": ["sh", "-c", MC + "one.s -o one.o && " + MC + "two.s -o two.o && {bin}/oxl-link -r -o part.o one.o two.o"
                " && {bin}/oxl-link -static -e _start -o prog part.o"],
        "stdout": "",
        "stderr": "",
        "check": moved,
    },
]
