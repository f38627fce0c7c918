"""What the ARM back end adds to a linked file, read back from the output:
the float-ABI flag of EABI-5 programs and shared objects, the OS ABI of
old-ABI output, execute-only (purecode) segments mapped PF_X alone, the
architecture note rewritten to the output's machine (also by the VxWorks
and NaCl outputs), the unwind index segment of NaCl output, the Symbian
program's PT_DYNAMIC, first and in an output that is not paged, and the
"$d" of data sections that came without mapping symbols."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli"))
from linkcase import made_once, read_elf, symbol_rows  # noqa: E402
import elfread  # noqa: E402

PT_DYNAMIC, PT_LOAD, PT_ARM_EXIDX = 2, 1, 0x70000001
PF_X = 1

C_SOURCE = """
int g = 3;
int f(int x) { return x + g; }
void _start(void) { f(1); for (;;) ; }
"""

ASM = {
    # Execute-only code of an M-profile program, no unwind table.
    "xo.s": """
        .syntax unified
        .thumb
        .section .text.xo,"axy",%progbits
        .globl _start
        .type _start,%function
        .thumb_func
_start: movw r0, #42
        b .
""",
    # Code that may be read as data.
    "plain.s": """
        .syntax unified
        .thumb
        .text
        .globl f
        .type f,%function
        .thumb_func
f:      bx lr
""",
    # An ARMv4T object whose architecture note says so.
    "note.s": """
        .text
        .globl _start
_start: bx lr
        .section .note.zun.arm.ident,"",%note
        .word 8, 8, 1
        .ascii "arch: \\0\\0"
        .ascii "armv4t\\0\\0"
""",
    # An ARMv5TE object.
    "v5te.s": """
        .eabi_attribute Tag_CPU_arch, 4
        .text
        .globl f
f:      bx lr
""",
    # A function with an unwind table entry.
    "uw.s": """
        .text
        .globl _start
        .type _start,%function
_start:
        .fnstart
        bx lr
        .cantunwind
        .fnend
""",
    # Code with its mapping symbol, data sections without any.
    "data.s": """
        .text
        .globl _start
_start: bx lr
        .section .rodata,"a"
        .word 1, 2, 3
        .data
        .word 4
""",
    # A Symbian program: a data word the post-linker relocates.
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
}


def make_inputs(d):
    src = os.path.join(d, "prog.c")
    with open(src, "w") as f:
        f.write(C_SOURCE)
    for obj, flags in (("soft.o", ["--target=armv7a-linux-gnueabi", "-mfloat-abi=soft"]),
                       ("hard.o", ["--target=armv7a-linux-gnueabihf", "-mfloat-abi=hard"]),
                       ("softpic.o", ["--target=armv7a-linux-gnueabi", "-mfloat-abi=soft", "-fPIC"])):
        subprocess.run(["clang"] + flags + ["-O1", "-c", src, "-o", os.path.join(d, obj)], check=True)
    triples = {"xo.s": "thumbv7m-none-eabi", "plain.s": "thumbv7m-none-eabi"}
    for name, text in ASM.items():
        path = os.path.join(d, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["llvm-mc", "-triple=" + triples.get(name, "armv7a-linux-gnueabi"), "-filetype=obj", path,
                        "-o", path[:-2] + ".o"], check=True)
    # An object of the old ABI: EABI version 0 in its header flags.
    with open(os.path.join(d, "v5te.o"), "rb") as f:
        data = f.read()
    with open(os.path.join(d, "oldabi.o"), "wb") as f:
        f.write(elfread.with_header_field(data, "e_flags", 0))


SETUP = made_once("oxl-headers-", make_inputs, lambda name: name.endswith(".o"))


def segments(path):
    elf = read_elf(path)
    return [elfread.PHDR.unpack(elf.cls, elf.e, elf.data, elf.phoff + i * elf.phentsize) for i in range(elf.phnum)]


def header(out, flags, osabi):
    def check(work):
        elf = read_elf(os.path.join(work, out))
        assert (hex(elf.flags), elf.data[elfread.EI_OSABI]) == (hex(flags), osabi), (hex(elf.flags), elf.data[7])
    return check


def code_segment(flags):
    """The PT_LOAD that holds .text has these flags."""
    def check(work):
        elf = read_elf(os.path.join(work, "prog"))
        text = elf.section(".text")
        load = [p for p in segments(os.path.join(work, "prog"))
                if p["p_type"] == PT_LOAD and p["p_vaddr"] <= text.addr < p["p_vaddr"] + p["p_memsz"]]
        assert [p["p_flags"] for p in load] == [flags], load
    return check


def arch_note(text):
    def check(work):
        note = read_elf(os.path.join(work, "prog")).contents(".note.zun.arm.ident")
        assert note[12:20] == b"arch: \0\0" and note[20:28] == text, note
    return check


def exidx_segment(work):
    elf = read_elf(os.path.join(work, "prog"))
    exidx = elf.section(".ARM.exidx")
    found = [(p["p_offset"], p["p_filesz"]) for p in segments(os.path.join(work, "prog"))
             if p["p_type"] == PT_ARM_EXIDX]
    assert found == [(exidx.offset, exidx.size)], found


def symbian_dynamic(work):
    path = os.path.join(work, "prog")
    dyn = read_elf(path).section(".dynamic")
    segs = segments(path)
    # The post-linker finds .dynamic through the first program header; the
    # output is not paged, so its segments are aligned only as their
    # sections are.
    assert (segs[0]["p_type"], segs[0]["p_offset"], segs[0]["p_filesz"]) == (PT_DYNAMIC, dyn.offset, dyn.size), segs
    loads = [p for p in segs if p["p_type"] == PT_LOAD]
    assert loads and all(p["p_align"] <= 8 for p in loads), loads


def data_mapping_symbols(work):
    path = os.path.join(work, "prog")
    elf = read_elf(path)
    maps = sorted((v, n[:2]) for v, _, _, _, _, n in symbol_rows(path) if n[:2] in ("$a", "$t", "$d"))
    assert maps == [(elf.section(".text").addr, "$a"), (elf.section(".rodata").addr, "$d"),
                    (elf.section(".data").addr, "$d")], maps


def link(name, args, check, out="prog"):
    return {"name": name, "cmd": ["oxl-link", "-o", out] + args, "stdout": "", "stderr": "", "check": check}


VXWORKS, NACL = "elf32-littlearm-vxworks", "elf32-littlearm-nacl"

CASES = [
    # The float ABI that Tag_ABI_VFP_args names, in programs and shared
    # objects only.
    link("soft-float program", ["-static", "soft.o"], header("prog", 0x05000200, 0)),
    link("hard-float program", ["-static", "hard.o"], header("prog", 0x05000400, 0)),
    link("soft-float shared object", ["-shared", "softpic.o"], header("lib.so", 0x05000200, 0), "lib.so"),
    link("relocatable output keeps its flags", ["-r", "hard.o"], header("part.o", 0x05000000, 0), "part.o"),
    link("old-ABI output has the ARM OS ABI", ["-static", "-e", "f", "oldabi.o"], header("prog", 0, 97)),
    # Execute-only code alone in a segment is not readable.
    link("a segment of execute-only code", ["-static", "xo.o"], code_segment(PF_X)),
    link("execute-only code beside readable code", ["-static", "xo.o", "plain.o"], code_segment(PF_X | 4)),
    # The note names the machine of the output, that of the later object.
    link("architecture note of one object", ["-static", "note.o"], arch_note(b"armv4t\0\0")),
    link("architecture note rewritten", ["-static", "note.o", "v5te.o"], arch_note(b"armv5te\0")),
    link("architecture note rewritten in VxWorks output", ["--oformat", VXWORKS, "-static", "note.o", "v5te.o"],
         arch_note(b"armv5te\0")),
    link("architecture note rewritten in NaCl output", ["--oformat", NACL, "-static", "note.o", "v5te.o"],
         arch_note(b"armv5te\0")),
    link("unwind index segment", ["-static", "uw.o"], exidx_segment),
    link("unwind index segment of NaCl output", ["--oformat", NACL, "-static", "uw.o"], exidx_segment),
    link("data sections without mapping symbols get $d", ["-static", "data.o"], data_mapping_symbols),
    link("Symbian program: PT_DYNAMIC first, not paged", ["--oformat", "elf32-littlearm-symbian", "vsym.o"],
         symbian_dynamic),
]
