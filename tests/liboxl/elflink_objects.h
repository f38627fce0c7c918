// Small ARM ELF32 inputs of the link tests, built byte by byte: a
// relocatable object or a shared object whose global symbols are given by
// kind (undefined, code, data, zero-filled, common, thread-local), with
// binding, type, size and visibility.
#ifndef TESTS_LIBOXL_ELFLINK_OBJECTS_H
#define TESTS_LIBOXL_ELFLINK_OBJECTS_H

#include "elf_testutil.h"

#include <string>
#include <vector>

namespace elflink_test {

enum sym_place { UNDEF, TEXT, DATA, BSS, COMMON, TDATA, ABS };

struct test_sym {
  std::string name;
  sym_place place = DATA;
  unsigned int bind = STB_GLOBAL;
  unsigned int type = STT_OBJECT;
  uint32_t size = 4;
  unsigned int vis = STV_DEFAULT;
  uint32_t value = 0;  // a common's alignment, an absolute symbol's value
};

// Sections 1 .text, 2 .data, 3 .bss, 4 .tdata, then the symbol table and
// its strings (.symtab/.strtab, or .dynsym/.dynstr and .dynamic naming the
// soname for a shared object).  Extra sections follow the symbol table.
// More .dynamic entries of a shared object: a tag and its string.
using dyn_strings = std::vector<std::pair<uint32_t, std::string>>;

inline std::string build_object(const std::vector<test_sym> &syms, bool shared = false, const std::string &soname = "",
                                const std::vector<oxl_test::ElfSec> &extra = {}, const dyn_strings &dyn_extra = {})
{
  oxl_test::ElfImage img;
  img.type = shared ? ET_DYN : ET_REL;
  img.flags = 0x05000000;  // EABI version 5
  const uint32_t base = shared ? 0x1000 : 0;
  img.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, base, 0, 0, 4, 0, std::string(16, '\0')});
  img.sections.push_back(
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, base + 0x100, 0, 0, 4, 0, std::string(16, '\0')});
  img.sections.push_back({".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, base + 0x200, 0, 0, 8, 0, "", 16});
  img.sections.push_back(
      {".tdata", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, base + 0x300, 0, 0, 4, 0, std::string(16, '\0')});
  std::string strtab(1, '\0');
  std::string symtab(16, '\0');
  auto put32 = [](std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++)
      s += static_cast<char>(v >> (8 * i));
  };
  std::string dynstr_soname;
  uint32_t soname_off = 0;
  for (const test_sym &t : syms) {
    const uint32_t name = static_cast<uint32_t>(strtab.size());
    strtab += t.name;
    strtab += '\0';
    uint16_t shndx = 0;
    uint32_t value = t.value;
    switch (t.place) {
    case UNDEF:
      shndx = 0;
      break;
    case TEXT:
      shndx = 1;
      value += base;
      break;
    case DATA:
      shndx = 2;
      value += base + 0x100;
      break;
    case BSS:
      shndx = 3;
      value += base + 0x200;
      break;
    case TDATA:
      shndx = 4;
      break;
    case COMMON:
      shndx = 0xfff2;
      if (value == 0)
        value = 4;
      break;
    case ABS:
      shndx = 0xfff1;
      break;
    }
    put32(symtab, name);
    put32(symtab, value);
    put32(symtab, t.size);
    symtab += static_cast<char>((t.bind << 4) | t.type);
    symtab += static_cast<char>(t.vis);
    symtab += static_cast<char>(shndx & 0xff);
    symtab += static_cast<char>(shndx >> 8);
  }
  std::vector<uint32_t> extra_offs;
  if (shared) {
    soname_off = static_cast<uint32_t>(strtab.size());
    strtab += soname;
    strtab += '\0';
    for (const auto &[tag, text] : dyn_extra) {
      extra_offs.push_back(static_cast<uint32_t>(strtab.size()));
      strtab += text;
      strtab += '\0';
    }
  }
  const uint32_t symtab_index = static_cast<uint32_t>(img.sections.size()) + 1;
  img.sections.push_back({shared ? ".dynsym" : ".symtab", shared ? SHT_DYNSYM : SHT_SYMTAB,
                          shared ? static_cast<uint32_t>(SHF_ALLOC) : 0u, shared ? base + 0x400 : 0, symtab_index + 1,
                          1, 4, 16, symtab});
  img.sections.push_back({shared ? ".dynstr" : ".strtab", SHT_STRTAB, shared ? static_cast<uint32_t>(SHF_ALLOC) : 0u,
                          shared ? base + 0x800 : 0, 0, 0, 1, 0, strtab});
  if (shared) {
    std::string dyn;
    if (!soname.empty()) {
      put32(dyn, DT_SONAME);
      put32(dyn, soname_off);
    }
    for (size_t i = 0; i < dyn_extra.size(); i++) {
      put32(dyn, dyn_extra[i].first);
      put32(dyn, extra_offs[i]);
    }
    put32(dyn, DT_NULL);
    put32(dyn, 0);
    img.sections.push_back(
        {".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, base + 0xc00, symtab_index + 1, 0, 4, 8, dyn});
  }
  for (const oxl_test::ElfSec &e : extra)
    img.sections.push_back(e);
  return img.build();
}

}  // namespace elflink_test

#endif
