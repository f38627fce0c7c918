// The stub sizing of an ARM link over small objects whose placement the
// test sets: calls of one group share a stub, another group gets its own,
// the layout is redone once and sizing stops when nothing changes; a
// branch to a symbol in no state a branch can name fails sizing.
#include "elf32-arm-stub-link.h"
#include "elflink_objects.h"
#include "elflink_util.h"

#include <gtest/gtest.h>

using namespace elflink_test;

namespace {

constexpr uint32_t R_CALL = 28;

// A .rel.text of R_ARM_CALLs: (offset, symbol index) pairs.
oxl_test::ElfSec call_relocs(const std::vector<std::pair<uint32_t, uint32_t>> &calls)
{
  std::string data;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++)
      data += static_cast<char>(v >> (8 * i));
  };
  for (const auto &[off, sym] : calls) {
    put32(off);
    put32(sym << 8 | R_CALL);
  }
  // Linked to .symtab (5), applies to .text (1).
  return {".rel.text", SHT_REL, 0x40, 0, 5, 1, 4, 8, data};
}

struct stub_callbacks {
  static inline oxl *owner = nullptr;
  static inline int added = 0;
  static inline int layouts = 0;
  static asection *add(const char *name, asection *output_section, asection *, unsigned int power)
  {
    asection *s =
        oxl_make_section_anyway_with_flags(owner, name, OXL_SEC_ALLOC | OXL_SEC_CODE | OXL_SEC_LINKER_CREATED);
    if (s != nullptr) {
      oxl_section_link(s)->output_section = output_section;
      s->alignment_power = power;
      added++;
    }
    return s;
  }
  static bool layout()
  {
    layouts++;
    return true;
  }
};

// Every input .text goes to one output .text, at the offsets given.
bool place_text(ElfLink &l, const std::vector<oxl_vma> &offsets)
{
  asection *out = oxl_make_section_with_flags(l.out, ".text", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_CODE);
  if (out == nullptr)
    return false;
  oxl_section_link(out)->output_section = out;
  size_t i = 0;
  for (oxl *in = l.info.input_oxls; in != nullptr; in = in->link.next_input, i++) {
    asection *text = oxl_get_section_by_name(in, ".text");
    if (text == nullptr || i >= offsets.size())
      return false;
    oxl_section_link(text)->output_section = out;
    oxl_section_link(text)->output_offset = offsets[i];
  }
  if (elf32_arm_setup_section_lists(l.out, &l.info) != 1)
    return false;
  for (oxl *in = l.info.input_oxls; in != nullptr; in = in->link.next_input)
    elf32_arm_next_input_section(&l.info, oxl_get_section_by_name(in, ".text"));
  stub_callbacks::owner = l.info.input_oxls;
  stub_callbacks::added = stub_callbacks::layouts = 0;
  return true;
}

TEST(ArmStubSizing, CallsOfOneGroupShareAStubAndAnotherGroupGetsItsOwn)
{
  ElfLink l(&arm_elf32_le_vec, output_pde);
  // a.o calls far twice and defines near; b.o, 48 MB on, defines far and
  // calls near.
  ASSERT_TRUE(l.add(build_object({{"near", TEXT, STB_GLOBAL, STT_FUNC, 4}, {"far", UNDEF, STB_GLOBAL, STT_NOTYPE, 0}},
                                 false, "", {call_relocs({{4, 2}, {8, 2}})}),
                    "a.o"));
  ASSERT_TRUE(l.add(build_object({{"far", TEXT, STB_GLOBAL, STT_FUNC, 4}, {"near", UNDEF, STB_GLOBAL, STT_NOTYPE, 0}},
                                 false, "", {call_relocs({{0, 2}})}),
                    "b.o"));
  ASSERT_TRUE(place_text(l, {0, 0x3000000}));
  ASSERT_TRUE(
      elf32_arm_size_stubs(l.out, stub_callbacks::owner, &l.info, 1, stub_callbacks::add, stub_callbacks::layout));
  EXPECT_EQ(stub_callbacks::added, 2);
  EXPECT_EQ(stub_callbacks::layouts, 1);
  std::vector<std::pair<std::string, oxl_size_type>> stubs;
  for (asection *s = stub_callbacks::owner->sections; s != nullptr; s = s->next)
    if (strstr(s->name, ".__stub") != nullptr)
      stubs.emplace_back(s->name, s->size);
  // Each holds one 8-byte ARM long branch.
  ASSERT_EQ(stubs.size(), 2u);
  EXPECT_EQ(stubs[0], (std::pair<std::string, oxl_size_type>{".text.__stub", 8}));
  EXPECT_EQ(stubs[1], (std::pair<std::string, oxl_size_type>{".text.__stub", 8}));
}

TEST(ArmStubSizing, ABranchToASymbolNoBranchCanNameFailsSizing)
{
  ElfLink l(&arm_elf32_le_vec, output_pde);
  // The called symbol is still common: no linker allocated it.
  ASSERT_TRUE(
      l.add(build_object({{"x", COMMON, STB_GLOBAL, STT_OBJECT, 4}}, false, "", {call_relocs({{0, 1}})}), "a.o"));
  ASSERT_TRUE(place_text(l, {0}));
  EXPECT_FALSE(
      elf32_arm_size_stubs(l.out, stub_callbacks::owner, &l.info, 1, stub_callbacks::add, stub_callbacks::layout));
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  EXPECT_EQ(stub_callbacks::added, 0);
}

}  // namespace
