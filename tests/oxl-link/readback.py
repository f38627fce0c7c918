#!/usr/bin/env python3
"""A shared object linked by oxl-link from ARM objects, a versioned shared
library, an as-needed library nothing uses and an archive, read back with
llvm-readelf -d --dyn-syms -V: its SONAME, its one NEEDED entry, its
dynamic symbols with their versions, its version definitions and its
version requirements.  A link that fails fails the test, its message
shown.

    readback.py <tests bin dir> <fixtures dir>
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    bindir, fixtures = sys.argv[1], sys.argv[2]
    link = os.path.join(fixtures, "link")
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "libapi.so")
        r = subprocess.run([os.path.join(bindir, "oxl-link"), "-shared", "-soname", "libapi.so.1",
                            "--version-script", os.path.join(link, "api.map"), "-o", out,
                            os.path.join(link, "api.o"), "-L", link, "-lvbase", "--as-needed", "-lvother",
                            "--no-as-needed", "-lvarc"], capture_output=True, text=True)
        if r.returncode != 0:
            print(f"oxl-link exited with status {r.returncode}:\n{r.stderr}")
            return 1
        text = subprocess.run(["llvm-readelf", "-d", "--dyn-syms", "-V", out], capture_output=True, text=True,
                              check=True).stdout
    problems = []

    def want(pattern, what):
        if not re.search(pattern, text, re.M):
            problems.append(what)

    want(r"\(SONAME\)\s+Library soname: \[libapi\.so\.1\]", "SONAME libapi.so.1")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text)
    if needed != ["libvbase.so.2"]:
        problems.append(f"NEEDED entries {needed}, expected only libvbase.so.2")
    for sym in ("api_one@@API_1", "api_data@@API_1", "api_two@@API_2", "base_get@VBASE_1", "base_value@VBASE_1",
                "base_call@VBASE_2"):
        want(r"\s" + re.escape(sym) + r"$", "dynamic symbol " + sym)
    for hidden in ("arc_used", "api_internal", "api_common", "base_unused"):
        if re.search(r"\s" + hidden + r"(@|$)", text, re.M):
            problems.append(f"{hidden} should not be a dynamic symbol")
    want(r"Flags: BASE\s+Index: 1\s+Cnt: 1\s+Name: libapi\.so\.1", "base version definition")
    want(r"Index: 2\s+Cnt: 1\s+Name: API_1", "version definition API_1")
    want(r"Index: 3\s+Cnt: 2\s+Name: API_2", "version definition API_2 (depending on API_1)")
    want(r"File: libvbase\.so\.2\s+Cnt: 2", "version requirements of libvbase.so.2")
    want(r"Name: VBASE_1\s+Flags: none\s+Version: 4", "required version VBASE_1")
    want(r"Name: VBASE_2\s+Flags: none\s+Version: 5", "required version VBASE_2")
    if problems:
        print("\n".join(problems))
        print(text)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
