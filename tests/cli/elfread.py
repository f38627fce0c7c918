"""A small ELF reader for the program cases: the file header, the section
headers, section contents and symbols of an ELF32 or ELF64 file of either
byte order, and where each header field lies in the file, so that a case can
damage one field of a fixture.

Each on-disk record is laid out once below (its fields in order with their
struct codes per class); everything else reads and writes through those
layouts.
"""
import struct

SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_NOTE, SHT_NOBITS, SHT_DYNSYM = 1, 2, 3, 7, 8, 11
SHF_ALLOC, SHF_EXECINSTR, SHF_COMPRESSED = 2, 4, 0x800
ET_CORE = 4
EI_CLASS, EI_DATA, EI_OSABI = 4, 5, 7
IDENT_SIZE = 16


class Layout:
    """One record: field names and their struct codes, for ELF32 and ELF64."""

    def __init__(self, start, fields32, fields64):
        self.start = start  # offset of the first field in the record
        self.fields = {1: fields32, 2: fields64}

    def _split(self, cls):
        names = [n for n, _ in self.fields[cls]]
        return names, "".join(c for _, c in self.fields[cls])

    def size(self, cls):
        return self.start + struct.calcsize("<" + self._split(cls)[1])

    def offset(self, cls, field):
        """The offset of a field from the start of the record."""
        at = self.start
        for name, code in self.fields[cls]:
            if name == field:
                return at
            at += struct.calcsize("<" + code)
        raise KeyError(field)

    def code(self, cls, field):
        return dict(self.fields[cls])[field]

    def unpack(self, cls, e, data, at):
        names, codes = self._split(cls)
        return dict(zip(names, struct.unpack_from(e + codes, data, at + self.start)))

    def pack(self, cls, e, **values):
        """The record's bytes after the start (every field must be given)."""
        names, codes = self._split(cls)
        return struct.pack(e + codes, *(values[n] for n in names))


EHDR = Layout(IDENT_SIZE,
              [("e_type", "H"), ("e_machine", "H"), ("e_version", "I"), ("e_entry", "I"), ("e_phoff", "I"),
               ("e_shoff", "I"), ("e_flags", "I"), ("e_ehsize", "H"), ("e_phentsize", "H"), ("e_phnum", "H"),
               ("e_shentsize", "H"), ("e_shnum", "H"), ("e_shstrndx", "H")],
              [("e_type", "H"), ("e_machine", "H"), ("e_version", "I"), ("e_entry", "Q"), ("e_phoff", "Q"),
               ("e_shoff", "Q"), ("e_flags", "I"), ("e_ehsize", "H"), ("e_phentsize", "H"), ("e_phnum", "H"),
               ("e_shentsize", "H"), ("e_shnum", "H"), ("e_shstrndx", "H")])
SHDR = Layout(0,
              [("sh_name", "I"), ("sh_type", "I"), ("sh_flags", "I"), ("sh_addr", "I"), ("sh_offset", "I"),
               ("sh_size", "I"), ("sh_link", "I"), ("sh_info", "I"), ("sh_addralign", "I"), ("sh_entsize", "I")],
              [("sh_name", "I"), ("sh_type", "I"), ("sh_flags", "Q"), ("sh_addr", "Q"), ("sh_offset", "Q"),
               ("sh_size", "Q"), ("sh_link", "I"), ("sh_info", "I"), ("sh_addralign", "Q"), ("sh_entsize", "Q")])
PHDR = Layout(0,
              [("p_type", "I"), ("p_offset", "I"), ("p_vaddr", "I"), ("p_paddr", "I"), ("p_filesz", "I"),
               ("p_memsz", "I"), ("p_flags", "I"), ("p_align", "I")],
              [("p_type", "I"), ("p_flags", "I"), ("p_offset", "Q"), ("p_vaddr", "Q"), ("p_paddr", "Q"),
               ("p_filesz", "Q"), ("p_memsz", "Q"), ("p_align", "Q")])
SYM = Layout(0,
             [("st_name", "I"), ("st_value", "I"), ("st_size", "I"), ("st_info", "B"), ("st_other", "B"),
              ("st_shndx", "H")],
             [("st_name", "I"), ("st_info", "B"), ("st_other", "B"), ("st_shndx", "H"), ("st_value", "Q"),
              ("st_size", "Q")])


def byte_order(data):
    return ">" if data[EI_DATA] == 2 else "<"


class Section:
    """A section header: its index, the file offset of the header (`at`),
    its name, and its fields without the "sh_" prefix (`name_at` for
    sh_name); `fields` holds them all by their record names."""

    def __init__(self, index, at, fields, name):
        for k, v in fields.items():
            setattr(self, k[3:], v)
        self.index, self.at, self.name, self.name_at, self.fields = index, at, name, fields["sh_name"], fields


class Symbol:
    def __init__(self, name, fields, dynamic):
        self.name, self.dynamic = name, dynamic
        self.value, self.size, self.shndx = fields["st_value"], fields["st_size"], fields["st_shndx"]
        self.type, self.bind = fields["st_info"] & 0xF, fields["st_info"] >> 4


class Elf:
    """The headers, section names and symbols of an ELF file (a fixture or
    a file a case built: nothing here checks for damage)."""

    def __init__(self, data):
        assert data[:4] == b"\x7fELF", "not an ELF file"
        self.data = data
        self.cls, self.e = data[EI_CLASS], byte_order(data)
        for k, v in EHDR.unpack(self.cls, self.e, data, 0).items():
            setattr(self, k[2:], v)
        raw = [SHDR.unpack(self.cls, self.e, data, self.shoff + i * self.shentsize) for i in range(self.shnum)]
        names_at = raw[self.shstrndx]["sh_offset"] if raw else 0
        self.sections = [Section(i, self.shoff + i * self.shentsize, h, self.cstr(names_at + h["sh_name"]))
                         for i, h in enumerate(raw)]
        self.names = [s.name for s in self.sections]
        self.symbols = []
        for s in self.sections:
            if s.type not in (SHT_SYMTAB, SHT_DYNSYM):
                continue
            strings = self.sections[s.link].offset
            for j in range(1, s.size // s.entsize):
                f = SYM.unpack(self.cls, self.e, data, s.offset + j * s.entsize)
                self.symbols.append(Symbol(self.cstr(strings + f["st_name"]), f, s.type == SHT_DYNSYM))

    def cstr(self, at):
        return self.data[at:self.data.index(b"\0", at)].decode()

    def index(self, name):
        return self.names.index(name)

    def section(self, name):
        return self.sections[self.index(name)]

    def contents(self, name):
        s = self.section(name)
        return self.data[s.offset:s.offset + s.size]

    def symbol(self, name):
        for s in self.symbols:
            if s.name == name:
                return s
        raise AssertionError(f"no symbol {name}")


def put(data, at, code, value, e):
    out = bytearray(data)
    struct.pack_into(e + code, out, at, value)
    return bytes(out)


def with_header_field(data, field, value):
    """A copy of an ELF file with one field of its file header replaced."""
    cls, e = data[EI_CLASS], byte_order(data)
    return put(data, EHDR.offset(cls, field), EHDR.code(cls, field), value, e)


def with_section_field(data, name, field, value):
    """A copy of an ELF file with one field of the named section's header
    replaced (every section of that name)."""
    elf = Elf(data)
    for s in elf.sections:
        if s.name == name:
            data = put(data, s.at + SHDR.offset(elf.cls, field), SHDR.code(elf.cls, field), value, elf.e)
    assert data is not elf.data, f"no section {name}"
    return data


def with_segment_field(data, index, field, value):
    """A copy of an ELF file with one field of program header `index`
    replaced."""
    elf = Elf(data)
    at = elf.phoff + index * elf.phentsize + PHDR.offset(elf.cls, field)
    return put(data, at, PHDR.code(elf.cls, field), value, elf.e)


# The record sizes and a few field places of the two classes, known by
# heart, so that a slip in the layouts above shows at once.
assert [EHDR.size(c) for c in (1, 2)] == [52, 64] and [SHDR.size(c) for c in (1, 2)] == [40, 64]
assert [PHDR.size(c) for c in (1, 2)] == [32, 56] and [SYM.size(c) for c in (1, 2)] == [16, 24]
assert [EHDR.offset(c, "e_shoff") for c in (1, 2)] == [32, 40] and EHDR.offset(2, "e_phnum") == 56
assert SHDR.offset(1, "sh_offset") == 16 and PHDR.offset(2, "p_filesz") == 32 and SYM.offset(2, "st_value") == 8
