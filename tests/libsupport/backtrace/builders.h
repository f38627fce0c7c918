// Byte builders of the backtrace tests: 64-bit ELF files with chosen
// sections and symbols, and DWARF 2-4 sections (entries with their
// abbreviations, line programs, range lists), in either byte order.
#ifndef TESTS_LIBSUPPORT_BACKTRACE_BUILDERS_H
#define TESTS_LIBSUPPORT_BACKTRACE_BUILDERS_H

#include "byte_builder.h"
#include "dwarf_line_ops.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bt_test {

using korvel_test::Bytes;

// ---- ELF ---------------------------------------------------------------------

struct ElfSection {
  std::string name;
  uint32_t type = 1;  // SHT_PROGBITS
  uint64_t flags = 0;
  uint64_t addr = 0;
  std::string data;
  uint32_t link = 0;
};

struct ElfSymbol {
  std::string name;
  uint64_t value;
  uint64_t size;
  uint8_t type;  // STT_*
  uint16_t shndx;
};

// .symtab and .strtab contents for the symbols (a null symbol first).
inline std::pair<std::string, std::string> symbol_table(const std::vector<ElfSymbol> &syms, bool big = false)
{
  Bytes tab(big), str(big);
  str.u8(0);
  tab.raw(std::string(24, '\0'));
  for (auto &s : syms) {
    tab.u32(str.s.size()).u8(0x10 | s.type).u8(0).u16(s.shndx).u64(s.value).u64(s.size);
    str.str(s.name);
  }
  return {tab.s, str.s};
}

// An ELF file: header, section contents, the section-name table, then the
// section headers.  Sections are numbered from 1 in the order given.
struct ElfFile {
  bool big = false;
  uint8_t elf_class = 2;
  uint16_t type = 2;  // ET_EXEC
  uint16_t machine = 62;
  uint32_t flags = 0;
  std::vector<ElfSection> sections;

  // Offsets in the built file.
  static constexpr size_t e_shoff = 40, e_shnum = 60, e_shstrndx = 62;

  std::string build() const
  {
    Bytes out(big);
    out.raw(std::string(64, '\0'));
    std::vector<uint64_t> offsets;
    Bytes names(big);
    names.u8(0);
    std::vector<uint32_t> name_offsets;
    for (auto &sec : sections) {
      while (out.s.size() % 8)
        out.u8(0);
      offsets.push_back(out.s.size());
      out.raw(sec.data);
      name_offsets.push_back(names.s.size());
      names.str(sec.name);
    }
    uint32_t shstr_name = names.s.size();
    names.str(".shstrtab");
    uint64_t names_off = out.s.size();
    out.raw(names.s);
    while (out.s.size() % 8)
      out.u8(0);
    uint64_t shoff = out.s.size();
    out.raw(std::string(64, '\0'));
    for (size_t i = 0; i < sections.size(); i++) {
      auto &sec = sections[i];
      out.u32(name_offsets[i]).u32(sec.type).u64(sec.flags).u64(sec.addr).u64(offsets[i]).u64(sec.data.size());
      out.u32(sec.link).u32(0).u64(8).u64(sec.type == 2 ? 24 : 0);
    }
    out.u32(shstr_name).u32(3).u64(0).u64(0).u64(names_off).u64(names.s.size()).u32(0).u32(0).u64(1).u64(0);

    std::string &h = out.s;
    h[0] = 0x7f;
    h[1] = 'E';
    h[2] = 'L';
    h[3] = 'F';
    h[4] = static_cast<char>(elf_class);
    h[5] = big ? 2 : 1;
    h[6] = 1;
    out.put(16, type, 2);
    out.put(18, machine, 2);
    out.put(20, 1, 4);
    out.put(e_shoff, shoff, 8);
    out.put(48, flags, 4);
    out.put(52, 64, 2);
    out.put(58, 64, 2);
    out.put(e_shnum, sections.size() + 2, 2);
    out.put(e_shstrndx, sections.size() + 1, 2);
    return out.s;
  }
};

// ---- DWARF -------------------------------------------------------------------

namespace dw {
enum : unsigned {
  TAG_compile_unit = 0x11,
  TAG_subprogram = 0x2e,
  TAG_inlined_subroutine = 0x1d,
  TAG_lexical_block = 0x0b,
  AT_name = 0x03,
  AT_stmt_list = 0x10,
  AT_low_pc = 0x11,
  AT_high_pc = 0x12,
  AT_comp_dir = 0x1b,
  AT_abstract_origin = 0x31,
  AT_specification = 0x47,
  AT_ranges = 0x55,
  AT_call_file = 0x58,
  AT_call_line = 0x59,
  AT_linkage_name = 0x6e,
  FORM_addr = 0x01,
  FORM_data1 = 0x0b,
  FORM_data4 = 0x06,
  FORM_string = 0x08,
  FORM_strp = 0x0e,
  FORM_udata = 0x0f,
  FORM_ref4 = 0x13,
  FORM_indirect = 0x16,
  FORM_sec_offset = 0x17,
};
}  // namespace dw

// One attribute: its form and encoded value, or a reference (ref4,
// unit-relative) to the entry with the given label.
struct Attr {
  unsigned name;
  unsigned form;
  std::string bytes;
  std::string ref;
};

struct Die {
  unsigned tag;
  std::vector<Attr> attrs;
  std::vector<Die> children;
  std::string label;
};

struct Unit {
  int version = 4;
  int addr_size = 8;
  bool dwarf64 = false;
  std::vector<Die> dies;
};

struct Sections {
  std::string info, abbrev, line, ranges, str;
};

// Attribute makers for one byte order.
struct AttrMaker {
  bool big = false;
  int addr_size = 8;

  Attr addr(unsigned name, uint64_t v) const { return {name, dw::FORM_addr, Bytes(big).un(v, addr_size).s, ""}; }
  Attr data4(unsigned name, uint64_t v) const { return {name, dw::FORM_data4, Bytes(big).u32(v).s, ""}; }
  Attr udata(unsigned name, uint64_t v) const { return {name, dw::FORM_udata, Bytes(big).uleb(v).s, ""}; }
  Attr string(unsigned name, std::string_view v) const { return {name, dw::FORM_string, Bytes(big).str(v).s, ""}; }
  Attr strp(unsigned name, uint64_t off) const { return {name, dw::FORM_strp, Bytes(big).u32(off).s, ""}; }
  Attr sec(unsigned name, uint64_t v) const { return {name, dw::FORM_sec_offset, Bytes(big).u32(v).s, ""}; }
  Attr ref(unsigned name, std::string label) const { return {name, dw::FORM_ref4, std::string(4, '\0'), label}; }
  // low_pc and high_pc (as an offset) of [low, high).
  std::vector<Attr> pcs(uint64_t low, uint64_t high) const
  {
    return {addr(dw::AT_low_pc, low), data4(dw::AT_high_pc, high - low)};
  }
};

// Lays out the units: each entry gets an abbreviation of its own, each
// unit its own abbreviation table.
inline Sections build_dwarf(const std::vector<Unit> &units, bool big = false)
{
  Sections out;
  for (auto &unit : units) {
    Bytes abbrev(big), body(big);
    uint64_t code = 1;
    std::map<std::string, size_t> labels;
    std::vector<std::pair<size_t, std::string>> refs;
    size_t header = unit.dwarf64 ? 23 : 11;
    auto emit = [&](auto &self, const Die &die) -> void {
      if (!die.label.empty())
        labels[die.label] = header + body.s.size();
      abbrev.uleb(code).uleb(die.tag).u8(die.children.empty() ? 0 : 1);
      for (auto &a : die.attrs)
        abbrev.uleb(a.name).uleb(a.form);
      abbrev.uleb(0).uleb(0);
      body.uleb(code++);
      for (auto &a : die.attrs) {
        if (!a.ref.empty())
          refs.push_back({body.s.size(), a.ref});
        body.raw(a.bytes);
      }
      if (!die.children.empty()) {
        for (auto &c : die.children)
          self(self, c);
        body.u8(0);
      }
    };
    for (auto &d : unit.dies)
      emit(emit, d);
    abbrev.uleb(0);
    for (auto &[at, label] : refs)
      body.put(at, labels.at(label), 4);

    Bytes u(big);
    if (unit.dwarf64)
      u.u32(0xffffffff).u64(body.s.size() + 2 + 8 + 1);
    else
      u.u32(body.s.size() + 2 + 4 + 1);
    u.u16(unit.version).un(out.abbrev.size(), unit.dwarf64 ? 8 : 4).u8(unit.addr_size).raw(body.s);
    out.info += u.s;
    out.abbrev += abbrev.s;
  }
  return out;
}

// A line program of version 2-4 with its header; ops holds the opcodes.
struct LineProgram : korvel_test::LineOps<LineProgram> {
  bool big = false;
  int version = 4;
  bool dwarf64 = false;
  int addr_size = 8;
  unsigned min_insn = 1, max_ops = 1, line_range = 14, opcode_base = 13;
  int line_base = -5;
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, unsigned>> files;  // name, directory index
  Bytes ops;

  explicit LineProgram(bool big_endian = false) : big(big_endian), ops(big_endian) {}

  Bytes &line_ops() { return ops; }
  int line_addr_size() const { return addr_size; }

  // A row at line + delta after advancing the address by adv.
  LineProgram &special(unsigned adv, int delta)
  {
    ops.u8(opcode_base + (delta - line_base) + line_range * adv);
    return *this;
  }

  std::string build() const
  {
    static const uint8_t std_lengths[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    Bytes h(big);
    h.u8(min_insn);
    if (version >= 4)
      h.u8(max_ops);
    h.u8(1).u8(static_cast<uint8_t>(line_base)).u8(line_range).u8(opcode_base);
    for (unsigned i = 1; i < opcode_base; i++)
      h.u8(i <= 12 ? std_lengths[i - 1] : 1);
    for (auto &d : dirs)
      h.str(d);
    h.u8(0);
    for (auto &[name, dir] : files)
      h.str(name).uleb(dir).uleb(0).uleb(0);
    h.u8(0);
    Bytes rest(big);
    rest.u16(version).un(h.s.size(), dwarf64 ? 8 : 4).raw(h.s).raw(ops.s);
    Bytes out(big);
    if (dwarf64)
      out.u32(0xffffffff).u64(rest.s.size());
    else
      out.u32(rest.s.size());
    out.raw(rest.s);
    return out.s;
  }
};

// One unit "<cu>" in "/src" covering [0x1000, 0x1100), with a function
// "fn" over [0x1000, 0x1080) and rows for line 10 at 0x1000 and line 11 at
// 0x1010.
inline Sections simple_module(bool big = false, const std::string &cu = "t.c")
{
  AttrMaker a{big, 8};
  LineProgram lp(big);
  lp.files = {{cu, 0}};
  lp.set_address(0x1000).advance_line(9).copy().special(0x10, 1).advance_pc(0xf0).end_sequence();
  std::vector<Attr> cu_attrs = {a.string(dw::AT_name, cu), a.string(dw::AT_comp_dir, "/src"),
                                a.sec(dw::AT_stmt_list, 0)};
  for (auto &x : a.pcs(0x1000, 0x1100))
    cu_attrs.push_back(x);
  std::vector<Attr> fn_attrs = {a.string(dw::AT_name, "fn")};
  for (auto &x : a.pcs(0x1000, 0x1080))
    fn_attrs.push_back(x);
  Unit u;
  u.dies = {Die{dw::TAG_compile_unit, cu_attrs, {Die{dw::TAG_subprogram, fn_attrs, {}, ""}}, ""}};
  Sections s = build_dwarf({u}, big);
  s.line = lp.build();
  return s;
}

}  // namespace bt_test

#endif
