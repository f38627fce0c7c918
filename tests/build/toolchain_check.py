#!/usr/bin/env python3
"""Fails unless the build tree was configured and built with the LLVM tools
and every program and test links LLVM's own run-time.

Reads the compiler, linker and archiver that CMake recorded in the tree's
cache, the commands that ninja runs for every compile, link and archive
step, and of every program the link makes: its .comment section (which
each compiler and linker stamps with its name) and the shared libraries
it needs.  Then links one program, one GoogleTest program and one program
driven by the fuzz engine again with ld.lld's --trace, which names every
file the link reads: the start-up objects and run-time libraries must be
compiler-rt's, libc++'s and libunwind's, and none of the host's default
compiler's.

    toolchain_check.py <build tree> <program>
    toolchain_check.py --self-test <program>   the checker on known good and bad names,
                                               and on a copy of program stamped by another compiler
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

RUNTIME_FLAGS = ("-stdlib=libc++", "--rtlib=compiler-rt", "--unwindlib=libunwind")
# The host's other compiler run-time, by the names of its files, which
# that compiler alone decides: its install folder, the stems of its
# start-up objects, and those of its support and C++ libraries.
FOREIGN_FOLDER = "gcc"
FOREIGN_STARTUP = ("crtbegin", "crtend")
FOREIGN_LIBRARIES = (FOREIGN_FOLDER, "stdc++", "supc++")
_libraries = "|".join(re.escape(n) for n in FOREIGN_LIBRARIES)
# Shared libraries of that run-time.
FOREIGN_NEEDED = re.compile(r"^lib(" + _libraries + r")\w*\.so")
# Its files in a link trace: start-up objects, libraries, or anything of
# its install folder.
FOREIGN_INPUT = re.compile(r"(^|/)((" + "|".join(FOREIGN_STARTUP) + r")\w*\.o|lib(" + _libraries + r")\w*\.(a|so))"
                           r"|/" + FOREIGN_FOLDER + r"(-cross)?/")


def cache(tree):
    values = {}
    with open(os.path.join(tree, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"^([A-Za-z_0-9]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def marks(path):
    """Faults in what a linked file says of itself."""
    faults = []
    comment = subprocess.run(["llvm-readelf", "-p", ".comment", path], capture_output=True, text=True).stdout
    stamps = re.findall(r"^\[ *[0-9a-f]+\] (.*)$", comment, re.M)
    if not any(re.match(r"Linker: (\S+ )?LLD ", t) for t in stamps):
        faults.append(f"{path} was not linked by ld.lld")
    if not any("clang version" in t for t in stamps):
        faults.append(f"{path} was not compiled by clang")
    for t in stamps:
        if not re.match(r"(Linker: (\S+ )?LLD |(\S+ )*clang version )", t):
            faults.append(f"{path} carries code of another compiler: .comment names '{t}'")
    dynamic = subprocess.run(["llvm-readelf", "-d", path], capture_output=True, text=True).stdout
    for lib in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic):
        if FOREIGN_NEEDED.match(lib):
            faults.append(f"{path} needs {lib}")
    return faults


def link_block(build, out):
    m = re.search(r"^build " + re.escape(out) + r": [^\n]*\n((?:  .*\n)*)", build, re.M)
    return m.group(0) if m else ""


def trace_faults(tree, values, out):
    """Links out once more with ld.lld's --trace and judges every file read."""
    ninja = values.get("CMAKE_MAKE_PROGRAM", "ninja")
    commands = subprocess.run([ninja, "-C", tree, "-t", "commands", out], capture_output=True, text=True)
    lines = commands.stdout.strip().splitlines()
    if commands.returncode != 0 or not lines:
        return [f"ninja has no link command for {out}: {commands.stderr.strip()}"]
    # The last command links out: "... && clang++ ... -o out ... && :".
    steps = [step.strip() for step in lines[-1].split("&&")]
    link = next((step for step in steps if f"-o {out}" in step), None)
    if link is None:
        return [f"no link of {out} in '{lines[-1][:200]}'"]
    with tempfile.TemporaryDirectory() as work:
        words = shlex.split(link)
        words[words.index("-o") + 1] = os.path.join(work, "out")
        r = subprocess.run(words + ["-Wl,--trace"], cwd=tree, capture_output=True, text=True)
    if r.returncode != 0:
        return [f"the traced link of {out} failed: {r.stderr.strip()[:400]}"]
    inputs = [line.strip() for line in r.stdout.splitlines() if line.strip()]
    faults = [f"the link of {out} reads {i}" for i in inputs if FOREIGN_INPUT.search(i)]
    wanted = {
        "compiler-rt's start-up objects": r"/clang_rt\.crtbegin[-\w]*\.o$",
        "libc++": r"/libc\+\+\.(so|a)",
        "libc++abi": r"/libc\+\+abi\.(so|a)",
        "libunwind": r"/libunwind\.(so|a)",
    }
    for what, pattern in wanted.items():
        if not any(re.search(pattern, i) for i in inputs):
            faults.append(f"the link of {out} reads no {what}")
    for i in inputs:
        if re.search(r"libgtest", i) and not os.path.abspath(os.path.join(tree, i)).startswith(os.path.abspath(tree)):
            faults.append(f"the link of {out} reads a GoogleTest built elsewhere: {i}")
    return faults


def self_test(program):
    faults = []
    # Where the other compiler installs its run-time, and the system's
    # library folder.
    folder, system = f"/usr/lib/{FOREIGN_FOLDER}/x86_64/12", "/lib/x86_64"
    foreign = [f"{folder}/{stem}S.o" for stem in FOREIGN_STARTUP]
    foreign += [f"{folder}/lib{stem}.a" for stem in FOREIGN_LIBRARIES]
    foreign += [f"{system}/lib{stem}_s.so.1" for stem in FOREIGN_LIBRARIES]
    foreign += [f"{folder}/libstdc++.so", f"{folder}/../../../x86_64/Scrt1.o"]
    ours = ["/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/clang_rt.crtbegin-x86_64.o",
            "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.builtins-x86_64.a",
            "/lib/x86_64/libc++.so.1", "/lib/x86_64/libc++abi.so", "/lib/x86_64/libunwind.so",
            "/lib/x86_64/Scrt1.o", "/lib/x86_64/crti.o", "/lib/x86_64/libc.so.6",
            "lib/libgtest.a", "lib/libtrove.a"]
    faults += [f"the trace check lets {i} pass" for i in foreign if not FOREIGN_INPUT.search(i)]
    faults += [f"the trace check refuses {i}" for i in ours if FOREIGN_INPUT.search(i)]
    faults += [f"the needed check lets {n} pass" for n in (f"lib{stem}_s.so.1" for stem in FOREIGN_LIBRARIES)
               if not FOREIGN_NEEDED.match(n)]
    faults += [f"the needed check lets {n} pass" for n in (f"lib{stem}.so.6" for stem in FOREIGN_LIBRARIES)
               if not FOREIGN_NEEDED.match(n)]
    faults += [f"the needed check refuses {n}" for n in ("libc++.so.1", "libunwind.so.1", "libc.so.6")
               if FOREIGN_NEEDED.match(n)]
    if marks(program):
        faults.append(f"{program} itself is refused: {marks(program)}")
    with tempfile.TemporaryDirectory() as work:
        stamp, copy = os.path.join(work, "comment"), os.path.join(work, "program")
        with open(stamp, "wb") as f:
            f.write(b"Other C Compiler 1.0\0Linker: Debian LLD 14.0.6\0Debian clang version 14.0.6\0")
        subprocess.run(["llvm-objcopy", "--update-section", ".comment=" + stamp, program, copy], check=True)
        if not any("another compiler" in m for m in marks(copy)):
            faults.append("a program whose .comment names another compiler passes")
    for fault in faults:
        print("toolchain self-test:", fault)
    if faults:
        return 1
    print("toolchain self-test: the foreign run-time's files and stamps are refused, LLVM's pass")
    return 0


def main():
    if sys.argv[1] == "--self-test":
        return self_test(sys.argv[2])
    tree, program = sys.argv[1], sys.argv[2]
    faults = []
    values = cache(tree)
    wanted = {
        "CMAKE_C_COMPILER": r"clang(-\d+)?$",
        "CMAKE_CXX_COMPILER": r"clang\+\+(-\d+)?$",
        "CMAKE_AR": r"llvm-ar(-\d+)?$",
        "CMAKE_RANLIB": r"llvm-ranlib(-\d+)?$",
        "CMAKE_LINKER": r"ld\.lld(-\d+)?$",
    }
    for key, pattern in wanted.items():
        name = os.path.basename(values.get(key, ""))
        if not re.match(pattern, name):
            faults.append(f"{key} is '{values.get(key, '')}'")

    # Every rule ninja runs: compilers by their full path, archives by
    # llvm-ar and llvm-ranlib, links through clang with -fuse-ld=lld.
    with open(os.path.join(tree, "CMakeFiles", "rules.ninja")) as f:
        rules = f.read()
    with open(os.path.join(tree, "build.ninja")) as f:
        build = f.read()
    for rule, command in re.findall(r"^rule (\S+)\n(?:  .*\n)*?  command = (.*)$", rules, re.M):
        if "_COMPILER__" in rule or "_LINKER__" in rule:
            # Each step of the command starts with the program it runs
            # (after any $VARIABLES, which are launchers or empty).
            tools = []
            for step in command.split("&&"):
                words = [w for w in step.split() if not re.fullmatch(r"(\$\{?\w+\}?)+", w)]
                if words:
                    tools.append(os.path.basename(re.sub(r"^(\$\{?\w+\}?)+", "", words[0])))
            tools = [t for t in tools if t != "cmake"]
            for tool in tools:
                if not re.match(r"(clang|clang\+\+|llvm-ar|llvm-ranlib)(-\d+)?$", tool):
                    faults.append(f"rule {rule} runs {tool}")
            if not tools:
                faults.append(f"rule {rule} runs no LLVM tool: {command[:120]}")
    if "-stdlib=libc++" not in values.get("CMAKE_CXX_FLAGS", ""):
        faults.append(f"C++ is not compiled against libc++: CMAKE_CXX_FLAGS is '{values.get('CMAKE_CXX_FLAGS', '')}'")
    outputs = []
    for m in re.finditer(r"^build ([^\n:]*): (\S*(?:EXECUTABLE|SHARED_LIBRARY|MODULE)_LINKER\S*)[^\n]*\n((?:  .*\n)*)", build, re.M):
        out = m.group(1).strip()
        outputs.append(out)
        flags = m.group(3).split()
        for flag in ("-fuse-ld=lld",) + RUNTIME_FLAGS:
            if flag not in flags:
                faults.append(f"{out} is linked without {flag}")
    if not outputs:
        faults.append("no link step found in build.ninja")

    # What each program says of itself: only clang and ld.lld made it,
    # and it needs no shared library of another compiler's run-time.
    for out in outputs:
        path = os.path.join(tree, out)
        if not os.path.isfile(path):
            continue
        faults += marks(path)
    if os.path.abspath(program) not in {os.path.abspath(os.path.join(tree, o)) for o in outputs}:
        faults += marks(program)

    # What the links read.
    gtest_programs = sorted(o for o in outputs if re.search(r"GTest|gtest", link_block(build, o)))
    fuzz_programs = sorted(o for o in outputs if re.search(r"fuzz_engine", link_block(build, o)))
    if not gtest_programs and os.path.isdir(os.path.join(tree, "tests")):
        faults.append("no program of the tree links GoogleTest")
    for out in [os.path.relpath(program, tree)] + gtest_programs[:1] + fuzz_programs[:1]:
        faults += trace_faults(tree, values, out)

    for fault in faults:
        print("toolchain:", fault)
    if faults:
        return 1
    print(f"toolchain: clang, ld.lld, llvm-ar and llvm-ranlib; libc++, libc++abi, compiler-rt and libunwind "
          f"({len(outputs)} links checked)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
