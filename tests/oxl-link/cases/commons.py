"""Common symbols in ARM links: a weak common (".comm" then ".weak") is a
tentative definition that gets its space in .bss like any common and is
written as a weak object there; with a strong common or a definition
elsewhere the entry is theirs.  A relocatable link keeps it a weak
common."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import symbol_rows  # noqa: E402

MC = ["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj"]
SOURCES = {
    "start.s": "\t.text\n\t.globl _start\n_start:\tldr r0, =wc\n\tbx lr\n",
    "weak4.s": "\t.comm wc,4,4\n\t.weak wc\n",
    "weak16.s": "\t.comm wc,16,8\n\t.weak wc\n",
    "strong8.s": "\t.comm wc,8,4\n",
    "defined.s": "\t.data\n\t.p2align 2\n\t.globl wc\n\t.type wc, %object\nwc:\t.word 7\n\t.size wc, 4\n",
}


def SETUP(work):
    for name, text in SOURCES.items():
        src = os.path.join(work, name)
        with open(src, "w") as f:
            f.write(text)
        # llvm-mc warns that the common changed binding: that is the input.
        subprocess.run(MC + [src, "-o", src[:-2] + ".o"], check=True, stderr=subprocess.DEVNULL)


def wc_is(size, typ, bind, ndx_name):
    def check(work):
        out = os.path.join(work, "out")
        rows = [r for r in symbol_rows(out) if r[5] == "wc"]
        assert len(rows) == 1, rows
        _, got_size, got_type, got_bind, ndx, _ = rows[0]
        assert (got_size, got_type, got_bind) == (size, typ, bind), rows
        if ndx_name == "COM":
            assert ndx == "COM", rows
        else:
            secs = subprocess.run(["llvm-readelf", "-S", out], capture_output=True, text=True, check=True).stdout
            line = [l for l in secs.splitlines() if "] " + ndx_name + " " in l]
            assert line and line[0].split("[")[1].split("]")[0].strip() == ndx, (rows, line)
    return check


CASES = [
    {"name": name, "cmd": ["oxl-link"] + link + ["-o", "out"] + inputs, "stdout": "", "stderr": "",
     "check": wc_is(*want)}
    for name, link, inputs, want in (
        ("a weak common alone is a weak object in .bss", ["-static"], ["start.o", "weak4.o"],
         (4, "OBJECT", "WEAK", ".bss")),
        ("two weak commons take the larger size and stay weak", ["-static"], ["start.o", "weak4.o", "weak16.o"],
         (16, "OBJECT", "WEAK", ".bss")),
        ("a strong common after a weak one makes the symbol global", ["-static"],
         ["start.o", "weak4.o", "strong8.o"], (8, "OBJECT", "GLOBAL", ".bss")),
        ("a weak common after a strong one leaves it global", ["-static"], ["start.o", "strong8.o", "weak16.o"],
         (16, "OBJECT", "GLOBAL", ".bss")),
        ("a definition beside a weak common is the symbol", ["-static"], ["start.o", "weak4.o", "defined.o"],
         (4, "OBJECT", "GLOBAL", ".data")),
        ("a relocatable link keeps a weak common", ["-r"], ["start.o", "weak4.o"], (4, "COMMON", "WEAK", "COM")),
    )
]
