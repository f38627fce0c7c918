// A small writer of ELF32 relocatable objects for the link tests,
// benchmarks and fuzz targets: sections with contents, symbols, REL or RELA
// relocations and section groups, for inputs no compiler makes (or makes
// only with much noise).
//
// Sections and symbols are numbered in the order they are added (add_*
// returns the number); build() puts the local symbols before the global
// ones, appends the relocation sections, .symtab, .strtab and .shstrtab,
// and resolves the numbers.  A group lists its members' relocation
// sections too, as an assembler would.
#ifndef KORVEL_BUILDERS_ELF_OBJECT_BUILDER_H
#define KORVEL_BUILDERS_ELF_OBJECT_BUILDER_H

#include "byte_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvel_test {

struct ElfObject {
  // Section indices a symbol may name instead of a section it added.
  static constexpr int UNDEF = -1;
  static constexpr int ABS = -2;
  static constexpr int COMMON = -3;

  struct Reloc {
    uint32_t offset;
    int symbol;  // a number add_symbol returned, or -1 for symbol index 0
    uint32_t type;
    int32_t addend = 0;
  };
  struct Section {
    std::string name;
    uint32_t type = 1;  // SHT_PROGBITS
    uint32_t flags = 0;
    uint32_t align = 1;
    uint32_t entsize = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    std::string data;
    int64_t nobits_size = -1;  // the size of an SHT_NOBITS section
    bool rela = false;
    std::vector<Reloc> relocs;
    // An SHT_GROUP section: its flags word, its members and its signature.
    uint32_t group_flags = 0;
    std::vector<int> members;
    int signature = -1;
  };
  struct Symbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t bind = 0;  // STB_LOCAL
    uint8_t type = 0;  // STT_NOTYPE
    uint8_t other = 0;
    int section = UNDEF;
  };

  bool big = false;
  uint16_t machine = 40;          // EM_ARM
  uint32_t e_flags = 0x05000000;  // EABI version 5
  std::vector<Section> sections;
  std::vector<Symbol> symbols;

  int add_section(Section s)
  {
    sections.push_back(std::move(s));
    return static_cast<int>(sections.size()) - 1;
  }
  int add_section(const std::string &name, uint32_t type, uint32_t flags, const std::string &data, uint32_t align = 1,
                  uint32_t entsize = 0)
  {
    Section s;
    s.name = name;
    s.type = type;
    s.flags = flags;
    s.data = data;
    s.align = align;
    s.entsize = entsize;
    return add_section(std::move(s));
  }
  int add_symbol(const std::string &name, int section, uint32_t value, uint8_t bind = 1 /* STB_GLOBAL */,
                 uint8_t type = 0, uint32_t size = 0, uint8_t other = 0)
  {
    symbols.push_back({name, value, size, bind, type, other, section});
    return static_cast<int>(symbols.size()) - 1;
  }
  // The section symbol of a section.
  int section_symbol(int section) { return add_symbol("", section, 0, 0, 3 /* STT_SECTION */); }
  void reloc(int section, uint32_t offset, int symbol, uint32_t type, int32_t addend = 0)
  {
    sections[static_cast<size_t>(section)].relocs.push_back({offset, symbol, type, addend});
  }
  // A COMDAT group of members whose signature is symbol signature.
  int add_group(const std::string &name, int signature, const std::vector<int> &members, uint32_t flags = 1)
  {
    Section s;
    s.name = name;
    s.type = 17;  // SHT_GROUP
    s.align = 4;
    s.entsize = 4;
    s.group_flags = flags;
    s.members = members;
    s.signature = signature;
    for (int m : members)
      sections[static_cast<size_t>(m)].flags |= 0x200;  // SHF_GROUP
    return add_section(std::move(s));
  }

  std::string build() const
  {
    const size_t nsec = sections.size();
    // Symbol order: null, locals, globals.
    std::vector<int> sym_index(symbols.size());
    uint32_t next = 1;
    for (size_t i = 0; i < symbols.size(); i++)
      if (symbols[i].bind == 0)
        sym_index[i] = static_cast<int>(next++);
    const uint32_t first_global = next;
    for (size_t i = 0; i < symbols.size(); i++)
      if (symbols[i].bind != 0)
        sym_index[i] = static_cast<int>(next++);

    // Header indices: 0, the sections, their relocation sections, .symtab,
    // .strtab, .shstrtab.
    std::vector<uint32_t> rel_index(nsec, 0);
    uint32_t shnum = static_cast<uint32_t>(nsec) + 1;
    for (size_t i = 0; i < nsec; i++)
      if (!sections[i].relocs.empty())
        rel_index[i] = shnum++;
    const uint32_t symtab_index = shnum++;
    const uint32_t strtab_index = shnum++;
    const uint32_t shstrtab_index = shnum++;

    std::string strtab(1, '\0');
    std::vector<uint32_t> sym_names(symbols.size());
    for (size_t i = 0; i < symbols.size(); i++) {
      if (symbols[i].name.empty())
        continue;
      sym_names[i] = static_cast<uint32_t>(strtab.size());
      strtab += symbols[i].name;
      strtab += '\0';
    }
    auto shndx_of = [&](int s) -> uint32_t {
      if (s == UNDEF)
        return 0;
      if (s == ABS)
        return 0xfff1;
      if (s == COMMON)
        return 0xfff2;
      return static_cast<uint32_t>(s) + 1;
    };
    Bytes symtab(big);
    symtab.s.append(16, '\0');
    std::vector<const Symbol *> ordered(next, nullptr);
    for (size_t i = 0; i < symbols.size(); i++)
      ordered[static_cast<size_t>(sym_index[i])] = &symbols[i];
    for (uint32_t k = 1; k < next; k++) {
      const Symbol &sy = *ordered[k];
      const size_t i = static_cast<size_t>(&sy - symbols.data());
      symtab.u32(sym_names[i])
          .u32(sy.value)
          .u32(sy.size)
          .u8((sy.bind << 4) | sy.type)
          .u8(sy.other)
          .u16(shndx_of(sy.section));
    }

    struct Out {
      std::string name;
      uint32_t type, flags, link, info, align, entsize;
      std::string data;
      uint32_t size;
    };
    std::vector<Out> out;
    for (size_t i = 0; i < nsec; i++) {
      const Section &s = sections[i];
      Out o{s.name, s.type, s.flags, s.link, s.info, s.align, s.entsize, s.data, static_cast<uint32_t>(s.data.size())};
      if (s.type == 8 /* SHT_NOBITS */ && s.nobits_size >= 0)
        o.size = static_cast<uint32_t>(s.nobits_size);
      if (s.type == 17) {
        Bytes g(big);
        g.u32(s.group_flags);
        for (int m : s.members) {
          g.u32(static_cast<uint32_t>(m) + 1);
          if (rel_index[static_cast<size_t>(m)] != 0)
            g.u32(rel_index[static_cast<size_t>(m)]);
        }
        o.data = g.s;
        o.size = static_cast<uint32_t>(g.s.size());
        o.link = symtab_index;
        o.info = s.signature >= 0 ? static_cast<uint32_t>(sym_index[static_cast<size_t>(s.signature)]) : 0;
      }
      out.push_back(o);
    }
    for (size_t i = 0; i < nsec; i++) {
      const Section &s = sections[i];
      if (s.relocs.empty())
        continue;
      Bytes r(big);
      for (const Reloc &rl : s.relocs) {
        const uint32_t sym = rl.symbol < 0 ? 0 : static_cast<uint32_t>(sym_index[static_cast<size_t>(rl.symbol)]);
        r.u32(rl.offset).u32((sym << 8) | (rl.type & 0xff));
        if (s.rela)
          r.u32(static_cast<uint32_t>(rl.addend));
      }
      out.push_back({(s.rela ? ".rela" : ".rel") + s.name, s.rela ? 4u : 9u, 0x40 | (s.flags & 0x200), symtab_index,
                     static_cast<uint32_t>(i) + 1, 4, s.rela ? 12u : 8u, r.s, static_cast<uint32_t>(r.s.size())});
    }
    out.push_back(
        {".symtab", 2, 0, strtab_index, first_global, 4, 16, symtab.s, static_cast<uint32_t>(symtab.size())});
    out.push_back({".strtab", 3, 0, 0, 0, 1, 0, strtab, static_cast<uint32_t>(strtab.size())});
    std::string shstrtab(1, '\0');
    std::vector<uint32_t> names;
    for (Out &o : out) {
      names.push_back(static_cast<uint32_t>(shstrtab.size()));
      shstrtab += o.name;
      shstrtab += '\0';
    }
    names.push_back(static_cast<uint32_t>(shstrtab.size()));
    shstrtab += ".shstrtab";
    shstrtab += '\0';
    out.push_back({".shstrtab", 3, 0, 0, 0, 1, 0, shstrtab, static_cast<uint32_t>(shstrtab.size())});

    Bytes f(big);
    f.s.assign(52, '\0');
    std::vector<uint32_t> offsets;
    for (const Out &o : out) {
      while (f.size() % 4 != 0)
        f.s.push_back('\0');
      offsets.push_back(static_cast<uint32_t>(f.size()));
      if (o.type != 8)
        f.s += o.data;
    }
    while (f.size() % 4 != 0)
      f.s.push_back('\0');
    const uint32_t shoff = static_cast<uint32_t>(f.size());
    f.s.append(40, '\0');
    for (size_t i = 0; i < out.size(); i++) {
      const Out &o = out[i];
      f.u32(names[i])
          .u32(o.type)
          .u32(o.flags)
          .u32(0)
          .u32(offsets[i])
          .u32(o.size)
          .u32(o.link)
          .u32(o.info)
          .u32(o.align)
          .u32(o.entsize);
    }
    Bytes h(big);
    h.raw("\x7f"
          "ELF")
        .u8(1)
        .u8(big ? 2 : 1)
        .u8(1)
        .u8(0);
    h.s.append(8, '\0');
    h.u16(1 /* ET_REL */)
        .u16(machine)
        .u32(1)
        .u32(0)
        .u32(0)
        .u32(shoff)
        .u32(e_flags)
        .u16(52)
        .u16(0)
        .u16(0)
        .u16(40)
        .u16(shnum)
        .u16(shstrtab_index);
    f.s.replace(0, 52, h.s);
    return f.s;
  }
};

}  // namespace korvel_test

#endif
