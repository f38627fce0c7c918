"""A relocatable link whose output has more than 65280 sections writes
.symtab_shndx, one 4-byte slot per symbol, and its symbols keep their
sections; one with fewer sections writes none."""
import os
import re
import subprocess

COUNT = 65300


def SETUP(work):
    lines = [".syntax unified", ".arm"]
    for i in range(COUNT):
        lines.append(f'.section .t{i},"ax",%progbits\n.globl f{i}\nf{i}:\n.word {i}')
    src = os.path.join(work, "many.s")
    with open(src, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", src, "-o",
                    os.path.join(work, "many.o")], check=True)
    with open(os.path.join(work, "few.s"), "w") as f:
        f.write("\n".join(lines[:12]) + "\n")
    subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", os.path.join(work, "few.s"), "-o",
                    os.path.join(work, "few.o")], check=True)


def dump_elf(work, *args):
    r = subprocess.run(["llvm-readelf", *args, os.path.join(work, "out.o")], capture_output=True, text=True)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    return r.stdout


def extended_indices(work):
    sections = dump_elf(work, "-S")
    m = re.search(r"\.symtab_shndx\s+SYMTAB SECTION INDICES\s+\S+\s+\S+\s+(\S+)", sections)
    assert m, "no .symtab_shndx"
    syms = dump_elf(work, "-s")
    count = int(re.search(r"contains (\d+) entries", syms).group(1))
    assert int(m.group(1), 16) == 4 * count, (m.group(1), count)
    # The last function is in the last of its sections.
    ndx = re.search(r"GLOBAL DEFAULT\s+(\d+) f%d$" % (COUNT - 1), syms, re.M)
    assert ndx, "f%d not found" % (COUNT - 1)
    assert re.search(r"\[\s*%s\] \.t%d\s" % (ndx.group(1), COUNT - 1), sections), ndx.group(1)


def no_extended_indices(work):
    assert ".symtab_shndx" not in dump_elf(work, "-S")


CASES = [
    {
        "name": "more than 65280 output sections",
        "cmd": ["{bin}/oxl-link", "-r", "-o", "out.o", "many.o"],
        "stdout": "",
        "stderr": "",
        "check": extended_indices,
    },
    {
        "name": "a few output sections",
        "cmd": ["{bin}/oxl-link", "-r", "-o", "out.o", "few.o"],
        "stdout": "",
        "stderr": "",
        "check": no_extended_indices,
    },
]
