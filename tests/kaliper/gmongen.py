"""Writes profile data files byte by byte, for the tests, the benchmark and
the demo.

Tagged files: the 20-byte header ("gmon", version, 12 spare bytes) and then
records, each a tag byte and its body: 0 histogram (low pc, high pc, bin
count, rate, 15-byte dimension, abbreviation, 16-bit bins), 1 call arc (from
pc, self pc, 32-bit count), 2 basic-block counts (entry count, then address
and count pairs).  BSD files: low pc, high pc, byte count of header and bins
(4.4BSD adds the version word 0x51879, the rate and 12 spare bytes), the
bins, then (from pc, self pc, count) triples to the end.
"""
import struct


class Tagged:
    def __init__(self, big=False, ptr=4, version=1):
        self.e = ">" if big else "<"
        self.ptr = ptr
        self.out = bytearray(b"gmon" + struct.pack(self.e + "I", version) + bytes(12))

    def addr(self, v):
        return struct.pack(self.e + ("I" if self.ptr == 4 else "Q"), v)

    def hist(self, low, high, bins, rate=100, dim=b"seconds", abbrev=b"s", nbins=None):
        self.out += b"\0" + self.addr(low) + self.addr(high)
        self.out += struct.pack(self.e + "II", len(bins) if nbins is None else nbins, rate)
        self.out += dim.ljust(15, b"\0")[:15] + abbrev
        for b in bins:
            self.out += struct.pack(self.e + "H", b)
        return self

    def arc(self, frm, to, count):
        self.out += b"\1" + self.addr(frm) + self.addr(to) + struct.pack(self.e + "I", count)
        return self

    def bb(self, entries):
        self.out += b"\2" + struct.pack(self.e + "I", len(entries))
        for a, c in entries:
            self.out += self.addr(a) + self.addr(c)
        return self

    def raw(self, data):
        self.out += data
        return self

    def bytes(self):
        return bytes(self.out)


def bsd(low, high, bins, arcs=(), rate=None, big=False, ptr=4):
    """An old BSD file, or a 4.4BSD one when a rate is given."""
    e = ">" if big else "<"
    a = "I" if ptr == 4 else "Q"
    header = 2 * ptr + 4 + (20 if rate is not None else 0)
    out = bytearray(struct.pack(e + a + a + "I", low, high, header + 2 * len(bins)))
    if rate is not None:
        out += struct.pack(e + "II", 0x51879, rate) + bytes(12)
    for b in bins:
        out += struct.pack(e + "H", b)
    for f, t, c in arcs:
        out += struct.pack(e + a + a + ("I" if ptr == 4 else "Q"), f, t, c)
    return bytes(out)


def parse_tagged(data, big=False, ptr=4):
    """The records of a tagged file as lists: histograms (low, high, rate,
    dimension, abbreviation, bins), arcs (from, to, count) and basic-block
    entries (address, count), in file order."""
    e = ">" if big else "<"
    a = "I" if ptr == 4 else "Q"
    assert data[:4] == b"gmon", "no magic"
    version, = struct.unpack_from(e + "I", data, 4)
    pos = 20
    hists, arcs, bbs = [], [], []
    while pos < len(data):
        tag = data[pos]
        pos += 1
        if tag == 0:
            low, high, n, rate = struct.unpack_from(e + a + a + "II", data, pos)
            pos += 2 * ptr + 8
            dim, abbrev = data[pos:pos + 15], data[pos + 15:pos + 16]
            pos += 16
            bins = list(struct.unpack_from(e + "%dH" % n, data, pos))
            pos += 2 * n
            hists.append((low, high, rate, dim, abbrev, bins))
        elif tag == 1:
            arcs.append(struct.unpack_from(e + a + a + "I", data, pos))
            pos += 2 * ptr + 4
        elif tag == 2:
            n, = struct.unpack_from(e + "I", data, pos)
            pos += 4
            for _ in range(n):
                bbs.append(struct.unpack_from(e + a + a, data, pos))
                pos += 2 * ptr
        else:
            raise AssertionError("bad tag %d at %d" % (tag, pos - 1))
    return version, hists, arcs, bbs
