"""Damaged inputs fail the link with their message and status 1, and no
output is left: an archive without a map whose first member header is
not one (a valid one without a map is refused as before)."""
import os
import subprocess

MC = ["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj"]
START = "\t.text\n\t.globl _start\n_start:\tbx lr\n"


def SETUP(work):
    with open(os.path.join(work, "start.s"), "w") as f:
        f.write(START)
    subprocess.run(MC + [os.path.join(work, "start.s"), "-o", os.path.join(work, "start.o")], check=True)
    subprocess.run(["llvm-ar", "rcS", os.path.join(work, "nomap.a"), os.path.join(work, "start.o")], check=True)


def failed(cmd):
    """The command, then its status and whether it left an output."""
    return ["sh", "-c", cmd + "; echo status $?; test -e prog && echo output left; true"]


CASES = [
    {
        "name": "an archive without a map whose first member header is garbage",
        "files": {"bad.a": b"!<arch>\n" + b"z" * 60 + b"\n"},
        "cmd": failed("{bin}/oxl-link -static -o prog start.o bad.a"),
        "stdout": "status 1\n",
        "stderr": "oxl-link: bad.a: error adding symbols: malformed archive\n",
    },
    {
        "name": "an archive without a map whose members are whole is refused",
        "cmd": failed("{bin}/oxl-link -static -o prog start.o nomap.a"),
        "stdout": "status 1\n",
        "stderr": "oxl-link: nomap.a: error adding symbols: archive has no index; run ranlib to add one\n",
    },
]
