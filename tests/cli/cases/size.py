"""size: both layouts, every radix, totals, --common, --target, the exit
statuses, on the ARM fixtures (objects and executables, both byte orders,
Thumb-only), byte-patched copies of them (FDPIC, damaged headers), files
of other machines, files that are not objects at all, ARM core files with
their notes, archives (ordinary, thin, nested, damaged) written byte by
byte below as well as the shipped arm/samples.a, and hand-written Intel
hex, S-record, Tektronix hex and raw files (tests/cli/plainfmt.py).

The expected output is literal text per fixture, worked out once from the
fixture's section headers (as llvm-readelf -S lists them) and frozen here:
every header becomes a section except the null header, the symbol table,
its string table, the section-name table and, in objects, the relocation
sections (they belong to the section they relocate).  In the Berkeley
columns an allocated section counts as text when it is code or read-only,
else as data when it has contents, else as bss.  So for hello-le.o: text
is .text 360 + .ARM.exidx 32 + .rodata 32 = 424, data .data 4, bss .bss 64;
for sizes-le.o: text .text 148 + .mytext 8 + .ARM.exidx.mytext 8 +
.ARM.exidx 24 + .rodata 13 = 201, data .data 4 + .tdata 4 + .mydata 16 =
24, bss .bss 1 + .tbss 4 = 5, and its two common symbols (common_a 4 and
common_b 32 bytes) add 36 to bss under --common.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
ARM = os.path.join(FIXTURES, "arm")
sys.path.insert(0, os.path.join(HERE, ".."))
import elfread  # noqa: E402
import plainfmt  # noqa: E402
from elfread import EHDR, PHDR  # noqa: E402


def fixture(name):
    """An ARM fixture by file name, or any fixture by its path below
    tests/fixtures."""
    with open(os.path.join(FIXTURES, name if "/" in name else "arm/" + name), "rb") as f:
        return f.read()


def fx(name):
    return "{fixtures}/" + (name if "/" in name else "arm/" + name)


# ---- the answers, per fixture

HEADER = "   text\t   data\t    bss\t    dec\t    hex\tfilename\n"
HEADER_OCTAL = "   text\t   data\t    bss\t    oct\t    hex\tfilename\n"

# Berkeley lines up to the file name: text, data, bss, their sum in
# decimal (octal in octal radix) and in hexadecimal.
BERKELEY = {
    "hello-le.o": "    424\t      4\t     64\t    492\t    1ec\t",
    "hello-be.o": "    424\t      4\t     64\t    492\t    1ec\t",
    "hello-thumb.o": "    354\t      4\t     64\t    422\t    1a6\t",
    "sizes-le.o": "    201\t     24\t      5\t    230\t     e6\t",
    "sizes-be.o": "    201\t     24\t      5\t    230\t     e6\t",
    "sizes-v6m.o": "    143\t     24\t      5\t    172\t     ac\t",
    "arch-v4t.o": "    440\t      4\t     64\t    508\t    1fc\t",
    "arch-v8.o": "    424\t      4\t     64\t    492\t    1ec\t",
    "unmangle-syms.o": "   3273\t      4\t     44\t   3321\t    cf9\t",
    "hello-le.elf": "    432\t      4\t     64\t    500\t    1f4\t",
    "hello-be.elf": "    432\t      4\t     64\t    500\t    1f4\t",
    "hello-thumb.elf": "    362\t      4\t     64\t    430\t    1ae\t",
    "sizes-le.elf": "    201\t     24\t     41\t    266\t    10a\t",
    "sizes-be.elf": "    209\t     24\t     41\t    274\t    112\t",
    "generic/hello-i386.o": "    338\t      4\t     64\t    406\t    196\t",
    "generic/hello-i386.elf": "    338\t      4\t     64\t    406\t    196\t",
    "generic/hello-ppc.o": "    408\t      4\t     64\t    476\t    1dc\t",
    "generic/hello-ppc.elf": "    408\t      4\t     64\t    476\t    1dc\t",
    "generic/hello-riscv32.o": "    336\t      4\t     64\t    404\t    194\t",
}
BERKELEY_OCTAL = {
    "sizes-le.elf": "   0311\t    030\t    051\t    412\t    10a\t",
    "hello-be.o": "   0650\t     04\t   0100\t    754\t    1ec\t",
    "hello-be.elf": "   0660\t     04\t   0100\t    764\t    1f4\t",
}
BERKELEY_HEX = {
    "sizes-be.o": "   0xc9\t   0x18\t    0x5\t    230\t     e6\t",
    "hello-le.o": "  0x1a8\t    0x4\t   0x40\t    492\t    1ec\t",
}
# sizes-le.o under --common: its 36 bytes of common symbols join the bss.
BERKELEY_COMMON_SIZES_LE_O = "    201\t     24\t     41\t    266\t    10a\t"

# System V tables after the line with the file name.
SYSV = {
    "hello-le.o": """\
section           size   addr
.text              360      0
.ARM.exidx          32      0
.rodata             32      0
.data                4      0
.bss                64      0
.debug_loc         230      0
.debug_abbrev      305      0
.debug_info        498      0
.debug_ranges       24      0
.debug_str         150      0
.comment            29      0
.note.GNU-stack      0      0
.ARM.attributes     54      0
.debug_frame        96      0
.debug_line        143      0
.llvm_addrsig        0      0
Total             2021


""",
    "sizes-le.o": """\
section             size   addr
.text                148      0
.mytext                8      0
.ARM.exidx.mytext      8      0
.ARM.exidx            24      0
.data                  4      0
.rodata               13      0
.tdata                 4      0
.mydata               16      0
.bss                   1      0
.tbss                  4      0
.comment              29      0
.note.GNU-stack        0      0
.ARM.attributes       54      0
.llvm_addrsig          0      0
Total                313


""",
    "sizes-v6m.o": """\
section             size   addr
.text                 94      0
.mytext                4      0
.ARM.exidx.mytext      8      0
.ARM.exidx            24      0
.data                  4      0
.rodata               13      0
.tdata                 4      0
.mydata               16      0
.bss                   1      0
.tbss                  4      0
.comment              29      0
.note.GNU-stack        0      0
.ARM.attributes       65      0
.llvm_addrsig          0      0
Total                266


""",
    "sizes-le.elf": """\
section           size     addr
.ARM.exidx          32    65876
.rodata             13    65908
.text              148   131460
.mytext              8   131608
.tdata               4   197152
.tbss                4   197156
.data                4   262692
.mydata             16   262696
.bss                37   262712
.comment            55        0
.ARM.attributes     54        0
Total              375


""",
    "sizes-be.elf": """\
section           size     addr
.ARM.exidx          40    65876
.rodata             13    65916
.text              148   131468
.mytext              8   131616
.tdata               4   197160
.tbss                4   197164
.data                4   262700
.mydata             16   262704
.bss                37   262720
.comment            55        0
.ARM.attributes     54        0
Total              383


""",
    "hello-thumb.elf": """\
section           size     addr
.ARM.exidx          40    65780
.rodata             32    65820
.text              290   131388
.data                4   197216
.bss                64   197220
.debug_loc         230        0
.debug_abbrev      305        0
.debug_info        498        0
.debug_ranges       24        0
.debug_str         152        0
.comment            55        0
.ARM.attributes     65        0
.debug_frame       108        0
.debug_line        158        0
Total             2025


""",
    "generic/hello-ppc.o": """\
section           size   addr
.text              376      0
.rodata             32      0
.data                4      0
.bss                64      0
.comment            29      0
.note.GNU-stack      0      0
.llvm_addrsig        0      0
Total              505


""",
    "generic/hello-i386.elf": """\
section    size      addr
.rodata      32   4194516
.text       306   4198656
.data         4   4203060
.bss         64   4203064
.comment     55         0
Total       461


""",
}
SYSV_HEX = {
    "hello-le.o": """\
section            size   addr
.text             0x168    0x0
.ARM.exidx         0x20    0x0
.rodata            0x20    0x0
.data               0x4    0x0
.bss               0x40    0x0
.debug_loc         0xe6    0x0
.debug_abbrev     0x131    0x0
.debug_info       0x1f2    0x0
.debug_ranges      0x18    0x0
.debug_str         0x96    0x0
.comment           0x1d    0x0
.note.GNU-stack     0x0    0x0
.ARM.attributes    0x36    0x0
.debug_frame       0x60    0x0
.debug_line        0x8f    0x0
.llvm_addrsig       0x0    0x0
Total             0x7e5


""",
    "hello-thumb.o": """\
section            size   addr
.text             0x122    0x0
.ARM.exidx         0x20    0x0
.rodata            0x20    0x0
.data               0x4    0x0
.bss               0x40    0x0
.debug_loc         0xe6    0x0
.debug_abbrev     0x131    0x0
.debug_info       0x1f2    0x0
.debug_ranges      0x18    0x0
.debug_str         0x96    0x0
.comment           0x1d    0x0
.note.GNU-stack     0x0    0x0
.ARM.attributes    0x41    0x0
.debug_frame       0x6c    0x0
.debug_line        0x9c    0x0
.llvm_addrsig       0x0    0x0
Total             0x7c3


""",
    "sizes-be.o": """\
section              size   addr
.text                0x94    0x0
.mytext               0x8    0x0
.ARM.exidx.mytext     0x8    0x0
.ARM.exidx           0x18    0x0
.data                 0x4    0x0
.rodata               0xd    0x0
.tdata                0x4    0x0
.mydata              0x10    0x0
.bss                  0x1    0x0
.tbss                 0x4    0x0
.comment             0x1d    0x0
.note.GNU-stack       0x0    0x0
.ARM.attributes      0x36    0x0
.llvm_addrsig         0x0    0x0
Total               0x139


""",
    "sizes-v6m.o": """\
section              size   addr
.text                0x5e    0x0
.mytext               0x4    0x0
.ARM.exidx.mytext     0x8    0x0
.ARM.exidx           0x18    0x0
.data                 0x4    0x0
.rodata               0xd    0x0
.tdata                0x4    0x0
.mydata              0x10    0x0
.bss                  0x1    0x0
.tbss                 0x4    0x0
.comment             0x1d    0x0
.note.GNU-stack       0x0    0x0
.ARM.attributes      0x41    0x0
.llvm_addrsig         0x0    0x0
Total               0x10a


""",
    "hello-le.elf": """\
section            size      addr
.ARM.exidx         0x28   0x100f4
.rodata            0x20   0x1011c
.text             0x168   0x2013c
.data               0x4   0x302a4
.bss               0x40   0x302a8
.debug_loc         0xe6       0x0
.debug_abbrev     0x131       0x0
.debug_info       0x1f2       0x0
.debug_ranges      0x18       0x0
.debug_str         0x98       0x0
.comment           0x37       0x0
.ARM.attributes    0x36       0x0
.debug_frame       0x60       0x0
.debug_line        0x91       0x0
Total             0x80b


""",
}
SYSV_OCTAL = {
    "hello-be.elf": """\
section            size      addr
.ARM.exidx          050   0200364
.rodata             040   0200434
.text              0550   0400474
.data                04   0601244
.bss               0100   0601250
.comment            067        00
.ARM.attributes     066        00
Total             01141


""",
}
# With --common: a "*COM*" line (never anything for an executable) that
# widens the name column to at least 5 and joins the total.
SYSV_COMMON = {
    "hello-le.o": """\
section           size   addr
.text              360      0
.ARM.exidx          32      0
.rodata             32      0
.data                4      0
.bss                64      0
.debug_loc         230      0
.debug_abbrev      305      0
.debug_info        498      0
.debug_ranges       24      0
.debug_str         150      0
.comment            29      0
.note.GNU-stack      0      0
.ARM.attributes     54      0
.debug_frame        96      0
.debug_line        143      0
.llvm_addrsig        0      0
*COM*                0      0
Total             2021


""",
    "sizes-le.o": """\
section             size   addr
.text                148      0
.mytext                8      0
.ARM.exidx.mytext      8      0
.ARM.exidx            24      0
.data                  4      0
.rodata               13      0
.tdata                 4      0
.mydata               16      0
.bss                   1      0
.tbss                  4      0
.comment              29      0
.note.GNU-stack        0      0
.ARM.attributes       54      0
.llvm_addrsig          0      0
*COM*                 36      0
Total                349


""",
    "sizes-le.elf": """\
section           size     addr
.ARM.exidx          32    65876
.rodata             13    65908
.text              148   131460
.mytext              8   131608
.tdata               4   197152
.tbss                4   197156
.data                4   262692
.mydata             16   262696
.bss                37   262712
.comment            55        0
.ARM.attributes     54        0
*COM*                0        0
Total              375


""",
}


def berkeley(names, lines=BERKELEY, header=HEADER):
    """The header and the lines of fixtures named on the command line."""
    return header + "".join(lines[n] + fx(n) + "\n" for n in names)


def sysv(shown, table):
    return shown + "  :\n" + table


def member(line, name, archive_name):
    return line + name + " (ex " + archive_name + ")\n"


def sysv_member(table, name, archive_name):
    return name + "   (ex " + archive_name + "):\n" + table


# ---- core files, written here

def core(big, pflags, notes=b""):
    """A core file: one PT_LOAD of 0x100 bytes in the file and 0x300 in
    memory at 0x8000, and a PT_NOTE holding the given notes after it."""
    e = ">" if big else "<"
    ident = b"\x7fELF" + bytes([1, 2 if big else 1, 1, 0]) + bytes(8)
    ehsize, phentsize = EHDR.size(1), PHDR.size(1)
    data_off = ehsize + 2 * phentsize
    hdr = ident + EHDR.pack(1, e, e_type=elfread.ET_CORE, e_machine=40, e_version=1, e_entry=0, e_phoff=ehsize,
                            e_shoff=0, e_flags=0x05000000, e_ehsize=ehsize, e_phentsize=phentsize, e_phnum=2,
                            e_shentsize=40, e_shnum=0, e_shstrndx=0)
    ph = PHDR.pack(1, e, p_type=1, p_offset=data_off, p_vaddr=0x8000, p_paddr=0, p_filesz=0x100, p_memsz=0x300,
                   p_flags=pflags, p_align=4)
    ph += PHDR.pack(1, e, p_type=4, p_offset=data_off + 0x100, p_vaddr=0, p_paddr=0, p_filesz=len(notes), p_memsz=0,
                    p_flags=4, p_align=4)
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
# the last argument), then a note of an owner and type nobody reads: 168 +
# 144 + 168 + 24 = 504 bytes of notes.
CORE_NOTES = (prstatus(False, 11, 100) + psinfo(False, 100, b"app", b"app --run x ") + prstatus(False, 0, 101)
              + note(False, 0x4242, b"\1\2\3\4", owner=b"OTHER"))
CORE_NOTES_BE = prstatus(True, 6, 7) + psinfo(True, 7, b"tool", b"tool -v")
assert len(CORE_NOTES) == 504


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
# Each member with the fixture it holds.
LIB_MEMBERS = [("hello-le.o", "hello-le.o"), ("odd.o", "hello-thumb.o"), (LONG_NAME, "sizes-be.o"),
               ("fifteen-chars.o", "sizes-v6m.o")]
INNER = archive(ar_member("sizes-be.o/", SIZES_BE), ar_member("hello-le.o/", HELLO))
NESTED = archive(ar_member("hello-le.o/", HELLO), ar_member("inner.a/", INNER), ar_member("v6m.o/", V6M))
# Two members, the second header without its "`\n" (the first is of even size).
DAMAGED = bytearray(archive(ar_member("hello-le.o/", HELLO), ar_member("sizes-be.o/", SIZES_BE)))
DAMAGED[8 + 60 + len(HELLO) + 58:8 + 60 + len(HELLO) + 60] = b"  "
DAMAGED = bytes(DAMAGED)
SAMPLES = [("hello-le.o", "hello-le.o"), ("sizes-le.o", "sizes-le.o"), ("hello-thumb-mode.o", "hello-thumb.o")]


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


# Copies marked for the FDPIC ABI (65) in the OS ABI byte: the same
# sections as the fixtures they copy.
FDPIC_LE = elfread.put(fixture("hello-le.o"), elfread.EI_OSABI, "B", 65, "<")
FDPIC_BE = elfread.put(fixture("sizes-be.elf"), elfread.EI_OSABI, "B", 65, ">")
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

CASES = [
    # ---- layouts and radixes on real files
    dict(name="berkeley-objects", cmd=["size"] + [fx(n) for n in ALL_OBJECTS], stdout=berkeley(ALL_OBJECTS),
         stderr=""),
    dict(name="berkeley-linked", cmd=["size", "-B"] + [fx(n) for n in ALL_LINKED], stdout=berkeley(ALL_LINKED),
         stderr=""),
    dict(name="berkeley-other-machines", cmd=["size"] + [fx(n) for n in OTHER_MACHINES],
         stdout=berkeley(OTHER_MACHINES), stderr=""),
    dict(name="berkeley-octal", cmd=["size", "-o", fx("sizes-le.elf"), fx("hello-be.o")],
         stdout=berkeley(["sizes-le.elf", "hello-be.o"], BERKELEY_OCTAL, HEADER_OCTAL), stderr=""),
    # Numbers wider than their seven places push the line on, in every
    # radix and in the totals line (hello-le.o with a .bss of 0x12345678).
    dict(name="berkeley-wide-numbers",
         cmd=["sh", "-c", "{bin}/size -t big.o; {bin}/size -o big.o; {bin}/size -x big.o"],
         files={"big.o": elfread.with_section_field(fixture("hello-le.o"), ".bss", "sh_size", 0x12345678)},
         stdout=HEADER + "    424\t      4\t305419896\t305420324\t12345824\tbig.o\n"
                "    424\t      4\t305419896\t305420324\t12345824\t(TOTALS)\n"
                + HEADER_OCTAL + "   0650\t     04\t02215053170\t2215054044\t12345824\tbig.o\n"
                + HEADER + "  0x1a8\t    0x4\t0x12345678\t305420324\t12345824\tbig.o\n", stderr=""),
    dict(name="berkeley-hex-keeps-decimal-sum", cmd=["size", "--radix=16", fx("sizes-be.o")],
         stdout=berkeley(["sizes-be.o"], BERKELEY_HEX), stderr=""),
    dict(name="radix-last-setting-wins", cmd=["size", "-d", "--radix=16", fx("hello-le.o")],
         stdout=berkeley(["hello-le.o"], BERKELEY_HEX), stderr=""),
    dict(name="radix-letters-last-wins", cmd=["size", "-x", "-o", "-d", fx("hello-le.o")],
         stdout=berkeley(["hello-le.o"]), stderr=""),
    dict(name="radix-8-and-10", cmd=["size", "--radix=8", "--radix=10", fx("hello-le.o")],
         stdout=berkeley(["hello-le.o"]), stderr=""),
    dict(name="sysv-object", cmd=["size", "-A", fx("sizes-le.o")], stdout=sysv(fx("sizes-le.o"), SYSV["sizes-le.o"]),
         stderr=""),
    dict(name="sysv-linked-both-orders", cmd=["size", "--format=sysv", fx("sizes-le.elf"), fx("sizes-be.elf")],
         stdout=sysv(fx("sizes-le.elf"), SYSV["sizes-le.elf"]) + sysv(fx("sizes-be.elf"), SYSV["sizes-be.elf"]),
         stderr=""),
    dict(name="sysv-thumb-only", cmd=["size", "-A", fx("sizes-v6m.o"), fx("hello-thumb.elf")],
         stdout=sysv(fx("sizes-v6m.o"), SYSV["sizes-v6m.o"]) + sysv(fx("hello-thumb.elf"), SYSV["hello-thumb.elf"]),
         stderr=""),
    dict(name="sysv-hex", cmd=["size", "-A", "-x", fx("hello-le.elf")],
         stdout=sysv(fx("hello-le.elf"), SYSV_HEX["hello-le.elf"]), stderr=""),
    dict(name="sysv-octal", cmd=["size", "--format=S", "--radix=8", fx("hello-be.elf")],
         stdout=sysv(fx("hello-be.elf"), SYSV_OCTAL["hello-be.elf"]), stderr=""),
    dict(name="sysv-other-machines", cmd=["size", "-A", fx("generic/hello-ppc.o"), fx("generic/hello-i386.elf")],
         stdout=sysv(fx("generic/hello-ppc.o"), SYSV["generic/hello-ppc.o"])
         + sysv(fx("generic/hello-i386.elf"), SYSV["generic/hello-i386.elf"]), stderr=""),
    dict(name="format-letters", cmd=["size", "-A", "--format=berkeley", fx("hello-le.o")],
         stdout=berkeley(["hello-le.o"]), stderr=""),
    dict(name="f-is-accepted", cmd=["size", "-f", fx("hello-le.o")], stdout=berkeley(["hello-le.o"]), stderr=""),

    # ---- totals and commons
    dict(name="totals", cmd=["size", "-t", fx("hello-le.o"), fx("sizes-le.elf")],
         stdout=berkeley(["hello-le.o", "sizes-le.elf"]) + "    625\t     28\t    105\t    758\t    2f6\t(TOTALS)\n",
         stderr=""),
    dict(name="totals-octal", cmd=["size", "--totals", "-o", fx("hello-be.elf")],
         stdout=berkeley(["hello-be.elf"], BERKELEY_OCTAL, HEADER_OCTAL)
         + "   0660\t     04\t   0100\t    764\t    1f4\t(TOTALS)\n", stderr=""),
    dict(name="totals-not-in-sysv", cmd=["size", "-t", "-A", fx("hello-le.o")],
         stdout=sysv(fx("hello-le.o"), SYSV["hello-le.o"]), stderr=""),
    # Executables never count commons; this object has none.
    dict(name="common-sysv", cmd=["size", "-A", "--common", fx("hello-le.o"), fx("sizes-le.elf")],
         stdout=sysv(fx("hello-le.o"), SYSV_COMMON["hello-le.o"]) + sysv(fx("sizes-le.elf"), SYSV_COMMON["sizes-le.elf"]),
         stderr=""),
    dict(name="common-berkeley", cmd=["size", "--common", fx("hello-le.elf")], stdout=berkeley(["hello-le.elf"]),
         stderr=""),
    # An object with common symbols: their sizes make the *COM* line and
    # join the bss column.
    dict(name="common-symbols-counted", cmd=["size", "-A", "--common", fx("sizes-le.o")],
         stdout=sysv(fx("sizes-le.o"), SYSV_COMMON["sizes-le.o"]), stderr=""),
    dict(name="common-symbols-in-bss", cmd=["size", "--common", "-t", fx("sizes-le.o"), fx("hello-le.o")],
         stdout=HEADER + BERKELEY_COMMON_SIZES_LE_O + fx("sizes-le.o") + "\n" + BERKELEY["hello-le.o"]
         + fx("hello-le.o") + "\n" + "    625\t     28\t    105\t    758\t    2f6\t(TOTALS)\n", stderr=""),

    # ---- targets
    dict(name="fdpic-copy-reads-as-arm", cmd=["size", "-A", "fdpic-le.o", "fdpic-be.elf"],
         files={"fdpic-le.o": FDPIC_LE, "fdpic-be.elf": FDPIC_BE},
         stdout=sysv("fdpic-le.o", SYSV["hello-le.o"]) + sysv("fdpic-be.elf", SYSV["sizes-be.elf"]), stderr=""),
    dict(name="fdpic-target-named", cmd=["size", "--target=elf32-littlearm-fdpic", "fdpic-le.o", fx("hello-le.o")],
         files={"fdpic-le.o": FDPIC_LE},
         stdout=HEADER + BERKELEY["hello-le.o"] + "fdpic-le.o\n" + BERKELEY["hello-le.o"] + fx("hello-le.o") + "\n",
         stderr=""),
    dict(name="target-of-other-order", cmd=["size", "--target=elf32-bigarm", fx("hello-le.o")],
         stdout=berkeley(["hello-le.o"]), stderr=""),
    dict(name="generic-target-named", cmd=["size", "--target", "elf32-little", fx("hello-le.o")],
         stdout=berkeley(["hello-le.o"]), stderr=""),
    dict(name="target-from-environment", cmd=["size", fx("sizes-be.o")], env={"ZUZAZEZIV": "elf32-big"},
         stdout=berkeley(["sizes-be.o"]), stderr=""),
    dict(name="unknown-target", cmd=["size", "--target=elf32-nonesuch", fx("hello-le.o")],
         stdout="", stderr=PROG + ": " + fx("hello-le.o") + ": invalid oxl target\n", status=1),
    # A file that cannot be opened is still named by what is wrong with it.
    dict(name="unknown-target-and-bad-names", cmd=["size", "--target=elf32-nonesuch", "nope.o", "sub", "pipe", "empty.o"],
         files={"sub": os.mkdir, "pipe": os.mkfifo, "empty.o": b""}, stdout="",
         stderr=PROG + ": 'nope.o': No such file\n" + PROG + ": Warning: 'sub' is a directory\n"
         + PROG + ": Warning: 'pipe' is not an ordinary file\n", status=1),

    # ---- core files: the loaded part of a segment is data (or text when
    # read-only), the part only in memory has no size in a core file
    dict(name="core-files", cmd=["size", "core", "core-be"],
         files={"core": core(False, 6), "core-be": core(True, 5)},
         stdout=HEADER + "      0\t    256\t      0\t    256\t    100\tcore (core file)\n"
         "    256\t      0\t      0\t    256\t    100\tcore-be (core file)\n", stderr=""),
    dict(name="core-file-sysv", cmd=["size", "-A", "core"], files={"core": core(False, 6)},
         stdout="core  :\nsection   size    addr\nload0a    256   32768\nload0b      0   33024\nTotal     256\n\n"
         " (core file)\n", stderr=""),

    # Process status notes make one register section per thread and a plain
    # .reg for the first; the process information gives the command line.
    dict(name="core-file-with-notes", cmd=["size", "core", "core-be"],
         files={"core": core(False, 6, CORE_NOTES), "core-be": core(True, 5, CORE_NOTES_BE)},
         stdout=HEADER + "      0\t    256\t      0\t    256\t    100\tcore (core file invoked as app --run x)\n"
         "    256\t      0\t      0\t    256\t    100\tcore-be (core file invoked as tool -v)\n", stderr=""),
    dict(name="core-file-with-notes-sysv", cmd=["size", "-A", "core"], files={"core": core(False, 6, CORE_NOTES)},
         stdout="core  :\nsection    size    addr\nload0a      256   32768\nload0b        0   33024\n"
         "note1       504       0\n.reg/100     72       0\n.reg         72       0\n.reg/101     72       0\n"
         "Total       976\n\n (core file invoked as app --run x)\n", stderr=""),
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
         stdout=HEADER + "".join(member(BERKELEY[f], n, "lib.a") for n, f in LIB_MEMBERS), stderr=""),
    dict(name="archive-members-sysv", cmd=["size", "-A", "-x", "lib.a"], files={"lib.a": LIB},
         stdout="".join(sysv_member(SYSV_HEX[f], n, "lib.a") for n, f in LIB_MEMBERS), stderr=""),
    dict(name="archive-totals-and-files", cmd=["size", "-t", fx("hello-be.o"), "lib.a"], files={"lib.a": LIB},
         stdout=berkeley(["hello-be.o"]) + "".join(member(BERKELEY[f], n, "lib.a") for n, f in LIB_MEMBERS)
         + "   1546\t     60\t    202\t   1808\t    710\t(TOTALS)\n", stderr=""),
    dict(name="shipped-archive", cmd=["size", fx("samples.a")],
         stdout=HEADER + "".join(member(BERKELEY[f], n, fx("samples.a")) for n, f in SAMPLES), stderr=""),
    dict(name="nested-archive-member-skipped", cmd=["size", "nest.a"], files={"nest.a": NESTED},
         stdout=HEADER + member(BERKELEY["hello-le.o"], "hello-le.o", "nest.a")
         + member(BERKELEY["sizes-v6m.o"], "v6m.o", "nest.a"), stderr=""),
    dict(name="empty-archive", cmd=["size", "empty.a"], files={"empty.a": b"!<arch>\n"}, stdout="", stderr=""),
    dict(name="thin-archive", cmd=["size", "sub/thin.a", "sub/thin-nested.a"], files=thin_files(),
         stdout=HEADER + member(BERKELEY["hello-le.o"], "sub/hello-le.o", "sub/thin.a")
         + member(BERKELEY["sizes-be.o"], "sub/sizes-be.o", "sub/thin.a")
         + member(BERKELEY["hello-le.o"], "hello-le.o", "sub/inner.a")
         + member(BERKELEY["sizes-be.o"], "sizes-be.o", "sub/inner.a"), stderr=""),
    dict(name="thin-archive-missing-member", cmd=["size", "sub/thin-gone.a"], files=thin_files(),
         stdout=HEADER + member(BERKELEY["hello-le.o"], "sub/hello-le.o", "sub/thin-gone.a"),
         stderr=PROG + ": sub/thin-gone.a: malformed archive\n", status=2),
    dict(name="archive-damaged-member-header", cmd=["size", "bad.a", fx("hello-le.o")], files={"bad.a": DAMAGED},
         stdout=HEADER + member(BERKELEY["hello-le.o"], "hello-le.o", "bad.a") + BERKELEY["hello-le.o"]
         + fx("hello-le.o") + "\n", stderr=PROG + ": bad.a: malformed archive\n", status=2),
    dict(name="archive-member-past-the-end", cmd=["size", "past.a"],
         files={"past.a": archive(ar_member("hello-le.o/", HELLO), ar_member("v6m.o/", V6M, size=len(V6M) + 4000))},
         stdout=HEADER + member(BERKELEY["hello-le.o"], "hello-le.o", "past.a"),
         stderr=PROG + ": past.a: malformed archive\n", status=2),
] + [
    # A member named inside a thin archive that is not a regular file is
    # never opened for reading: the walk stops there as at a missing one.
    dict(name=f"thin-archive-member-{what}", cmd=["size", "sub/t.a"], timeout=10,
         files={**thin_files(), "sub/pipe.o": os.mkfifo, "sub/dir.o": os.mkdir,
                "sub/t.a": thin(ar_member("//", b"/dev/zero/\n"), ar_header("hello-le.o/", len(HELLO)),
                                ar_header(name, 100), ar_header("sizes-be.o/", len(SIZES_BE)))},
         stdout=HEADER + member(BERKELEY["hello-le.o"], "sub/hello-le.o", "sub/t.a"),
         stderr=PROG + ": sub/t.a: malformed archive\n", status=2)
    for what, name in [("fifo", "pipe.o/"), ("directory", "dir.o/"), ("dev-zero", "/0")]
] + [
    # A header cut anywhere is a damaged archive; only an end right after
    # a member (its pad byte may be missing) ends the walk cleanly.
    dict(name=f"archive-cut-{what}", cmd=["size", "cut.a"],
         files={"cut.a": archive(ar_member("hello-le.o/", HELLO), ar_member("odd.o/", THUMB + b"\0"))[:size]},
         stdout=HEADER + member(BERKELEY["hello-le.o"], "hello-le.o", "cut.a") + shown,
         stderr="" if status == 0 else PROG + ": cut.a: malformed archive\n", status=status)
    for what, size, shown, status in [
        ("after-a-member", 8 + 60 + len(HELLO), "", 0),
        ("inside-a-header", 8 + 60 + len(HELLO) + 30, "", 2),
        ("one-byte-into-a-header", 8 + 60 + len(HELLO) + 1, "", 2),
        ("before-the-pad-byte", 8 + 2 * 60 + len(HELLO) + len(THUMB) + 1,
         member(BERKELEY["hello-thumb.o"], "odd.o", "cut.a"), 0),
    ]
] + [
    dict(name="archive-member-not-an-object", cmd=["size", "mixed.a"],
         files={"mixed.a": archive(ar_member("notes.txt/", b"some text\n"), ar_member("v6m.o/", V6M))},
         stdout=HEADER + member(BERKELEY["sizes-v6m.o"], "v6m.o", "mixed.a"),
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
         stdout=HEADER + "      0\t     36\t      0\t     36\t     24\ttwo.hex\n"
         "      0\t     16\t      0\t     16\t     10\text.hex\n"
         "      0\t     32\t      0\t     32\t     20\tsplit.srec\n"
         "      0\t     20\t      0\t     20\t     14\tf.tek\n"
         "      0\t    104\t      0\t    104\t     68\t(TOTALS)\n", stderr=""),
    # A named target that does not read the file leaves the search to the
    # others.
    dict(name="ihex-under-another-target-name", cmd=["size", "--target=srec", "-A", "two.hex"],
         files={"two.hex": plainfmt.TWO_SECTIONS},
         stdout="two.hex  :\nsection   size   addr\n.sec1     32      0\n.sec2      4     48\nTotal     36\n\n\n",
         stderr=""),
    # The reader's own report, then the program's: after the object search
    # the core search runs too, and leaves its "not recognized".
    dict(name="ihex-bad-checksum", cmd=["size", "bad.hex"], files={"bad.hex": plainfmt.BAD_CHECKSUM}, stdout="",
         stderr=PROG + ": bad.hex:2: bad checksum in Intel Hex file (expected 39, found 40)\n"
         + PROG + ": bad.hex: file format not recognized\n", status=3),
    dict(name="ihex-truncated-record", cmd=["size", "cut.hex"], files={"cut.hex": plainfmt.TRUNCATED}, stdout="",
         stderr=PROG + ": cut.hex: file format not recognized\n", status=3),
    # Raw bytes are read as one .data section only under the name "binary".
    dict(name="raw-binary-only-when-named", cmd=["size", "-A", "--target=binary", "raw.bin"],
         files={"raw.bin": plainfmt.RAW},
         stdout="raw.bin  :\nsection   size   addr\n.data     54      0\nTotal     54\n\n\n", stderr=""),
    dict(name="raw-binary-not-searched", cmd=["size", "raw.bin"], files={"raw.bin": plainfmt.RAW}, stdout="",
         stderr=PROG + ": raw.bin: file format not recognized\n", status=3),
    dict(name="raw-binary-berkeley", cmd=["size", "--target", "binary", "raw.bin"], files={"raw.bin": plainfmt.RAW},
         stdout=HEADER + "      0\t     54\t      0\t     54\t     36\traw.bin\n", stderr=""),

    # ---- files that cannot be sized
    dict(name="not-an-object", cmd=["size", "notes.txt"], files={"notes.txt": "just some text\n"},
         stdout="", stderr=PROG + ": notes.txt: file format not recognized\n", status=3),
    dict(name="truncated-headers", cmd=["size", "short.o", "cut.o"],
         files={"short.o": fixture("hello-le.o")[:40], "cut.o": fixture("hello-le.o")[:3000]},
         stdout="", stderr=PROG + ": short.o: file format not recognized\n"
         + PROG + ": cut.o: file format not recognized\n", status=3),
    dict(name="section-headers-beyond-the-file", cmd=["size", "far.o"],
         files={"far.o": elfread.with_header_field(fixture("hello-le.o"), "e_shoff", 0x7ffffff0)},
         stdout="", stderr=PROG + ": far.o: file format not recognized\n", status=3),
    dict(name="missing-file", cmd=["size", "nope.o"], stdout="", stderr=PROG + ": 'nope.o': No such file\n",
         status=1),
    dict(name="no-argument-no-a.out", cmd=["size"], stdout="", stderr=PROG + ": 'a.out': No such file\n",
         status=1),
    dict(name="a.out-by-default", cmd=["size"], files={"a.out": fixture("hello-le.elf")},
         stdout=HEADER + BERKELEY["hello-le.elf"] + "a.out\n", stderr=""),
    dict(name="empty-file-is-silent", cmd=["size", "empty.o", fx("hello-le.o")], files={"empty.o": b""},
         stdout=berkeley(["hello-le.o"]), stderr="", status=1),
    dict(name="directory", cmd=["size", "sub"], files={"sub": lambda p: os.mkdir(p)}, stdout="",
         stderr=PROG + ": Warning: 'sub' is a directory\n", status=1),
    dict(name="fifo", cmd=["size", "pipe"], files={"pipe": lambda p: os.mkfifo(p)}, stdout="",
         stderr=PROG + ": Warning: 'pipe' is not an ordinary file\n", status=1),
    dict(name="last-failure-sets-the-status", cmd=["size", "nope.o", "notes.txt"],
         files={"notes.txt": "text"}, stdout="",
         stderr=PROG + ": 'nope.o': No such file\n" + PROG + ": notes.txt: file format not recognized\n", status=3),
    dict(name="last-failure-sets-the-status-2", cmd=["size", "notes.txt", "nope.o", fx("hello-le.o")],
         files={"notes.txt": "text"}, stdout=berkeley(["hello-le.o"]),
         stderr=PROG + ": notes.txt: file format not recognized\n" + PROG + ": 'nope.o': No such file\n", status=1),

    # ---- response files
    dict(name="response-file", cmd=["size", "@args"],
         files={"args": "-A\n--radix=16 '" + os.path.join(ARM, "hello-le.o") + "'\n"},
         stdout=sysv(os.path.join(ARM, "hello-le.o"), SYSV_HEX["hello-le.o"]), stderr=""),
    dict(name="nested-response-files", cmd=["size", "@one", fx("hello-be.o")],
         files={"one": "-o @two", "two": "-t"},
         stdout=berkeley(["hello-be.o"], BERKELEY_OCTAL, HEADER_OCTAL)
         + "   0650\t     04\t   0100\t    754\t    1ec\t(TOTALS)\n", stderr=""),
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
