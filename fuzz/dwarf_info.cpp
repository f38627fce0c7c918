// The DWARF 2-5 reader (units, abbreviations, attributes, functions,
// inlining chains, line programs, range lists) on arbitrary sections.
//
// Input: one byte of settings (bit 0: big-endian; bit 1: a relocatable
// file), then up to six sections in the order .debug_info, .debug_abbrev,
// .debug_line, .debug_str, .debug_line_str, .debug_ranges, each a 2-byte
// little-endian length and that many bytes (a short last one takes what
// is left).  Addresses are looked up in a code section at 0 and a data
// section at 0x2000, then lookups by symbol follow.
// Links: oxl oxl_elf
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "memory_object.h"

using namespace memory_object;

static void quiet(const char *, va_list) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  oxl_set_error_handler(quiet);
  bool big = (data[0] & 1) != 0;
  bool relocatable = (data[0] & 2) != 0;
  static Target le(false), be(true);
  Object o(big ? be : le, relocatable ? OXL_FILE_HAS_RELOC : OXL_FILE_EXEC);
  asection *text = o.add(".text", std::string(0x40, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, relocatable ? 0 : 0x1000, 2);
  asection *dat = o.add(".data", std::string(0x40, '\0'), OXL_SEC_DATA | OXL_SEC_ALLOC, relocatable ? 0 : 0x2000, 3);

  static const char *const names[] = {".debug_info", ".debug_abbrev",   ".debug_line",
                                      ".debug_str",  ".debug_line_str", ".debug_ranges"};
  size_t pos = 1;
  for (const char *name : names) {
    if (pos >= size)
      break;
    size_t len = size - pos >= 2 ? data[pos] | (data[pos + 1] << 8) : 0;
    pos += 2;
    if (pos > size)
      pos = size;
    if (len > size - pos)
      len = size - pos;
    o.add(name, std::string(reinterpret_cast<const char *>(data + pos), len));
    pos += len;
  }

  elf_symbol syms[3];
  memset(syms, 0, sizeof syms);
  syms[0].symbol = {o.abfd, "main", 0x10, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION, text, {nullptr}};
  syms[1].symbol = {o.abfd, "var", 0x8, OXL_SYM_GLOBAL | OXL_SYM_OBJECT, dat, {nullptr}};
  syms[2].symbol = {o.abfd, "local", 0x10, OXL_SYM_LOCAL, dat, {nullptr}};
  asymbol *table[] = {&syms[0].symbol, &syms[1].symbol, &syms[2].symbol, nullptr};

  static const oxl_vma offsets[] = {0, 4, 0x10, 0x20, 0x3f};
  for (oxl_vma off : offsets) {
    for (asection *sec : {text, dat}) {
      const char *file, *func;
      unsigned int line, disc;
      _oxl_dwarf2_find_nearest_line(o.abfd, table, nullptr, sec, off, &file, &func, &line, &disc, dwarf_debug_sections,
                                    0, &o.dwarf2);
      for (int i = 0; i < 64 && _oxl_dwarf2_find_inliner_info(o.abfd, &file, &func, &line, &o.dwarf2); i++) {
      }
    }
  }
  for (int round = 0; round < 40; round++)
    for (int i = 0; i < 2; i++) {
      const char *file;
      unsigned int line;
      _oxl_dwarf2_find_nearest_line(o.abfd, table, &syms[i].symbol, nullptr, 0, &file, nullptr, &line, nullptr,
                                    dwarf_debug_sections, 0, &o.dwarf2);
    }
  _oxl_dwarf2_find_symbol_bias(table, &o.dwarf2);
  return 0;
}
