#!/usr/bin/env python3
"""Table-driven command-line cases.

A case file is a Python module that defines CASES, a list of dicts:

    name     text that identifies the case in reports (required)
    cmd      the command line as a list; the first word is looked up in the
             build tree's bin/ directory when a program of that name is there
    stdin    text or bytes given on standard input (default: nothing)
    files    {relative path: text or bytes} written into the case's fresh
             working directory before the run; a value may also be a
             callable(path) that makes the entry itself (a FIFO, a directory)
    env      extra environment variables (the base environment is minimal:
             PATH, HOME, LANG=C, LC_ALL=C and TMPDIR set to the work directory)
    unset    names removed from the environment
    stdout   expected standard output, compared whole (None: not compared)
    stderr   expected standard error, compared whole (None: not compared)
    status   expected exit status (default 0); a negative value -N means the
             program is expected to die of signal N
    check    callable(workdir) run after the program; raises AssertionError
             to fail the case (for files a program edits or writes)
    timeout  seconds the program may run before the case fails (default
             TIMEOUT); short for cases about programs that must not hang

In cmd, env values, stdin, stdout and stderr the placeholders {bin}, {fixtures}
and {work} are replaced by the bin directory, the fixtures directory and the
case's working directory.  Texts are compared exactly; a mismatch prints a
unified diff.  A case file may also define SETUP(workdir) run before every
case of the file.
"""
import argparse
import difflib
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

TIMEOUT = 60


def load(path):
    spec = importlib.util.spec_from_file_location(os.path.basename(path)[:-3], path)
    mod = importlib.util.module_from_spec(spec)
    sys.path.insert(0, os.path.dirname(path))
    try:
        spec.loader.exec_module(mod)
    finally:
        sys.path.pop(0)
    return mod


def as_text(b):
    if isinstance(b, bytes):
        return b.decode("utf-8", "backslashreplace")
    return b


def diff(label, want, got):
    want_t, got_t = as_text(want), as_text(got)
    lines = difflib.unified_diff(
        want_t.splitlines(keepends=True), got_t.splitlines(keepends=True),
        fromfile=f"expected {label}", tofile=f"actual {label}")
    out = "".join(l if l.endswith("\n") else l + "\\ (no newline at end)\n" for l in lines)
    return out or f"  {label}: expected {want_t!r}\n  {label}: actual   {got_t!r}\n"


def run_case(case, binary_dir, fixtures, setup=None):
    """Runs one case; returns a list of failure texts (empty when it passed)."""
    work = tempfile.mkdtemp(prefix="cli-")
    try:
        def subst(s):
            if isinstance(s, bytes):
                return (s.replace(b"{bin}", binary_dir.encode())
                        .replace(b"{fixtures}", fixtures.encode())
                        .replace(b"{work}", work.encode()))
            return s.replace("{bin}", binary_dir).replace("{fixtures}", fixtures).replace("{work}", work)

        if setup:
            setup(work)
        for rel, content in case.get("files", {}).items():
            path = os.path.join(work, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if callable(content):
                content(path)
            else:
                with open(path, "wb") as f:
                    f.write(content.encode() if isinstance(content, str) else content)

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work,
               "LANG": "C", "LC_ALL": "C", "TMPDIR": work}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        for k, v in case.get("env", {}).items():
            env[k] = subst(v)
        for k in case.get("unset", ()):
            env.pop(k, None)

        cmd = [subst(a) for a in case["cmd"]]
        prog = os.path.join(binary_dir, cmd[0])
        if os.path.exists(prog):
            cmd[0] = prog
        stdin = case.get("stdin", b"")
        if isinstance(stdin, str):
            stdin = stdin.encode()
        stdin = subst(stdin)
        try:
            timeout = case.get("timeout", TIMEOUT)
            p = subprocess.run(cmd, input=stdin, capture_output=True, cwd=work, env=env, timeout=timeout)
        except subprocess.TimeoutExpired:
            return [f"  timed out after {timeout}s\n"]
        except OSError as e:
            return [f"  cannot run {cmd[0]}: {e}"]

        fails = []
        for label, got in (("stdout", p.stdout), ("stderr", p.stderr)):
            want = case.get(label)
            if want is None:
                continue
            want = subst(want.encode() if isinstance(want, str) else want)
            if want != got:
                fails.append(diff(label, want, got))
        want_status = case.get("status", 0)
        if p.returncode != want_status:
            fails.append(f"  status: expected {want_status}, actual {p.returncode}\n")
            if case.get("stderr") is None and p.stderr:
                fails.append("  stderr was:\n" + as_text(p.stderr))
        if not fails and case.get("check"):
            try:
                case["check"](work)
            except AssertionError as e:
                fails.append(f"  check failed: {e}\n")
        return fails
    except Exception:
        return ["  the case itself raised:\n" + traceback.format_exc()]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_file(path, binary_dir, fixtures, only=None):
    mod = load(path)
    cases = getattr(mod, "CASES", [])
    setup = getattr(mod, "SETUP", None)
    failed = 0
    names = set()
    for case in cases:
        name = case["name"]
        if name in names:
            print(f"FAIL {name}: duplicate case name")
            failed += 1
            continue
        names.add(name)
        if only and only not in name:
            continue
        fails = run_case(case, binary_dir, fixtures, setup)
        if fails:
            failed += 1
            print(f"FAIL {name}\n  cmd: {case['cmd']}")
            for f in fails:
                sys.stdout.write(f)
        else:
            print(f"ok   {name}")
    print(f"{len(cases) - failed} passed, {failed} failed ({os.path.basename(path)})")
    return failed


def selftest(binary_dir, fixtures):
    """Checks the runner itself against /bin programs whose behaviour is fixed."""
    cases = [
        dict(name="echo", cmd=["sh", "-c", "printf 'a\\nb\\n'"], stdout="a\nb\n", stderr=""),
        dict(name="stdin", cmd=["cat"], stdin="x{work}", stdout="x{work}"),
        dict(name="files-and-status", cmd=["sh", "-c", "cat f; exit 3"], files={"f": b"\x00\x01"},
             stdout=b"\x00\x01", status=3),
        dict(name="env", cmd=["sh", "-c", "echo $X; test -z \"$LC_CTYPE\""], env={"X": "{work}/y"},
             stdout="{work}/y\n"),
        dict(name="signal", cmd=["sh", "-c", "kill -TERM $$"], status=-15),
    ]
    bad = 0
    for c in cases:
        f = run_case(c, binary_dir, fixtures)
        if f:
            bad += 1
            print(f"FAIL selftest {c['name']}:\n" + "".join(f))
    # A mismatch must be seen as one.
    if not run_case(dict(name="mismatch", cmd=["echo", "a"], stdout="b\n"), binary_dir, fixtures):
        bad += 1
        print("FAIL selftest: a wrong stdout was not reported")
    print(f"selftest: {len(cases) + 1 - bad} passed, {bad} failed")
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--selftest", action="store_true")
    ap.add_argument("-k", dest="only", help="run only the cases whose name contains this text")
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    binary_dir, fixtures = os.path.abspath(a.bin), os.path.abspath(a.fixtures)
    failed = selftest(binary_dir, fixtures) if a.selftest else 0
    for f in a.files:
        failed += run_file(f, binary_dir, fixtures, a.only)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
