"""References into merged string sections, end to end: clang -O2 objects
(ARM, Thumb-2, position-independent code) whose literals merge across
objects, and an assembled object that reaches its literals through the
section symbol with data words and a PC-relative literal; little-endian
under qemu-arm and BE8 under qemu-armeb."""
import os
import subprocess

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")
LE = ["clang", "--target=armv7a-linux-gnueabi", "-c"]
BE = ["clang", "--target=armebv7a-linux-gnueabi", "-c"]

# object: (compiler, source, flags)
OBJECTS = {
    "start.o": (LE, "start.s", []),
    "io.o": (LE, "io.c", ["-O0", "-fno-pic"]),
    "main-arm.o": (LE, "mergepick.c", ["-O2", "-marm", "-fno-pic", "-fmerge-all-constants"]),
    "pick-arm.o": (LE, "mergepick2.c", ["-O2", "-marm", "-fno-pic", "-fmerge-all-constants"]),
    "main-t2.o": (LE, "mergepick.c", ["-O2", "-mthumb", "-fno-pic"]),
    "pick-t2.o": (LE, "mergepick2.c", ["-O2", "-mthumb", "-fno-pic"]),
    "main-pie.o": (LE, "mergepick.c", ["-O2", "-mthumb", "-fPIE"]),
    "pick-pie.o": (LE, "mergepick2.c", ["-O2", "-marm", "-fPIE"]),
    "pick-asm.o": (LE, "mergepick.s", []),
    "be-start.o": (BE, "start.s", []),
    "be-io.o": (BE, "io.c", ["-O2", "-fno-pic"]),
    "be-main.o": (BE, "mergepick.c", ["-O2", "-mthumb", "-fno-pic"]),
    "be-pick.o": (BE, "mergepick2.c", ["-O2", "-marm", "-fno-pic"]),
    "be-pick-asm.o": (BE, "mergepick.s", []),
}


def SETUP(work):
    for obj, (cc, src, flags) in OBJECTS.items():
        subprocess.run(cc + flags + [os.path.join(SRC, src), "-o", os.path.join(work, obj)], check=True)


def once(text):
    def check(work):
        data = open(os.path.join(work, "prog"), "rb").read()
        assert data.count(text) == 1, data.count(text)
    return check


LINK = "{bin}/oxl-link -static -o prog start.o io.o %s && qemu-arm ./prog"
BE8 = "{bin}/oxl-link -static --be8 -o prog be-start.o be-io.o %s && qemu-armeb ./prog"
TABLE_OUT = "alpha beta\nalpha beta\nbeta\ngamma\n"
ASM_OUT = "alpha beta\ngamma\nhared beta\n"

# name, command, standard output, the literal the program holds once
RUNS = [
    ("ARM -O2: a literal of two objects kept once, the table's words follow it",
     LINK % "main-arm.o pick-arm.o", TABLE_OUT, b"alpha beta\n"),
    ("Thumb-2 -O2", LINK % "main-t2.o pick-t2.o", TABLE_OUT, b"alpha beta\n"),
    ("position-independent code: PC-relative literals", LINK % "main-pie.o pick-pie.o", TABLE_OUT, b"alpha beta\n"),
    ("section-symbol data words and a PC-relative literal into a merged section",
     LINK % "main-arm.o pick-asm.o", ASM_OUT, b"beta\n"),
    ("BE8: clang -O2 objects", BE8 % "be-main.o be-pick.o", TABLE_OUT, b"alpha beta\n"),
    ("BE8: section-symbol words and a PC-relative literal", BE8 % "be-main.o be-pick-asm.o", ASM_OUT, b"beta\n"),
]

CASES = [{"name": name, "cmd": ["sh", "-c", cmd], "stdout": out, "stderr": "", "status": 4, "check": once(text)}
         for name, cmd, out, text in RUNS]
