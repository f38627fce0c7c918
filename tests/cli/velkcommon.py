"""Shared pieces of the compiler drivers' case files (velk*.py, cpp.py).

Each case runs in a work directory that SETUP fills with
  sb/        the stand-in child programs (links to the stand-in script of
             driver/velk/standins) and an empty linker plugin, given to the
             drivers as -Bsb
  hello.cc and one source of every suffix the compiler table knows.
Drivers run through velkrun.py, which names temporary files $TMP1, $TMP2...
and the configured system root $SYSROOT.
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
STANDIN = os.path.join(REPO, "driver", "velk", "standins", "standin.sh")
RUN = os.path.join(HERE, "velkrun.py")
T = "arm-kr22170-linux-uclibczuneabi"
PROGRAMS = ("velk1plus", "velk1", "as", "gather2", "lto-relay", "wholeprog1", "reshaper")
PLUGIN = "libwholeprog_plugin.so"
SOURCES = ("a.cp", "a.cxx", "a.cpp", "a.c++", "a.C", "a.c", "a.i", "a.ii", "a.s", "a.S", "a.h", "a.hh", "a.o")


def standins(directory, names=PROGRAMS, plugin=True):
    os.makedirs(directory, exist_ok=True)
    for n in names:
        os.symlink(STANDIN, os.path.join(directory, n))
    if plugin:
        open(os.path.join(directory, PLUGIN), "w").close()


def setup(work):
    standins(os.path.join(work, "sb"))
    with open(os.path.join(work, "hello.cc"), "w") as f:
        f.write("int main() { return 0; }\n")
    for s in SOURCES:
        with open(os.path.join(work, s), "w") as f:
            f.write("x\n")


def bin_dir():
    return os.path.abspath(sys.argv[sys.argv.index("--bin") + 1])


def driver(name, prog, *args, **kw):
    """A case that runs one of the drivers of the build tree through velkrun.py."""
    return dict(name=name, cmd=["python3", RUN, "{bin}/" + prog] + list(args), **kw)


def script(body):
    """An executable shell script, as a file entry of a case."""
    def make(path):
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
    return make


def link(target):
    def make(path):
        os.symlink(target, path)
    return make


def no_temporaries(work):
    """Asserts that no temporary file of the driver is left in work."""
    left = sorted(n for n in os.listdir(work) if n.startswith("cc") and len(n) >= 8)
    assert not left, "left behind: " + " ".join(left)


def golden(draft, table):
    """The cases of draft with their status, standard output and error from table."""
    cases = []
    for c in draft:
        if c["name"] not in table:
            raise KeyError("no golden text for case " + repr(c["name"]))
        status, out, err = table[c["name"]]
        cases.append(dict(c, status=status, stdout=out, stderr=err))
    return cases
