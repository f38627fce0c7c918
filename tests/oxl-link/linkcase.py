"""Helpers the link case files share: inputs made once per run for all
the cases of a file, the sections of a linked file read through the
program cases' ELF reader (tests/cli/elfread.py), the rows of
llvm-readelf's symbol listing, and objects assembled from source text."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import elfread  # noqa: E402


def made_once(prefix, make, wanted=lambda name: True):
    """A SETUP that runs make(directory) once, in a directory removed at
    exit, and copies the wanted files (and folders, keeping symbolic links)
    it made into every case's directory."""
    made = []

    def setup(work):
        if not made:
            d = tempfile.mkdtemp(prefix=prefix)
            atexit.register(shutil.rmtree, d, True)
            make(d)
            made.append(d)
        for name in os.listdir(made[0]):
            src = os.path.join(made[0], name)
            if not wanted(name):
                continue
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(work, name), symlinks=True)
            else:
                shutil.copy(src, work)
    return setup


def assemble(d, name, text, triple="armv7a-linux-gnueabi"):
    """Assembles text into d/name.o with llvm-mc, run in d (for .incbin)."""
    src = os.path.join(d, name + ".s")
    with open(src, "w") as f:
        f.write(text)
    subprocess.run(["llvm-mc", "-triple=" + triple, "-filetype=obj", src, "-o", os.path.join(d, name + ".o")],
                   check=True, cwd=d)
    os.unlink(src)


def read_elf(path):
    with open(path, "rb") as f:
        return elfread.Elf(f.read())


def section(path, name):
    """(address, index, contents) of a section of an ELF file."""
    elf = read_elf(path)
    if name not in elf.names:
        raise AssertionError("no " + name)
    s = elf.section(name)
    return s.addr, s.index, elf.contents(name)


def symbol_rows(path):
    """(value, size, type, bind, ndx, name) of each named symbol llvm-readelf
    lists, in its order (the dynamic table's, then the full table's)."""
    out = subprocess.run(["llvm-readelf", "-s", path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) == 8 and f[0].endswith(":") and f[0][:-1].isdigit():
            yield int(f[1], 16), int(f[2], 0), f[3], f[4], f[6], f[7]
