#!/usr/bin/env python3
"""Generates the identifier-character tables of the preprocessor.

    gen-ucnid.py --out-dir DIR --unicode UNICODE_DIR ucnid.def

Reads the annexes' lists of identifier characters (ucnid.def) and, from the
Unicode Character Database in UNICODE_DIR (Debian's unicode-data package),
UnicodeData.txt (combining classes, canonical decompositions) and
DerivedNormalizationProps.txt (the NFC and NFKC quick checks and the full
composition exclusions).  Writes DIR/ucnid.cpp with

  ucnranges        rows {flags, combining class, last code point}, sorted by
                   their last code point; row i covers the code points after
                   row i-1 up to its own last one, 0 to 0x10FFFF in all, and
                   each row is a maximal run of equal flags and class
  nfc_compositions {c, p}: c composes canonically after p (primary
                   composites that are not excluded), sorted by c then p;
                   for every context-dependent character but the Hangul jamo

Flags: 0x001 C99, 0x002 not at the start in C99 (its digits), 0x004 C++98,
0x008 C11, 0x010 not at the start in C11, 0x020 keeps the identifier form
(in NFC, or allowed by some language), 0x040 NFC quick check not No, 0x080
NFKC quick check not No, 0x100 NFC quick check Maybe.  A character that no
language allows in identifiers has the flags 0x0E0 and class 0: no
identifier state ever depends on it.
"""
import argparse
import os
import sys

MAX = 0x10FFFF
C99, N99, CXX, C11, N11, CID, NFC, NKC, CTX = (0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080,
                                               0x100)
SECTIONS = {"C99": C99, "C99-DIGITS": C99 | N99, "CXX": CXX, "C11": C11, "C11-NOSTART": N11}


def fail(msg):
    sys.exit(f"gen-ucnid.py: {msg}")


def parse_range(text, where):
    try:
        if "-" in text:
            a, b = text.split("-")
            lo, hi = int(a, 16), int(b, 16)
        else:
            lo = hi = int(text, 16)
    except ValueError:
        fail(f"{where}: bad entry {text!r}")
    if lo > hi or hi > MAX:
        fail(f"{where}: bad range {text!r}")
    return lo, hi


def read_annexes(path, flags):
    section = None
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.split("#")[0].strip()
            if not line:
                continue
            if line.startswith("["):
                name = line.strip("[]")
                if name not in SECTIONS:
                    fail(f"{path}:{n}: unknown section {name}")
                section = SECTIONS[name]
                continue
            if section is None:
                fail(f"{path}:{n}: entry before any section")
            for word in line.split():
                lo, hi = parse_range(word, f"{path}:{n}")
                for c in range(lo, hi + 1):
                    flags[c] |= section


def read_unicode_data(path, combine, decompositions):
    first = None
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 6:
                continue
            c = int(fields[0], 16)
            ccc = int(fields[3])
            if fields[1].endswith(", First>"):
                first = c
                continue
            lo = first if fields[1].endswith(", Last>") else c
            first = None
            for x in range(lo, c + 1):
                combine[x] = ccc
            d = fields[5]
            if d and not d.startswith("<"):
                parts = [int(p, 16) for p in d.split()]
                if len(parts) == 2:
                    decompositions[c] = parts


def read_normalization(path, flags):
    nfc_no, nfc_maybe, nfkc_no, exclusions = set(), set(), set(), set()
    with open(path) as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            lo, hi = parse_range(fields[0].replace("..", "-"), path)
            prop = fields[1]
            value = fields[2] if len(fields) > 2 else None
            target = None
            if prop == "NFC_QC":
                target = nfc_no if value == "N" else nfc_maybe
            elif prop == "NFKC_QC" and value == "N":
                target = nfkc_no
            elif prop == "Full_Composition_Exclusion":
                target = exclusions
            if target is not None:
                target.update(range(lo, hi + 1))
    return nfc_no, nfc_maybe, nfkc_no, exclusions


def is_jamo(c):
    return 0x1161 <= c <= 0x1175 or 0x11A8 <= c <= 0x11C2


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--unicode", required=True)
    ap.add_argument("annexes")
    args = ap.parse_args()

    flags = [0] * (MAX + 1)
    combine = [0] * (MAX + 1)
    decompositions = {}
    read_annexes(args.annexes, flags)
    read_unicode_data(os.path.join(args.unicode, "UnicodeData.txt"), combine, decompositions)
    nfc_no, nfc_maybe, nfkc_no, exclusions = read_normalization(
        os.path.join(args.unicode, "DerivedNormalizationProps.txt"), flags)

    for c in range(MAX + 1):
        f = flags[c]
        if not f & (C99 | CXX | C11):
            # No identifier may hold it: its normalisation does not matter.
            flags[c] = CID | NFC | NKC
            combine[c] = 0
            continue
        if c not in nfc_no:
            f |= NFC
        if c not in nfkc_no and c not in nfc_no:
            f |= NKC
        if c in nfc_maybe:
            f |= CTX
        if f & (NFC | C99 | CXX | C11):
            f |= CID
        flags[c] = f

    rows = []
    for c in range(MAX + 1):
        key = (flags[c], combine[c])
        if rows and rows[-1][0] == key:
            rows[-1][1] = c
        else:
            rows.append([key, c])

    pairs = set()
    for composite, (p, c) in decompositions.items():
        if composite in exclusions:
            continue
        pairs.add((c, p))
    for c, p in pairs:
        if not flags[c] & CTX:
            fail(f"U+{c:04X} composes after U+{p:04X} but its NFC quick check is not Maybe")
    with_list = {c for c, _ in pairs}
    for c in sorted(nfc_maybe):
        if not is_jamo(c) and c not in with_list:
            fail(f"U+{c:04X} is context-dependent but composes with nothing")

    out = ["// Generated by gen-ucnid.py from ucnid.def and the Unicode Character", "// Database; do not edit.",
           '#include "internal.h"', "", "const ucnrange ucnranges[] = {"]
    for (f, ccc), last in rows:
        out.append(f"    {{0x{f:03x}, {ccc}, 0x{last:x}}},")
    out += ["};", f"const unsigned ucnranges_count = {len(rows)};",
            f"static_assert(sizeof ucnranges / sizeof ucnranges[0] == {len(rows)});", "",
            "struct nfc_composition {", "  cppchar_t c, p;", "};",
            "extern const nfc_composition nfc_compositions[];", "extern const unsigned nfc_compositions_count;",
            "const nfc_composition nfc_compositions[] = {"]
    for c, p in sorted(pairs):
        out.append(f"    {{0x{c:x}, 0x{p:x}}},")
    out += ["};", f"const unsigned nfc_compositions_count = {len(pairs)};", ""]
    os.makedirs(args.out_dir, exist_ok=True)
    path = os.path.join(args.out_dir, "ucnid.cpp")
    text = "\n".join(out)
    old = None
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if old != text:
        with open(path, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
