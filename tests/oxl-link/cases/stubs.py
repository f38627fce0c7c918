"""Long branches: a static program whose functions lie more than 32 MB
apart (33 MB of padding between them) gets stubs near its callers, and
runs under qemu-arm.  ARM BL to ARM and to Thumb code, Thumb BL (made BLX
to an ARM stub), a Thumb B.W to far Thumb code, a Thumb B.W to near ARM
code (B.W cannot change state), and a far call back across the padding.
The stubs' words are checked in the output and in llvm-objdump's listing;
in a BE8 image the stubs' code is little-endian like the rest.
Far calls of a symbol plus an offset keep the offset through their stubs.
A far call out of a pure-code section of an ARMv6-M object warns that its
veneer reads data from the code.  A far Thumb call to ARM code of an
old-ABI object without the interworking flag warns about that object.
With stubs put after one huge group, the stub's own ARM branch cannot
reach its destination, and the link fails."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import section, symbol_rows  # noqa: E402

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")
TARGET = ["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-c"]
TARGET_BE = ["clang", "--target=armebv7a-linux-gnueabi", "-fno-pic", "-c"]
OBJECTS = {
    "start.o": ("start.s", []),
    "io.o": ("io.c", ["-O0"]),
    "near.o": ("far-near.c", ["-O0", "-marm"]),
    "near-thumb.o": ("far-near-thumb.c", ["-O2", "-mthumb"]),
    "pad.o": ("far-pad.s", []),
    "far-arm.o": ("far-arm.c", ["-O2", "-marm"]),
    "far-thumb.o": ("far-thumb.c", ["-O2", "-mthumb"]),
}
INPUTS = "start.o near.o near-thumb.o io.o pad.o far-arm.o far-thumb.o"


def SETUP(work):
    for obj, (src, flags) in OBJECTS.items():
        subprocess.run(TARGET + flags + [os.path.join(SRC, src), "-o", os.path.join(work, obj)], check=True)
        subprocess.run(TARGET_BE + flags + [os.path.join(SRC, src), "-o", os.path.join(work, "be-" + obj)],
                       check=True)


def symbols(path):
    syms = {}
    for value, _, kind, _, _, name in symbol_rows(path):
        if kind in ("FUNC", "NOTYPE"):
            syms.setdefault(name, value)
    return syms


def stub_words(work):
    prog = os.path.join(work, "prog")
    syms = symbols(prog)
    base, _, text = section(prog, ".text")
    w32 = lambda a: struct.unpack_from("<I", text, a - base)[0]
    h16 = lambda a: struct.unpack_from("<H", text, a - base)[0]
    far_arm, far_thumb, near_arm, put_str = (syms[n] for n in ("far_arm", "far_thumb", "near_arm", "put_str"))
    assert far_thumb & 1 and far_arm - syms["main"] > 0x2000000, (hex(far_arm), hex(far_thumb))
    # ldr pc, [pc, #-4]; the destination (odd for Thumb code).
    for name, dest in (("__far_arm_veneer", far_arm), ("__far_thumb_from_arm", far_thumb),
                       ("__put_str_veneer", put_str)):
        at = syms[name]
        assert (w32(at), w32(at + 4)) == (0xe51ff004, dest), (name, hex(w32(at)), hex(w32(at + 4)))
    # bx pc; nop; ldr ip, [pc]; bx ip; the destination.  Entered in Thumb state.
    at = syms["__far_thumb_veneer"]
    assert at & 1, hex(at)
    at &= ~1
    got = (h16(at), h16(at + 2), w32(at + 4), w32(at + 8), w32(at + 12))
    assert got == (0x4778, 0x46c0, 0xe59fc000, 0xe12fff1c, far_thumb), [hex(x) for x in got]
    # bx pc; nop; b near_arm.
    at = syms["__near_arm_from_thumb"] & ~1
    b = 0xea000000 | ((near_arm - (at + 4) - 8) >> 2 & 0xffffff)
    got = (h16(at), h16(at + 2), w32(at + 4))
    assert got == (0x4778, 0x46c0, b), [hex(x) for x in got]
    # The callers go to the stubs, and llvm-objdump lists the stubs' code.
    dis = subprocess.run(["llvm-objdump", "-d", prog], capture_output=True, text=True, check=True).stdout
    for want in ("<__far_arm_veneer>:", "04 f0 1f e5", "78 47", "1c ff 2f e1", "bl\t0x%x <__far_arm_veneer>"
                 % syms["__far_arm_veneer"], "b.w\t0x%x <__near_arm_from_thumb>" % (syms["__near_arm_from_thumb"] & ~1)):
        assert want in dis, want


OUT = "arm to arm [far] 41\narm to thumb 6\nthumb callers [far] 439 15 107\n"

# Far calls of a symbol plus an offset, which a REL branch holds in its
# instruction: the ARM and the Thumb stub go to that offset (main returns
# 20 + 22 only then; the symbols themselves return 1 and 2).
OFFSET_CALLER = """\t.syntax unified
\t.arch armv7-a
\t.text
\t.arm
\t.globl main
\t.type main, %function
main:
\tpush {r4, lr}
\tbl far_arm + 8
\tmov r4, r0
\tblx thumb_caller
\tadd r0, r0, r4
\tpop {r4, pc}
\t.thumb
\t.type thumb_caller, %function
\t.thumb_func
thumb_caller:
\tpush {r4, lr}
\tbl far_thumb + 4
\tpop {r4, pc}
"""
# Far calls of one symbol and of it plus an offset from one section: each
# goes through its own stub (main returns 1 + 20 only then).
TWO_OFFSETS_CALLER = """\t.syntax unified
\t.arch armv7-a
\t.text
\t.arm
\t.globl main
\t.type main, %function
main:
\tpush {r4, lr}
\tbl far_arm
\tmov r4, r0
\tbl far_arm + 8
\tadd r0, r0, r4
\tpop {r4, pc}
"""
OFFSET_CALLEE = """\t.syntax unified
\t.arch armv7-a
\t.text
\t.arm
\t.globl far_arm
\t.type far_arm, %function
far_arm:
\tmov r0, #1
\tbx lr
\tmov r0, #20
\tbx lr
\t.thumb
\t.globl far_thumb
\t.type far_thumb, %function
\t.thumb_func
far_thumb:
\tmovs r0, #2
\tbx lr
\tmovs r0, #22
\tbx lr
"""
MC = "llvm-mc -triple=armv7a-linux-gnueabi -filetype=obj "
MC_V6M = "llvm-mc -triple=thumbv6m-none-eabi -filetype=obj "
# The "y" flag is SHF_ARM_PURECODE.
PURECODE_CALLER = """\t.syntax unified
\t.arch armv6-m
\t.thumb
\t.section .text.caller,"axy",%progbits
\t.globl caller
\t.type caller, %function
\t.thumb_func
caller:
\tpush {r7, lr}
\tbl far_func
\tpop {r7, pc}
"""
V6M_CALLEE = """\t.syntax unified
\t.arch armv6-m
\t.thumb
\t.text
\t.globl far_func
\t.type far_func, %function
\t.thumb_func
far_func:
\tbx lr
"""
THUMB_CALLER = """\t.syntax unified
\t.arch armv7-a
\t.thumb
\t.text
\t.globl caller
\t.type caller, %function
\t.thumb_func
caller:
\tpush {r7, lr}
\tbl far_arm
\tpop {r7, pc}
"""
ARM_CALLEE = """\t.syntax unified
\t.arch armv7-a
\t.arm
\t.text
\t.globl far_arm
\t.type far_arm, %function
far_arm:
\tbx lr
"""
# Sets the ELF header flags of objects (every input of a link must have
# the same EABI version).
SET_FLAGS = ("python3 -c 'import struct, sys\nfor f in sys.argv[2:]:\n b = bytearray(open(f, \"rb\").read())\n"
             " struct.pack_into(\"<I\", b, 36, int(sys.argv[1], 0))\n open(f, \"wb\").write(b)' ")


def old_abi_case(flags, stderr):
    return {
        "name": "a far Thumb call to ARM code, all objects EABI-0 with header flags %#x" % flags,
        "files": {"call.s": THUMB_CALLER, "callee.s": ARM_CALLEE},
        "cmd": ["sh", "-c", MC + "call.s -o call.o && " + MC + "callee.s -o callee.o && " + MC
                + os.path.join(SRC, "far-pad.s") + " -o pad0.o && " + SET_FLAGS
                + "%#x call.o pad0.o callee.o && {bin}/oxl-link -static -e caller -o prog call.o pad0.o callee.o"
                % flags],
        "stdout": "",
        "stderr": stderr,
        "status": 0,
    }


def v6m_veneer(work):
    prog = os.path.join(work, "prog")
    at = symbols(prog)["__far_func_veneer"]
    assert at & 1, hex(at)
    base, _, text = section(prog, ".text")
    # push {r0}; ldr r0, [pc, #8]: the Thumb-only form, which loads its destination from the code.
    got = struct.unpack_from("<HH", text, (at & ~1) - base)
    assert got == (0xb401, 0x4802), [hex(x) for x in got]

CASES = [
    {
        "name": "ARM and Thumb callers reach functions 33 MB away through stubs",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static -o prog " + INPUTS + " && qemu-arm ./prog"],
        "stdout": OUT,
        "stderr": "",
        "status": 5,
        "check": stub_words,
    },
    {
        "name": "a BE8 image: stubs of big-endian objects run",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --be8 -o prog " + " ".join("be-" + o for o in INPUTS.split())
                + " && qemu-armeb ./prog"],
        "stdout": OUT,
        "stderr": "",
        "status": 5,
    },
    {
        "name": "far calls of a symbol plus an offset reach that offset through their stubs",
        "files": {"call.s": OFFSET_CALLER, "callee.s": OFFSET_CALLEE},
        "cmd": ["sh", "-c", MC + "call.s -o call.o && " + MC + "callee.s -o callee.o && "
                "{bin}/oxl-link -static -o prog start.o call.o pad.o callee.o && qemu-arm ./prog"],
        "stdout": "",
        "stderr": "",
        "status": 42,
    },
    {
        "name": "far calls of a symbol and of it plus an offset from one section each take their own stub",
        "files": {"call.s": TWO_OFFSETS_CALLER, "callee.s": OFFSET_CALLEE},
        "cmd": ["sh", "-c", MC + "call.s -o call.o && " + MC + "callee.s -o callee.o && "
                "{bin}/oxl-link -static -o prog start.o call.o pad.o callee.o && qemu-arm ./prog"],
        "stdout": "",
        "stderr": "",
        "status": 21,
    },
    {
        "name": "a far call out of an ARMv6-M pure-code section links with a warning",
        "files": {"call.s": PURECODE_CALLER, "callee.s": V6M_CALLEE},
        "cmd": ["sh", "-c", MC_V6M + "call.s -o call.o && " + MC_V6M + "callee.s -o callee.o && " + MC_V6M
                + os.path.join(SRC, "far-pad.s") + " -o v6m-pad.o && {bin}/oxl-link -static -e caller -o prog call.o v6m-pad.o callee.o"],
        "stdout": "",
        "stderr": "oxl-link: call.o(.text.caller): warning: long branch veneers used in section with SHF_ARM_PURECODE"
                  " section attribute is only supported for M-profile targets that implement the movw instruction\n",
        "status": 0,
        "check": v6m_veneer,
    },
    old_abi_case(0, "oxl-link: callee.o(far_arm): warning: interworking not enabled; first occurrence: call.o:"
                    " Thumb call to ARM\n"),
    old_abi_case(4, ""),
    {
        "name": "a stub whose own branch cannot reach its destination fails the link",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --stub-group-size=-100000000 -o prog " + INPUTS
                + "; echo $?; test ! -e prog"],
        "stdout": "1\n",
        "stderr": "oxl-link: start.o(.text.__stub): cannot write the long-branch stub `__near_arm_from_thumb'\n"
                  "oxl-link: cannot build the long-branch stubs: bad value\n",
        "status": 0,
    },
]
