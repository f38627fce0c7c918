#!/usr/bin/env python3
"""Fails unless the build tree was configured and built with the LLVM tools.

Reads the compiler, linker and archiver that CMake recorded in the tree's
cache, the commands that ninja runs for every compile, link and archive
step, and the .comment section of one built program (which the linker
stamps with its name)."""
import os
import re
import subprocess
import sys


def cache(tree):
    values = {}
    with open(os.path.join(tree, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"^([A-Za-z_0-9]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def main():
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
    links = 0
    for m in re.finditer(r"^build ([^\n:]*): (\S*(?:EXECUTABLE|SHARED_LIBRARY|MODULE)_LINKER\S*)[^\n]*\n((?:  .*\n)*)", build, re.M):
        links += 1
        if "-fuse-ld=lld" not in m.group(3):
            faults.append(f"{m.group(1).strip()} is linked without -fuse-ld=lld")
    if links == 0:
        faults.append("no link step found in build.ninja")

    comment = subprocess.run(["llvm-readelf", "-p", ".comment", program], capture_output=True, text=True).stdout
    if not re.search(r"^\[ *[0-9a-f]+\] Linker: (\S+ )?LLD ", comment, re.M):
        faults.append(f"{program} was not linked by ld.lld")
    if "clang version" not in comment:
        faults.append(f"{program} was not compiled by clang")

    for fault in faults:
        print("toolchain:", fault)
    if faults:
        return 1
    print(f"toolchain: clang, ld.lld, llvm-ar and llvm-ranlib ({links} link steps checked)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
