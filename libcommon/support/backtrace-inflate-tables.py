#!/usr/bin/env python3
"""Writes backtrace-inflate-tables.inc: the inflater's decoding tables of
the fixed DEFLATE codes (literal/length symbols 0-143 of 8 bits, 144-255 of
9, 256-279 of 7, 280-287 of 8; 32 distance symbols of 5 bits) in the
inflater's own table format, described at the top of backtrace-inflate.cpp.

    backtrace-inflate-tables.py > backtrace-inflate-tables.inc
"""
import sys

SECONDARY = 0x1000


def reverse(code, length):
    return int(format(code, "0%db" % length)[::-1], 2)


def build(lengths):
    """Canonical codes, primary entries for codes of up to 8 bits, then
    secondary tables from the longest length down, in symbol order."""
    codes = {}
    code = 0
    for length in range(1, 16):
        for sym, l in enumerate(lengths):
            if l == length:
                codes[sym] = (code, length)
                code += 1
        code <<= 1
    table = {}
    for sym, (c, l) in codes.items():
        if l <= 8:
            for ind in range(reverse(c, l), 256, 1 << l):
                assert ind not in table
                table[ind] = sym | ((l - 1) << 9)
    offset = 0
    for length in range(15, 8, -1):
        for sym in sorted(s for s, (c, l) in codes.items() if l == length):
            rev = reverse(codes[sym][0], length)
            prim = rev & 0xFF
            if prim not in table:
                width = length - 8
                table[prim] = SECONDARY | (width << 9) | offset
                base = offset
                offset += 1 << width
            else:
                width = (table[prim] >> 9) & 7
                base = table[prim] & 0x1FF
            for ind in range(rev >> 8, 1 << width, 1 << (length - 8)):
                table[256 + base + ind] = sym | ((length - 8) << 9)
    size = max(table) + 1
    return [table.get(i, 0) for i in range(size)]


def emit(out, name, entries):
    out.write("const uint16_t %s[%d] = {\n" % (name, len(entries)))
    for i in range(0, len(entries), 12):
        out.write("  " + ", ".join("0x%04x" % e for e in entries[i:i + 12]) + ",\n")
    out.write("};\n")


def main():
    lit = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
    dist = [5] * 32
    out = sys.stdout
    out.write("// Made by backtrace-inflate-tables.py: the decoding tables of the fixed\n"
              "// DEFLATE codes.  Do not edit.\n")
    emit(out, "elf_zlib_default_table", build(lit))
    emit(out, "elf_zlib_default_dist_table", build(dist))


if __name__ == "__main__":
    main()
