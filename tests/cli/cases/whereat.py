"""whereat: every option, addresses from the command line and standard
input, the "??" forms, inlining chains and discriminators, on the ARM
fixtures (DWARF 2, 3 and 4 executables and relocatable objects, both byte
orders, Thumb, compressed debugging sections, optimised code, C++ names,
files without debugging information or without a symbol table), on hex
files, and on files built here byte by byte: ".zdebug_" sections,
separate debug files found by debug link and by build identifier, an
alternate debug file, DWARF 5 line tables with an MD5 column, damaged
DWARF, DWARF 1 and stabs.

The expected lines come from the fixture sources (tests/fixtures/src): a
function's entry is at the line of its opening brace, found here by the
function's name; the addresses come from the fixtures' own symbol tables,
read by the shared ELF reader (tests/cli/elfread.py).
"""
import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
ARM = os.path.join(FIXTURES, "arm")
SRC = os.path.join(FIXTURES, "src")
sys.path.insert(0, os.path.join(HERE, ".."))
import elfread  # noqa: E402
import plainfmt  # noqa: E402
from elfread import EHDR, PHDR, SHDR, SYM, Elf  # noqa: E402
from elfread import SHF_ALLOC, SHF_COMPRESSED, SHF_EXECINSTR, SHT_NOBITS, SHT_NOTE, SHT_PROGBITS, SHT_STRTAB  # noqa: E402
from elfread import SHT_SYMTAB  # noqa: E402

STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_FILE = 0, 1, 2, 4
STB_LOCAL, STB_GLOBAL = 0, 1
SHN_ABS = 0xfff1


# ---- Fixture sources ----------------------------------------------------------------

def source_lines(name):
    with open(os.path.join(SRC, name)) as f:
        return f.read().split("\n")


def line_of(name, pattern):
    """The line (from 1) of the first line of a source matching the pattern."""
    for i, text in enumerate(source_lines(name)):
        if re.search(pattern, text):
            return i + 1
    raise AssertionError(f"{name}: no line matches {pattern}")


def brace_of(name, function):
    """The line of a function's opening brace: the line after its name."""
    return line_of(name, r"^(static )?(inline )?\w+ \**" + function + r"\(") + 1


# ---- Fixture symbols ----------------------------------------------------------------------

def address(f, name, delta=0):
    """A function's address (Thumb bit cleared) plus delta, as text."""
    return f"{(f.symbol(name).value & ~1) + delta:#x}"


def pool_of(fixture_name, function):
    """The first word of a function's literal pool: the first data mapping
    symbol after the function, as text."""
    f = elf(fixture_name)
    start = f.symbol(function).value & ~1
    return f"{min(s.value for s in f.symbols if s.name.startswith('$d') and s.value > start):#x}"


def fixture(name):
    with open(os.path.join(ARM, name), "rb") as f:
        return f.read()


def elf(name):
    return Elf(fixture(name))


# ---- Writing ELF32 ---------------------------------------------------------------------

def rewrite(data, rename=None, replace=None, add=()):
    """A copy of an ELF32 file with sections renamed ({old: new}), their
    contents replaced ({name: bytes}) and sections appended (dicts with
    name, type, flags, data and optional align).  The original bytes stay
    where they are (so do the segments); new contents, a new section-name
    table and a new section-header table are appended."""
    rename, replace = rename or {}, replace or {}
    src = Elf(data)
    e = src.e
    out = bytearray(data)
    headers = [dict(h.fields) for h in src.sections]
    names = list(src.names)

    def append(blob, align=4):
        while len(out) % align:
            out.append(0)
        at = len(out)
        out.extend(blob)
        return at

    for i, n in enumerate(src.names):
        if n in replace:
            headers[i].update(sh_offset=append(replace[n]), sh_size=len(replace[n]))
        if n in rename:
            names[i] = rename[n]
    for s in add:
        align = s.get("align", 4)
        at = append(s["data"], align)
        headers.append(dict(sh_name=0, sh_type=s.get("type", SHT_PROGBITS), sh_flags=s.get("flags", 0),
                            sh_addr=s.get("addr", 0), sh_offset=at, sh_size=len(s["data"]), sh_link=s.get("link", 0),
                            sh_info=0, sh_addralign=align, sh_entsize=0))
        names.append(s["name"])
    table = bytearray(b"\0")
    for i, n in enumerate(names):
        if i == 0:
            continue
        headers[i]["sh_name"] = len(table)
        table.extend(n.encode() + b"\0")
    headers[src.shstrndx].update(sh_offset=append(bytes(table), 1), sh_size=len(table))
    shoff = append(b"".join(SHDR.pack(1, e, **h) for h in headers))
    return elfread.with_header_field(elfread.with_header_field(bytes(out), "e_shoff", shoff), "e_shnum", len(headers))


def build_elf(sections, symbols=(), big=False, machine=40, etype=2):
    """An ELF32 file of the given sections (dicts as for rewrite, with addr)
    and symbols ((name, value, size, type, bind, section name or SHN_ABS),
    locals first), with a symbol table, its string table and a
    section-name table."""
    e = ">" if big else "<"
    secs = [dict(s) for s in sections]
    index = {s["name"]: i + 1 for i, s in enumerate(secs)}
    if symbols:
        strtab = bytearray(b"\0")
        syms = [bytes(SYM.size(1))]
        first_global = None
        for k, (name, value, size, stype, bind, where) in enumerate(symbols):
            if bind != STB_LOCAL and first_global is None:
                first_global = k + 1
            shndx = where if isinstance(where, int) else index[where]
            syms.append(SYM.pack(1, e, st_name=len(strtab), st_value=value, st_size=size, st_info=(bind << 4) | stype,
                                 st_other=0, st_shndx=shndx))
            strtab.extend(name.encode() + b"\0")
        n = len(secs)
        secs.append(dict(name=".symtab", type=SHT_SYMTAB, data=b"".join(syms), link=n + 2,
                         info=first_global or len(syms), entsize=SYM.size(1)))
        secs.append(dict(name=".strtab", type=SHT_STRTAB, data=bytes(strtab), align=1))
    names = bytearray(b"\0")
    for s in secs:
        s["name_at"] = len(names)
        names.extend(s["name"].encode() + b"\0")
    shstr_at = len(names)
    names.extend(b".shstrtab\0")
    out = bytearray(EHDR.size(1))
    for s in secs:
        align = s.get("align", 4)
        while len(out) % align:
            out.append(0)
        s["offset"] = len(out)
        if s.get("type", SHT_PROGBITS) != SHT_NOBITS:
            out.extend(s["data"])
    names_at = len(out)
    out.extend(names)
    while len(out) % 4:
        out.append(0)
    shoff = len(out)
    out.extend(bytes(SHDR.size(1)))
    for s in secs:
        out.extend(SHDR.pack(1, e, sh_name=s["name_at"], sh_type=s.get("type", SHT_PROGBITS), sh_flags=s.get("flags", 0),
                             sh_addr=s.get("addr", 0), sh_offset=s["offset"], sh_size=s.get("size", len(s["data"])),
                             sh_link=s.get("link", 0), sh_info=s.get("info", 0), sh_addralign=s.get("align", 4),
                             sh_entsize=s.get("entsize", 0)))
    out.extend(SHDR.pack(1, e, sh_name=shstr_at, sh_type=SHT_STRTAB, sh_flags=0, sh_addr=0, sh_offset=names_at,
                         sh_size=len(names), sh_link=0, sh_info=0, sh_addralign=1, sh_entsize=0))
    shnum = len(secs) + 2
    ident = b"\x7fELF\x01" + (b"\x02" if big else b"\x01") + b"\x01" + bytes(9)
    out[0:EHDR.size(1)] = ident + EHDR.pack(1, e, e_type=etype, e_machine=machine, e_version=1, e_entry=0, e_phoff=0,
                                            e_shoff=shoff, e_flags=0x05000000 if machine == 40 else 0,
                                            e_ehsize=EHDR.size(1), e_phentsize=PHDR.size(1), e_phnum=0,
                                            e_shentsize=SHDR.size(1), e_shnum=shnum, e_shstrndx=shnum - 1)
    return bytes(out)


# ---- DWARF bytes -------------------------------------------------------------------------

def uleb(v):
    out = bytearray()
    while True:
        b = v & 0x7f
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def sleb(v):
    out = bytearray()
    while True:
        b = v & 0x7f
        v >>= 7
        done = (v == 0 and not b & 0x40) or (v == -1 and b & 0x40)
        out.append(b | (0 if done else 0x80))
        if done:
            return bytes(out)


def strz(s):
    return s.encode() + b"\0"


def u32(v, e="<"):
    return struct.pack(e + "I", v)


DW_TAG_compile_unit, DW_TAG_subprogram = 0x11, 0x2e
DW_AT_name, DW_AT_stmt_list, DW_AT_low_pc, DW_AT_high_pc = 0x03, 0x10, 0x11, 0x12
DW_AT_abstract_origin, DW_AT_specification = 0x31, 0x47
DW_FORM_addr, DW_FORM_data4, DW_FORM_string, DW_FORM_strp = 0x01, 0x06, 0x08, 0x0e
DW_FORM_ref4, DW_FORM_sec_offset, DW_FORM_udata, DW_FORM_data16 = 0x13, 0x17, 0x0f, 0x1e
DW_FORM_alt_strp = 0x1f21


def abbrevs(table):
    """An abbreviation table: (code, tag, has children, [(attribute, form)])."""
    out = bytearray()
    for code, tag, children, attrs in table:
        out += uleb(code) + uleb(tag) + bytes([1 if children else 0])
        for at, form in attrs:
            out += uleb(at) + uleb(form)
        out += b"\0\0"
    return bytes(out + b"\0")


def unit(version, body):
    """A compilation unit of the given DIE bytes (abbreviations at offset 0,
    4-byte addresses)."""
    head = struct.pack("<H", version) + (bytes([1, 4]) + u32(0) if version >= 5 else u32(0) + bytes([4]))
    return u32(len(head) + len(body)) + head + body


def unit_header_size(version):
    return 4 + (8 if version >= 5 else 7)


def line_ops(rows, end):
    """A line program: rows of (address, line, discriminator), then the end
    of the sequence at end."""
    out = bytearray(b"\0" + uleb(5) + b"\x02" + u32(rows[0][0]))
    addr, line = rows[0][0], 1
    for a, l, disc in rows:
        if a != addr:
            out += b"\x02" + uleb(a - addr)
            addr = a
        if l != line:
            out += b"\x03" + sleb(l - line)
            line = l
        if disc:
            out += b"\0" + uleb(1 + len(uleb(disc))) + b"\x04" + uleb(disc)
        out += b"\x01"
    out += b"\x02" + uleb(end - addr) + b"\0\x01\x01"
    return bytes(out)


STD_LENGTHS = bytes([0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1])


def line_table_v4(filename, rows, end):
    params = bytes([1, 1, 1]) + struct.pack("b", -5) + bytes([14, 13]) + STD_LENGTHS
    head = params + b"\0" + strz(filename) + b"\0\0\0" + b"\0"
    body = struct.pack("<H", 4) + u32(len(head)) + head + line_ops(rows, end)
    return u32(len(body)) + body


def line_table_v5(directory, filename, rows, end):
    """A version 5 line table whose file entries carry an MD5 column."""
    params = bytes([1, 1, 1]) + struct.pack("b", -5) + bytes([14, 13]) + STD_LENGTHS
    dirs = bytes([1]) + uleb(1) + uleb(DW_FORM_string) + uleb(1) + strz(directory)
    fmt = bytes([3]) + uleb(1) + uleb(DW_FORM_string) + uleb(2) + uleb(DW_FORM_udata) + uleb(5) + uleb(DW_FORM_data16)
    entry = strz(filename) + uleb(0) + bytes(range(0x10, 0x20))
    head = params + dirs + fmt + uleb(2) + entry + entry
    body = struct.pack("<H", 5) + bytes([4, 0]) + u32(len(head)) + head + line_ops(rows, end)
    return u32(len(body)) + body


def text(addr=0x8000, size=0x40):
    return dict(name=".text", flags=SHF_ALLOC | SHF_EXECINSTR, addr=addr, data=bytes(size))


def debug(name, data):
    return dict(name=name, data=data, align=1)


# ---- Files made from the fixtures ------------------------------------------------------------

DEBUG_NAMES = [".debug_abbrev", ".debug_info", ".debug_str", ".debug_line", ".debug_frame"]


def zdebug_copy(name):
    """The fixture with every DWARF section in the old ".zdebug_" form:
    "ZLIB", the size as 8 big-endian bytes, then the zlib stream."""
    src = Elf(fixture(name))
    present = [n for n in DEBUG_NAMES if n in src.names]
    return rewrite(src.data, rename={n: ".z" + n[1:] for n in present},
                   replace={n: b"ZLIB" + struct.pack(">Q", len(src.contents(n))) + zlib.compress(src.contents(n))
                            for n in present})


def stripped(name, add=()):
    """The fixture with its DWARF sections renamed out of the readers'
    sight, plus the sections given."""
    src = Elf(fixture(name))
    return rewrite(src.data, rename={n: ".gone" + n[6:] for n in DEBUG_NAMES if n in src.names}, add=add)


def debuglink(target_name, crc):
    name = strz(target_name)
    while len(name) % 4:
        name += b"\0"
    return dict(name=".zun_debuglink", data=name + u32(crc))


BUILD_ID = bytes.fromhex("ab01020304050607080910111213141516171819")


def build_id_note(build_id=BUILD_ID):
    return dict(name=".note.zun.build-id", type=SHT_NOTE, flags=SHF_ALLOC,
                data=u32(4) + u32(len(build_id)) + u32(3) + b"ZUN\0" + build_id)


def build_id_path(build_id=BUILD_ID):
    return ".build-id/" + build_id[:1].hex() + "/" + build_id[1:].hex() + ".debug"


def with_debug_link(name, target_name, wrong_crc=False):
    """An executable that points to its debug file by name and CRC, and
    that debug file (the fixture itself)."""
    debug_file = fixture(name)
    crc = zlib.crc32(debug_file) ^ (1 if wrong_crc else 0)
    return {"prog": stripped(name, add=[debuglink(target_name, crc)]), target_name: debug_file}


def with_build_id(name):
    """An executable and its debug file, both carrying the same build
    identifier note; the debug file lies under .build-id/ of the current
    directory."""
    return {"prog": stripped(name, add=[build_id_note()]),
            build_id_path(): rewrite(fixture(name), add=[build_id_note()])}


def parse_abbrevs(data):
    """The abbreviation table as (code, tag, children, [(attribute, form)])."""
    def read_uleb(at):
        v = shift = 0
        while True:
            b = data[at]
            at += 1
            v |= (b & 0x7f) << shift
            shift += 7
            if not b & 0x80:
                return v, at

    table, at = [], 0
    while True:
        code, at = read_uleb(at)
        if code == 0:
            return table
        tag, at = read_uleb(at)
        children = data[at]
        at += 1
        attrs = []
        while True:
            a, at = read_uleb(at)
            f, at = read_uleb(at)
            if a == 0 and f == 0:
                break
            attrs.append((a, f))
        table.append((code, tag, children, attrs))


def with_alt_file(name, alt_present=True):
    """The fixture with its strings moved to an alternate debug file: the
    abbreviations name them in the alternate file's string section, and
    the file's own string section is renamed away.  The alternate file's
    strings are the originals in upper case, so that a name printed in
    upper case can only have come from there."""
    src = Elf(fixture(name))
    table = [(c, t, ch, [(a, DW_FORM_alt_strp if f == DW_FORM_strp else f) for a, f in at])
             for c, t, ch, at in parse_abbrevs(src.contents(".debug_abbrev"))]
    link = dict(name=".zun_debugaltlink", data=strz("shared.alt") + BUILD_ID)
    main = rewrite(src.data, rename={".debug_str": ".gone_str"}, replace={".debug_abbrev": abbrevs(table)},
                   add=[link])
    files = {"prog": main}
    if alt_present:
        files["shared.alt"] = build_elf([debug(".debug_str", src.contents(".debug_str").upper())], etype=1)
    return files


# ---- Files built byte by byte ------------------------------------------------------------------

FUNC_ABBREVS = [
    (1, DW_TAG_compile_unit, True, [(DW_AT_name, DW_FORM_string), (DW_AT_stmt_list, DW_FORM_sec_offset),
                                    (DW_AT_low_pc, DW_FORM_addr), (DW_AT_high_pc, DW_FORM_data4)]),
    (2, DW_TAG_subprogram, False, [(DW_AT_name, DW_FORM_string), (DW_AT_low_pc, DW_FORM_addr),
                                   (DW_AT_high_pc, DW_FORM_data4)]),
]


def simple_unit(version, cu_name, functions, line_offset=0):
    """A unit with one subprogram DIE per (name, low, high)."""
    lows = [f[1] for f in functions]
    highs = [f[2] for f in functions]
    body = uleb(1) + strz(cu_name) + u32(line_offset) + u32(min(lows)) + u32(max(highs) - min(lows))
    for fname, low, high in functions:
        body += uleb(2) + strz(fname) + u32(low) + u32(high - low)
    return unit(version, body + b"\0")


FUNC_SYMBOLS = [("built.c", 0, 0, STT_FILE, STB_LOCAL, SHN_ABS),
                ("alpha", 0x8000, 0x20, STT_FUNC, STB_GLOBAL, ".text"),
                ("beta", 0x8020, 0x20, STT_FUNC, STB_GLOBAL, ".text")]
LINE_ROWS = [(0x8000, 10, 0), (0x8008, 11, 0), (0x8010, 12, 3), (0x8020, 20, 0), (0x8030, 21, 0)]


def dwarf5_md5_file():
    """A version 5 unit whose line table lists its files with MD5 sums."""
    info = simple_unit(5, "md5.c", [("alpha", 0x8000, 0x8020), ("beta", 0x8020, 0x8040)])
    return build_elf([text(), debug(".debug_abbrev", abbrevs(FUNC_ABBREVS)), debug(".debug_info", info),
                      debug(".debug_line", line_table_v5("/work/src", "md5.c", LINE_ROWS, 0x8040))], FUNC_SYMBOLS)


def origin_loop_file():
    """A subprogram whose abstract origin leads into a loop of two DIEs
    that name each other as their origins."""
    table = FUNC_ABBREVS + [
        (3, DW_TAG_subprogram, False, [(DW_AT_low_pc, DW_FORM_addr), (DW_AT_high_pc, DW_FORM_data4),
                                       (DW_AT_abstract_origin, DW_FORM_ref4)]),
        (4, DW_TAG_subprogram, False, [(DW_AT_abstract_origin, DW_FORM_ref4)]),
        (5, DW_TAG_subprogram, False, [(DW_AT_specification, DW_FORM_ref4)]),
    ]
    head = uleb(1) + strz("loop.c") + u32(0) + u32(0x8000) + u32(0x40)
    first = unit_header_size(4) + len(head)       # the subprogram with code
    x = first + 1 + 12                            # its origin ...
    y = x + 1 + 4                                 # ... whose origin is y, whose specification is x
    body = head + uleb(3) + u32(0x8000) + u32(0x20) + u32(x) + uleb(4) + u32(y) + uleb(5) + u32(x)
    body += uleb(2) + strz("beta") + u32(0x8020) + u32(0x20) + b"\0"
    return build_elf([text(), debug(".debug_abbrev", abbrevs(table)), debug(".debug_info", unit(4, body)),
                      debug(".debug_line", line_table_v4("loop.c", LINE_ROWS, 0x8040))], FUNC_SYMBOLS)


def bad_then_good_file():
    """A unit with a version no reader knows, whose inside would read as a
    unit of its own, followed by a good unit."""
    good = simple_unit(4, "good.c", [("alpha", 0x8000, 0x8020), ("beta", 0x8020, 0x8040)])
    inner = simple_unit(4, "inner.c", [("wrong", 0x8000, 0x8040)], line_offset=0)
    bad = u32(2 + len(inner)) + struct.pack("<H", 9) + inner
    return build_elf([text(), debug(".debug_abbrev", abbrevs(FUNC_ABBREVS)), debug(".debug_info", bad + good),
                      debug(".debug_line", line_table_v4("good.c", LINE_ROWS, 0x8040))], FUNC_SYMBOLS)


def oversized_file(kind):
    """A .debug_info section whose stated sizes are far beyond anything
    its bytes could inflate to, or than the file holds."""
    info = simple_unit(4, "big.c", [("alpha", 0x8000, 0x8020)])
    packed = zlib.compress(info)
    if kind == "zdebug":
        sec = debug(".zdebug_info", b"ZLIB" + struct.pack(">Q", 1 << 40) + packed)
    elif kind == "stored":
        # A plausible uncompressed size, but stored bytes said to run far
        # beyond the end of the file.
        sec = dict(name=".debug_info", flags=SHF_COMPRESSED, data=u32(1) + u32(len(info)) + u32(1) + packed,
                   size=0xc0000000)
    else:
        sec = dict(name=".debug_info", flags=SHF_COMPRESSED, data=u32(1) + u32(0x7ffffff0) + u32(1) + packed)
    return build_elf([text(), debug(".debug_abbrev", abbrevs(FUNC_ABBREVS)), sec,
                      debug(".debug_line", line_table_v4("big.c", LINE_ROWS, 0x8040))], FUNC_SYMBOLS)


def dwarf1_file():
    """DWARF 1: one unit (name, range, line table) with two global
    subroutines, in a file of a machine that only the generic ELF targets
    read (the ARM targets do not consult DWARF 1)."""
    def entry(tag, attrs):
        body = struct.pack("<H", tag) + attrs
        return u32(4 + len(body)) + body

    def attrs(name, low, high, sibling=None, stmt=None):
        out = struct.pack("<H", 0x0038) + strz(name) + struct.pack("<HI", 0x0111, low) + struct.pack("<HI", 0x0121, high)
        if stmt is not None:
            out += struct.pack("<HI", 0x0106, stmt)
        if sibling is not None:
            out += struct.pack("<HI", 0x0012, sibling)
        return out

    f1 = lambda sib: entry(0x0006, attrs("d1_first", 0x1000, 0x1020, sib))
    f2 = lambda sib: entry(0x0006, attrs("d1_second", 0x1020, 0x1040, sib))
    cu = lambda sib: entry(0x0011, attrs("d1.c", 0x1000, 0x1040, sib, 0))
    cu_len, f1_len = len(cu(0)), len(f1(0))
    f2_len = len(f2(0))
    end = cu_len + f1_len + f2_len
    debug_sec = cu(end) + f1(cu_len + f1_len) + f2(end + 4) + u32(4)
    rows = [(3, 0), (4, 8), (9, 0x20), (10, 0x30), (0, 0x40)]
    line = u32(8 + 10 * len(rows)) + u32(0x1000) + b"".join(u32(l) + b"\0\0" + u32(off) for l, off in rows)
    syms = [("d1.c", 0, 0, STT_FILE, STB_LOCAL, SHN_ABS), ("d1_first", 0x1000, 0x20, STT_FUNC, STB_GLOBAL, ".text"),
            ("d1_second", 0x1020, 0x20, STT_FUNC, STB_GLOBAL, ".text")]
    return build_elf([text(0x1000), debug(".debug", debug_sec), debug(".line", line)], syms, machine=3)


def stabs_file():
    """Stabs: a directory and a file, two functions with their lines."""
    strings = bytearray(b"\0")

    def s(text):
        at = len(strings)
        strings.extend(strz(text))
        return at

    N_SO, N_FUN, N_SLINE = 0x64, 0x24, 0x44
    raw = [(s("/work/src/"), N_SO, 0, 0x8000), (s("stab.c"), N_SO, 0, 0x8000),
           (s("st_first:F(0,1)"), N_FUN, 5, 0x8000), (0, N_SLINE, 5, 0), (0, N_SLINE, 6, 8), (0, N_SLINE, 8, 0x18),
           (s("st_second:F(0,1)"), N_FUN, 11, 0x8020), (0, N_SLINE, 11, 0), (0, N_SLINE, 12, 0x10),
           (0, N_SO, 0, 0x8040)]
    entries = [struct.pack("<IBBHI", 0, 0, 0, len(raw), len(strings))]
    entries += [struct.pack("<IBBHI", strx, typ, 0, desc, value) for strx, typ, desc, value in raw]
    syms = [("st_first", 0x8000, 0x20, STT_FUNC, STB_GLOBAL, ".text"),
            ("st_second", 0x8020, 0x20, STT_FUNC, STB_GLOBAL, ".text")]
    return build_elf([text(), debug(".stab", b"".join(entries)), debug(".stabstr", bytes(strings))], syms)


def archive_of(*members):
    out = bytearray(b"!<arch>\n")
    for name, data in members:
        out += f"{name + '/':<16}{0:<12}{0:<6}{0:<6}{644:<8}{len(data):<10}`\n".encode() + data
        if len(out) % 2:
            out += b"\n"
    return bytes(out)


# ---- Expected answers ----------------------------------------------------------------------------

LINES_C = "dwarf-lines.c"
LINES_FUNCS = ["first_function", "helper_add", "second_function", "third_function", "_start"]


def entry_cases(label, fixture_name, prog=None, files=None, shown=lambda fn: fn):
    """whereat -f -s -p at each function's entry: the function (as shown()
    prints it) at the line of its opening brace."""
    f = elf(fixture_name)
    return dict(name=label,
                cmd=["whereat", "-f", "-s", "-p", "-e", prog or "{fixtures}/arm/" + fixture_name] +
                    [address(f, fn) for fn in LINES_FUNCS],
                files=files or {}, stderr="",
                stdout="".join(f"{shown(fn)} at {LINES_C}:{brace_of(LINES_C, fn)}\n" for fn in LINES_FUNCS))


def object_cases(name):
    """A relocatable object: each function's section, as offsets (-j)."""
    out = []
    for fn in LINES_FUNCS:
        out.append(dict(name=f"{name}: -j .text.{fn}",
                        cmd=["whereat", "-f", "-s", "-j", ".text." + fn, "-e", "{fixtures}/arm/" + name, "0", "0x4"],
                        stdout=f"{fn}\n{LINES_C}:{brace_of(LINES_C, fn)}\n" * 2, stderr=""))
    return out


def nodebug_expected():
    f = elf("whereat-nodebug.elf")
    rows = [("one_helper", "whereat-one.c"), ("two_helper", "whereat-two.c"),
            # Global symbols follow every file symbol: the last one is all
            # the table can say about them.
            ("one_entry", "whereat-two.c"), ("_start", "whereat-two.c")]
    return [address(f, fn, 4) for fn, _ in rows], "".join(f"{fn}\n{file}:?\n" for fn, file in rows)


def inline_expected():
    """At entry's first instruction, leaf is inlined into middle, middle
    into entry."""
    src = "dwarf-inline.c"
    leaf, call_leaf, call_middle = (line_of(src, "leaf body"), line_of(src, "call of leaf"),
                                    line_of(src, "call of middle"))
    return (f"leaf at {src}:{leaf}\n (inlined by) middle at {src}:{call_leaf}\n"
            f" (inlined by) entry at {src}:{call_middle}\n")


USAGE = """Usage: {bin}/whereat [option(s)] [addr(s)]
 Convert addresses into line number/file name pairs.
 If no addresses are specified on the command line, they will be read from stdin
 The options are:
  @<file>                Read options from <file>
  -a --addresses         Show addresses
  -b --target=<oxlname>  Set the binary file format
  -e --exe=<executable>  Set the input file name (default is a.out)
  -i --inlines           Unwind inlined functions
  -j --section=<name>    Read section-relative offsets instead of addresses
  -p --pretty-print      Make the output easier to read for humans
  -s --basenames         Strip directory names
  -f --functions         Show function names
  -C --demangle[=style]  Demangle function names
  -R --recurse-limit     Enable a limit on recursion whilst demangling.  [Default]
  -r --no-recurse-limit  Disable a limit on recursion whilst demangling
  -h --help              Display this information
  -v --version           Display the program's version

{bin}/whereat: supported targets: elf32-littlearm elf32-littlearm-fdpic elf32-bigarm elf32-bigarm-fdpic \
elf32-little elf32-big plugin srec symbolsrec verilog tekhex binary ihex
"""

V4 = "{fixtures}/arm/dwarf-v4.elf"
V4_ELF = elf("dwarf-v4.elf")
FIRST = address(V4_ELF, "first_function")
SECOND = address(V4_ELF, "second_function")
FIRST_LINE = brace_of(LINES_C, "first_function")
SECOND_LINE = brace_of(LINES_C, "second_function")
V4_FILE = "././src/dwarf-lines.c"

CASES = []

# ---- Real fixtures: every DWARF version, code kind and byte order ------------------------------------

for fx in ["dwarf-v2.elf", "dwarf-v3.elf", "dwarf-v4.elf", "dwarf-thumb.elf", "dwarf-gz.elf"]:
    CASES.append(entry_cases(f"{fx}: each function at its opening brace", fx))
for fx in ["dwarf-v2.o", "dwarf-v3.o", "dwarf-v4.o", "dwarf-be.o"]:
    CASES += object_cases(fx)

CASES += [
    dict(name="object: addresses fall in the first allocated section that holds them",
         cmd=["whereat", "-f", "-s", "-e", "{fixtures}/arm/dwarf-v4.o", "0", "0x30", "0x64"],
         stdout=f"first_function\n{LINES_C}:{FIRST_LINE}\nfirst_function\n{LINES_C}:13\n??\n??:0\n", stderr=""),
    dict(name="Thumb object and compressed object",
         cmd=["sh", "-c", "{bin}/whereat -f -s -e {fixtures}/arm/dwarf-thumb.o 0; "
                          "{bin}/whereat -f -s -e {fixtures}/arm/dwarf-gz.o 0 0x84"],
         stdout=f"first_function\n{LINES_C}:{FIRST_LINE}\nfirst_function\n{LINES_C}:{FIRST_LINE}\n"
                f"second_function\n{LINES_C}:{SECOND_LINE}\n", stderr=""),
    dict(name="full file names, function names only on request",
         cmd=["whereat", "-e", V4, FIRST, SECOND],
         stdout=f"{V4_FILE}:{FIRST_LINE}\n{V4_FILE}:{SECOND_LINE}\n", stderr=""),
    dict(name="addresses are hexadecimal, with or without 0x, in either case",
         cmd=["whereat", "-e", V4, FIRST, FIRST[2:], SECOND.upper().replace("0X", "0x"), SECOND[2:].upper()],
         stdout=f"{V4_FILE}:{FIRST_LINE}\n" * 2 + f"{V4_FILE}:{SECOND_LINE}\n" * 2, stderr=""),
    dict(name="-a prints each address in the file's width",
         cmd=["whereat", "-a", "-e", V4, FIRST, "0x10"],
         stdout=f"0x{int(FIRST, 16):08x}\n{V4_FILE}:{FIRST_LINE}\n0x00000010\n??:0\n", stderr=""),
    dict(name="-a -p -f -s on one line each",
         cmd=["whereat", "-a", "-p", "-f", "-s", "-e", V4, FIRST, "0x10"],
         stdout=f"0x{int(FIRST, 16):08x}: first_function at {LINES_C}:{FIRST_LINE}\n0x00000010: ?? ??:0\n",
         stderr=""),
    dict(name="long options",
         cmd=["whereat", "--addresses", "--pretty-print", "--functions", "--basenames", "--exe=" + V4, FIRST],
         stdout=f"0x{int(FIRST, 16):08x}: first_function at {LINES_C}:{FIRST_LINE}\n", stderr=""),
    dict(name="unknown places: ?? with -f, then ??:0",
         cmd=["whereat", "-f", "-e", V4, "0", "0xffffffff", "0x100000000"],
         stdout="??\n??:0\n" * 3, stderr=""),
    dict(name="addresses from standard input, one per line",
         cmd=["whereat", "-f", "-s", "-e", V4], stdin=f"{FIRST}\n\n{SECOND}\n",
         stdout=f"first_function\n{LINES_C}:{FIRST_LINE}\n??\n??:0\n"
                f"second_function\n{LINES_C}:{SECOND_LINE}\n", stderr=""),
    dict(name="a line of standard input over 99 characters is read in pieces",
         cmd=["whereat", "-s", "-e", V4], stdin=FIRST + " " * (99 - len(FIRST)) + SECOND + " " * 99 + "\n",
         stdout=f"{LINES_C}:{FIRST_LINE}\n{LINES_C}:{SECOND_LINE}\n??:0\n", stderr=""),
    dict(name="-j: offsets into a section; at or past its end nothing is looked up",
         cmd=["whereat", "-f", "-s", "-j", ".text", "-e", V4,
              f"{int(FIRST, 16) - V4_ELF.section('.text').addr:#x}",
              f"{V4_ELF.section('.text').size:#x}", "0x100000"],
         stdout=f"first_function\n{LINES_C}:{FIRST_LINE}\n" + "??\n??:0\n" * 2, stderr=""),
    dict(name="-j: a section that is not allocated is never asked",
         cmd=["whereat", "-j", ".debug_info", "-e", V4, "0"], stdout="??:0\n", stderr=""),
    dict(name="-j: a section the file does not have",
         cmd=["whereat", "-j", ".nothere", "-e", V4, "0"],
         stdout="", stderr=f"{{bin}}/whereat: {V4}: cannot find section .nothere\n", status=1),
    dict(name="inlining chain with -i -p",
         cmd=["whereat", "-f", "-i", "-p", "-s", "-e", "{fixtures}/arm/dwarf-inline.elf",
              address(elf("dwarf-inline.elf"), "entry")],
         stdout=inline_expected(), stderr=""),
    dict(name="inlining chain with -i, one field per line",
         cmd=["whereat", "-f", "-i", "-s", "-e", "{fixtures}/arm/dwarf-inline.o", "0"],
         stdout=inline_expected().replace(" at ", "\n").replace(" (inlined by) ", ""), stderr=""),
    dict(name="without -i only the innermost function",
         cmd=["whereat", "-f", "-p", "-s", "-e", "{fixtures}/arm/dwarf-inline.elf",
              address(elf("dwarf-inline.elf"), "entry")],
         stdout=inline_expected().split("\n")[0] + "\n", stderr=""),
    dict(name="discriminators of one line's blocks",
         cmd=["sh", "-c", "{bin}/whereat -p -s -e {fixtures}/arm/whereat-disc.elf " +
              " ".join(address(elf("whereat-disc.elf"), "loops", d) for d in range(0, 80, 4)) +
              " | sort | uniq -c | sed 's/^ *//'"],
         stdout="".join(f"{n} whereat-disc.c:{line_of('whereat-disc.c', 'for [(]')}{d}\n" for n, d in
                        [(1, " (discriminator 10)"), (1, " (discriminator 14)"), (5, " (discriminator 2)"),
                         (2, " (discriminator 6)"), (1, " (discriminator 8)")]) +
                f"2 whereat-disc.c:{line_of('whereat-disc.c', 'for [(]') + 1}\n"
                f"2 whereat-disc.c:{line_of('whereat-disc.c', 'int pick')}\n6 whereat-disc.c:?\n", stderr=""),
    dict(name="a discriminator is not repeated for the callers of inlined code",
         cmd=["sh", "-c", "{bin}/whereat -f -i -p -s -e {fixtures}/arm/whereat-disc.elf " +
              " ".join(address(elf("whereat-disc.elf"), "loops", d) for d in range(0, 80, 4)) +
              " | grep -c 'inlined by.*discriminator'"],
         stdout="0\n", status=1),
    dict(name="a literal pool answers with its own unit's file, whatever was asked before",
         cmd=["whereat", "-f", "-s", "-e", "{fixtures}/arm/whereat-pools.elf", address(elf("whereat-pools.elf"), "two_a"),
              pool_of("whereat-pools.elf", "one_a"), pool_of("whereat-pools.elf", "one_a")],
         stdout=f"two_a\nwhereat-pool2.c:{brace_of('whereat-pool2.c', 'two_a')}\n" + "one_a\nwhereat-pool1.c:?\n" * 2,
         stderr=""),
    dict(name="big-endian executable without debugging information: symbols name the function",
         cmd=["whereat", "-f", "-e", "{fixtures}/arm/hello-be.elf", address(elf("hello-be.elf"), "count_chars", 8)],
         stdout="count_chars\nhello.c:?\n", stderr=""),
    dict(name="without debugging information each local is given its own object's file",
         cmd=["whereat", "-f", "-e", "{fixtures}/arm/whereat-nodebug.elf"] + nodebug_expected()[0],
         stdout=nodebug_expected()[1], stderr=""),
    dict(name="a stripped executable is looked up with its dynamic symbols",
         cmd=["whereat", "-f", "-e", "{fixtures}/arm/whereat-stripped.elf",
              address(elf("whereat-stripped.elf"), "two_entry", 4), "0x10"],
         stdout="two_entry\n??:?\n??\n??:0\n", stderr=""),
    dict(name="clang's default DWARF 5: reported, then the symbols answer",
         cmd=["whereat", "-f", "-s", "-e", "{fixtures}/arm/dwarf-v5.elf", FIRST, SECOND],
         stdout="first_function\ndwarf-lines.c:?\nsecond_function\ndwarf-lines.c:?\n",
         stderr="{bin}/whereat: DWARF error: invalid or unhandled FORM value: 0x25\n"),
]

# ---- Demangling ---------------------------------------------------------------------------------------

CXX = elf("whereat-cxx.elf")
CXX_NAMES = [("_ZNK6device5Meter4readEi", "device::Meter::read(int) const"),
             ("_ZN6device5widenEl", "device::widen(long)"),
             ("_ZN6device5twiceIiEET_S1_", "int device::twice<int>(int)")]
CXX_ADDRS = [address(CXX, m) for m, _ in CXX_NAMES]
CASES += [
    dict(name="C++: linkage names without -C",
         cmd=["whereat", "-f", "-s", "-p", "-e", "{fixtures}/arm/whereat-cxx.elf"] + CXX_ADDRS,
         stdout="".join(f"{m} at whereat-cxx.cpp:{line_of('whereat-cxx.cpp', p) + 1}\n" for (m, _), p in
                        zip(CXX_NAMES, [r"Meter::read", r"^long widen", r"T twice"])), stderr=""),
    dict(name="C++: -C demangles",
         cmd=["whereat", "-f", "-C", "-e", "{fixtures}/arm/whereat-cxx.elf"] + CXX_ADDRS,
         stdout="".join(f"{d}\n././src/whereat-cxx.cpp:{line_of('whereat-cxx.cpp', p) + 1}\n" for (_, d), p in
                        zip(CXX_NAMES, [r"Meter::read", r"^long widen", r"T twice"])), stderr=""),
    dict(name="C++: --demangle=auto, -r and -R",
         cmd=["whereat", "-f", "-p", "-s", "--demangle=auto", "-r", "-R", "--no-recursion-limit",
              "-e", "{fixtures}/arm/whereat-cxx.elf", CXX_ADDRS[0]],
         stdout=f"{CXX_NAMES[0][1]} at whereat-cxx.cpp:{line_of('whereat-cxx.cpp', 'Meter::read') + 1}\n",
         stderr=""),
    dict(name="C++: a style that does not exist",
         cmd=["whereat", "--demangle=klingon", "-e", "{fixtures}/arm/whereat-cxx.elf", CXX_ADDRS[0]],
         stdout="", stderr="{bin}/whereat: unknown demangling style `klingon'\n", status=1),
    dict(name="-C on a C name leaves it",
         cmd=["whereat", "-f", "-C", "-p", "-s", "-e", V4, FIRST],
         stdout=f"first_function at {LINES_C}:{FIRST_LINE}\n", stderr=""),
]

# ---- Compressed and separate debugging information -------------------------------------------------------

CASES += [
    entry_cases(".zdebug_ sections", "dwarf-v4.elf", prog="prog", files={"prog": zdebug_copy("dwarf-v4.elf")}),
    entry_cases("separate debug file found by debug link", "dwarf-v4.elf", prog="bin/prog",
                files={"bin/" + k: v for k, v in with_debug_link("dwarf-v4.elf", "prog.debug").items()}),
    entry_cases("debug link file under .debug/ next to the program", "dwarf-v4.elf", prog="prog",
                files={(".debug/" if k != "prog" else "") + k: v
                       for k, v in with_debug_link("dwarf-v4.elf", "prog.dbg").items()}),
    dict(name="a debug file whose CRC differs is not taken",
         cmd=["whereat", "-f", "-s", "-e", "prog", FIRST], files=with_debug_link("dwarf-v4.elf", "prog.debug", True),
         stdout=f"first_function\n{LINES_C}:?\n", stderr=""),
    entry_cases("separate debug file found by build identifier", "dwarf-v4.elf", prog="prog",
                files=with_build_id("dwarf-v4.elf")),
    dict(name="no separate debug file: the symbols answer",
         cmd=["whereat", "-f", "-s", "-e", "prog", FIRST], files={"prog": stripped("dwarf-v4.elf")},
         stdout=f"first_function\n{LINES_C}:?\n", stderr=""),
    # The names the alternate file gives are its own (upper case).
    entry_cases("names from an alternate debug file", "dwarf-v4.elf", prog="prog", files=with_alt_file("dwarf-v4.elf"),
                shown=str.upper),
    dict(name="alternate debug file missing: the symbols name the functions",
         cmd=["whereat", "-f", "-s", "-p", "-e", "prog", FIRST], files=with_alt_file("dwarf-v4.elf", False),
         stdout=f"first_function at {LINES_C}:{FIRST_LINE}\n", stderr=""),
]


# ---- Debug files named by the program that are not regular files ----------------------------------------

def fifo(path):
    os.mkfifo(path)


def not_regular(name, debug_file):
    """The stripped fixture, its debug link or build identifier naming
    something that is not a regular file."""
    if name.startswith(".build-id/"):
        return {"prog": stripped("dwarf-v4.elf", add=[build_id_note()]), name: debug_file}
    files = {"prog": stripped("dwarf-v4.elf", add=[debuglink(name, 0)])}
    if debug_file is not None:
        files[name] = debug_file
    return files


# Each is skipped as no debug file at all, at once: a FIFO would block
# the open, /dev/zero would never end, a directory cannot be read.
CASES += [
    dict(name=f"a separate debug file that is {what} is skipped",
         cmd=["whereat", "-f", "-s", "-e", "prog", FIRST], files=files, timeout=10,
         stdout=f"first_function\n{LINES_C}:?\n", stderr="")
    for what, files in [
        ("a FIFO named by the debug link", not_regular("prog.debug", fifo)),
        ("/dev/zero reached through ../", not_regular("../" * 40 + "dev/zero", None)),
        ("a directory named by the debug link", not_regular("prog.debug", os.mkdir)),
        ("a FIFO named by the build identifier", not_regular(build_id_path(), fifo)),
        ("a directory named by the build identifier", not_regular(build_id_path(), os.mkdir)),
    ]
] + [
    dict(name="an alternate debug file that is a FIFO is skipped",
         cmd=["whereat", "-f", "-s", "-p", "-e", "prog", FIRST],
         files={**with_alt_file("dwarf-v4.elf", False), "shared.alt": fifo}, timeout=10,
         stdout=f"first_function at {LINES_C}:{FIRST_LINE}\n", stderr=""),
]

# ---- DWARF built here: version 5 line tables and damaged units --------------------------------------------

CASES += [
    dict(name="DWARF 5 line table with an MD5 column",
         cmd=["whereat", "-f", "-p", "-e", "md5.elf", "0x8000", "0x8008", "0x8012", "0x8024", "0x8040"],
         files={"md5.elf": dwarf5_md5_file()},
         stdout="alpha at /work/src/md5.c:10\nalpha at /work/src/md5.c:11\n"
                "alpha at /work/src/md5.c:12 (discriminator 3)\nbeta at /work/src/md5.c:20\n?? ??:0\n", stderr=""),
    dict(name="a loop of abstract origins is reported; the symbols answer",
         cmd=["whereat", "-f", "-p", "-i", "-e", "loop.elf", "0x8004", "0x8024"],
         files={"loop.elf": origin_loop_file()}, stdout="alpha at built.c:?\nbeta at built.c:?\n",
         stderr="{bin}/whereat: DWARF error: abstract instance recursion detected\n"),
    dict(name="a bad unit header is reported once and the units after it answer",
         cmd=["whereat", "-f", "-p", "-e", "bad.elf", "0x8004", "0x8004", "0x8024"],
         files={"bad.elf": bad_then_good_file()},
         stdout="alpha at good.c:10\nalpha at good.c:10\nbeta at good.c:20\n",
         stderr="{bin}/whereat: DWARF error: found dwarf version '9', this reader only handles version 2, 3, 4 "
                "and 5 information\n"),
    dict(name="an impossible uncompressed size in a .zdebug_ section",
         cmd=["whereat", "-f", "-p", "-e", "big.elf", "0x8004"], files={"big.elf": oversized_file("zdebug")},
         stdout="", stderr="{bin}/whereat: big.elf: unable to initialize decompress status for section .zdebug_info\n"
                           "{bin}/whereat: big.elf: bad value\n", status=1),
    dict(name="an impossible uncompressed size in a compression header",
         cmd=["whereat", "-f", "-p", "-e", "big.elf", "0x8004"], files={"big.elf": oversized_file("chdr")},
         stdout="", stderr="{bin}/whereat: big.elf: unable to initialize decompress status for section .debug_info\n"
                           "{bin}/whereat: big.elf: bad value\n", status=1),
    dict(name="compressed bytes said to run past the end of the file",
         cmd=["whereat", "-f", "-p", "-e", "big.elf", "0x8004"], files={"big.elf": oversized_file("stored")},
         stdout="alpha at built.c:?\n",
         stderr="{bin}/whereat: warning: big.elf has a corrupt section with a size (c0000000) larger than the file "
                "size\n{bin}/whereat: error: big.elf(.debug_info) is too large (0xc0000000 bytes)\n"),
    dict(name="DWARF 1 through the generic ELF target",
         cmd=["whereat", "-f", "-p", "-e", "d1.elf", "0x1004", "0x1008", "0x1024", "0x1034", "0x1040"],
         files={"d1.elf": dwarf1_file()},
         stdout="d1_first at d1.c:3\nd1_first at d1.c:4\nd1_second at d1.c:9\nd1_second at d1.c:10\n?? ??:0\n",
         stderr=""),
    dict(name="stabs: directory and file joined, function names cut at the colon",
         cmd=["whereat", "-f", "-p", "-e", "stab.elf", "0x8000", "0x8008", "0x801c", "0x8024", "0x8030"],
         files={"stab.elf": stabs_file()},
         stdout="st_first at /work/src/stab.c:5\nst_first at /work/src/stab.c:6\nst_first at /work/src/stab.c:8\n"
                "st_second at /work/src/stab.c:11\nst_second at /work/src/stab.c:12\n", stderr=""),
]

# ---- Files and options ---------------------------------------------------------------------------------

CASES += [
    dict(name="-h: usage on standard output", cmd=["whereat", "-h"],
         stdout=USAGE + "Report bugs to <https://bugs.korvel.invalid/>\n", stderr=""),
    dict(name="-H and --help", cmd=["sh", "-c", "{bin}/whereat -H; {bin}/whereat --help"],
         stdout=(USAGE + "Report bugs to <https://bugs.korvel.invalid/>\n") * 2, stderr=""),
    dict(name="an unknown option: usage on standard error", cmd=["whereat", "-x"],
         stdout="", stderr="{bin}/whereat: invalid option -- 'x'\n" + USAGE, status=1),
    dict(name="-v: version banner", cmd=["sh", "-c", "{bin}/whereat -v | head -1; {bin}/whereat --version | head -1"],
         stdout="ZUN whereat (ZUN Korvel) 2.32\n" * 2, stderr=""),
    dict(name="default file a.out", cmd=["whereat", FIRST], files={"a.out": fixture("dwarf-v4.elf")},
         stdout=f"{V4_FILE}:{FIRST_LINE}\n", stderr=""),
    dict(name="missing file", cmd=["whereat", "-e", "nothere", "0"],
         stdout="", stderr="{bin}/whereat: 'nothere': No such file\n", status=1),
    dict(name="a.out missing", cmd=["whereat", "0"],
         stdout="", stderr="{bin}/whereat: 'a.out': No such file\n", status=1),
    dict(name="an empty file", cmd=["whereat", "-e", "empty", "0"], files={"empty": b""},
         stdout="", stderr="", status=1),
    dict(name="a directory", cmd=["whereat", "-e", "dir", "0"], files={"dir": lambda p: os.mkdir(p)},
         stdout="", stderr="{bin}/whereat: Warning: 'dir' is a directory\n", status=1),
    dict(name="not an object file", cmd=["whereat", "-e", "{fixtures}/src/hello.c", "0"],
         stdout="", stderr="{bin}/whereat: {fixtures}/src/hello.c: file format not recognized\n", status=1),
    dict(name="an archive", cmd=["whereat", "-e", "lib.a", "0"],
         files={"lib.a": archive_of(("dwarf-v4.o", fixture("dwarf-v4.o")))},
         stdout="", stderr="{bin}/whereat: lib.a: cannot get addresses from archive\n", status=1),
    dict(name="-b: a target that does not exist", cmd=["whereat", "-b", "elf32-nothing", "-e", V4, FIRST],
         stdout="", stderr=f"{{bin}}/whereat: {V4}: invalid oxl target\n", status=1),
    dict(name="-b: the generic target reads the file too",
         cmd=["whereat", "-b", "elf32-little", "-f", "-s", "-e", V4, FIRST],
         stdout=f"first_function\n{LINES_C}:{FIRST_LINE}\n", stderr=""),
    # Hex files are recognised in the search; they carry no lines or
    # symbols, so every address is unknown.
    dict(name="an Intel hex file", cmd=["whereat", "-f", "-e", "two.hex", "0x10", "0x1f"],
         files={"two.hex": plainfmt.TWO_SECTIONS}, stdout="??\n??:0\n??\n??:0\n", stderr=""),
    dict(name="S-records", cmd=["whereat", "-e", "s.srec", "0x1000"],
         files={"s.srec": plainfmt.SREC_SPLIT}, stdout="??:0\n", stderr=""),
    dict(name="Tektronix hex", cmd=["whereat", "-a", "-e", "f.tek", "0x100"],
         files={"f.tek": plainfmt.TEKHEX}, stdout="0x00000100\n??:0\n", stderr=""),
    dict(name="options from a response file", cmd=["whereat", "@opts", FIRST],
         files={"opts": f"-f -s -e {os.path.join(ARM, 'dwarf-v4.elf')}\n"},
         stdout=f"first_function\n{LINES_C}:{FIRST_LINE}\n", stderr=""),
    dict(name="output to a full disk fails the run",
         cmd=["sh", "-c", "{bin}/whereat -e {fixtures}/arm/dwarf-v4.o 0 >/dev/full"],
         stdout="", stderr="{bin}/whereat: error writing standard output: No space left on device\n", status=1),
    dict(name="output of addresses read from standard input to a full disk fails the run",
         cmd=["sh", "-c", "{bin}/whereat -f -e {fixtures}/arm/dwarf-v4.o >/dev/full"], stdin="0\n0x30\n",
         stdout="", stderr="{bin}/whereat: error writing standard output: No space left on device\n", status=1),

]
