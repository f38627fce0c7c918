"""Exception frames in ARM links: clang's .eh_frame records (C and C++
with a cleanup, -fdwarf-exceptions) pass through --gc-sections, which
drops the frames of the code it removes and merges the inputs' CIEs; a
frame section that cannot be read is reported once and copied as it is;
an empty .eh_frame that start-up code points into resolves to its place
in the output."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once, section, symbol_rows  # noqa: E402

CC = ["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-ffreestanding", "-O1", "-ffunction-sections",
      "-fdwarf-exceptions", "-funwind-tables", "-c"]
MC = ["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj"]
LIB = "/usr/arm-linux-gnueabi/lib"

SOURCES = {
    # One used and one unused function.
    "used.c": "int used(int x) { return x * 3; }\nint unused(int x) { return x + 7; }\n",
    # A cleanup: the frame has a personality routine and an LSDA.
    "cleanup.cpp": "extern int g;\nstruct Guard { ~Guard() { g = 0; } };\n"
                   "extern \"C\" void may_throw(int);\n"
                   "extern \"C\" int cleanup(int v) { Guard gd; may_throw(v); return g; }\n",
    # _start and what the C++ object needs; it exits with used(1) + cleanup(2).
    "start.c": "int used(int);\nint cleanup(int);\nint g;\nvoid may_throw(int v) { g = v; }\n"
               "void _Unwind_Resume(void *e) { (void)e; for (;;) ; }\nint __gxx_personality_v0;\n"
               "void __cxa_end_cleanup(void) { for (;;) ; }\n"
               "void _start(void)\n{\n  register int status __asm__(\"r0\") = used(1) + cleanup(2);\n"
               "  __asm__ volatile(\"mov r7, #1\\n\\tsvc #0\" : : \"r\"(status));\n  for (;;) ;\n}\n",
    # A CIE of version 2: not a frame section the link can edit.
    "badframe.s": "\t.text\n\t.globl _start\n_start:\tbx lr\n"
                  "\t.section .eh_frame,\"a\",%progbits\n"
                  "\t.word 12\n\t.word 0\n\t.byte 2, 0, 1, 0x7c, 14, 0, 0, 0, 0, 0\n",
    # Start-up code handing a frame registrar the start of the frame
    # table: a label in an empty .eh_frame, loaded from a literal.
    "frameref.s": "\t.syntax unified\n\t.section .eh_frame,\"a\",%progbits\n\t.p2align 2\n"
                  "frame_table:\n"
                  "\t.text\n\t.globl frame_table_address\n\t.type frame_table_address, %function\n"
                  "frame_table_address:\n\tldr r0, =frame_table\n\tbx lr\n\t.ltorg\n",
    "exit.s": "\t.text\n\t.globl _start\n\t.type _start, %function\n"
              "_start:\tbl frame_table_address\n\tmov r7, #1\n\tsvc #0\n",
    # A C program of the ARM C library that asks for that address.
    "frames.c": "int printf(const char *, ...);\nvoid *frame_table_address(void);\n"
                "int main(void) { printf(\"frames at %s\\n\", frame_table_address() ? \"an address\" : \"0\");"
                " return 0; }\n",
}


def make(d):
    for name, text in SOURCES.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    w = lambda n: os.path.join(d, n)
    subprocess.run(CC + [w("used.c"), "-o", w("used.o")], check=True)
    subprocess.run(CC + ["-fexceptions", w("cleanup.cpp"), "-o", w("cleanup.o")], check=True)
    subprocess.run(CC + [w("start.c"), "-o", w("start.o")], check=True)
    subprocess.run(MC + [w("badframe.s"), "-o", w("badframe.o")], check=True)
    subprocess.run(MC + [w("frameref.s"), "-o", w("frameref.o")], check=True)
    subprocess.run(MC + [w("exit.s"), "-o", w("exit.o")], check=True)
    subprocess.run(["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-O1", "-c", w("frames.c"),
                    "-o", w("frames.o")], check=True)


SETUP = made_once("eh-frame-", make, lambda n: n.endswith(".o"))


def fde_ranges(path):
    out = subprocess.run(["llvm-dwarfdump", "--eh-frame", path], capture_output=True, text=True, check=True).stdout
    return [(int(a, 16), int(b, 16)) for a, b in re.findall(r"FDE cie=\S+ pc=([0-9a-f]+)\.\.\.([0-9a-f]+)", out)]


def kept_frames(work):
    """One FDE per function that stayed, none for a removed one, and the
    C and C++ objects' FDEs share one CIE."""
    prog = os.path.join(work, "prog")
    funcs = {v & ~1: n for v, _, t, _, _, n in symbol_rows(prog) if t == "FUNC"}
    assert set(funcs.values()) == {"used", "cleanup", "may_throw", "__cxa_end_cleanup", "_start"}, funcs
    starts = sorted(a for a, _ in fde_ranges(prog))
    assert starts == sorted(funcs), (starts, funcs)
    out = subprocess.run(["llvm-dwarfdump", "--eh-frame", prog], capture_output=True, text=True, check=True).stdout
    assert out.count(" CIE\n") == 2, out  # one plain, one with the personality


def word_is_frame_start(work):
    prog = os.path.join(work, "prog")
    addr, _, _ = section(prog, ".eh_frame")
    _, _, text = section(prog, ".text")
    words = [int.from_bytes(text[i:i + 4], "little") for i in range(0, len(text) - 3, 4)]
    assert addr in words, (hex(addr), [hex(x) for x in words])


LINK = "{bin}/oxl-link -static -e _start "

CASES = [
    {
        "name": "--gc-sections over clang's C and C++ frames ends, drops the removed code's frames and runs",
        "cmd": ["sh", "-c", LINK + "--gc-sections --print-gc-sections -o prog used.o cleanup.o start.o && "
                "qemu-arm ./prog"],
        "stderr": "removing unused section '.text.unused' in file 'used.o'\n"
                  "removing unused section '.text._Unwind_Resume' in file 'start.o'\n",
        "status": 5,
        "check": kept_frames,
        "timeout": 30,
    },
    {
        "name": "a frame section that cannot be read is reported once, with and without --gc-sections",
        "cmd": ["sh", "-c", "for gc in '' --gc-sections; do " + LINK + "$gc -o prog badframe.o || exit 9; done"],
        "stderr": "oxl-link: error in badframe.o(.eh_frame); no .eh_frame_hdr table will be created\n" * 2,
        "timeout": 30,
    },
    {
        "name": "a label in an empty .eh_frame resolves to the output section's place",
        "cmd": ["sh", "-c", LINK + "-o prog exit.o frameref.o"],
        "stderr": "",
        "check": word_is_frame_start,
    },
    {
        "name": "and in a program of the ARM C library, after its start-up files",
        "cmd": ["sh", "-c", "{bin}/oxl-link -o prog " + LIB + "/crt1.o " + LIB + "/crti.o frames.o frameref.o "
                + LIB + "/libc.so.6 " + LIB + "/libc_nonshared.a " + LIB + "/crtn.o && "
                "qemu-arm -L /usr/arm-linux-gnueabi ./prog"],
        "stdout": "frames at an address\n",
        "stderr": "",
    },
    {
        "name": "a reference into a discarded COMDAT copy fails the link with the program's prefix",
        "files": {"g.s": "\t.section .text.g,\"axG\",%progbits,g,comdat\nlocal_in_group:\n\tbx lr\n"
                         "\t.text\n\t.globl NAME\nNAME:\tbl local_in_group\n"},
        "cmd": ["sh", "-c", "for n in 1 2; do sed s/NAME/f$n/ g.s | "
                "llvm-mc -triple=armv7a-linux-gnueabi -filetype=obj -o g$n.o || exit 9; done; "
                + "{bin}/oxl-link -static -e f1 -o prog g1.o g2.o; echo status $?; test ! -e prog"],
        "stdout": "status 1\n",
        "stderr": "oxl-link: `local_in_group' referenced in section `.text' of g2.o: defined in discarded section "
                  "`.text.g[g]' of g2.o\n",
    },
]
