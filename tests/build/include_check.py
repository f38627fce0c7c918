#!/usr/bin/env python3
"""Fails when an include crosses the object library's layers.

The rules (liboxl/CMakeLists.txt, layers.md):
- A layer of liboxl (core, dwarf, plain, elf, elflink, arm) includes its own
  private headers, its own include/ folder, the include/ folders of the
  layers below it, the face (liboxl/include) and the support library; never
  a private header of another layer, never a header of a layer above it.
- The face's own headers include only the face and the support library.
- A program (toolutils, kaliper) sees the face alone of the library.
- Nothing outside tests/ (fuzz targets, benchmarks, programs, libraries)
  includes a test helper, a header under tests/.

Every include is resolved the way a reader of the file would: a quoted name
relative to the including file first (so "../elf/elf-private.h" is judged by
where it lands), else by the headers of that name the tree has.  A name that
names no header of the tree (a system header) is not judged.

  include_check.py <source tree>     checks the tree
  include_check.py --self-test       checks the checker on a tree it writes
"""
import os
import re
import sys
import tempfile

# Each layer and the layers it may use (transitively closed).
LAYERS = {
    "core": set(),
    "dwarf": {"core"},
    "plain": {"core"},
    "elf": {"core", "dwarf"},
    "elflink": {"core", "dwarf", "elf"},
    "arm": {"core", "dwarf", "elf", "elflink"},
}
PROGRAM_DIRS = ["toolutils", "kaliper"]
SOURCE_SUFFIXES = (".cpp", ".c", ".h", ".def", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def walk(root, top):
    base = os.path.join(root, top)
    for d, _, files in os.walk(base):
        for f in files:
            if f.endswith(SOURCE_SUFFIXES):
                yield os.path.join(d, f)


def headers_by_name(root):
    """Every header of the library and the support library, by the names
    an include could use for it (its base name, and its path below an
    include folder)."""
    names = {}
    for path in list(walk(root, "liboxl")) + list(walk(root, "libtrove/include")):
        rel = os.path.relpath(path, root)
        keys = {os.path.basename(path)}
        m = re.match(r"^(?:libtrove|liboxl(?:/[a-z]+)?)/include/(.+)$", rel)
        if m:
            keys.add(m.group(1))
        for k in keys:
            names.setdefault(k, []).append(rel)
    return names


def where(rel):
    """('face' | 'trove' | layer name | None, private?) of a tree path."""
    parts = rel.split("/")
    if parts[0] == "libtrove":
        return "trove", False
    if parts[0] != "liboxl":
        return None, False
    if len(parts) == 2:
        return "face-source", False
    if parts[1] == "include":
        return "face", False
    if parts[1] in LAYERS:
        return parts[1], not (len(parts) > 3 and parts[2] == "include")
    return None, False


def allowed(includer, target):
    """Why target may not be included from includer, or None."""
    src, src_private = where(includer)
    dst, dst_private = where(target)
    if dst in (None, "trove", "face"):
        if src == "face" and dst is None and target.startswith("liboxl/"):
            return "the face includes a header of no layer"
        return None
    if src in LAYERS:
        if dst == src:
            return None
        if dst in LAYERS:
            if dst_private:
                return "a private header of layer %s" % dst
            if dst not in LAYERS[src]:
                return "a header of layer %s, which %s may not use" % (dst, src)
            return None
        return "a source of the face" if dst == "face-source" else None
    if src == "face":
        return "a header of layer %s in the face's own headers" % dst
    if src == "face-source":
        return "a private header of layer %s" % dst if dst_private else None
    # Programs and anything outside the library.
    if dst in LAYERS or dst == "face-source":
        return "a header of the library's layer %s (programs see liboxl/include alone)" % dst
    return None


def resolve(root, includer, quote, name, names):
    if quote == '"':
        local = os.path.normpath(os.path.join(os.path.dirname(includer), name))
        if os.path.isfile(os.path.join(root, local)):
            return [local]
        if name.startswith("../") or "/../" in name:
            return []
    return names.get(name, names.get(os.path.basename(name), []) if "/" not in name else [])


def outside_tests(root):
    """The source folders whose files may not include a test helper (build
    trees, which hold a CMakeCache.txt, are no source folders)."""
    for top in sorted(os.listdir(root)):
        d = os.path.join(root, top)
        if (top != "tests" and not top.startswith(".") and os.path.isdir(d)
                and not os.path.exists(os.path.join(d, "CMakeCache.txt"))):
            yield top


def test_helper_includes(root):
    helpers = {}
    for path in walk(root, "tests"):
        helpers.setdefault(os.path.basename(path), []).append(os.path.relpath(path, root))
    others = set()
    for top in outside_tests(root):
        others.update(os.path.basename(p) for p in walk(root, top))
    faults = []
    for top in outside_tests(root):
        for path in walk(root, top):
            rel = os.path.relpath(path, root)
            with open(path, errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE_RE.match(line)
                    if not m:
                        continue
                    quote, name = m.group(1), m.group(2)
                    local = os.path.normpath(os.path.join(os.path.dirname(rel), name))
                    if quote == '"' and os.path.isfile(os.path.join(root, local)):
                        target = local if local.startswith("tests/") else None
                    elif os.path.basename(name) in helpers and os.path.basename(name) not in others:
                        target = helpers[os.path.basename(name)][0]
                    else:
                        target = None
                    if target:
                        faults.append("%s:%d: includes %s: a test helper outside tests/" % (rel, lineno, target))
    return faults


def check(root):
    names = headers_by_name(root)
    faults = test_helper_includes(root)
    tops = ["liboxl"] + PROGRAM_DIRS
    for top in tops:
        for path in walk(root, top):
            rel = os.path.relpath(path, root)
            with open(path, errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE_RE.match(line)
                    if not m:
                        continue
                    targets = resolve(root, rel, m.group(1), m.group(2), names)
                    if not targets:
                        continue
                    reasons = [allowed(rel, t) for t in targets]
                    if all(r is not None for r in reasons):
                        faults.append("%s:%d: includes %s: %s" % (rel, lineno, targets[0], reasons[0]))
    return faults


def self_test():
    files = {
        "liboxl/include/oxl.h": "",
        "liboxl/include/oxl-link.h": '#include "oxl.h"\n',
        "liboxl/core/include/oxl-internal.h": '#include "oxl.h"\n',
        "liboxl/core/core-private.h": "",
        "liboxl/core/read.cpp": '#include "oxl-internal.h"\n#include "core-private.h"\n#include <trove/byte-reader.h>\n',
        "liboxl/dwarf/include/oxl-dwarf.h": '#include "oxl-internal.h"\n',
        "liboxl/elf/include/elf-oxl.h": '#include "oxl-internal.h"\n#include <vector>\n',
        "liboxl/elf/elf-private.h": "",
        "liboxl/elf/elf.cpp": '#include "elf-oxl.h"\n#include "elf-private.h"\n#include "oxl-dwarf.h"\n',
        "liboxl/arm/elf32-arm.h": '#include "elf-oxl.h"\n',
        "liboxl/arm/arm.cpp": '#include "elf32-arm.h"\n',
        "libtrove/include/trove/byte-reader.h": "",
        "toolutils/size.cpp": '#include <oxl.h>\n#include <trove/byte-reader.h>\n#include <cstdio>\n',
        # Each of these must be refused.
        "liboxl/core/bad-up.cpp": '#include "elf-oxl.h"\n',
        "liboxl/dwarf/bad-private.cpp": '#include "../core/core-private.h"\n',
        "liboxl/elf/bad-relative.cpp": '#include "../arm/elf32-arm.h"\n',
        "liboxl/include/bad-face.h": '#include "oxl-internal.h"\n',
        "toolutils/bad-program.cpp": '#include "elf-oxl.h"\n',
        "toolutils/bad-program-relative.cpp": '#include "../liboxl/elf/elf-private.h"\n',
        "tests/common/helper.h": "",
        "builders/bytes.h": "",
        "tests/lib/use.cpp": '#include "helper.h"\n#include "bytes.h"\n',
        "fuzz/target.cpp": '#include "bytes.h"\n',
        "fuzz/bad-helper-relative.cpp": '#include "../tests/common/helper.h"\n',
        "fuzz/bad-helper-by-name.h": '#include "helper.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        faults = check(root)
    refused = sorted({f.split(":")[0] for f in faults})
    wanted = sorted(rel for rel in files if "/bad-" in rel)
    if refused != wanted:
        print("include check self-test: refused %s, wanted %s" % (refused, wanted))
        for f in faults:
            print("  " + f)
        return 1
    print("include check self-test: the %d bad includes are refused, the good ones pass" % len(wanted))
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    faults = check(sys.argv[1])
    for f in faults:
        print(f)
    if faults:
        print("%d include(s) cross the library's layers or reach a test helper" % len(faults))
        return 1
    print("every include of the library and the programs keeps to the layers, and no test helper is used "
          "outside tests/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
