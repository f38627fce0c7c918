// The dynamic-relocation sort over the pieces of a .rel.dyn output section:
// records are read from where each piece lies, sorted (relative ones
// first, then each symbol's run by its first offset) and written back; a
// layout whose pieces do not tile the section (a piece past its end, two
// pieces over the same records, sizes that do not add up) leaves every
// record where it was.

#include "elflink_util.h"

#include "elflink-final.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace elflink_test;

namespace {

constexpr unsigned int GLOB_DAT = 21, RELATIVE = 23;

struct rel {
  unsigned int sym, type;
  uint32_t offset;
};

struct piece {
  oxl_vma output_offset;
  std::vector<rel> rels;
};

struct layout_case {
  const char *what;
  std::vector<piece> pieces;
  oxl_size_type output_size;  // 0: the pieces' sizes added up
  bool sorted;
  size_t relative;
  std::vector<std::vector<uint32_t>> offsets_after;  // per piece, when sorted
};

std::vector<uint32_t> offsets_of(oxl *abfd, const asection *s)
{
  std::vector<uint32_t> v;
  for (oxl_size_type i = 0; i + 8 <= s->size; i += 8)
    v.push_back(static_cast<uint32_t>(oxl_get_32(abfd, s->contents + i)));
  return v;
}

TEST(ElfLinkDynsortLayout, PiecesMustTileTheSection)
{
  const piece a{0, {{2, GLOB_DAT, 0x100}, {0, RELATIVE, 0x200}}};
  const piece b{16, {{0, RELATIVE, 0x50}, {1, GLOB_DAT, 0x300}}};
  const std::vector<layout_case> cases = {
      {"two pieces end to end", {a, b}, 0, true, 2, {{0x50, 0x200}, {0x100, 0x300}}},
      {"the second piece over the first one's records", {a, {8, b.rels}}, 32, false, 0, {}},
      {"the second piece past the end", {a, {24, b.rels}}, 32, false, 0, {}},
      {"a piece between two records", {a, {12, b.rels}}, 32, false, 0, {}},
      {"sizes that do not add up to the section", {a, b}, 40, false, 0, {}},
  };
  for (const layout_case &c : cases) {
    SCOPED_TRACE(c.what);
    ElfLink l(&arm_elf32_le_vec, output_pde);
    ASSERT_TRUE(l.ok);
    asection *reldyn =
        oxl_make_section_with_flags(l.out, ".rel.dyn", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
    ASSERT_NE(reldyn, nullptr);
    std::vector<asection *> secs;
    oxl_size_type total = 0;
    for (size_t i = 0; i < c.pieces.size(); i++) {
      const std::string name = ".rel.piece" + std::to_string(i);
      // The handle's arena keeps the name as long as the section.
      auto *copy = static_cast<char *>(oxl_alloc(l.out, name.size() + 1));
      ASSERT_NE(copy, nullptr);
      memcpy(copy, name.c_str(), name.size() + 1);
      asection *s = oxl_make_section_anyway_with_flags(l.out, copy, OXL_SEC_HAS_CONTENTS);
      ASSERT_NE(s, nullptr);
      s->size = c.pieces[i].rels.size() * 8;
      s->contents = static_cast<oxl_byte *>(oxl_zalloc(l.out, s->size));
      for (size_t k = 0; k < c.pieces[i].rels.size(); k++) {
        const rel &r = c.pieces[i].rels[k];
        oxl_put_32(l.out, r.offset, s->contents + 8 * k);
        oxl_put_32(l.out, (r.sym << 8) | r.type, s->contents + 8 * k + 4);
      }
      oxl_section_link(s)->output_section = reldyn;
      oxl_section_link(s)->output_offset = c.pieces[i].output_offset;
      oxl_link_order *lo = oxl_new_link_order(l.out, reldyn);
      ASSERT_NE(lo, nullptr);
      lo->type = LINK_ORDER_INDIRECT;
      lo->u.indirect.section = s;
      lo->offset = oxl_output_offset(s);
      lo->size = s->size;
      total += s->size;
      secs.push_back(s);
    }
    reldyn->size = c.output_size != 0 ? c.output_size : total;

    std::vector<std::vector<uint32_t>> before;
    for (asection *s : secs)
      before.push_back(offsets_of(l.out, s));
    asection *sorted = nullptr;
    const size_t relative = sort_dynamic_relocations(l.out, &l.info, &sorted);
    EXPECT_EQ(relative, c.relative);
    EXPECT_EQ(sorted != nullptr, c.sorted);
    for (size_t i = 0; i < secs.size(); i++)
      EXPECT_EQ(offsets_of(l.out, secs[i]), c.sorted ? c.offsets_after[i] : before[i]) << i;
  }
}

}  // namespace
