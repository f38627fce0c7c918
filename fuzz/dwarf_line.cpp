// The DWARF line-program decoder and line lookup on arbitrary .debug_line
// bytes.
//
// Input: one byte of settings (bit 0: big-endian; bits 1-2: the unit's
// address size 4, 8, 2, 4; bits 3-4: unit version 2 to 5), then the
// .debug_line contents.  A fixed unit whose line program is at offset 0
// covers every address; a few addresses are looked up.
#include <cstdint>
#include <cstdio>

#include "../tests/liboxl/dwarf_fake.h"

using namespace dwarf_fake;

static void quiet(const char *, va_list) {}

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

  static FakeTarget le(false), be(true);
  Object o(new_handle(big ? be : le));
  asection *text = o.add(".text", std::string(16, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0);
  std::string abbrev = abbrev_table({{1, 0x11, false, {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x06}}}});
  Bytes d(big);
  d.uleb(1).str("f.c").str("/d").u32(0);
  o.add(".debug_info", info_unit(version, addr_size, 0, d.s, big));
  o.add(".debug_abbrev", abbrev);
  o.add(".debug_line", line);

  static const oxl_vma addrs[] = {0, 1, 0x10, 0x100, 0x1000, 0x10000, 0xfffffff0, ~static_cast<oxl_vma>(0) - 1};
  for (oxl_vma a : addrs) {
    const char *file, *func;
    unsigned int l, disc;
    _oxl_dwarf2_find_nearest_line(o.abfd, nullptr, nullptr, text, a, &file, &func, &l, &disc, dwarf_debug_sections,
                                  0, &o.dwarf2);
  }
  return 0;
}
