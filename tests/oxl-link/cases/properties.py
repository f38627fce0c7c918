"""Program properties in a link: the ".note.zun.property" notes of the
inputs become one note in the output, each property merged by its rule
(the largest stack size, "no copy on protected" when any input says so),
a -z stack-size raising the stack size; the link map (-M) tells what was
merged."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once, read_elf  # noqa: E402

STACK_SIZE, NO_COPY_ON_PROTECTED = 1, 2


def note_source(symbol, properties):
    """An object defining symbol whose property note holds (type, data)
    pairs, data as 32-bit words."""
    desc = "".join("        .word %d, %d%s\n" % (t, 4 * len(d), "".join(", %#x" % w for w in d))
                   for t, d in properties)
    size = sum(8 + 4 * len(d) for _, d in properties)
    return ('        .text\n        .globl %s\n%s: bx lr\n'
            '        .section .note.zun.property,"a",%%note\n        .p2align 2\n'
            '        .word 4, %d, 5\n        .asciz "ZUN"\n%s') % (symbol, symbol, size, desc)


OBJECTS = {
    "nocopy1.o": note_source("_start", [(NO_COPY_ON_PROTECTED, [])]),
    "nocopy2.o": note_source("f2", [(NO_COPY_ON_PROTECTED, [])]),
    "stack1k.o": note_source("_start", [(STACK_SIZE, [0x1000])]),
    "stack3k.o": note_source("f3", [(STACK_SIZE, [0x3000])]),
}


def make_objects(d):
    for obj, text in OBJECTS.items():
        src = os.path.join(d, obj[:-2] + ".s")
        with open(src, "w") as f:
            f.write(text)
        subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", src, "-o",
                        os.path.join(d, obj)], check=True)


SETUP = made_once("oxl-props-", make_objects, lambda name: name.endswith(".o"))


def merged(*properties):
    """The output has one note, holding these (type, data words) in type
    order."""
    desc = b"".join(struct.pack("<II", t, 4 * len(d)) + b"".join(struct.pack("<I", w) for w in d)
                    for t, d in properties)

    def check(work):
        elf = read_elf(os.path.join(work, "prog"))
        note = elf.contents(".note.zun.property")
        assert note == struct.pack("<III", 4, len(desc), 5) + b"ZUN\0" + desc, note.hex()
        assert elf.names.count(".note.zun.property") == 1, elf.names
    return check


MAP = "\nMerging program properties\n\n"

CASES = [
    {"name": "two notes of one property merge into one note",
     "cmd": ["oxl-link", "-static", "-o", "prog", "nocopy1.o", "nocopy2.o"], "stdout": "", "stderr": "",
     "check": merged((NO_COPY_ON_PROTECTED, []))},
    {"name": "the largest stack size, told to the link map",
     "cmd": ["oxl-link", "-static", "-M", "-o", "prog", "stack1k.o", "stack3k.o"],
     "stdout": MAP + "Updated property 0x1 (0x3000) to merge stack1k.o (0x1000) and stack3k.o (0x3000)\n",
     "stderr": "", "check": merged((STACK_SIZE, [0x3000]))},
    {"name": "properties that only some inputs have are kept",
     "cmd": ["oxl-link", "-static", "-M", "-o", "prog", "stack1k.o", "nocopy2.o"], "stdout": MAP, "stderr": "",
     "check": merged((STACK_SIZE, [0x1000]), (NO_COPY_ON_PROTECTED, []))},
    {"name": "-z stack-size raises the stack size",
     "cmd": ["oxl-link", "-static", "-z", "stack-size=0x8000", "-o", "prog", "stack3k.o", "nocopy1.o"],
     "stdout": "", "stderr": "", "check": merged((STACK_SIZE, [0x8000]), (NO_COPY_ON_PROTECTED, []))},
]
