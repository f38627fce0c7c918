"""What oxl-link does with a reference nothing defines: a shared object
leaves it to the dynamic linker (the program that loads the library
defines it, here one run under qemu-arm), unless -z defs or --no-undefined
make it an error; in a program it is always an error; a hidden one is an
error in a shared object too.  References that shared inputs leave are
left to the dynamic linker unless --no-allow-shlib-undefined.  A short
branch to an undefined symbol is reported as undefined only, not as an
overflow too; one to an undefined weak symbol (address 0) overflows.
Calls and jumps to an undefined weak function become no-operations of
the output's architecture: NOP (keeping the condition) and NOP.W on
ARMv7, MOV r0, r0 and a Thumb B.N over a NOP on ARMv6."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once, section  # noqa: E402

LIB = "/usr/arm-linux-gnueabi/lib"
CC = ["clang", "--target=arm-linux-gnueabi", "-O1", "-c"]
SOURCES = {
    # A library function that calls one the program defines.
    "needs.c": (["-fPIC"], "int host_value(void);\nint lib_get(void) { return host_value() + 1; }\n"),
    "hidden.c": (["-fPIC"], '__attribute__((visibility("hidden"))) int hidden_value(void);\n'
                            "int get_hidden(void) { return hidden_value(); }\n"),
    "usehost.c": ([], "int printf(const char *, ...);\nint lib_get(void);\n"
                      "int host_value(void) { return 41; }\n"
                      'int main(void) { printf("lib_get %d\\n", lib_get()); return 0; }\n'),
    "nohost.c": ([], "int printf(const char *, ...);\nint lib_get(void);\n"
                     'int main(void) { printf("lib_get %d\\n", lib_get()); return 0; }\n'),
}

# Two Thumb B.N (R_ARM_THM_JUMP11, 2 KB reach) to address 0, from 0x10000
# and up.
SHORT_BRANCHES = """\t.syntax unified
\t.arch armv7-a
\t.thumb
\t.text
\t.globl _start
\t.type _start, %function
\t.thumb_func
_start:
\t.reloc ., R_ARM_THM_JUMP11, ext
\t.short 0xe7fe
\t.reloc ., R_ARM_THM_JUMP11, maybe
\t.short 0xe7fe
\t.weak maybe
\t.globl ext
"""

# BL, BLNE and B from ARM code, then a Thumb BL and the Thumb jump the
# architecture has (B.W on ARMv7, BL again on ARMv6).
WEAK_CALLS = """\t.syntax unified
\t.arch %s
\t.text
\t.globl _start
\t.type _start, %%function
_start:
\tbl hook
\tblne hook
\tb hook
\t.thumb
\t.thumb_func
tcall:
\tbl hook
\t%s hook
\t.weak hook
"""


def weak_calls_case(arch, thumb_jump, arm_nop, thumb_nop):
    def check(work):
        base, _, text = section(os.path.join(work, "prog"), ".text")
        arm = struct.unpack_from("<3I", text, 0)
        assert arm == (arm_nop, arm_nop & 0x0fffffff | 0x10000000, arm_nop), [hex(w) for w in arm]
        thumb = struct.unpack_from("<4H", text, 12)
        assert thumb == thumb_nop * 2, [hex(h) for h in thumb]
    return {
        "name": "calls of an undefined weak function on " + arch,
        "files": {"weak.s": WEAK_CALLS % (arch, thumb_jump)},
        "cmd": ["sh", "-c", "llvm-mc -triple=armv7a-linux-gnueabi -filetype=obj weak.s -o weak.o && "
                "{bin}/oxl-link -static -o prog weak.o"],
        "stderr": "",
        "check": check,
    }


def make_inputs(d):
    for name, (flags, text) in SOURCES.items():
        src = os.path.join(d, name)
        with open(src, "w") as f:
            f.write(text)
        subprocess.run(CC + flags + [src, "-o", src[:-2] + ".o"], check=True)
        os.unlink(src)


SETUP = made_once("undefined-", make_inputs)


def program(objs, extra=""):
    """A dynamic program over the C library (and its dynamic linker, which
    defines what the C library leaves undefined)."""
    return (f"{{bin}}/oxl-link -shared -soname libneeds.so -o libneeds.so needs.o && "
            f"{{bin}}/oxl-link --dynamic-linker /lib/ld-linux.so.3 {extra} -o prog {LIB}/crt1.o {LIB}/crti.o "
            f"{objs} libneeds.so {LIB}/libc.so.6 {LIB}/libc_nonshared.a {LIB}/ld-linux.so.3 "
            f"{LIB}/crtn.o")


def left_to_the_loader(work):
    out = subprocess.run(["llvm-readelf", "--dyn-syms", "-r", os.path.join(work, "libneeds.so")],
                         capture_output=True, text=True, check=True).stdout
    assert any(line.split()[-1:] == ["host_value"] and "UND" in line for line in out.splitlines()), out
    assert any("R_ARM_JUMP_SLOT" in line and "host_value" in line for line in out.splitlines()), out


def no_output(name):
    def check(work):
        assert not os.path.exists(os.path.join(work, name)), name + " was written"
    return check


UNDEFINED = "oxl-link: needs.o:.text: undefined reference to `host_value'\n"

CASES = [
    {
        "name": "a shared object leaves an undefined function to the dynamic linker",
        "cmd": ["oxl-link", "-shared", "-soname", "libneeds.so", "-o", "libneeds.so", "needs.o"],
        "stderr": "",
        "check": left_to_the_loader,
    },
    {
        "name": "the program that loads the library defines it",
        "cmd": ["sh", "-c", program("usehost.o") + " && qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=. ./prog"],
        "stdout": "lib_get 42\n",
        "stderr": "",
    },
] + [
    {
        "name": f"undefined in a shared object with {' '.join(args)}",
        "cmd": ["oxl-link", "-shared"] + args + ["-o", "out.so", "needs.o"],
        "stderr": UNDEFINED if error else "",
        "status": 1 if error else 0,
        "check": no_output("out.so") if error else None,
    }
    for args, error in [
        (["-z", "defs"], True),
        (["--no-undefined"], True),
        (["-z", "undefs", "-z", "defs"], True),
        (["-z", "defs", "-z", "undefs"], False),
    ]
] + [
    {
        "name": "undefined in a program",
        "cmd": ["oxl-link", "-e", "lib_get", "-o", "prog", "needs.o"],
        "stderr": UNDEFINED,
        "status": 1,
        "check": no_output("prog"),
    },
    {
        # Nothing outside the object may define a hidden symbol.
        "name": "a hidden undefined symbol in a shared object",
        "cmd": ["oxl-link", "-shared", "-o", "out.so", "hidden.o"],
        "stderr": "oxl-link: hidden.o:.text: undefined reference to `hidden_value'\n"
        "oxl-link: out.so: hidden symbol `hidden_value' isn't defined\n"
        "oxl-link: final link failed: bad value\n",
        "status": 1,
        "check": no_output("out.so"),
    },
] + [
    # What a shared input leaves undefined, which the program does not
    # define either.
    {
        "name": f"a shared input's undefined reference {label}",
        "cmd": ["sh", "-c", program("nohost.o", extra)],
        "stderr": "oxl-link: libneeds.so: undefined reference to `host_value'\n" if error else "",
        "status": 1 if error else 0,
    }
    for label, extra, error in [
        ("by default", "", False),
        ("with --no-allow-shlib-undefined", "--no-allow-shlib-undefined", True),
        ("with --allow-shlib-undefined last", "--no-allow-shlib-undefined --allow-shlib-undefined", False),
    ]
] + [
    {
        "name": "short branches to an undefined and to an undefined weak symbol",
        "files": {"short.s": SHORT_BRANCHES},
        "cmd": ["sh", "-c", "llvm-mc -triple=armv7a-linux-gnueabi -filetype=obj short.s -o short.o && "
                "{bin}/oxl-link -static -o prog short.o"],
        "stderr": "oxl-link: short.o:.text: undefined reference to `ext'\n"
                  "oxl-link: short.o:(.text+0x2): relocation truncated to fit: R_ARM_THM_JUMP11 against `maybe'\n",
        "status": 1,
    },
    weak_calls_case("armv7-a", "b.w", 0xe320f000, (0xf3af, 0x8000)),
    weak_calls_case("armv6", "bl", 0xe1a00000, (0xe000, 0xbf00)),
]
