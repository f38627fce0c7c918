// The two orders of the dynamic-relocation sort: relative relocations
// first, then by symbol and offset; after keying each symbol's run by its
// first offset, by class, run and offset.

#include "elflink-final.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

dynamic_reloc_sort_record rec(elf_reloc_class type, unsigned int sym, oxl_vma offset)
{
  dynamic_reloc_sort_record r{};
  r.type = type;
  r.sym_mask = ~oxl_vma{0xff};
  r.rela[0].r_info = oxl_vma{sym} << 8 | 2;
  r.rela[0].r_offset = offset;
  return r;
}

TEST(ElfLinkDynsort, RelativeFirstThenSymbolRunsByFirstOffset)
{
  std::vector<dynamic_reloc_sort_record> v = {
      rec(reloc_class_normal, 2, 0x40), rec(reloc_class_relative, 0, 0x30), rec(reloc_class_normal, 1, 0x50),
      rec(reloc_class_plt, 3, 0x10),    rec(reloc_class_normal, 2, 0x20),   rec(reloc_class_relative, 0, 0x08),
      rec(reloc_class_normal, 1, 0x60),
  };
  qsort(v.data(), v.size(), sizeof v[0], elf_link_sort_cmp1);
  EXPECT_EQ(v[0].rela[0].r_offset, 0x08u);
  EXPECT_EQ(v[1].rela[0].r_offset, 0x30u);
  // Runs keyed by their first offset, as the sort does next.
  for (size_t i = 2; i < v.size(); i++) {
    size_t first = i;
    while (first > 2 && (v[first - 1].rela[0].r_info >> 8) == (v[i].rela[0].r_info >> 8))
      first--;
    v[i].sym_mask = v[first].rela[0].r_offset;
  }
  qsort(v.data() + 2, v.size() - 2, sizeof v[0], elf_link_sort_cmp2);
  const oxl_vma want[] = {0x08, 0x30, 0x20, 0x40, 0x50, 0x60, 0x10};
  for (size_t i = 0; i < v.size(); i++)
    EXPECT_EQ(v[i].rela[0].r_offset, want[i]) << i;
}

}  // namespace
