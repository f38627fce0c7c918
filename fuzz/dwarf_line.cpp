// The DWARF line-program decoder and line lookup on arbitrary .debug_line
// bytes.
//
// Input: one byte of settings (bit 0: big-endian; bits 1-2: the unit's
// address size 4, 8, 2, 4; bits 3-4: unit version 2 to 5), then the
// .debug_line contents.  A fixed unit whose line program is at offset 0
// covers every address; a few addresses are looked up.
// Links: oxl oxl_elf
#include <cstdint>
#include <cstdio>

#include "memory_object.h"

using namespace memory_object;

static void quiet(const char *, va_list) {}

// A 32-bit unit header of the version and address size, then one DIE of
// abbreviation 1: name "f.c", directory "/d", line program at offset 0.
static std::string info_unit(unsigned int version, unsigned int addr_size, bool big)
{
  std::string b;
  auto un = [&](uint32_t v, int n) {
    for (int i = 0; i < n; i++)
      b.push_back(static_cast<char>(v >> (8 * (big ? n - 1 - i : i))));
  };
  un(0, 4);
  un(version, 2);
  if (version >= 5) {
    b.push_back(1);  // a compilation unit
    b.push_back(static_cast<char>(addr_size));
    un(0, 4);
  } else {
    un(0, 4);
    b.push_back(static_cast<char>(addr_size));
  }
  b.push_back(1);
  b += std::string("f.c\0/d\0", 7);
  un(0, 4);
  const uint32_t length = static_cast<uint32_t>(b.size() - 4);
  for (int i = 0; i < 4; i++)
    b[i] = static_cast<char>(length >> (8 * (big ? 3 - i : i)));
  return b;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  oxl_set_error_handler(quiet);
  bool big = (data[0] & 1) != 0;
  static const unsigned int addr_sizes[] = {4, 8, 2, 4};
  unsigned int addr_size = addr_sizes[(data[0] >> 1) & 3];
  unsigned int version = 2 + ((data[0] >> 3) & 3);
  std::string line(reinterpret_cast<const char *>(data + 1), size - 1);

  static Target le(false), be(true);
  Object o(big ? be : le);
  asection *text = o.add(".text", std::string(16, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0);
  o.add(".debug_info", info_unit(version, addr_size, big));
  // Abbreviation 1: a compilation unit (no children) with DW_AT_name and
  // DW_AT_comp_dir as strings and DW_AT_stmt_list as a 4-byte offset.
  o.add(".debug_abbrev", std::string("\x01\x11\x00\x03\x08\x1b\x08\x10\x06\x00\x00\x00", 12));
  o.add(".debug_line", line);

  static const oxl_vma addrs[] = {0, 1, 0x10, 0x100, 0x1000, 0x10000, 0xfffffff0, ~static_cast<oxl_vma>(0) - 1};
  for (oxl_vma a : addrs) {
    const char *file, *func;
    unsigned int l, disc;
    _oxl_dwarf2_find_nearest_line(o.abfd, nullptr, nullptr, text, a, &file, &func, &l, &disc, dwarf_debug_sections, 0,
                                  &o.dwarf2);
  }
  return 0;
}
