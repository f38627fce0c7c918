"""hdrtweak: header, feature-property and archive edits.

The inputs are written here byte by byte: ELF headers of both classes and
byte orders, x86 programs with a property note, and regular, thin and
nested archives; the ARM files come from tests/fixtures/arm.  After each
run the files are read back and compared with what they were, so that only
the named bytes may differ.

Run directly with a directory argument, this file writes the fuzz seeds:
    python3 tests/cli/cases/hdrtweak.py fuzz/corpus/hdrtweak
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import elfread  # noqa: E402
from elfread import EHDR, PHDR, SHDR  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


# ---- ELF files ------------------------------------------------------------

EM_386, EM_X86_64, EM_ARM = 3, 62, 40
ET_REL, ET_EXEC, ET_DYN = 1, 2, 3
IBT, SHSTK = 1, 2


def ehdr(cls=2, data=1, machine=EM_X86_64, etype=ET_EXEC, osabi=0, version=1,
         phoff=0, phnum=0, shoff=0):
    """An ELF header; cls 1/2, data 1 (little) or 2 (big)."""
    e = ">" if data == 2 else "<"
    ident = b"\x7fELF" + bytes([cls, data, version, osabi]) + bytes(8)
    return ident + EHDR.pack(cls, e, e_type=etype, e_machine=machine, e_version=1,
                             e_entry=0x1000 if cls == 1 else 0x401000, e_phoff=phoff, e_shoff=shoff, e_flags=0,
                             e_ehsize=EHDR.size(cls), e_phentsize=PHDR.size(cls), e_phnum=phnum,
                             e_shentsize=SHDR.size(cls), e_shnum=0, e_shstrndx=0)


def phdr(cls, data, ptype, offset, filesz, align):
    e = ">" if data == 2 else "<"
    return PHDR.pack(cls, e, p_type=ptype, p_offset=offset, p_vaddr=0, p_paddr=0, p_filesz=filesz, p_memsz=filesz,
                     p_flags=4, p_align=align)


def pad(b, align):
    return b + bytes(-len(b) % align)


def note(data, name, ntype, desc, align):
    e = ">" if data == 2 else "<"
    return pad(struct.pack(e + "III", len(name), len(desc), ntype) + name, align) + pad(desc, align)


def prop(data, ptype, payload, align):
    e = ">" if data == 2 else "<"
    return pad(struct.pack(e + "II", ptype, len(payload)) + payload, align)


def x86_program(cls=2, data=1, etype=ET_EXEC, machine=None, features=0, align=None,
                note_align=None, props=None, extra_note=True, note_bytes=None):
    """An x86 program with a PT_LOAD and a PT_NOTE; returns (bytes, offset of
    the feature word or None).  note_bytes replaces the whole note segment."""
    e = ">" if data == 2 else "<"
    if machine is None:
        machine = EM_386 if cls == 1 else EM_X86_64
    if align is None:
        align = 4 if cls == 1 else 8
    if note_align is None:
        note_align = align
    hsize, psize = EHDR.size(cls), PHDR.size(cls)
    notes_at = hsize + 2 * psize
    word_at = None
    if note_bytes is None:
        seg = b""
        if extra_note:
            seg += note(data, b"ZUN\0", 3, bytes(range(20)), align)
        if props is None:
            isa = prop(data, 0xc0008002, struct.pack(e + "I", 1), align)
            feat = prop(data, 0xc0000002, struct.pack(e + "I", features), align)
            desc = isa + feat
            head = len(seg) + len(pad(bytes(12) + b"ZUN\0", align))
            word_at = notes_at + head + len(isa) + 8
        else:
            desc = props
        seg += note(data, b"ZUN\0", 5, desc, align)
    else:
        seg = note_bytes
    total = notes_at + len(seg)
    body = (ehdr(cls, data, machine, etype, phoff=hsize, phnum=2)
            + phdr(cls, data, 1, 0, total, 0x1000)
            + phdr(cls, data, 4, notes_at, len(seg), note_align)
            + seg)
    return body, word_at


def word(data, value):
    return struct.pack((">" if data == 2 else "<") + "I", value)


# ---- archives -------------------------------------------------------------

def ar_header(name, size):
    h = (name.ljust(16) + "0".ljust(12) + "0".ljust(6) + "0".ljust(6) + "644".ljust(8)
         + str(size).ljust(10) + "`\n")
    assert len(h) == 60, h
    return h.encode()


def archive(members, thin=False, index=None, longnames=None):
    """members: list of (name, data) for a regular archive, or for a thin one
    (name, size) or (name, size, origin) with name the path (or, with an
    origin, the nested archive).  Names longer than 15 characters, and every
    thin name, go to the long-name table.  Returns (bytes, data offsets)."""
    table = b""
    names = []
    for m in members:
        name = m[0]
        if thin or len(name) > 15:
            names.append("/%d" % len(table) + (":%d" % m[2] if len(m) > 2 else ""))
            table += name.encode() + b"/\n"
        else:
            names.append(name + "/")
    if longnames is not None:
        table = longnames
    out = bytearray(b"!<thin>\n" if thin else b"!<arch>\n")
    if index is not None:
        out += ar_header(index[0], len(index[1])) + pad(index[1], 2)
    if table:
        out += ar_header("//", len(table)) + pad(table, 2)
    offsets = []
    for name, m in zip(names, members):
        if thin:
            out += ar_header(name, m[1])
            offsets.append(None)
        else:
            out += ar_header(name, len(m[1]))
            offsets.append(len(out))
            out += pad(m[1], 2)
    return bytes(out), offsets


def symbol_index(entries, wide=False):
    """A symbol index member body: count, offsets, names."""
    f = ">Q" if wide else ">I"
    body = struct.pack(f, len(entries))
    for off, _ in entries:
        body += struct.pack(f, off)
    for _, name in entries:
        body += name.encode() + b"\0"
    return ("/SYM64/" if wide else "/", body)


# ---- checks ---------------------------------------------------------------

def edited(orig, changes):
    """orig with {offset: bytes} applied."""
    b = bytearray(orig)
    for off, new in changes.items():
        b[off:off + len(new)] = new
    return bytes(b)


def expect(path, want):
    def check(work):
        with open(os.path.join(work, path), "rb") as f:
            got = f.read()
        if got != want:
            diffs = [i for i in range(min(len(got), len(want))) if got[i] != want[i]]
            raise AssertionError("%s differs at %s (length %d, expected %d)"
                                 % (path, diffs[:8], len(got), len(want)))
    return check


def expect_all(*checks):
    def check(work):
        for c in checks:
            c(work)
    return check


def untouched(path, orig):
    """The file is unchanged and was never written (its time stays 0)."""
    def check(work):
        expect(path, orig)(work)
        st = os.stat(os.path.join(work, path))
        if st.st_mtime != 0:
            raise AssertionError("%s was written" % path)
    return check


def old_file(content):
    """A file entry with its modification time set to 0."""
    def make(path):
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (0, 0))
    return make


# ---- usage and options ----------------------------------------------------

USAGE = """Usage: hdrtweak <option(s)> elffile(s)
 Update the ELF header of ELF files
 The options are:
  --input-mach <machine>      Set input machine type to <machine>
  --output-mach <machine>     Set output machine type to <machine>
  --input-type <type>         Set input file type to <type>
  --output-type <type>        Set output file type to <type>
  --input-osabi <osabi>       Set input OSABI to <osabi>
  --output-osabi <osabi>      Set output OSABI to <osabi>
  --enable-x86-feature <feature>
                              Enable x86 feature <feature>
  --disable-x86-feature <feature>
                              Disable x86 feature <feature>
  -h --help                   Display this information
  -v --version                Display the version number of hdrtweak
"""

VERSION = """ZUN hdrtweak (ZUN Korvel) 2.32
Copyright (C) 2026 The Korvel toolchain developers.
This program is free software; you may redistribute it under the terms of
the licence that comes with its sources.
This program has absolutely no warranty.
"""

E = "hdrtweak: Error: "
W = "hdrtweak: Warning: "

X64 = ehdr(2, 1, EM_X86_64, ET_EXEC)
X32 = ehdr(1, 1, EM_386, ET_REL)

CASES = [
    dict(name="help", cmd=["hdrtweak", "--help"],
         stdout=USAGE + "Report bugs to <https://bugs.korvel.invalid/>\n", stderr=""),
    dict(name="help-short", cmd=["hdrtweak", "-h"],
         stdout=USAGE + "Report bugs to <https://bugs.korvel.invalid/>\n", stderr=""),
    dict(name="version", cmd=["hdrtweak", "-v"], stdout=VERSION, stderr=""),
    dict(name="no-arguments", cmd=["hdrtweak"], stdout="", stderr=USAGE, status=1),
    dict(name="no-file", cmd=["hdrtweak", "--output-type", "dyn"], stderr=USAGE, status=1),
    dict(name="no-edit", cmd=["hdrtweak", "--input-mach", "i386", "x"], files={"x": X32},
         stderr=USAGE, status=1, check=expect("x", X32)),
    dict(name="bad-option", cmd=["hdrtweak", "--frobnicate", "x"], stdout="", status=1,
         stderr="{bin}/hdrtweak: unrecognized option '--frobnicate'\n" + USAGE),
    dict(name="unknown-machine", cmd=["hdrtweak", "--output-mach", "vax", "x"],
         stderr=E + "Unknown machine type: vax\n", status=1),
    dict(name="unknown-type", cmd=["hdrtweak", "--input-type", "core", "x"],
         stderr=E + "Unknown type: core\n", status=1),
    dict(name="unknown-osabi", cmd=["hdrtweak", "--output-osabi", "Plan9", "x"],
         stderr=E + "Unknown OSABI: Plan9\n", status=1),
    dict(name="unknown-feature", cmd=["hdrtweak", "--enable-x86-feature", "nx", "x"],
         stdout="", stderr="", status=1),
    # The last of enable/disable for a feature wins; the other set loses it.
    dict(name="disable-after-enable",
         cmd=["hdrtweak", "--enable-x86-feature", "shstk", "--disable-x86-feature", "shstk", "p"],
         files={"p": x86_program(features=SHSTK | IBT)[0]}, stderr="",
         check=expect("p", edited(x86_program(features=SHSTK | IBT)[0],
                                  {x86_program()[1]: word(1, IBT)}))),
    dict(name="enable-after-disable",
         cmd=["hdrtweak", "--disable-x86-feature", "SHSTK", "--enable-x86-feature", "shstk", "p"],
         files={"p": x86_program()[0]}, stderr="",
         check=expect("p", edited(x86_program()[0], {x86_program()[1]: word(1, SHSTK)}))),
]


# ---- header edits over both classes and byte orders -----------------------

def header_case(name, cls, data, machine, etype, args, changes, osabi=0):
    orig = ehdr(cls, data, machine, etype, osabi) + bytes(40)
    return dict(name=name, cmd=["hdrtweak"] + args + ["f"], files={"f": orig}, stdout="", stderr="",
                check=expect("f", edited(orig, changes)))


CASES += [
    header_case("elf32-le-mach", 1, 1, EM_386, ET_REL, ["--output-mach", "iamcu"], {18: b"\x06\x00"}),
    header_case("elf32-be-type", 1, 2, EM_386, ET_REL, ["--output-type", "EXEC"], {16: b"\x00\x02"}),
    header_case("elf64-le-all", 2, 1, EM_X86_64, ET_EXEC,
                ["--input-mach", "x86_64", "--input-type", "exec", "--input-osabi", "none",
                 "--output-mach", "k1om", "--output-type", "dyn", "--output-osabi", "FreeBSD"],
                {7: b"\x09", 16: b"\x03\x00", 18: b"\xb5\x00"}),
    header_case("elf64-be-osabi", 2, 2, EM_X86_64, ET_DYN, ["--output-osabi", "Linux"], {7: b"\x03"}),
    header_case("osabi-zun", 1, 1, EM_ARM, ET_REL, ["--output-osabi", "zun"], {7: b"\x03"}, osabi=9),
    header_case("osabi-last-row", 2, 2, 0, ET_REL, ["--output-osabi", "fenixos"], {7: b"\x10"}),
    header_case("machine-none", 1, 1, EM_ARM, ET_EXEC, ["--output-mach", "none", "--output-type", "rel"],
                {16: b"\x01\x00", 18: b"\x00\x00"}),
    # The machine is already the output machine: the type still changes.
    header_case("same-machine-type-still-edited", 2, 1, EM_X86_64, ET_EXEC,
                ["--output-mach", "x86-64", "--output-type", "dyn"], {16: b"\x03\x00"}),
    header_case("same-machine-osabi-still-edited", 1, 2, EM_386, ET_EXEC,
                ["--output-mach", "i386", "--output-osabi", "netbsd"], {7: b"\x02"}),
    dict(name="same-machine-input-type-checked",
         cmd=["hdrtweak", "--output-mach", "x86-64", "--input-type", "rel", "--output-type", "dyn", "f"],
         files={"f": old_file(X64)}, stderr=E + "f: Unmatched e_type: 2 is not 1\n", status=1,
         check=untouched("f", X64)),
    # The input class comes from each file's machine, not from the first file.
    dict(name="input-class-per-file", cmd=["hdrtweak", "--output-osabi", "linux", "a", "b"],
         files={"a": X32, "b": X64}, stdout="", stderr="",
         check=expect_all(expect("a", edited(X32, {7: b"\x03"})), expect("b", edited(X64, {7: b"\x03"})))),
    dict(name="input-class-from-own-machine", cmd=["hdrtweak", "--output-osabi", "linux", "a", "b"],
         files={"a": X32, "b": old_file(ehdr(2, 1, EM_386, ET_REL))},
         stderr=E + "b: Unmatched input EI_CLASS: 2 is not 1\n", status=1,
         check=expect_all(expect("a", edited(X32, {7: b"\x03"})),
                          untouched("b", ehdr(2, 1, EM_386, ET_REL)))),
    dict(name="input-class-from-option", cmd=["hdrtweak", "--input-mach", "l1om", "--output-mach", "k1om", "a"],
         files={"a": old_file(ehdr(1, 1, 180, ET_REL))},
         stderr=E + "a: Unmatched input EI_CLASS: 1 is not 2\n", status=1,
         check=untouched("a", ehdr(1, 1, 180, ET_REL))),
    dict(name="output-class", cmd=["hdrtweak", "--output-mach", "i386", "a"],
         files={"a": old_file(X64)}, stderr=E + "a: Unmatched output EI_CLASS: 2 is not 1\n", status=1,
         check=untouched("a", X64)),
    dict(name="unmatched-machine", cmd=["hdrtweak", "--input-mach", "x86-64", "--output-mach", "l1om", "a"],
         files={"a": old_file(ehdr(2, 2, EM_ARM))}, stderr=E + "a: Unmatched e_machine: 40 is not 62\n",
         status=1, check=untouched("a", ehdr(2, 2, EM_ARM))),
    dict(name="unmatched-osabi", cmd=["hdrtweak", "--input-osabi", "linux", "--output-osabi", "aix", "a"],
         files={"a": old_file(X64)}, stderr=E + "a: Unmatched EI_OSABI: 0 is not 3\n", status=1,
         check=untouched("a", X64)),
    # Nothing to change: the file is not written at all.
    dict(name="no-change-no-write", cmd=["hdrtweak", "--output-type", "exec", "a"],
         files={"a": old_file(X64)}, stderr="", check=untouched("a", X64)),
]

# ---- ARM files made by the compiler ---------------------------------------

for fx, args, changes in [
        ("hello-le.o", ["--input-type", "rel", "--output-osabi", "FreeBSD"], {7: b"\x09"}),
        ("hello-be.elf", ["--input-type", "exec", "--output-type", "dyn"], {16: b"\x00\x03"}),
        ("hello-thumb.elf", ["--output-mach", "i386", "--output-osabi", "linux"], {7: b"\x03", 18: b"\x03\x00"}),
        ("hello-be.o", ["--output-mach", "none"], {18: b"\x00\x00"})]:
    orig = fixture("arm/" + fx)
    CASES.append(dict(name="arm-" + fx, cmd=["hdrtweak"] + args + [fx], files={fx: orig},
                      stdout="", stderr="", check=expect(fx, edited(orig, changes))))

HELLO_ELF = fixture("arm/hello-le.elf")
CASES += [
    dict(name="arm-feature-not-x86", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "--output-osabi", "linux", "a"],
         files={"a": old_file(HELLO_ELF)}, stderr=E + "a: Not an i386 nor x86-64 ELF file\n" + W
         + "a: left unchanged because of the errors above\n", status=1, check=untouched("a", HELLO_ELF)),
    # A relocatable file is not searched for the property.
    dict(name="arm-object-feature-not-searched", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "a"],
         files={"a": old_file(fixture("arm/hello-le.o"))}, stderr="",
         check=untouched("a", fixture("arm/hello-le.o"))),
]

# ---- bad files -------------------------------------------------------------

CASES += [
    dict(name="missing", cmd=["hdrtweak", "--output-type", "dyn", "nope"],
         stderr=E + "'nope': No such file\n", status=1),
    dict(name="directory", cmd=["hdrtweak", "--output-type", "dyn", "d"], files={"d/x": b""},
         stderr=E + "'d' is not an ordinary file\n", status=1),
    dict(name="fifo", cmd=["hdrtweak", "--output-type", "dyn", "p"], files={"p": lambda p: os.mkfifo(p)},
         stderr=E + "'p' is not an ordinary file\n", status=1),
    dict(name="short-file", cmd=["hdrtweak", "--output-type", "dyn", "s"], files={"s": b"\x7fELF\x01"},
         stderr=E + "s: Failed to read file's magic number\n", status=1),
    dict(name="not-elf", cmd=["hdrtweak", "--output-type", "dyn", "t"], files={"t": b"just some text\n" * 4},
         stderr=E + "t: Failed to read ELF header\n", status=1),
    dict(name="truncated-header", cmd=["hdrtweak", "--output-type", "dyn", "t"], files={"t": X64[:40]},
         stderr=E + "t: Failed to read ELF header\n", status=1, check=expect("t", X64[:40])),
    dict(name="bad-class", cmd=["hdrtweak", "--output-type", "dyn", "t"], files={"t": b"\x7fELF\x03" + X64[5:]},
         stderr=E + "t: Failed to read ELF header\n", status=1),
    dict(name="bad-version", cmd=["hdrtweak", "--output-type", "dyn", "t"], files={"t": ehdr(version=2)},
         stderr=E + "t: Unsupported EI_VERSION: 2 is not 1\n", status=1),
    # One bad file does not stop the others.
    dict(name="bad-then-good", cmd=["hdrtweak", "--output-type", "dyn", "nope", "g"], files={"g": X64},
         stderr=E + "'nope': No such file\n", status=1, check=expect("g", edited(X64, {16: b"\x03\x00"}))),
]

# ---- the x86 feature property ----------------------------------------------

def feature_case(name, args, features, want, **kw):
    body, at = x86_program(features=features, **kw)
    data = kw.get("data", 1)
    return dict(name=name, cmd=["hdrtweak"] + args + ["p"], files={"p": body}, stdout="", stderr="",
                check=expect("p", edited(body, {at: word(data, want)})))


CASES += [
    feature_case("feature-64-le-ibt", ["--enable-x86-feature", "ibt"], 0, IBT),
    feature_case("feature-64-be-dyn", ["--enable-x86-feature", "IBT", "--enable-x86-feature", "shstk"],
                 0, IBT | SHSTK, data=2, etype=ET_DYN),
    feature_case("feature-32-le-disable", ["--disable-x86-feature", "shstk"], IBT | SHSTK | 0x10, IBT | 0x10,
                 cls=1),
    feature_case("feature-32-be", ["--enable-x86-feature", "shstk"], IBT, IBT | SHSTK, cls=1, data=2),
    feature_case("feature-without-other-note", ["--enable-x86-feature", "ibt"], 0, IBT, extra_note=False),
    feature_case("feature-64-align-4", ["--enable-x86-feature", "ibt"], 0, IBT, align=4),
    dict(name="feature-and-header", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "--output-osabi", "linux", "p"],
         files={"p": x86_program()[0]}, stderr="",
         check=expect("p", edited(x86_program()[0], {7: b"\x03", x86_program()[1]: word(1, IBT)}))),
    dict(name="feature-already-set", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "p"],
         files={"p": old_file(x86_program(features=IBT)[0])}, stderr="",
         check=untouched("p", x86_program(features=IBT)[0])),
    # A program without the note, or without the feature property, is left.
    dict(name="feature-no-property", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "p"],
         files={"p": old_file(x86_program(props=prop(1, 0xc0008002, word(1, 1), 8))[0])}, stderr="",
         check=untouched("p", x86_program(props=prop(1, 0xc0008002, word(1, 1), 8))[0])),
    dict(name="feature-rel-not-searched", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "p"],
         files={"p": old_file(x86_program(etype=ET_REL, note_align=0)[0])}, stderr="",
         check=untouched("p", x86_program(etype=ET_REL, note_align=0)[0])),
    dict(name="feature-iamcu-refused", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "p"],
         files={"p": old_file(x86_program(cls=1, machine=6)[0])},
         stderr=E + "p: Not an i386 nor x86-64 ELF file\n", status=1,
         check=untouched("p", x86_program(cls=1, machine=6)[0])),
]


def bad_note(name, stderr_tail="Invalid PT_NOTE segment", **kw):
    body = x86_program(**kw)[0]
    return dict(name=name, cmd=["hdrtweak", "--enable-x86-feature", "ibt", "--output-type", "dyn", "p"],
                files={"p": old_file(body)},
                stderr=E + "p: " + stderr_tail + "\n" + W + "p: left unchanged because of the errors above\n",
                status=1, check=untouched("p", body))


def le(fmt, *v):
    return struct.pack("<" + fmt, *v)


CASES += [
    bad_note("note-align-0", note_align=0),
    bad_note("note-align-not-power-of-two", note_align=12),
    bad_note("note-too-short", note_bytes=le("II", 4, 0)),
    bad_note("note-name-too-long", note_bytes=le("III", 64, 0, 5) + b"ZUN\0"),
    bad_note("note-desc-too-long", note_bytes=le("III", 4, 64, 5) + b"ZUN\0" + bytes(8)),
    bad_note("note-desc-past-end", note_bytes=le("III", 4, 8, 5) + b"ZUN\0"),
    bad_note("property-desc-small", note_bytes=le("III", 4, 4, 5) + b"ZUN\0" + bytes(4)),
    bad_note("property-desc-unaligned", note_bytes=le("III", 4, 12, 5) + b"ZUN\0" + le("III", 0xc0000002, 4, 0)),
    bad_note("property-data-too-long", props=le("II", 0xc0008002, 100) + bytes(8)),
    bad_note("property-feature-size", props=le("II", 0xc0000002, 8) + bytes(8)),
]


def bad_phdrs(name, body):
    return dict(name=name, cmd=["hdrtweak", "--enable-x86-feature", "ibt", "p"], files={"p": old_file(body)},
                stderr=E + "p: Invalid program headers\n", status=1, check=untouched("p", body))


def with_phoff(body, phoff, phnum=2):
    return elfread.with_header_field(elfread.with_header_field(body, "e_phoff", phoff), "e_phnum", phnum)


def with_note_place(body, offset, size):
    # The PT_NOTE entry is the second program header.
    return elfread.with_segment_field(elfread.with_segment_field(body, 1, "p_offset", offset), 1, "p_filesz", size)


PROG = x86_program()[0]
CASES += [
    bad_phdrs("phdrs-past-end", with_phoff(PROG, len(PROG) - 60)),
    bad_phdrs("phdrs-offset-huge", with_phoff(PROG, 1 << 63)),
    bad_phdrs("phdrs-count-huge", with_phoff(PROG, 64, 0xffff)),
    dict(name="note-segment-past-end", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "p"],
         files={"p": old_file(with_note_place(PROG, 200, 1 << 40))},
         stderr=E + "p: Invalid PT_NOTE segment\n", status=1,
         check=untouched("p", with_note_place(PROG, 200, 1 << 40))),
    dict(name="note-segment-offset-huge", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "p"],
         files={"p": old_file(with_note_place(PROG, (1 << 64) - 8, 16))},
         stderr=E + "p: Invalid PT_NOTE segment\n", status=1,
         check=untouched("p", with_note_place(PROG, (1 << 64) - 8, 16))),
    dict(name="no-program-headers", cmd=["hdrtweak", "--enable-x86-feature", "ibt", "p"],
         files={"p": old_file(with_phoff(PROG, 0, 0))}, stderr="",
         check=untouched("p", with_phoff(PROG, 0, 0))),
]

# ---- archives ---------------------------------------------------------------

M1 = ehdr(1, 1, EM_386, ET_REL) + b"first member body"
M2 = ehdr(1, 2, EM_386, ET_REL) + b"second"
M3 = ehdr(2, 1, EM_X86_64, ET_REL) + bytes(9)
REG, REG_AT = archive([("a.o", M1), ("a-rather-long-member-name.o", M2), ("c.o", M3)],
                      index=symbol_index([(8, "main"), (200, "helper")]))
WIDE, WIDE_AT = archive([("a.o", M1), ("b.o", M2)], index=symbol_index([(8, "x")], wide=True))


def at(offsets, i, rel):
    return offsets[i] + rel


CASES += [
    dict(name="archive-regular", cmd=["hdrtweak", "--output-osabi", "linux", "--output-type", "exec", "lib.a"],
         files={"lib.a": REG}, stdout="", stderr="",
         check=expect("lib.a", edited(REG, {at(REG_AT, 0, 7): b"\x03", at(REG_AT, 0, 16): b"\x02\x00",
                                            at(REG_AT, 1, 7): b"\x03", at(REG_AT, 1, 16): b"\x00\x02",
                                            at(REG_AT, 2, 7): b"\x03", at(REG_AT, 2, 16): b"\x02\x00"}))),
    dict(name="archive-64-bit-index", cmd=["hdrtweak", "--output-mach", "iamcu", "lib.a"],
         files={"lib.a": WIDE}, stdout="", stderr="",
         check=expect("lib.a", edited(WIDE, {at(WIDE_AT, 0, 18): b"\x06\x00", at(WIDE_AT, 1, 18): b"\x00\x06"}))),
    dict(name="archive-empty", cmd=["hdrtweak", "--output-osabi", "linux", "e.a"], files={"e.a": b"!<arch>\n"},
         stdout="", stderr=""),
    dict(name="archive-member-unmatched",
         cmd=["hdrtweak", "--input-mach", "i386", "--output-mach", "iamcu", "lib.a"],
         files={"lib.a": old_file(REG)}, status=1,
         stderr=E + "lib.a(c.o): Unmatched input EI_CLASS: 2 is not 1\n"
         + W + "lib.a: left unchanged because of the errors above\n",
         check=untouched("lib.a", REG)),
]

# The second member is damaged: nothing of the archive is written, and the
# walk still reports the later members.
DAMAGED, _ = archive([("a.o", M1), ("b.o", b"\x7fELF\x01\x01\x07"), ("c.o", M3[:30])])
SMALL, _ = archive([("a.o", M1), ("tiny.o", ehdr(1, 1, EM_386)[:20]), ("c.o", M1)])
CASES += [
    dict(name="archive-second-member-damaged", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": old_file(DAMAGED)}, status=1,
         stderr=E + "lib.a(b.o): Failed to read ELF header\n" + E + "lib.a(c.o): Failed to read ELF header\n"
         + W + "lib.a: left unchanged because of the errors above\n",
         check=untouched("lib.a", DAMAGED)),
    # A member smaller than its header is not read past its end (that would
    # be the next member's header).
    dict(name="archive-member-smaller-than-header", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": old_file(SMALL)}, status=1,
         stderr=E + "lib.a(tiny.o): Failed to read ELF header\n"
         + W + "lib.a: left unchanged because of the errors above\n",
         check=untouched("lib.a", SMALL)),
    dict(name="archive-bad-header", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": old_file(REG[:REG_AT[2] - 2] + b"xx" + REG[REG_AT[2]:])}, status=1,
         stderr=E + "lib.a: did not find a valid archive header\n"
         + W + "lib.a: left unchanged because of the errors above\n"),
    dict(name="archive-short-header", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": old_file(archive([("a.o", M1)])[0] + b"c.o/   0 ")}, status=1,
         stderr=E + "lib.a: failed to read archive header\n"
         + W + "lib.a: left unchanged because of the errors above\n"),
    dict(name="archive-long-table-too-small", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": archive([("a-rather-long-member-name.o", M1)], longnames=b"a.o/\n\n")[0]}, status=1,
         stderr=E + "lib.a: long name table is too small, (size = 6)\n"),
    dict(name="archive-no-long-table", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": b"!<arch>\n" + ar_header("/0", len(M1)) + M1}, status=1,
         stderr=E + "Archive member uses long names, but no longname table found\n"
         + E + "lib.a: bad archive file name\n"),
    dict(name="archive-long-name-beyond", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": archive([("a-rather-long-member-name.o", M1)])[0].replace(b"/0 ", b"/99")}, status=1,
         stderr=E + "Found long name index (99) beyond end of long name table\n"
         + E + "lib.a: bad archive file name\n"),
    dict(name="archive-negative-size", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": b"!<arch>\n" + ar_header("a.o/", -4)}, status=1,
         stderr=E + "lib.a: invalid archive header size: -4\n"),
    dict(name="archive-index-negative", cmd=["hdrtweak", "--output-type", "dyn", "lib.a"],
         files={"lib.a": b"!<arch>\n" + ar_header("/", -4)}, status=1,
         stderr=E + "lib.a: invalid archive header size: -4\n"),
]

# ---- thin and nested archives ----------------------------------------------

T1 = ehdr(2, 2, EM_X86_64, ET_REL) + bytes(12)
T2 = ehdr(1, 1, EM_386, ET_REL)
THIN, _ = archive([("t1.o", len(T1)), ("sub/t2.o", len(T2))], thin=True)
# The inner archive is a regular one; the thin archive names its members by
# their header offsets in it.
INNER, INNER_AT = archive([("x.o", M1), ("y.o", M3)])
NESTED, _ = archive([("inner.a", len(M1), INNER_AT[0] - 60), ("t1.o", len(T1)),
                     ("inner.a", len(M3), INNER_AT[1] - 60)], thin=True)
CASES += [
    dict(name="thin", cmd=["hdrtweak", "--output-osabi", "linux", "lib/t.a"],
         files={"lib/t.a": old_file(THIN), "lib/t1.o": T1, "lib/sub/t2.o": T2}, stdout="", stderr="",
         check=expect_all(untouched("lib/t.a", THIN), expect("lib/t1.o", edited(T1, {7: b"\x03"})),
                          expect("lib/sub/t2.o", edited(T2, {7: b"\x03"})))),
    dict(name="thin-nested", cmd=["hdrtweak", "--output-type", "exec", "t.a"],
         files={"t.a": old_file(NESTED), "inner.a": INNER, "t1.o": T1}, stdout="", stderr="",
         check=expect_all(untouched("t.a", NESTED),
                          expect("inner.a", edited(INNER, {INNER_AT[0] + 16: b"\x02\x00",
                                                           INNER_AT[1] + 16: b"\x02\x00"})),
                          expect("t1.o", edited(T1, {16: b"\x00\x02"})))),
    dict(name="thin-nested-names", cmd=["hdrtweak", "--input-mach", "l1om", "--output-mach", "k1om", "t.a"],
         files={"t.a": NESTED, "inner.a": old_file(INNER), "t1.o": old_file(T1)}, status=1,
         stderr=E + "t.a[inner.a(x.o)]: Unmatched input EI_CLASS: 1 is not 2\n"
         + E + "t.a[t1.o]: Unmatched e_machine: 62 is not 180\n"
         + E + "t.a[inner.a(y.o)]: Unmatched e_machine: 62 is not 180\n",
         check=expect_all(untouched("inner.a", INNER), untouched("t1.o", T1))),
    # A nested archive that is not there is an error of the member.
    dict(name="thin-nested-missing", cmd=["hdrtweak", "--output-type", "exec", "t.a"],
         files={"t.a": NESTED, "t1.o": old_file(T1)}, status=1,
         stderr=E + "Input file 'inner.a' is not readable\n" + E + "t.a: bad archive file name\n",
         check=untouched("t1.o", T1)),
    dict(name="thin-nested-bad-origin", cmd=["hdrtweak", "--output-type", "exec", "t.a"],
         files={"t.a": archive([("inner.a", 10, 3)], thin=True)[0], "inner.a": old_file(INNER)}, status=1,
         stderr=E + "inner.a: did not find a valid archive header\n" + E + "t.a: bad archive file name\n",
         check=untouched("inner.a", INNER)),
    dict(name="thin-member-missing", cmd=["hdrtweak", "--output-type", "exec", "t.a"],
         files={"t.a": THIN, "t1.o": old_file(T1)}, status=1,
         stderr=E + "Input file 'sub/t2.o' is not readable\n"
         + W + "t.a: left unchanged because of the errors above\n",
         check=untouched("t1.o", T1)),
    dict(name="thin-member-device", cmd=["hdrtweak", "--output-type", "exec", "t.a"],
         files={"t.a": archive([("/dev/null", 0)], thin=True)[0]}, status=1,
         stderr=E + "'/dev/null' is not an ordinary file\n"),
    dict(name="thin-member-empty-name", cmd=["hdrtweak", "--output-type", "exec", "t.a"],
         files={"t.a": archive([("", 0, 8)], thin=True, longnames=b"/\nspare.o/\n")[0]}, status=1,
         stderr=E + "Invalid Thin archive member name\n" + E + "t.a: bad archive file name\n"),
]


# ---- files kept whole --------------------------------------------------------

def hard_link_case():
    def make(path):
        with open(path, "wb") as f:
            f.write(X64)
        os.chmod(path, 0o751)
        os.link(path, path + ".link")

    def check(work):
        want = edited(X64, {16: b"\x03\x00"})
        expect("f", want)(work)
        expect("f.link", want)(work)
        a, b = os.stat(os.path.join(work, "f")), os.stat(os.path.join(work, "f.link"))
        if a.st_ino != b.st_ino or a.st_mode & 0o7777 != 0o751:
            raise AssertionError("the link or the mode was not kept")
    return dict(name="hard-link-and-mode-kept", cmd=["hdrtweak", "--output-type", "dyn", "f"],
                files={"f": make}, stdout="", stderr="", check=check)


CASES.append(hard_link_case())


# An archive is rewritten whole: the edited copy takes the old one's place
# (a new file, with the old one's mode and owner), so a run stopped on the
# way leaves it as it was.  With another link to it, or in a directory that
# cannot take the copy, it is edited in place.
REG_EDITED = edited(REG, {at(REG_AT, i, 16): t for i, t in enumerate([b"\x03\x00", b"\x00\x03", b"\x03\x00"])})
OWNER = 4321 if os.geteuid() == 0 else None


def archive_kept_case(name, links=False, locked_dir=False):
    def make(path):
        with open(path, "wb") as f:
            f.write(REG)
        os.chmod(path, 0o640)
        if OWNER is not None:
            os.chown(path, OWNER, OWNER)
        if links:
            os.link(path, path + ".link")
        with open(path + ".ino", "w") as f:
            f.write(str(os.stat(path).st_ino))
        if locked_dir:
            os.chmod(os.path.dirname(path), 0o500)

    def check(work):
        d = os.path.join(work, "d")
        os.chmod(d, 0o700)
        expect("d/lib.a", REG_EDITED)(work)
        st = os.stat(os.path.join(d, "lib.a"))
        with open(os.path.join(d, "lib.a.ino")) as f:
            same = int(f.read()) == st.st_ino
        if same != (links or locked_dir):
            raise AssertionError("edited in place" if same else "replaced")
        if st.st_mode & 0o7777 != 0o640 or (OWNER is not None and (st.st_uid, st.st_gid) != (OWNER, OWNER)):
            raise AssertionError("mode or owner not kept: %o %d:%d" % (st.st_mode, st.st_uid, st.st_gid))
        if links:
            expect("d/lib.a.link", REG_EDITED)(work)
        if sorted(os.listdir(d)) != sorted(["lib.a", "lib.a.ino"] + (["lib.a.link"] if links else [])):
            raise AssertionError("files left: %s" % os.listdir(d))
    return dict(name=name, cmd=["hdrtweak", "--output-type", "dyn", "d/lib.a"], files={"d/lib.a": make},
                stdout="", stderr="", check=check)


CASES += [
    archive_kept_case("archive-replaced-whole-keeping-mode-and-owner"),
    archive_kept_case("archive-with-another-link-edited-in-place", links=True),
]
if os.geteuid() != 0:
    # The superuser writes into any directory.
    CASES.append(archive_kept_case("archive-in-a-directory-not-writable-edited-in-place", locked_dir=True))


def fifo(path):
    os.mkfifo(path)


# A member named by a thin archive is opened without waiting: a FIFO is
# refused at once.
CASES.append(dict(name="thin-member-fifo", cmd=["hdrtweak", "--output-type", "exec", "t.a"],
                  files={"t.a": archive([("pipe-member.o", 0)], thin=True)[0], "pipe-member.o": fifo}, status=1,
                  stderr=E + "'pipe-member.o' is not an ordinary file\n"))


# ---- runs at the same time ---------------------------------------------------

# A run waits while another holds the file's lock, then edits what that one
# left.  (The first answer is only ever "waiting" when it really waits.)
LOCK_SCRIPT = """
import fcntl, subprocess, sys, time
f = open("x", "rb")
fcntl.flock(f, fcntl.LOCK_EX)
p = subprocess.Popen(["{bin}/hdrtweak", "--output-type", "dyn", "x"])
time.sleep(0.5)
print("waiting" if p.poll() is None else "did not wait")
fcntl.flock(f, fcntl.LOCK_UN)
print(p.wait())
"""

# Two runs with different edits of one archive of many members: each
# member ends with both edits.
MANY = 1000
MANY_A, MANY_AT = archive([("m%d.o" % i, M1) for i in range(MANY)])
TWO_RUNS = """
import subprocess
a = subprocess.Popen(["{bin}/hdrtweak", "--output-osabi", "linux", "lib.a"])
b = subprocess.Popen(["{bin}/hdrtweak", "--output-type", "dyn", "lib.a"])
print(a.wait(), b.wait())
"""
# A run stopped at any moment leaves the archive as it was or wholly
# edited: killed, the archive is still the old file or already the new one;
# with another link to it (edited in place), SIGTERM, SIGINT and SIGHUP
# wait until the writes end.
STOPPED = """
import os, signal, subprocess, sys, time
old = open("lib.a", "rb").read()
new = open("new", "rb").read()
signals = [getattr(signal, n) for n in sys.argv[1].split(",")]
seen = set()
for k in range(24):
    open("lib.a", "wb").write(old)
    if sys.argv[2] == "linked" and not os.path.exists("lib.a.link"):
        os.link("lib.a", "lib.a.link")
    p = subprocess.Popen(["{bin}/hdrtweak", "--output-osabi", "linux", "lib.a"])
    time.sleep(0.005 * k)
    p.send_signal(signals[k % len(signals)])
    p.wait()
    now = open("lib.a", "rb").read()
    seen.add("old" if now == old else "new" if now == new else "torn")
print("torn" if "torn" in seen else "whole")
"""
HUGE_A, HUGE_AT = archive([("m%d.o" % i, M1) for i in range(20000)])
HUGE_NEW = edited(HUGE_A, {off + 7: b"\x03" for off in HUGE_AT})

CASES += [
    dict(name="a run killed on the way leaves the archive whole",
         cmd=[sys.executable, "-c", STOPPED, "SIGKILL", "alone"], files={"lib.a": HUGE_A, "new": HUGE_NEW},
         stdout="whole\n"),
    dict(name="signals wait for the end of the writes in place",
         cmd=[sys.executable, "-c", STOPPED, "SIGTERM,SIGINT,SIGHUP", "linked"],
         files={"lib.a": HUGE_A, "new": HUGE_NEW}, stdout="whole\n"),
    dict(name="a run waits for the lock of another", cmd=[sys.executable, "-c", LOCK_SCRIPT], files={"x": X64},
         stdout="waiting\n0\n", stderr="", check=expect("x", edited(X64, {16: b"\x03\x00"}))),
    dict(name="two runs on one archive both edit every member", cmd=[sys.executable, "-c", TWO_RUNS],
         files={"lib.a": MANY_A}, stdout="0 0\n", stderr="",
         check=expect("lib.a", edited(MANY_A, {k: v for off in MANY_AT
                                              for k, v in ((off + 7, b"\x03"), (off + 16, b"\x03\x00"))}))),
]


def write_corpus(directory):
    """Seeds for the fuzz target: the first byte picks the settings (here:
    output type, OS ABI and both features), the rest is the file (see
    fuzz/hdrtweak.cpp); a second file that a thin archive may name follows
    a 0xff 'S' 'E' 'P' marker."""
    os.makedirs(directory, exist_ok=True)
    seeds = {
        "elf32": X32, "elf64": X64, "elf32-be": ehdr(1, 2, EM_386, ET_DYN),
        "prog64": x86_program()[0], "prog32-be": x86_program(cls=1, data=2)[0],
        "prog-nofeature": x86_program(props=prop(1, 0xc0008002, word(1, 1), 8))[0],
        "arm-o": fixture("arm/hello-le.o")[:512], "arm-elf": fixture("arm/hello-be.elf")[:512],
        "ar": REG, "ar64": WIDE, "ar-damaged": DAMAGED,
        "thin": archive([("m", len(T1))], thin=True)[0] + b"\xffSEP" + T1,
        "thin-nested": archive([("m", 0, 8)], thin=True)[0] + b"\xffSEP" + INNER,
    }
    for name, body in sorted(seeds.items()):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(bytes([0x68]) + body)


if __name__ == "__main__":
    write_corpus(sys.argv[1])


# A write that fails part way (here: past the file-size limit) puts back the
# edits already made, in the same file and in other files.
def limited(*args):
    return ["python3", "-c",
            "import os, resource, signal, sys\n"
            "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
            "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
            "os.execv(sys.argv[1], sys.argv[1:])\n",
            "{bin}/hdrtweak"] + list(args)


BIG, BIG_AT = archive([("a.o", M1 + bytes(5000)), ("b.o", M2)])
BIG_NESTED, _ = archive([("t1.o", len(T1)), ("big.a", len(M2), BIG_AT[1] - 60)], thin=True)
CASES += [
    dict(name="write-failure-undone", cmd=limited("--output-type", "dyn", "lib.a"), files={"lib.a": BIG},
         status=1, stdout="", stderr=E + "lib.a(b.o): Failed to update ELF header: File too large\n",
         check=expect("lib.a", BIG)),
    dict(name="write-failure-undone-across-files", cmd=limited("--output-type", "dyn", "t.a"),
         files={"t.a": BIG_NESTED, "t1.o": T1, "big.a": BIG}, status=1, stdout="",
         stderr=E + "t.a[big.a(b.o)]: Failed to update ELF header: File too large\n",
         check=expect_all(expect("t1.o", T1), expect("big.a", BIG))),
    dict(name="help-to-a-full-disk", cmd=["sh", "-c", "{bin}/hdrtweak --help >/dev/full"],
         stdout="", stderr="hdrtweak: error writing standard output: No space left on device\n", status=1),

]

# Options and names may come from a response file.
CASES.append(dict(name="response-file", cmd=["hdrtweak", "@opts"],
                  files={"opts": "--output-type dyn\n'a'\n", "a": X64}, stdout="", stderr="",
                  check=expect("a", edited(X64, {16: b"\x03\x00"}))))
