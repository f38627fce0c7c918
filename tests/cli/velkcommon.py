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


def golden(draft, table, logs=None):
    """The cases of draft with their status, standard output and error from
    table; a case marked log=True (or log="any order") also compares the
    stand-ins' log with logs[name]."""
    cases = []
    for c in draft:
        if c["name"] not in table:
            raise KeyError("no golden text for case " + repr(c["name"]))
        status, out, err = table[c["name"]]
        c = dict(c, status=status, stdout=out, stderr=err)
        log = c.pop("log", False)
        if log:
            fns = [log_is(logs.get(c["name"], "(no log)\n"), any_order=log == "any order")]
            if c.get("check"):
                fns.append(c["check"])
            c["check"] = checks(*fns)
        cases.append(c)
    return cases


def normalised(text, work):
    """text with the temporary files of work named as velkrun.py names them."""
    import re
    names = {}

    def temp(m):
        if m.group(0) not in names:
            names[m.group(0)] = "$TMP%d" % (len(names) + 1)
        return names[m.group(0)]

    text = re.sub(re.escape(work) + r"/cc[A-Za-z0-9]{6}", temp, text)
    text = re.sub(r"-frandom-seed=0x[0-9a-f]+", "-frandom-seed=$SEED", text)
    text = text.replace(work, "{work}").replace(bin_dir(), "{bin}")
    return text.replace(configured_sysroot(), "$SYSROOT")


_sysroot = []


def configured_sysroot():
    import subprocess
    if not _sysroot:
        p = subprocess.run([os.path.join(bin_dir(), "velk++"), "-print-sysroot"], capture_output=True, text=True)
        _sysroot.append(p.stdout.strip() or "\0")
    return _sysroot[0]


def checks(*fns):
    """One check that runs each of fns."""
    def run(work):
        for f in fns:
            f(work)
    return run


def log_is(expected, any_order=False):
    """Asserts that the stand-ins' log (STANDIN_LOG={work}/log) reads
    expected; with any_order, in any order of its lines (the programs of a
    pipeline run at once)."""
    def check(work):
        path = os.path.join(work, "log")
        got = normalised(open(path).read(), work) if os.path.exists(path) else "(no log)\n"
        if any_order:
            got = "".join(sorted(got.splitlines(True)))
            want = "".join(sorted(expected.splitlines(True)))
        else:
            want = expected
        assert got == want, "log:\n" + got + "expected:\n" + want
    return check


def exist(*names, absent=()):
    """Asserts that the named files of work exist and the absent ones do not."""
    def check(work):
        for n in names:
            assert os.path.exists(os.path.join(work, n)), n + " is missing"
        for n in absent:
            assert not os.path.exists(os.path.join(work, n)), n + " should not exist"
    return check
