// Mapping symbols of ARM sections: collecting them from an input, the
// map's growth and order, and writing code for BE8 images.
#include "testutil.h"

#include "elf32-arm-mapsyms.h"

#include <utility>
#include <vector>

namespace {

// Copies a section's map into plain pairs, so that a test can compare the whole map with one
// expected list. Missing section data and a closed map, whose map_count is ~0u, both come back
// empty; the closed map has to be caught before the loop, which would otherwise take ~0u for a
// real count and walk a null map.
std::vector<std::pair<oxl_vma, char>> map_of(const asection *sec)
{
  std::vector<std::pair<oxl_vma, char>> out;
  const elf32_arm_section_data *data = get_arm_elf_section_data(sec);
  if (data == nullptr || data->map_count == ~0u)
    return out;
  for (unsigned int i = 0; i < data->map_count; i++)
    out.emplace_back(data->map[i].vma, data->map[i].type);
  return out;
}

struct ArmMapsObject : testing::Test {
  oxl *abfd = nullptr;
  // Returns nothing because gtest's ASSERT macros compile only in void functions; the handle is
  // left in abfd, where TearDown finds it.
  void open(const char *name)
  {
    const std::string path = std::string(KORVEL_FIXTURES) + "/arm/" + name;
    abfd = oxl_openr(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  }
  void TearDown() override
  {
    if (abfd == nullptr)
      return;
    // The maps go before the handle, because the list of sections walked here belongs to it.
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      elf32_arm_section_map_free(s);
    oxl_close(abfd);
  }
};

// link-main.o's .text holds code, a literal pool, code and a pool:
// $a.0 at 0, $d.1 at 0x24, $a.2 at 0x2c, $d.3 at 0x50.
TEST_F(ArmMapsObject, MapsComeFromTheLocalMappingSymbols)
{
  open("link-main.o");
  // Recognition alone leaves the maps empty, so this call has to come before a map is compared.
  oxl_elf32_arm_init_maps(abfd);
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if (std::string(s->name) == ".text") {
      EXPECT_EQ(map_of(s), (std::vector<std::pair<oxl_vma, char>>{{0, 'a'}, {0x24, 'd'}, {0x2c, 'a'}, {0x50, 'd'}}));
      // Room grows by doubling, so four entries fill a room of 4 exactly and the fourth must not
      // have caused another step.
      EXPECT_EQ(get_arm_elf_section_data(s)->map_size, 4u);
    } else {
      EXPECT_TRUE(map_of(s).empty()) << s->name;
    }
  }
}

TEST_F(ArmMapsObject, MapGrowsByDoublingAndIsClosedOnceFreed)
{
  open("hello-le.o");
  asection *text = oxl_get_section_by_name(abfd, ".text");
  ASSERT_NE(text, nullptr);
  // Adds a, d, a, d, a at 0, 4, 8, 12 and 16. The fifth entry no longer fits a room of 4, which
  // therefore becomes 8.
  for (unsigned int i = 0; i < 5; i++)
    EXPECT_TRUE(elf32_arm_section_map_add(text, i % 2 ? 'd' : 'a', i * 4));
  const elf32_arm_section_data *data = get_arm_elf_section_data(text);
  EXPECT_EQ(data->map_count, 5u);
  EXPECT_EQ(data->map_size, 8u);
  EXPECT_EQ(map_of(text)[4], (std::pair<oxl_vma, char>{16, 'a'}));
  // Room that cannot grow further: the map is dropped, not overrun.
  auto *writable = get_arm_elf_section_data(text);
  // Equal count and size make the map look full, so the next add has to grow it; doubling
  // 0x80000000 gives 2^32, which wraps to 0 in 32 bits.
  writable->map_count = writable->map_size = 0x80000000u;
  EXPECT_FALSE(elf32_arm_section_map_add(text, 'a', 0x40));
  EXPECT_EQ(data->map, nullptr);
  EXPECT_EQ(data->map_count, 0u);
  EXPECT_EQ(data->map_size, 0u);
  // A dropped map is empty but still open and starts again with this entry, unlike the freed one
  // below, which refuses entries and shows ~0u as its count.
  EXPECT_TRUE(elf32_arm_section_map_add(text, 't', 0x44));
  EXPECT_EQ(map_of(text), (std::vector<std::pair<oxl_vma, char>>{{0x44, 't'}}));
  elf32_arm_section_map_free(text);
  EXPECT_EQ(data->map, nullptr);
  EXPECT_FALSE(elf32_arm_section_map_add(text, 'a', 0));
  EXPECT_EQ(data->map_count, ~0u);
  // Sections of other files have no map.
  EXPECT_FALSE(elf32_arm_section_map_add(nullptr, 'a', 0));
}

TEST(ArmMapsyms, EntriesSortByAddressThenKind)
{
  // Three entries share address 8, so their order rests on the kind alone: 'a', then 'd', then
  // 't'. qsort promises no order for equal elements, so the comparison must settle such ties
  // itself.
  std::vector<elf32_arm_section_map> m = {{8, 't'}, {8, 'a'}, {0, 'd'}, {8, 'd'}, {4, 'a'}};
  qsort(m.data(), m.size(), sizeof m[0], elf32_arm_compare_mapping);
  std::vector<std::pair<oxl_vma, char>> got;
  for (const auto &e : m)
    got.emplace_back(e.vma, e.type);
  EXPECT_EQ(got, (std::vector<std::pair<oxl_vma, char>>{{0, 'd'}, {4, 'a'}, {8, 'a'}, {8, 'd'}, {8, 't'}}));
}

TEST(ArmMapsyms, ByteswapTurnsCodeRangesAround)
{
  // A range runs from its entry to the next one or to the end of the bytes. In the second case the
  // sorted map is t0, d4, a6: bytes 0 to 3 swap in pairs, 4 and 5 stay, the word at 6 turns into
  // 9, 8, 7, 6, and the two bytes left over stay as they are.
  struct {
    std::vector<elf32_arm_section_map> map;
    std::vector<oxl_byte> before, after;
  } cases[] = {
      // $a at 0, $d at 8 over 12 bytes: two words reversed, the data kept.
      {{{0, 'a'}, {8, 'd'}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3, 2, 1, 0, 7, 6, 5, 4, 8, 9, 10, 11}},
      // Unsorted; Thumb halfwords; an ARM range with a trailing halfword.
      {{{6, 'a'}, {0, 't'}, {4, 'd'}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 0, 3, 2, 4, 5, 9, 8, 7, 6, 10, 11}},
      // Nothing before the first entry; an entry past the end does nothing.
      {{{2, 't'}, {40, 'a'}}, {0, 1, 2, 3, 4}, {0, 1, 3, 2, 4}},
  };
  for (auto &c : cases) {
    std::vector<oxl_byte> bytes = c.before;
    elf32_arm_byteswap_code(c.map.data(), static_cast<unsigned int>(c.map.size()), {bytes.data(), bytes.size(), true});
    EXPECT_EQ(bytes, c.after);
  }
  std::vector<oxl_byte> bytes = {1, 2, 3, 4};
  elf32_arm_byteswap_code(nullptr, 0, {bytes.data(), bytes.size(), true});
  EXPECT_EQ(bytes, (std::vector<oxl_byte>{1, 2, 3, 4}));
}

TEST(ArmMapsyms, InstructionsAreWrittenInCodeByteOrder)
{
  // Code comes out big-endian exactly when big and byteswap differ. A Thumb-2 instruction is two
  // halfwords, the upper one first, each in code order: 0xf000f800 in little-endian gives 00 f0 00
  // f8. A Thumb instruction fills two bytes, so the last two stay 0.
  struct {
    bool big, byteswap;
    int kind;  // 0 ARM, 1 Thumb, 2 Thumb-2
    uint32_t insn;
    std::vector<oxl_byte> bytes;
  } cases[] = {
      {false, false, 0, 0xe12fff1e, {0x1e, 0xff, 0x2f, 0xe1}},
      {true, false, 0, 0xe12fff1e, {0xe1, 0x2f, 0xff, 0x1e}},
      {true, true, 0, 0xe12fff1e, {0x1e, 0xff, 0x2f, 0xe1}},  // BE8
      {false, true, 0, 0xe12fff1e, {0xe1, 0x2f, 0xff, 0x1e}},
      {false, false, 1, 0x4770, {0x70, 0x47, 0, 0}},
      {true, true, 1, 0x4770, {0x70, 0x47, 0, 0}},
      {true, false, 1, 0x4770, {0x47, 0x70, 0, 0}},
      {false, false, 2, 0xf000f800, {0x00, 0xf0, 0x00, 0xf8}},
      {true, false, 2, 0xf000f800, {0xf0, 0x00, 0xf8, 0x00}},
      {true, true, 2, 0xf000f800, {0x00, 0xf0, 0x00, 0xf8}},
  };
  for (const auto &c : cases) {
    std::vector<oxl_byte> bytes(4, 0);
    oxl_contents contents{bytes.data(), bytes.size(), c.big};
    const bool ok = c.kind == 0   ? put_arm_insn(c.byteswap, contents, 0, c.insn)
                    : c.kind == 1 ? put_thumb_insn(c.byteswap, contents, 0, c.insn)
                                  : put_thumb2_insn(c.byteswap, contents, 0, c.insn);
    EXPECT_TRUE(ok);
    EXPECT_EQ(bytes, c.bytes) << std::hex << c.insn << " big " << c.big << " swap " << c.byteswap;
  }
  std::vector<oxl_byte> bytes(6, 0);
  oxl_contents contents{bytes.data(), bytes.size(), false};
  // Only two bytes remain at offset 4 of 6: both four-byte writes are refused and the halfword
  // fits. The final comparison also shows that a refused write leaves no partial bytes behind.
  EXPECT_FALSE(put_arm_insn(false, contents, 4, 0xe1a00000));
  EXPECT_FALSE(put_thumb2_insn(false, contents, 4, 0xf3af8000));
  EXPECT_TRUE(put_thumb_insn(false, contents, 4, 0xbf00));
  EXPECT_EQ(bytes, (std::vector<oxl_byte>{0, 0, 0, 0, 0x00, 0xbf}));
}

}  // namespace
