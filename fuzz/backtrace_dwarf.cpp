// The backtrace library's DWARF reader on arbitrary section contents:
// registering a module (units, abbreviations, unit ranges), then lookups
// at the edges of every unit range and a few fixed pcs, which read the
// units' line programs and function entries.
//
// Input: one byte of settings (bit 0: big-endian), four 4-byte
// little-endian lengths of .debug_info, .debug_line, .debug_abbrev and
// .debug_ranges (each cut to what is left), their bytes, and .debug_str
// as the rest.
//
// Seeds (fuzz/corpus/backtrace_dwarf/): "seed-*" are the debug sections of
// the ELF target's seeds, made by fuzz/backtrace_seeds; "found-*" are
// inputs of a ten-minute run that added the most coverage.
// Links: support
#include <cstdint>
#include <cstring>
#include <vector>

#include "backtrace_mappings.h"
#include "../libcommon/support/backtrace-dwarf.h"

namespace {

void quiet(void *, const char *, int) {}
int frame(void *, uintptr_t, const char *, int, const char *)
{
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  backtrace_fuzz::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 17)
    return 0;
  bool big = data[0] & 1;
  const uint8_t *p = data + 17;
  size_t left = size - 17;
  const uint8_t *sec[5];
  size_t len[5];
  for (int i = 0; i < 4; i++) {
    uint32_t n;
    memcpy(&n, data + 1 + 4 * i, 4);
    len[i] = n < left ? n : left;
    sec[i] = p;
    p += len[i];
    left -= len[i];
  }
  sec[4] = p;
  len[4] = left;
  // Copies of exactly the section sizes, so that a read past one is caught.
  std::vector<std::vector<uint8_t>> copies;
  for (int i = 0; i < 5; i++)
    copies.emplace_back(sec[i], sec[i] + len[i]);
  auto at = [&](int i) { return copies[i].empty() ? nullptr : copies[i].data(); };

  backtrace_context *state = backtrace_create_state(nullptr, 0, quiet, nullptr);
  backtrace_fileline_fn fn = nullptr;
  if (state != nullptr && backtrace_dwarf_add(state, 0, at(0), len[0], at(1), len[1], at(2), len[2], at(3), len[3],
                                              at(4), len[4], big, quiet, nullptr, &fn)) {
    std::vector<uintptr_t> pcs = {0, 1, 0x1000, 0x1010, 0x2000};
    auto *module = static_cast<dwarf_module *>(state->fileline_lookup_data);
    for (size_t i = 0; module != nullptr && i < module->addrs_count && i < 16; i++) {
      pcs.push_back(module->addrs[i].low);
      pcs.push_back(module->addrs[i].low + (module->addrs[i].high - module->addrs[i].low) / 2);
      pcs.push_back(module->addrs[i].high - 1);
    }
    for (uintptr_t pc : pcs)
      fn(state, pc, frame, quiet, nullptr);
  }
  backtrace_fuzz::release_all();
  return 0;
}
