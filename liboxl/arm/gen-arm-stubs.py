#!/usr/bin/env python3
"""Writes arm-stubs-table.h from arm-stubs.def (the format is described at
the top of the definition file).

  gen-arm-stubs.py --out-dir DIR arm-stubs.def

The file is refused (exit status 1, a message naming the line) when a
block's rows do not add up to the byte size its first line states, when
the stub kinds are not numbered 0 to 23 in order, when a row has an
unknown type or a malformed word, or when a name comes twice."""
import os
import re
import sys

ROW_BYTES = {"THUMB16": 2, "THUMB32": 4, "ARM": 4, "DATA": 4}
KIND_COUNT = 24


class DefError(Exception):
    pass


def parse(path):
    stubs, templates, names = [], [], set()
    cur = None
    with open(path) as f:
        for lineno, raw in enumerate(f, 1):
            where = "%s:%d" % (os.path.basename(path), lineno)
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            head = line[0]
            if head in ("STUB", "TEMPLATE"):
                if head == "STUB":
                    if len(line) != 7:
                        raise DefError("%s: STUB needs 6 fields" % where)
                    num, name, size, thumb, align, sect = line[1:]
                    if int(num) != len(stubs):
                        raise DefError("%s: kind %s out of order (expected %d)" % (where, num, len(stubs)))
                    if thumb not in ("yes", "no"):
                        raise DefError("%s: thumb must be yes or no" % where)
                    cur = {"name": name, "bytes": int(size), "thumb": thumb == "yes", "align": int(align),
                           "section": None if sect == "-" else sect, "rows": [], "where": where}
                    stubs.append(cur)
                else:
                    if len(line) != 3:
                        raise DefError("%s: TEMPLATE needs 2 fields" % where)
                    cur = {"name": line[1], "bytes": int(line[2]), "rows": [], "where": where}
                    templates.append(cur)
                if cur["name"] in names:
                    raise DefError("%s: %s defined twice" % (where, cur["name"]))
                names.add(cur["name"])
                continue
            if cur is None:
                raise DefError("%s: row outside a block" % where)
            if head not in ROW_BYTES:
                raise DefError("%s: unknown row type %s" % (where, head))
            if len(line) not in (2, 4):
                raise DefError("%s: a row is a type, a word and optionally a relocation and an addend" % where)
            if not re.fullmatch(r"[0-9a-f]{1,8}", line[1]):
                raise DefError("%s: bad word %s" % (where, line[1]))
            word = int(line[1], 16)
            if head == "THUMB16" and word > 0xffff:
                raise DefError("%s: a 16-bit row holds a halfword" % where)
            reloc, addend = ("R_ARM_NONE", 0) if len(line) == 2 else (line[2], int(line[3]))
            if not re.fullmatch(r"R_ARM_[A-Z0-9_]+", reloc):
                raise DefError("%s: bad relocation %s" % (where, reloc))
            cur["rows"].append((head, word, reloc, addend))
    if len(stubs) != KIND_COUNT:
        raise DefError("%s: %d stub kinds, expected %d" % (os.path.basename(path), len(stubs), KIND_COUNT))
    for b in stubs + templates:
        got = sum(ROW_BYTES[r[0]] for r in b["rows"])
        if got != b["bytes"]:
            raise DefError("%s: %s has %d bytes of rows, its line says %d" % (b["where"], b["name"], got, b["bytes"]))
    return stubs, templates


def rows_text(var, rows):
    out = ["inline constexpr insn_sequence %s[] = {" % var]
    for t, w, r, a in rows:
        out.append("    {0x%08x, %s_TYPE, %s, %d}," % (w, t, r, a))
    out.append("};")
    return out


def emit(stubs, templates):
    o = ["// Generated from arm-stubs.def by gen-arm-stubs.py: edit those, not this.",
         "#ifndef ARM_STUBS_TABLE_H", "#define ARM_STUBS_TABLE_H", "",
         '#include "elf32-arm-const.h"', "", "#include <cstdint>", "",
         "// The kinds of linker-made branch code; max_stub_type is their count.",
         "enum elf32_arm_stub_type : int {"]
    for i, s in enumerate(stubs):
        o.append("  %s = %d," % (s["name"], i))
    o += ["  max_stub_type = %d," % len(stubs), "};", "",
          "// The kind of a template row and so its size: 2 bytes for THUMB16, 4 for the others.",
          "enum stub_insn_type : unsigned char {",
          "  THUMB16_TYPE = 1,", "  THUMB32_TYPE = 2,", "  ARM_TYPE = 3,", "  DATA_TYPE = 4,", "};", "",
          "struct insn_sequence {", "  uint32_t data;", "  stub_insn_type type;", "  unsigned int r_type;",
          "  int32_t reloc_addend;", "};", ""]
    for s in stubs[1:]:
        o += rows_text("elf32_arm_stub_" + s["name"][len("arm_stub_"):], s["rows"])
    o.append("")
    o += ["struct stub_def {", "  const insn_sequence *template_sequence;", "  int template_size;", "};", "",
          "inline constexpr stub_def stub_definitions[max_stub_type] = {", "    {nullptr, 0},"]
    for s in stubs[1:]:
        v = "elf32_arm_stub_" + s["name"][len("arm_stub_"):]
        o.append("    {%s, %d}," % (v, len(s["rows"])))
    o += ["};", "",
          "// Per kind: its name, the byte size of its code, whether it is entered in",
          "// Thumb state, the alignment of its code and its dedicated output section.",
          "struct arm_stub_kind_info {", "  const char *name;", "  unsigned int bytes;", "  bool thumb;",
          "  unsigned int align;", "  const char *section;", "};", "",
          "inline constexpr arm_stub_kind_info arm_stub_kinds[max_stub_type] = {"]
    for s in stubs:
        sect = '"%s"' % s["section"] if s["section"] else "nullptr"
        o.append('    {"%s", %d, %s, %d, %s},' % (s["name"], s["bytes"], "true" if s["thumb"] else "false",
                                                  s["align"], sect))
    o += ["};", ""]
    for t in templates:
        o += rows_text(t["name"], t["rows"])
        o.append("inline constexpr unsigned int %s_size = %d;" % (t["name"], t["bytes"]))
    o += ["", "#endif", ""]
    return "\n".join(o)


def main(argv):
    if len(argv) != 4 or argv[1] != "--out-dir":
        sys.stderr.write("usage: gen-arm-stubs.py --out-dir DIR arm-stubs.def\n")
        return 2
    try:
        stubs, templates = parse(argv[3])
    except (DefError, ValueError) as e:
        sys.stderr.write("gen-arm-stubs.py: %s\n" % e)
        return 1
    text = emit(stubs, templates)
    os.makedirs(argv[2], exist_ok=True)
    path = os.path.join(argv[2], "arm-stubs-table.h")
    old = None
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if old != text:
        with open(path, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
