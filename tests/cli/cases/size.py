"""size: both layouts, every radix, totals, --common, --target, the exit
statuses, on the ARM fixtures (objects and executables, both byte orders,
Thumb-only), byte-patched copies of them (FDPIC, damaged headers), files
of other machines, files that are not objects at all, ARM core files with
their notes, archives (ordinary, thin, nested, damaged) written byte by
byte below as well as the shipped arm/samples.a, and hand-written Intel
hex, S-record, Tektronix hex and raw files (tests/cli/plainfmt.py).

The expected sizes are computed here from the fixtures' own section
headers by the small reader below: which headers become sections (the
symbol and string tables and the relocation sections attached to their
targets do not) and how their flags count in the Berkeley columns.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
ARM = os.path.join(FIXTURES, "arm")
sys.path.insert(0, os.path.join(HERE, ".."))
import plainfmt  # noqa: E402

SHT_NULL, SHT_SYMTAB, SHT_STRTAB, SHT_RELA, SHT_NOBITS, SHT_REL = 0, 2, 3, 4, 8, 9
SHT_SHLIB, SHT_DYNSYM, SHT_SYMTAB_SHNDX = 10, 11, 18
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
ET_EXEC, ET_DYN = 2, 3


def fixture(name):
    """An ARM fixture by file name, or any fixture by its path below
    tests/fixtures."""
    with open(os.path.join(FIXTURES, name if "/" in name else "arm/" + name), "rb") as f:
        return f.read()


def fixture_of(path):
    """The fixture a command-line path names."""
    return fixture(path[len("{fixtures}/"):] if path.startswith("{fixtures}/") else os.path.basename(path))


class Section:
    def __init__(self, name, stype, flags, addr, size):
        self.name, self.type, self.flags, self.addr, self.size = name, stype, flags, addr, size


def sections(data):
    """The sections size lists for an ELF32 file, in header order."""
    e = "<" if data[5] == 1 else ">"
    etype, = struct.unpack_from(e + "H", data, 16)
    shoff, = struct.unpack_from(e + "I", data, 32)
    shnum, shstrndx = struct.unpack_from(e + "HH", data, 48)
    hdrs = [struct.unpack_from(e + "10I", data, shoff + 40 * i) for i in range(shnum)]
    names = hdrs[shstrndx]

    def name(h):
        start = names[4] + h[0]
        return data[start:data.index(b"\0", start)].decode()

    symtabs = [i for i, h in enumerate(hdrs) if h[1] == SHT_SYMTAB]
    dynsyms = [i for i, h in enumerate(hdrs) if h[1] == SHT_DYNSYM]
    symtab = symtabs[0] if symtabs else 0
    sym_strtab = hdrs[symtab][6] if symtab else None
    linked = etype in (ET_EXEC, ET_DYN)
    out = []
    for i, h in enumerate(hdrs):
        stype, flags, link, info = h[1], h[2], h[6], h[7]
        if i == 0 or stype in (SHT_NULL, SHT_SHLIB, SHT_SYMTAB_SHNDX):
            continue
        if stype == SHT_SYMTAB and not (flags & SHF_ALLOC and etype == ET_DYN):
            continue
        if stype == SHT_STRTAB and i in (shstrndx, sym_strtab) and not any(hdrs[d][6] == i for d in dynsyms):
            continue
        if stype in (SHT_REL, SHT_RELA):
            if not linked and link not in symtabs + dynsyms and len(symtabs + dynsyms) == 1:
                link = (symtabs + dynsyms)[0]
            attached = (not (linked and flags & SHF_ALLOC) and link != 0 and link == symtab
                        and 0 < info < shnum and hdrs[info][1] not in (SHT_REL, SHT_RELA))
            if attached:
                continue
        out.append(Section(name(h), stype, flags, h[3], h[5]))
    return out


def berkeley_sums(secs):
    text = data = bss = 0
    for s in secs:
        if not s.flags & SHF_ALLOC:
            continue
        if s.flags & SHF_EXECINSTR or not s.flags & SHF_WRITE:
            text += s.size
        elif s.type != SHT_NOBITS:
            data += s.size
        else:
            bss += s.size
    return text, data, bss


def number(v, radix):
    return {8: "0%o" % v, 10: "%d" % v, 16: "0x%x" % v}[radix]


def header(radix=10):
    return "   text\t   data\t    bss\t    %s\t    hex\tfilename\n" % ("oct" if radix == 8 else "dec")


def sums_line(text, data, bss, radix):
    total = text + data + bss
    cols = "\t".join("%7s" % number(v, radix) for v in (text, data, bss))
    return cols + ("\t%7o\t%7x\t" if radix == 8 else "\t%7d\t%7x\t") % (total, total)


def berkeley(path, radix=10, data=None):
    """The Berkeley line of a file (without the header); path is how the
    command line names it."""
    secs = sections(data if data is not None else fixture_of(path))
    return sums_line(*berkeley_sums(secs), radix) + path + "\n"


def sysv(path, radix=10, common=None, data=None, ex=None):
    secs = sections(data if data is not None else fixture_of(path))
    namelen = max([len(s.name) for s in secs] + ([5] if common is not None else [0]))
    total = sum(s.size for s in secs) + (common or 0)
    sizelen = max(len(number(total, radix)), 4)
    vmalen = max(len(number(max([s.addr for s in secs] + [0]), radix)), 4)
    out = "%s  %s:\n%-*s   %*s   %*s\n" % (path, " (ex %s)" % ex if ex else "", namelen, "section", sizelen, "size",
                                           vmalen, "addr")
    for s in secs:
        out += "%-*s   %*s   %*s\n" % (namelen, s.name, sizelen, number(s.size, radix), vmalen, number(s.addr, radix))
    if common is not None:
        out += "%-*s   %*s   %*s\n" % (namelen, "*COM*", sizelen, number(common, radix), vmalen, number(0, radix))
    out += "%-*s   %*s\n\n\n" % (namelen, "Total", sizelen, number(total, radix))
    return out


def patched(name, offset, value):
    b = bytearray(fixture(name))
    b[offset] = value
    return bytes(b)


def fx(name):
    return "{fixtures}/" + (name if "/" in name else "arm/" + name)


def core(big, pflags, notes=b""):
    """A core file: one PT_LOAD of 0x100 bytes in the file and 0x300 in
    memory at 0x8000, and a PT_NOTE holding the given notes after it."""
    e = ">" if big else "<"
    ident = b"\x7fELF" + bytes([1, 2 if big else 1, 1, 0]) + bytes(8)
    data_off = 52 + 2 * 32
    hdr = ident + struct.pack(e + "HHIIIIIHHHHHH", 4, 40, 1, 0, 52, 0, 0x05000000, 52, 32, 2, 40, 0, 0)
    ph = struct.pack(e + "8I", 1, data_off, 0x8000, 0, 0x100, 0x300, pflags, 4)
    ph += struct.pack(e + "8I", 4, data_off + 0x100, 0, 0, len(notes), 0, 4, 4)
    return hdr + ph + bytes(0x100) + notes


def note(big, ntype, desc, owner=b"CORE"):
    e = ">" if big else "<"
    name = owner + b"\0"
    pad = lambda b: b + bytes(-len(b) % 4)
    return struct.pack(e + "3I", len(name), len(desc), ntype) + pad(name) + pad(desc)


def prstatus(big, signal, lwp):
    """The ARM Linux process status: 148 bytes, the signal at 12, the
    thread at 24, 18 registers from 72."""
    e = ">" if big else "<"
    d = bytearray(148)
    struct.pack_into(e + "hxxxxxxxxxxI", d, 12, signal, lwp)
    struct.pack_into(e + "18I", d, 72, *range(0x1000, 0x1012))
    return note(big, 1, bytes(d))


def psinfo(big, pid, program, command):
    """The ARM Linux process information: 124 bytes, the pid at 12, the
    program name (16 bytes) at 28, the command line (80 bytes) at 44."""
    e = ">" if big else "<"
    d = bytearray(124)
    struct.pack_into(e + "I", d, 12, pid)
    d[28:28 + len(program)] = program
    d[44:44 + len(command)] = command
    return note(big, 3, bytes(d))


# Two threads and the process information (the kernel leaves a blank after
# the last argument), then a note of an owner and type nobody reads.
CORE_NOTES = (prstatus(False, 11, 100) + psinfo(False, 100, b"app", b"app --run x ") + prstatus(False, 0, 101)
              + note(False, 0x4242, b"\1\2\3\4", owner=b"OTHER"))
CORE_NOTES_BE = prstatus(True, 6, 7) + psinfo(True, 7, b"tool", b"tool -v")


# ---- archives, written here header by header

def ar_header(name, size):
    text = "".join(v.ljust(w) for v, w in [(name, 16), ("0", 12), ("0", 6), ("0", 6), ("644", 8), (str(size), 10)])
    return (text + "`\n").encode()


def ar_member(name, data, size=None):
    """A member of an ordinary archive: its header (the size given, or the
    data's), the data, and a pad byte after data of odd length."""
    return ar_header(name, len(data) if size is None else size) + data + (b"\n" if len(data) % 2 else b"")


def archive(*members):
    return b"!<arch>\n" + b"".join(members)


def thin(*headers):
    return b"!<thin>\n" + b"".join(headers)


HELLO, SIZES_BE, THUMB, V6M = (fixture(n) for n in ("hello-le.o", "sizes-be.o", "hello-thumb.o", "sizes-v6m.o"))
LONG_NAME = "a-rather-long-member-name.o"
# An odd-sized member (an object with one byte more at its end) shows that
# the next header is found after the pad byte; the long names come from
# the name table and from the name-in-data form.
LIB = archive(ar_member("//", LONG_NAME.encode() + b"/\n"), ar_member("hello-le.o/", HELLO),
              ar_member("odd.o/", THUMB + b"\0"), ar_member("/0", SIZES_BE),
              ar_member("#1/15", b"fifteen-chars.o" + V6M))
LIB_MEMBERS = [("hello-le.o", HELLO), ("odd.o", THUMB), (LONG_NAME, SIZES_BE), ("fifteen-chars.o", V6M)]
INNER = archive(ar_member("sizes-be.o/", SIZES_BE), ar_member("hello-le.o/", HELLO))
NESTED = archive(ar_member("hello-le.o/", HELLO), ar_member("inner.a/", INNER), ar_member("v6m.o/", V6M))
# Two members, the second header without its "`\n" (the first is of even size).
DAMAGED = bytearray(archive(ar_member("hello-le.o/", HELLO), ar_member("sizes-be.o/", SIZES_BE)))
DAMAGED[8 + 60 + len(HELLO) + 58:8 + 60 + len(HELLO) + 60] = b"  "
DAMAGED = bytes(DAMAGED)
SAMPLES = [("hello-le.o", "hello-le.o"), ("sizes-le.o", "sizes-le.o"), ("hello-thumb-mode.o", "hello-thumb.o")]


def member_line(name, data, archive_name, radix=10):
    return sums_line(*berkeley_sums(sections(data)), radix) + name + " (ex %s)\n" % archive_name


def thin_files():
    """A directory sub/ with two objects, an archive of them and thin
    archives naming them relative to sub/."""
    pos2 = 8 + 60 + len(SIZES_BE)
    return {
        "sub/hello-le.o": HELLO, "sub/sizes-be.o": SIZES_BE, "sub/inner.a": INNER,
        # Two files, and between them a whole archive, which is skipped.
        "sub/thin.a": thin(ar_header("hello-le.o/", len(HELLO)), ar_header("inner.a/", len(INNER)),
                           ar_header("sizes-be.o/", len(SIZES_BE))),
        # Members of sub/inner.a by the positions of their headers there.
        "sub/thin-nested.a": thin(ar_member("//", b"inner.a/\n"), ar_header("/0:%d" % pos2, len(HELLO)),
                                  ar_header("/0:8", len(SIZES_BE))),
        "sub/thin-gone.a": thin(ar_header("hello-le.o/", len(HELLO)), ar_header("gone.o/", 100)),
    }


FDPIC_LE = patched("hello-le.o", 7, 65)
FDPIC_BE = patched("sizes-be.elf", 7, 65)
PROG = "{bin}/size"

USAGE = (
    "Usage: " + PROG + " [option(s)] [file(s)]\n"
    " Displays the sizes of sections inside binary files\n"
    " If no input file(s) are specified, a.out is assumed\n"
    " The options are:\n"
    "  -A|-B     --format={sysv|berkeley}  Select output style (default is berkeley)\n"
    "  -o|-d|-x  --radix={8|10|16}         Display numbers in octal, decimal or hex\n"
    "  -t        --totals                  Display the total sizes (Berkeley only)\n"
    "            --common                  Display total size for *COM* syms\n"
    "            --target=<oxlname>        Set the binary file format\n"
    "            @<file>                   Read options from <file>\n"
    "  -h        --help                    Display this information\n"
    "  -v        --version                 Display the program's version\n"
    "\n")
# The target list grows as formats are added; the ELF ones come first.
TARGETS = PROG + ": supported targets: elf32-littlearm elf32-littlearm-fdpic elf32-bigarm elf32-bigarm-fdpic elf32-little elf32-big"


def cut_targets(prog_args):
    """Runs size with bash and cuts the supported-targets line after the ELF
    targets, so the case holds whatever other formats are built in."""
    return ["bash", "-c", "set -o pipefail; %s %s 2>&1 | sed -E 's/^(.*supported targets: ([^ ]+ ){5}[^ ]+).*/\\1/'"
            % (PROG, prog_args)]


ALL_OBJECTS = ["hello-le.o", "hello-be.o", "hello-thumb.o", "sizes-le.o", "sizes-be.o", "sizes-v6m.o",
               "arch-v4t.o", "arch-v8.o", "unmangle-syms.o"]
OTHER_MACHINES = ["generic/hello-i386.o", "generic/hello-i386.elf", "generic/hello-ppc.o", "generic/hello-ppc.elf",
                  "generic/hello-riscv32.o"]
ALL_LINKED = ["hello-le.elf", "hello-be.elf", "hello-thumb.elf", "sizes-le.elf", "sizes-be.elf"]


def berkeley_many(names, radix=10):
    return header(radix) + "".join(berkeley(fx(n), radix) for n in names)


CASES = [
    # ---- layouts and radixes on real files
    dict(name="berkeley-objects", cmd=["size"] + [fx(n) for n in ALL_OBJECTS],
         stdout=berkeley_many(ALL_OBJECTS), stderr=""),
    dict(name="berkeley-linked", cmd=["size", "-B"] + [fx(n) for n in ALL_LINKED],
         stdout=berkeley_many(ALL_LINKED), stderr=""),
    dict(name="berkeley-other-machines", cmd=["size"] + [fx(n) for n in OTHER_MACHINES],
         stdout=berkeley_many(OTHER_MACHINES), stderr=""),
    dict(name="berkeley-octal", cmd=["size", "-o", fx("sizes-le.elf"), fx("hello-be.o")],
         stdout=berkeley_many(["sizes-le.elf", "hello-be.o"], 8), stderr=""),
    dict(name="berkeley-hex-keeps-decimal-sum", cmd=["size", "--radix=16", fx("sizes-be.o")],
         stdout=berkeley_many(["sizes-be.o"], 16), stderr=""),
    dict(name="radix-last-setting-wins", cmd=["size", "-d", "--radix=16", fx("hello-le.o")],
         stdout=berkeley_many(["hello-le.o"], 16), stderr=""),
    dict(name="radix-letters-last-wins", cmd=["size", "-x", "-o", "-d", fx("hello-le.o")],
         stdout=berkeley_many(["hello-le.o"], 10), stderr=""),
    dict(name="radix-8-and-10", cmd=["size", "--radix=8", "--radix=10", fx("hello-le.o")],
         stdout=berkeley_many(["hello-le.o"], 10), stderr=""),
    dict(name="sysv-object", cmd=["size", "-A", fx("sizes-le.o")], stdout=sysv(fx("sizes-le.o")), stderr=""),
    dict(name="sysv-linked-both-orders", cmd=["size", "--format=sysv", fx("sizes-le.elf"), fx("sizes-be.elf")],
         stdout=sysv(fx("sizes-le.elf")) + sysv(fx("sizes-be.elf")), stderr=""),
    dict(name="sysv-thumb-only", cmd=["size", "-A", fx("sizes-v6m.o"), fx("hello-thumb.elf")],
         stdout=sysv(fx("sizes-v6m.o")) + sysv(fx("hello-thumb.elf")), stderr=""),
    dict(name="sysv-hex", cmd=["size", "-A", "-x", fx("hello-le.elf")], stdout=sysv(fx("hello-le.elf"), 16),
         stderr=""),
    dict(name="sysv-octal", cmd=["size", "--format=S", "--radix=8", fx("hello-be.elf")],
         stdout=sysv(fx("hello-be.elf"), 8), stderr=""),
    dict(name="sysv-other-machines", cmd=["size", "-A", fx("generic/hello-ppc.o"), fx("generic/hello-i386.elf")],
         stdout=sysv(fx("generic/hello-ppc.o")) + sysv(fx("generic/hello-i386.elf")), stderr=""),
    dict(name="format-letters", cmd=["size", "-A", "--format=berkeley", fx("hello-le.o")],
         stdout=berkeley_many(["hello-le.o"]), stderr=""),
    dict(name="f-is-accepted", cmd=["size", "-f", fx("hello-le.o")], stdout=berkeley_many(["hello-le.o"]),
         stderr=""),

    # ---- totals and commons
    dict(name="totals", cmd=["size", "-t", fx("hello-le.o"), fx("sizes-le.elf")],
         stdout=berkeley_many(["hello-le.o", "sizes-le.elf"])
         + sums_line(*[a + b for a, b in zip(berkeley_sums(sections(fixture("hello-le.o"))),
                                             berkeley_sums(sections(fixture("sizes-le.elf"))))], 10)
         + "(TOTALS)\n", stderr=""),
    dict(name="totals-octal", cmd=["size", "--totals", "-o", fx("hello-be.elf")],
         stdout=berkeley_many(["hello-be.elf"], 8)
         + sums_line(*berkeley_sums(sections(fixture("hello-be.elf"))), 8) + "(TOTALS)\n", stderr=""),
    dict(name="totals-not-in-sysv", cmd=["size", "-t", "-A", fx("hello-le.o")], stdout=sysv(fx("hello-le.o")),
         stderr=""),
    # Executables never count commons; this object has none.
    dict(name="common-sysv", cmd=["size", "-A", "--common", fx("hello-le.o"), fx("sizes-le.elf")],
         stdout=sysv(fx("hello-le.o"), common=0) + sysv(fx("sizes-le.elf"), common=0), stderr=""),
    dict(name="common-berkeley", cmd=["size", "--common", fx("hello-le.elf")],
         stdout=berkeley_many(["hello-le.elf"]), stderr=""),

    # ---- targets
    dict(name="fdpic-copy-reads-as-arm", cmd=["size", "-A", "fdpic-le.o", "fdpic-be.elf"],
         files={"fdpic-le.o": FDPIC_LE, "fdpic-be.elf": FDPIC_BE},
         stdout=sysv("fdpic-le.o", data=FDPIC_LE) + sysv("fdpic-be.elf", data=FDPIC_BE), stderr=""),
    dict(name="fdpic-target-named", cmd=["size", "--target=elf32-littlearm-fdpic", "fdpic-le.o", fx("hello-le.o")],
         files={"fdpic-le.o": FDPIC_LE},
         stdout=header() + berkeley("fdpic-le.o", data=FDPIC_LE) + berkeley(fx("hello-le.o")), stderr=""),
    dict(name="target-of-other-order", cmd=["size", "--target=elf32-bigarm", fx("hello-le.o")],
         stdout=berkeley_many(["hello-le.o"]), stderr=""),
    dict(name="generic-target-named", cmd=["size", "--target", "elf32-little", fx("hello-le.o")],
         stdout=berkeley_many(["hello-le.o"]), stderr=""),
    dict(name="target-from-environment", cmd=["size", fx("sizes-be.o")], env={"ZUZAZEZIV": "elf32-big"},
         stdout=berkeley_many(["sizes-be.o"]), stderr=""),
    dict(name="unknown-target", cmd=["size", "--target=elf32-nonesuch", fx("hello-le.o")],
         stdout="", stderr=PROG + ": " + fx("hello-le.o") + ": invalid oxl target\n", status=1),

    # ---- core files: the loaded part of a segment is data (or text when
    # read-only), the part only in memory has no size in a core file
    dict(name="core-files", cmd=["size", "core", "core-be"],
         files={"core": core(False, 6), "core-be": core(True, 5)},
         stdout=header() + sums_line(0, 256, 0, 10) + "core (core file)\n"
         + sums_line(256, 0, 0, 10) + "core-be (core file)\n", stderr=""),
    dict(name="core-file-sysv", cmd=["size", "-A", "core"], files={"core": core(False, 6)},
         stdout="core  :\nsection   size    addr\nload0a    256   32768\nload0b      0   33024\nTotal     256\n\n"
         " (core file)\n", stderr=""),

    # Process status notes make one register section per thread and a plain
    # .reg for the first; the process information gives the command line.
    dict(name="core-file-with-notes", cmd=["size", "core", "core-be"],
         files={"core": core(False, 6, CORE_NOTES), "core-be": core(True, 5, CORE_NOTES_BE)},
         stdout=header() + sums_line(0, 256, 0, 10) + "core (core file invoked as app --run x)\n"
         + sums_line(256, 0, 0, 10) + "core-be (core file invoked as tool -v)\n", stderr=""),
    dict(name="core-file-with-notes-sysv", cmd=["size", "-A", "core"], files={"core": core(False, 6, CORE_NOTES)},
         stdout="core  :\nsection    size    addr\nload0a      256   32768\nload0b        0   33024\n"
         "note1       %d       0\n.reg/100     72       0\n.reg         72       0\n.reg/101     72       0\n"
         "Total       %d\n\n (core file invoked as app --run x)\n" % (len(CORE_NOTES), 256 + len(CORE_NOTES) + 3 * 72),
         stderr=""),
    # A process status of another size is no thread of this machine; a note
    # running past its segment makes the file no core file at all.
    dict(name="core-file-short-process-status", cmd=["size", "-A", "core"],
         files={"core": core(False, 6, note(False, 1, bytes(140)))},
         stdout="core  :\nsection   size    addr\nload0a    256   32768\nload0b      0   33024\nnote1     160       0\n"
         "Total     416\n\n (core file)\n", stderr=""),
    dict(name="core-file-note-past-its-segment", cmd=["size", "core"],
         files={"core": core(False, 6, note(False, 1, bytes(148))[:100])}, stdout="",
         stderr=PROG + ": core: file format not recognized\n", status=3),

    # ---- archives: every member, named with its archive
    dict(name="archive-members", cmd=["size", "lib.a"], files={"lib.a": LIB},
         stdout=header() + "".join(member_line(n, d, "lib.a") for n, d in LIB_MEMBERS), stderr=""),
    dict(name="archive-members-sysv", cmd=["size", "-A", "-x", "lib.a"], files={"lib.a": LIB},
         stdout="".join(sysv(n, 16, data=d, ex="lib.a") for n, d in LIB_MEMBERS), stderr=""),
    dict(name="archive-totals-and-files", cmd=["size", "-t", fx("hello-be.o"), "lib.a"], files={"lib.a": LIB},
         stdout=berkeley_many(["hello-be.o"]) + "".join(member_line(n, d, "lib.a") for n, d in LIB_MEMBERS)
         + sums_line(*[sum(c) for c in zip(*[berkeley_sums(sections(d))
                                             for d in [fixture("hello-be.o")] + [d for _, d in LIB_MEMBERS]])], 10)
         + "(TOTALS)\n", stderr=""),
    dict(name="shipped-archive", cmd=["size", fx("samples.a")],
         stdout=header() + "".join(member_line(n, fixture(f), fx("samples.a")) for n, f in SAMPLES), stderr=""),
    dict(name="nested-archive-member-skipped", cmd=["size", "nest.a"], files={"nest.a": NESTED},
         stdout=header() + member_line("hello-le.o", HELLO, "nest.a") + member_line("v6m.o", V6M, "nest.a"),
         stderr=""),
    dict(name="empty-archive", cmd=["size", "empty.a"], files={"empty.a": b"!<arch>\n"}, stdout="", stderr=""),
    dict(name="thin-archive", cmd=["size", "sub/thin.a", "sub/thin-nested.a"], files=thin_files(),
         stdout=header() + member_line("sub/hello-le.o", HELLO, "sub/thin.a")
         + member_line("sub/sizes-be.o", SIZES_BE, "sub/thin.a")
         + member_line("hello-le.o", HELLO, "sub/inner.a") + member_line("sizes-be.o", SIZES_BE, "sub/inner.a"),
         stderr=""),
    dict(name="thin-archive-missing-member", cmd=["size", "sub/thin-gone.a"], files=thin_files(),
         stdout=header() + member_line("sub/hello-le.o", HELLO, "sub/thin-gone.a"),
         stderr=PROG + ": sub/thin-gone.a: malformed archive\n", status=2),
    dict(name="archive-damaged-member-header", cmd=["size", "bad.a", fx("hello-le.o")], files={"bad.a": DAMAGED},
         stdout=header() + member_line("hello-le.o", HELLO, "bad.a") + berkeley(fx("hello-le.o")),
         stderr=PROG + ": bad.a: malformed archive\n", status=2),
    dict(name="archive-member-past-the-end", cmd=["size", "past.a"],
         files={"past.a": archive(ar_member("hello-le.o/", HELLO), ar_member("v6m.o/", V6M, size=len(V6M) + 4000))},
         stdout=header() + member_line("hello-le.o", HELLO, "past.a"),
         stderr=PROG + ": past.a: malformed archive\n", status=2),
    dict(name="archive-member-not-an-object", cmd=["size", "mixed.a"],
         files={"mixed.a": archive(ar_member("notes.txt/", b"some text\n"), ar_member("v6m.o/", V6M))},
         stdout=header() + member_line("v6m.o", V6M, "mixed.a"),
         stderr=PROG + ": notes.txt: file format not recognized\n", status=3),
    dict(name="archive-walk-failure-after-unrecognized-member", cmd=["size", "mixed.a"],
         files={"mixed.a": archive(ar_member("notes.txt/", b"some text\n"), ar_header("v6m.o/", len(V6M))[:58] + b"!\n" + V6M)},
         stdout="", stderr=PROG + ": notes.txt: file format not recognized\n" + PROG + ": mixed.a: malformed archive\n",
         status=2),

    # ---- plain formats: sections of data records, all counted as data
    dict(name="ihex-two-sections", cmd=["size", "-A", "two.hex"], files={"two.hex": plainfmt.TWO_SECTIONS},
         stdout="two.hex  :\nsection   size   addr\n.sec1     32      0\n.sec2      4     48\nTotal     36\n\n\n",
         stderr=""),
    dict(name="ihex-extended-linear-address-crlf", cmd=["size", "-A", "-x", "ext.hex"],
         files={"ext.hex": plainfmt.EXTENDED},
         stdout="ext.hex  :\nsection   size        addr\n.sec1   0x10   0x8000000\nTotal   0x10\n\n\n", stderr=""),
    dict(name="srec-record-count-ends-a-section", cmd=["size", "-A", "split.srec", "whole.srec"],
         files={"split.srec": plainfmt.SREC_SPLIT, "whole.srec": plainfmt.SREC_CONTIGUOUS},
         stdout="split.srec  :\nsection   size   addr\n.sec1     16   4096\n.sec2     16   4112\nTotal     32\n\n\n"
         "whole.srec  :\nsection   size   addr\n.sec1     32   4096\nTotal     32\n\n\n", stderr=""),
    dict(name="tekhex", cmd=["size", "-A", "f.tek"], files={"f.tek": plainfmt.TEKHEX},
         stdout="f.tek  :\nsection   size   addr\n.text     20   4096\nTotal     20\n\n\n", stderr=""),
    dict(name="plain-formats-berkeley", cmd=["size", "-t", "two.hex", "ext.hex", "split.srec", "f.tek"],
         files={"two.hex": plainfmt.TWO_SECTIONS, "ext.hex": plainfmt.EXTENDED, "split.srec": plainfmt.SREC_SPLIT,
                "f.tek": plainfmt.TEKHEX},
         stdout=header() + sums_line(0, 36, 0, 10) + "two.hex\n" + sums_line(0, 16, 0, 10) + "ext.hex\n"
         + sums_line(0, 32, 0, 10) + "split.srec\n" + sums_line(0, 20, 0, 10) + "f.tek\n"
         + sums_line(0, 104, 0, 10) + "(TOTALS)\n", stderr=""),
    # A named target that does not read the file leaves the search to the
    # others.
    dict(name="ihex-under-another-target-name", cmd=["size", "--target=srec", "-A", "two.hex"],
         files={"two.hex": plainfmt.TWO_SECTIONS},
         stdout="two.hex  :\nsection   size   addr\n.sec1     32      0\n.sec2      4     48\nTotal     36\n\n\n",
         stderr=""),
    # The reader's own report, then the program's: after the object search
    # the core search runs too, and leaves its "not recognized".
    dict(name="ihex-bad-checksum", cmd=["size", "bad.hex"], files={"bad.hex": plainfmt.BAD_CHECKSUM}, stdout="",
         stderr=PROG + ": bad.hex:2: bad checksum in Intel Hex file (expected %d, found %d)\n"
         % plainfmt.BAD_CHECKSUM_VALUES + PROG + ": bad.hex: file format not recognized\n", status=3),
    dict(name="ihex-truncated-record", cmd=["size", "cut.hex"], files={"cut.hex": plainfmt.TRUNCATED}, stdout="",
         stderr=PROG + ": cut.hex: file format not recognized\n", status=3),
    # Raw bytes are read as one .data section only under the name "binary".
    dict(name="raw-binary-only-when-named", cmd=["size", "-A", "--target=binary", "raw.bin"],
         files={"raw.bin": plainfmt.RAW},
         stdout="raw.bin  :\nsection   size   addr\n.data     54      0\nTotal     54\n\n\n", stderr=""),
    dict(name="raw-binary-not-searched", cmd=["size", "raw.bin"], files={"raw.bin": plainfmt.RAW}, stdout="",
         stderr=PROG + ": raw.bin: file format not recognized\n", status=3),
    dict(name="raw-binary-berkeley", cmd=["size", "--target", "binary", "raw.bin"], files={"raw.bin": plainfmt.RAW},
         stdout=header() + sums_line(0, 54, 0, 10) + "raw.bin\n", stderr=""),

    # ---- files that cannot be sized
    dict(name="not-an-object", cmd=["size", "notes.txt"], files={"notes.txt": "just some text\n"},
         stdout="", stderr=PROG + ": notes.txt: file format not recognized\n", status=3),
    dict(name="truncated-headers", cmd=["size", "short.o", "cut.o"],
         files={"short.o": fixture("hello-le.o")[:40], "cut.o": fixture("hello-le.o")[:3000]},
         stdout="", stderr=PROG + ": short.o: file format not recognized\n"
         + PROG + ": cut.o: file format not recognized\n", status=3),
    dict(name="section-headers-beyond-the-file", cmd=["size", "far.o"],
         files={"far.o": fixture("hello-le.o")[:32] + struct.pack("<I", 0x7ffffff0) + fixture("hello-le.o")[36:]},
         stdout="", stderr=PROG + ": far.o: file format not recognized\n", status=3),
    dict(name="missing-file", cmd=["size", "nope.o"], stdout="", stderr=PROG + ": 'nope.o': No such file\n",
         status=1),
    dict(name="no-argument-no-a.out", cmd=["size"], stdout="", stderr=PROG + ": 'a.out': No such file\n",
         status=1),
    dict(name="a.out-by-default", cmd=["size"], files={"a.out": fixture("hello-le.elf")},
         stdout=header() + berkeley("a.out", data=fixture("hello-le.elf")), stderr=""),
    dict(name="empty-file-is-silent", cmd=["size", "empty.o", fx("hello-le.o")], files={"empty.o": b""},
         stdout=berkeley_many(["hello-le.o"]), stderr="", status=1),
    dict(name="directory", cmd=["size", "sub"], files={"sub": lambda p: os.mkdir(p)}, stdout="",
         stderr=PROG + ": Warning: 'sub' is a directory\n", status=1),
    dict(name="fifo", cmd=["size", "pipe"], files={"pipe": lambda p: os.mkfifo(p)}, stdout="",
         stderr=PROG + ": Warning: 'pipe' is not an ordinary file\n", status=1),
    dict(name="last-failure-sets-the-status", cmd=["size", "nope.o", "notes.txt"],
         files={"notes.txt": "text"}, stdout="",
         stderr=PROG + ": 'nope.o': No such file\n" + PROG + ": notes.txt: file format not recognized\n", status=3),
    dict(name="last-failure-sets-the-status-2", cmd=["size", "notes.txt", "nope.o", fx("hello-le.o")],
         files={"notes.txt": "text"}, stdout=berkeley_many(["hello-le.o"]),
         stderr=PROG + ": notes.txt: file format not recognized\n" + PROG + ": 'nope.o': No such file\n", status=1),

    # ---- response files
    dict(name="response-file", cmd=["size", "@args"],
         files={"args": "-A\n--radix=16 '" + os.path.join(ARM, "hello-le.o") + "'\n"},
         stdout=sysv(os.path.join(ARM, "hello-le.o"), 16, data=fixture("hello-le.o")), stderr=""),
    dict(name="nested-response-files", cmd=["size", "@one", fx("hello-be.o")],
         files={"one": "-o @two", "two": "-t"},
         stdout=berkeley_many(["hello-be.o"], 8) + sums_line(*berkeley_sums(sections(fixture("hello-be.o"))), 8)
         + "(TOTALS)\n", stderr=""),
    dict(name="response-file-missing-is-an-argument", cmd=["size", "@none"], stdout="",
         stderr=PROG + ": '@none': No such file\n", status=1),

    # ---- options
    dict(name="help", cmd=cut_targets("--help"), stdout=USAGE + TARGETS + "\nReport bugs to <https://bugs.korvel.invalid/>\n"),
    dict(name="help-after-other-options", cmd=cut_targets("-A --help nope.o"),
         stdout=USAGE + TARGETS + "\nReport bugs to <https://bugs.korvel.invalid/>\n"),
    dict(name="h-is-an-error", cmd=cut_targets("-h"), stdout=USAGE + TARGETS + "\n", status=1),
    dict(name="H-is-an-error", cmd=cut_targets("-H " + fx("hello-le.o")), stdout=USAGE + TARGETS + "\n", status=1),
    dict(name="unknown-option", cmd=cut_targets("--bogus"),
         stdout=PROG + ": unrecognized option '--bogus'\n" + USAGE + TARGETS + "\n", status=1),
    dict(name="bad-format", cmd=cut_targets("--format=xml"),
         stdout=PROG + ": invalid argument to --format: xml\n" + USAGE + TARGETS + "\n", status=1),
    dict(name="bad-radix", cmd=cut_targets("--radix=7"),
         stdout=PROG + ": Invalid radix: 7\n\n" + USAGE + TARGETS + "\n", status=1),
    dict(name="radix-must-be-a-whole-number", cmd=cut_targets("--radix=16x"),
         stdout=PROG + ": Invalid radix: 16x\n\n" + USAGE + TARGETS + "\n", status=1),
    dict(name="version", cmd=["size", "-V", "nope.o"], stdout=None, stderr="", status=0),
    dict(name="version-before-help", cmd=["bash", "-c", PROG + " --help --version | head -1"],
         stdout="ZUN size (ZUN Korvel) 2.32\n"),
    dict(name="version-v", cmd=["bash", "-c", PROG + " -v | head -1"], stdout="ZUN size (ZUN Korvel) 2.32\n"),
    # ---- output that cannot be written fails the run, whatever path ends it
    dict(name="output-to-a-full-disk", cmd=["sh", "-c", "{bin}/size {fixtures}/arm/hello-le.o >/dev/full"],
         stdout="", stderr="{bin}/size: error writing standard output: No space left on device\n", status=1),
    dict(name="output-to-a-full-disk-after-a-missing-file",
         cmd=["sh", "-c", "{bin}/size {fixtures}/arm/hello-le.o nosuch >/dev/full"],
         stdout="", stderr="{bin}/size: 'nosuch': No such file\n{bin}/size: error writing standard output: No space left on device\n", status=1),
    dict(name="output-to-a-full-disk-keeps-a-damaged-archive-status", cmd=["sh", "-c", "{bin}/size bad.a >/dev/full"],
         files={"bad.a": DAMAGED}, stdout="",
         stderr=PROG + ": bad.a: malformed archive\n{bin}/size: error writing standard output: No space left on device\n",
         status=2),
    dict(name="version-to-a-full-disk", cmd=["sh", "-c", "{bin}/size --version >/dev/full"],
         stdout="", stderr="{bin}/size: error writing standard output: No space left on device\n", status=1),
    dict(name="output-to-a-closed-descriptor", cmd=["sh", "-c", "{bin}/size {fixtures}/arm/hello-le.o >&-"],
         stdout="", stderr="{bin}/size: error writing standard output: Bad file descriptor\n", status=1),

]
