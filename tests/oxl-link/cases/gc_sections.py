"""oxl-link --gc-sections: the sections nothing reaches from the entry
leave the link, and --print-gc-sections names them.  An input of which
nothing is kept keeps its .comment and .ARM.attributes (merged into the
output all the same); a __start_/__stop_ reference keeps the sections of
that name of every input; a C library function that only removed code
calls gets no dynamic symbol, PLT entry or JUMP_SLOT; a vtable-entry
record keeps nothing."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once  # noqa: E402

GC = "{fixtures}/link-sections/gc.o"
LIB = "/usr/arm-linux-gnueabi/lib"
CC = ["clang", "--target=armv7a-linux-gnueabi", "-O1", "-ffunction-sections", "-c"]
EXIT = ("  register int status __asm__(\"r0\") = STATUS;\n"
        "  __asm__ volatile(\"mov r7, #1\\n\\tsvc #0\" : : \"r\"(status));\n  for (;;) ;\n")
SOURCES = {
    # The program exits with the number of words between the bounds.
    "mysec1.c": "__attribute__((used, section(\"mysec\"))) static const int one = 1;\n"
                "extern const int __start_mysec[], __stop_mysec[];\nvoid _start(void)\n{\n"
                + EXIT.replace("STATUS", "__stop_mysec - __start_mysec") + "}\n",
    "mysec2.c": "__attribute__((used, section(\"mysec\"))) static const int two = 2;\n",
    # Nothing of it is used.
    "nobody.c": "int nobody(int x) { return x - 1; }\n",
    "exit.c": "void _start(void)\n{\n" + EXIT.replace("STATUS", "0") + "}\n",
    # getpid is called only by code the collection removes.
    "calls.c": "int puts(const char *);\nint getpid(void);\nint unused(void) { return getpid(); }\n"
               "int main(void) { puts(\"kept\"); return 0; }\n",
    # The entry names a vtable only through a vtable-entry record: the
    # assembler writes it as R_ARM_NONE and make() retypes it.
    "vtentry.s": "\t.text\n\t.globl _start\n_start:\n\t.reloc ., R_ARM_NONE, vtab\n\tbx lr\n"
                 "\t.section .text.virt,\"ax\",%progbits\n\t.globl virt\nvirt:\n\tbx lr\n"
                 "\t.section .data.vt,\"aw\",%progbits\n\t.globl vtab\nvtab:\n\t.word virt\n",
}


# The ARM vtable-entry relocation, which the assembler takes only by a
# name of another toolchain's; it is written by number instead.
R_ARM_VTENTRY = 100


def retype_none_relocs(path, r_type):
    """Gives every R_ARM_NONE record of the object's .rel.text the type r_type."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
    headers = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    names = headers[shstrndx][4]
    for h in headers:
        name = data[names + h[0]:data.index(b"\0", names + h[0])]
        if name != b".rel.text":
            continue
        for at in range(h[4], h[4] + h[5], 8):
            if data[at + 4] == 0:
                data[at + 4] = r_type
    with open(path, "wb") as f:
        f.write(data)


def make(d):
    for name, text in SOURCES.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
        out = os.path.join(d, name[:-2] + ".o")
        if name.endswith(".s"):
            subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", os.path.join(d, name), "-o",
                            out], check=True)
            if name == "vtentry.s":
                retype_none_relocs(out, R_ARM_VTENTRY)
            continue
        flags = [] if name == "calls.c" else ["-fno-pic"]
        subprocess.run(CC + flags + [os.path.join(d, name), "-o", out], check=True)


SETUP = made_once("gc-sections-", make, lambda n: n.endswith(".o"))


def only_used_imports(work):
    out = subprocess.run(["llvm-readelf", "-r", "--dyn-syms", os.path.join(work, "prog")], capture_output=True,
                         text=True, check=True).stdout
    assert "getpid" not in out, out
    slots = [l.split()[-1] for l in out.splitlines() if "R_ARM_JUMP_SLOT" in l]
    assert "puts@GLIBC_2.4" in slots, slots


def kept_notes(work):
    out = subprocess.run(["llvm-readelf", "-S", os.path.join(work, "prog")], capture_output=True, text=True,
                         check=True).stdout
    assert " .comment " in out and " .ARM.attributes " in out, out

CASES = [
    {
        "name": "unused code and data are removed and named",
        "cmd": ["oxl-link", "--gc-sections", "--print-gc-sections", "--no-final-link", "-o", "out", GC],
        "stderr": "removing unused section '.text.unused' in file '" + GC + "'\n"
        "removing unused section '.data.unused_data' in file '" + GC + "'\n",
    },
    {
        "name": "another entry keeps other sections",
        "cmd": ["oxl-link", "--gc-sections", "--print-gc-sections", "--no-final-link", "-e", "unused", "-o", "out", GC],
        "stderr": "removing unused section '.text.used' in file '" + GC + "'\n"
        "removing unused section '.text._start' in file '" + GC + "'\n"
        "removing unused section '.data.used_data' in file '" + GC + "'\n",
    },
    {
        "name": "a shared object keeps every section its exported symbols are in",
        "cmd": ["oxl-link", "-shared", "--gc-sections", "--print-gc-sections", "--no-final-link", "-o", "out.so", GC],
        "stderr": "",
    },
    {
        "name": "without --print-gc-sections nothing is said",
        "cmd": ["oxl-link", "--gc-sections", "--no-final-link", "-o", "out", GC],
        "stderr": "",
    },
    {
        "name": "an input of which nothing is kept keeps its .comment and .ARM.attributes",
        "cmd": ["oxl-link", "-static", "--gc-sections", "--print-gc-sections", "-o", "prog", "exit.o", "nobody.o"],
        "stderr": "removing unused section '.text.nobody' in file 'nobody.o'\n"
                  "removing unused section '.ARM.exidx.text.nobody' in file 'nobody.o'\n",
        "check": kept_notes,
    },
    {
        "name": "a vtable-entry record keeps neither the vtable nor what it points to",
        "cmd": ["oxl-link", "--gc-sections", "--print-gc-sections", "--no-final-link", "-o", "out", "vtentry.o"],
        "stderr": "removing unused section '.text.virt' in file 'vtentry.o'\n"
                  "removing unused section '.data.vt' in file 'vtentry.o'\n",
    },
    {
        "name": "a __start_/__stop_ reference keeps the sections of that name of every input",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --gc-sections -o prog mysec1.o mysec2.o && qemu-arm ./prog"],
        "stderr": "",
        "status": 2,
    },
    {
        "name": "a function only removed code calls has no dynamic symbol, PLT entry or JUMP_SLOT",
        "cmd": ["sh", "-c", "{bin}/oxl-link --gc-sections -o prog " + LIB + "/crt1.o " + LIB + "/crti.o calls.o " +
                LIB + "/libc.so.6 " + LIB + "/libc_nonshared.a " + LIB + "/crtn.o && "
                "qemu-arm -L /usr/arm-linux-gnueabi ./prog"],
        "stdout": "kept\n",
        "stderr": "",
        "check": only_used_imports,
    },
]
