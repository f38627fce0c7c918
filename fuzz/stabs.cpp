// The stabs nearest-line reader on arbitrary .stab and .stabstr bytes.
//
// Input: one byte of settings (bit 0: big-endian), a 2-byte little-endian
// length and the .stab bytes, then the .stabstr bytes.  Addresses of a
// code section at 0x1000 are looked up twice (the second round goes
// through the reader's cache).
// Links: oxl oxl_elf
#include <cstdint>
#include <cstdio>

#include "memory_object.h"

using namespace memory_object;

static void quiet(const char *, va_list) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 3)
    return 0;
  oxl_set_error_handler(quiet);
  bool big = (data[0] & 1) != 0;
  size_t len = data[1] | (data[2] << 8);
  if (len > size - 3)
    len = size - 3;
  static Target le(false), be(true);
  Object o(big ? be : le);
  asection *text = o.add(".text", std::string(0x100, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0x1000);
  o.add(".stab", std::string(reinterpret_cast<const char *>(data + 3), len));
  o.add(".stabstr", std::string(reinterpret_cast<const char *>(data + 3 + len), size - 3 - len));
  for (int round = 0; round < 2; round++)
    for (oxl_vma off = 0; off < 0x100; off += 0x0c) {
      bool found;
      const char *file, *func;
      unsigned int line;
      _oxl_stab_section_find_nearest_line(o.abfd, nullptr, text, off, &found, &file, &func, &line, &o.stabs);
    }
  return 0;
}
