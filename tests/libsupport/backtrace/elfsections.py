#!/usr/bin/env python3
"""Makes the variants of the backtrace test program that no compiler flag
gives, by rewriting the section table of a 64-bit little-endian ELF file.
The section contents stay where they are; new contents, a new
section-name table and a new section header table are appended.

    elfsections.py hide-debug IN OUT        rename .debug_* so no reader finds them
    elfsections.py zdebug IN OUT            .debug_* -> .zdebug_* ("ZLIB", size, zlib stream)
    elfsections.py add IN OUT NAME FILE     add a section with FILE's bytes
    elfsections.py note OUT HEXID           bytes of a build-identifier note (type 3, "ZUN")
    elfsections.py link OUT NAME DEBUGFILE  bytes of a debug link: name, NUL, padding to 4,
                                            CRC-32 of DEBUGFILE (0 for "0": unchecked)
"""
import os
import struct
import sys
import zlib

SHDR = struct.Struct("<IIQQQQIIQQ")


def read_elf(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "64-bit little-endian ELF expected"
    shoff, = struct.unpack_from("<Q", data, 40)
    shnum, shstrndx = struct.unpack_from("<HH", data, 60)
    headers = [list(SHDR.unpack_from(data, shoff + 64 * i)) for i in range(shnum)]
    strtab = headers[shstrndx]
    names = []
    for h in headers:
        start = strtab[4] + h[0]
        names.append(bytes(data[start:data.index(0, start)]).decode())
    return data, headers, names, shstrndx


def append(data, blob, align=8):
    while len(data) % align:
        data.append(0)
    offset = len(data)
    data += blob
    return offset


def write_elf(path, data, headers, names, shstrndx, mode):
    table = bytearray(b"\0")
    for h, n in zip(headers, names):
        h[0] = len(table) if n else 0
        if n:
            table += n.encode() + b"\0"
    headers[shstrndx][4] = append(data, table)
    headers[shstrndx][5] = len(table)
    shoff = append(data, b"".join(SHDR.pack(*h) for h in headers))
    struct.pack_into("<Q", data, 40, shoff)
    struct.pack_into("<HH", data, 60, len(headers), shstrndx)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def main():
    cmd = sys.argv[1]
    if cmd == "note":
        desc = bytes.fromhex(sys.argv[3])
        out = struct.pack("<III", 4, len(desc), 3) + b"ZUN\0" + desc
        open(sys.argv[2], "wb").write(out)
        return
    if cmd == "link":
        name = sys.argv[3].encode() + b"\0"
        name += b"\0" * (-len(name) % 4)
        crc = 0 if sys.argv[4] == "0" else zlib.crc32(open(sys.argv[4], "rb").read()) & 0xFFFFFFFF
        open(sys.argv[2], "wb").write(name + struct.pack("<I", crc))
        return
    data, headers, names, shstrndx = read_elf(sys.argv[2])
    if cmd == "hide-debug":
        names = [".hide" + n[6:] if n.startswith(".debug") else n for n in names]
    elif cmd == "zdebug":
        for i, n in enumerate(names):
            if n.startswith(".debug_"):
                h = headers[i]
                body = bytes(data[h[4]:h[4] + h[5]])
                blob = b"ZLIB" + struct.pack(">Q", len(body)) + zlib.compress(body, 9)
                h[4] = append(data, blob)
                h[5] = len(blob)
                names[i] = ".z" + n[1:]
    elif cmd == "add":
        blob = open(sys.argv[5], "rb").read()
        sh_type = 7 if sys.argv[4].startswith(".note") else 1
        headers.append([0, sh_type, 0, 0, append(data, blob, 4), len(blob), 0, 0, 4, 0])
        names.append(sys.argv[4])
    else:
        sys.exit("unknown command " + cmd)
    write_elf(sys.argv[3], data, headers, names, shstrndx, os.stat(sys.argv[2]).st_mode)


if __name__ == "__main__":
    main()
