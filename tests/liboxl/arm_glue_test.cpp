// ARM interworking glue: the entries word by word in both byte orders,
// glue names, and the recording, allocation and writing of glue over small
// linked objects (entries shared per function, sized by the link's form,
// BX veneers once per register, the erratum veneer sections made and
// filled with the glue, empty sections excluded, a glue value outside its
// section refused).
#include "elf32-arm-glue.h"
#include "elf32-arm-relapply.h"
#include "elflink_objects.h"
#include "elflink_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace elflink_test;

namespace {

// Reads the buffer as 32-bit words in the given byte order and drops a tail of fewer than four
// bytes. The top byte is widened to uint32_t before its shift, because a byte such as 0xe5 shifted
// by 24 would not fit a signed int.
std::vector<uint32_t> words(const std::vector<oxl_byte> &buf, bool big)
{
  std::vector<uint32_t> w;
  for (size_t i = 0; i + 4 <= buf.size(); i += 4)
    w.push_back(big ? uint32_t{buf[i]} << 24 | buf[i + 1] << 16 | buf[i + 2] << 8 | buf[i + 3]
                    : uint32_t{buf[i + 3]} << 24 | buf[i + 2] << 16 | buf[i + 1] << 8 | buf[i]);
  return w;
}

TEST(ArmGlue, ArmToThumbEntriesWordByWord)
{
  // The ARM pc reads eight bytes ahead. In the v4t form the load at 0x8000 therefore fetches the
  // word at 0x8008, and 0x9001 has bit 0 set so that the bx enters Thumb state. In the pic form
  // the add at 0x8004 sees a pc of 0x800c, so the stored word is 0x9000 - 0x800c + 1 = 0xff5.
  struct row {
    arm_glue_kind kind;
    std::vector<uint32_t> want;
  };
  // An entry at 0x8000 for a Thumb function at 0x9000.
  const row rows[] = {
      {arm_glue_kind::v4t, {0xe59fc000, 0xe12fff1c, 0x9001}},
      {arm_glue_kind::blx, {0xe51ff004, 0x9001}},
      {arm_glue_kind::pic, {0xe59fc004, 0xe08cc00f, 0xe12fff1c, 0x9000 - 0x800c + 1}},
  };
  for (const row &r : rows)
    for (bool big : {false, true}) {
      // The entry goes in at offset 4 of a buffer filled with 0xaa, so a write that strays in
      // front of it shows up as a changed first word.
      std::vector<oxl_byte> buf(4 + arm_glue_entry_size(r.kind), 0xaa);
      oxl_contents c{buf.data(), buf.size(), big};
      ASSERT_TRUE(arm_put_arm_to_thumb_glue(c, 4, r.kind, 0x8000, 0x9000));
      std::vector<uint32_t> want = r.want;
      want.insert(want.begin(), 0xaaaaaaaa);
      EXPECT_EQ(words(buf, big), want) << static_cast<int>(r.kind) << " big " << big;
      EXPECT_EQ(r.want.size() * 4, arm_glue_entry_size(r.kind));
      // One byte short: refused, nothing written.
      std::vector<oxl_byte> small(arm_glue_entry_size(r.kind) + 3, 0);
      // An entry at offset 4 needs its size plus four bytes and the buffer has its size plus
      // three. The zeroes must survive, so the bounds check has to come before the first store.
      EXPECT_FALSE(arm_put_arm_to_thumb_glue({small.data(), small.size(), big}, 4, r.kind, 0x8000, 0x9000));
      EXPECT_EQ(small, std::vector<oxl_byte>(small.size(), 0));
    }
}

TEST(ArmGlue, ThumbToArmEntry)
{
  std::vector<oxl_byte> buf(8, 0);
  // bx pc; mov r8, r8; b 0x9000 from the branch at 0x8004.
  ASSERT_TRUE(arm_put_thumb_to_arm_glue({buf.data(), buf.size(), false}, 0, 0x8000, 0x9000));
  // The first two instructions are Thumb halfwords, so they are read as two bytes each and not
  // through words().
  EXPECT_EQ(buf[0] | buf[1] << 8, 0x4778);
  EXPECT_EQ(buf[2] | buf[3] << 8, 0x46c0);
  // The branch sits at 0x8004 and its pc reads as 0x800c. The distance is 0xff4, or 0x3fd words,
  // which makes the instruction 0xea0003fd.
  EXPECT_EQ(words(buf, false)[1], 0xea000000u | ((0x9000 - 0x800c) >> 2));
  // Backwards, and beyond an ARM branch's reach.
  ASSERT_TRUE(arm_put_thumb_to_arm_glue({buf.data(), buf.size(), false}, 0, 0x8000, 0x4000));
  // Going back, the distance is -0x400c bytes, or -0x1003 words. Only the low 24 bits fit the
  // branch, so the mask leaves 0xffeffd.
  EXPECT_EQ(words(buf, false)[1], 0xea000000u | (static_cast<uint32_t>(0x4000 - 0x800c) >> 2 & 0xffffff));
  // An ARM branch reaches about 32 MB either way and 0x3000000 is 48 MB.
  EXPECT_FALSE(arm_put_thumb_to_arm_glue({buf.data(), buf.size(), false}, 0, 0x8000, 0x8000 + 0x3000000));
  // Here the target is in reach, but only four bytes remain after offset 4 and the entry takes
  // eight.
  EXPECT_FALSE(arm_put_thumb_to_arm_glue({buf.data(), buf.size(), false}, 4, 0x8000, 0x9000));
}

TEST(ArmGlue, GlueNames)
{
  char *a = arm_glue_symbol_name("f", false);
  char *t = arm_glue_symbol_name("a_longer_name", true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(a, "__f_from_arm");
  EXPECT_STREQ(t, "__a_longer_name_from_thumb");
  EXPECT_EQ(arm_glue_symbol_name(nullptr, false), nullptr);
  // The names are allocated for the caller, who releases them with free.
  free(a);
  free(t);
}

// A .rel.text of (offset, symbol index, type) triples.
oxl_test::ElfSec relocs(const std::vector<std::array<uint32_t, 3>> &rels)
{
  std::string data;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++)
      data += static_cast<char>(v >> (8 * i));
  };
  for (const auto &[off, sym, type] : rels) {
    put32(off);
    // The info word holds the symbol index above the low eight type bits, so symbol 1 with type 1
    // is stored as 0x101.
    put32(sym << 8 | type);
  }
  return {".rel.text", SHT_REL, 0x40, 0, 5, 1, 4, 8, data};
}

// a.o: PC24 calls to t1 (twice) and t2, an R_ARM_V4BX (twice, on the word
// 0 of .text: register 0); b.o defines the Thumb functions t1 and t2.
struct glue_link {
  ElfLink l;
  explicit glue_link(oxl_link_output_kind kind, int v4bx_mode = 0, int use_blx = 0, uint32_t b_flags = 0x05000000,
                     unsigned int stm32l4xx_fix = 0)
      : l(&arm_elf32_le_vec, kind)
  {
    // The closing 1 and 5 are odd symbol values: bit 0 marks a Thumb function, so t1 starts at
    // offset 0 and t2 at offset 4.
    std::string b = build_object({{"t1", TEXT, STB_GLOBAL, STT_FUNC, 2, STV_DEFAULT, 1},
                                  {"t2", TEXT, STB_GLOBAL, STT_FUNC, 2, STV_DEFAULT, 5}});
    // The flags are patched into the finished image as four little-endian bytes at offset 36 of
    // the ELF32 header. The default 0x05000000 states EABI version 5.
    for (int i = 0; i < 4; i++)
      b[36 + i] = static_cast<char>(b_flags >> (8 * i));  // e_flags
    elf32_arm_params p{};
    p.target2_type = "rel";
    p.fix_v4bx = v4bx_mode;
    p.use_blx = use_blx;
    p.stm32l4xx_fix = stm32l4xx_fix;
    // The target parameters are set before an object is added, and a.o is added first so that it
    // heads the input list. The chain stops at the first failure, which leaves ok false.
    ok = l.ok && oxl_elf32_arm_set_target_params(l.out, &l.info, &p) &&
         l.add(build_object({{"t1", UNDEF, STB_GLOBAL, STT_NOTYPE, 0}, {"t2", UNDEF, STB_GLOBAL, STT_NOTYPE, 0}},
                            false, "",
                            {relocs({{0, 1, R_ARM_PC24},
                                     {4, 1, R_ARM_PC24},
                                     {8, 2, R_ARM_PC24},
                                     {12, 0, R_ARM_V4BX},
                                     {12, 0, R_ARM_V4BX}})}),
               "a.o") &&
         l.add(b, "b.o");
    // The first input, a.o, is made the owner of the glue sections, and sec() looks for them
    // there.
    owner = l.info.input_oxls;
    ok = ok && oxl_elf32_arm_add_glue_sections_to_oxl(owner, &l.info) &&
         oxl_elf32_arm_get_oxl_for_interworking(owner, &l.info);
  }
  // Runs every input through the relocation scan and only then allocates. The sizes grow as
  // entries are recorded, so allocating earlier would miss the entries of later inputs.
  bool scan()
  {
    for (oxl *in = l.info.input_oxls; in != nullptr; in = in->link.next_input)
      if (!oxl_elf32_arm_process_before_allocation(in, &l.info))
        return false;
    return oxl_elf32_arm_allocate_interworking_sections(&l.info);
  }
  asection *sec(const char *name) { return oxl_get_linker_section(owner, name); }
  // The lookup does not create, so a null result means that no such glue symbol was recorded.
  elf_link_hash_entry *sym(const char *name)
  {
    return elf_link_hash_lookup(&elf32_arm_hash_table(&l.info)->root, name, false, false, false);
  }
  oxl *owner = nullptr;
  // Stays false unless every step of the constructor succeeded; the tests assert it before they
  // call scan().
  bool ok = false;
};

TEST(ArmGlue, EachFunctionGetsOneEntryOfTheLinksForm)
{
  struct row {
    oxl_link_output_kind kind;
    int use_blx;
    oxl_size_type entry;
  };
  // A fixed-address link takes the 12-byte form, or the 8-byte one when BLX may be used, and a
  // shared library takes the 16-byte position-independent form.
  for (const row &r : {row{output_pde, 0, 12}, row{output_pde, 1, 8}, row{output_dll, 0, 16}}) {
    glue_link g(r.kind, 0, r.use_blx);
    ASSERT_TRUE(g.ok);
    ASSERT_TRUE(g.scan());
    asection *glue = g.sec(".glue_7");
    ASSERT_NE(glue, nullptr);
    // a.o makes three calls but to two functions, so there are two entries: 24 bytes in the first
    // row.
    EXPECT_EQ(glue->size, 2 * r.entry);
    EXPECT_NE(glue->contents, nullptr);
    EXPECT_EQ(glue->flags & OXL_SEC_EXCLUDE, 0u);
    EXPECT_EQ(glue->flags, ARM_GLUE_SECTION_FLAGS);
    // Sized, not written: the values are odd.
    elf_link_hash_entry *h1 = g.sym("__t1_from_arm"), *h2 = g.sym("__t2_from_arm");
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    // The value is the entry's offset plus one, and the set low bit means not yet written. In the
    // first row t1 has 0 + 1 and t2 has 12 + 1 = 13.
    EXPECT_EQ(h1->root.def_value, 1u);
    EXPECT_EQ(h2->root.def_value, r.entry + 1);
    EXPECT_TRUE(h1->forced_local);
    EXPECT_EQ(h1->type, STT_FUNC);
    // The other glue sections stayed empty and leave the output.
    EXPECT_NE(g.sec(".glue_7t")->flags & OXL_SEC_EXCLUDE, 0u);
    EXPECT_NE(g.sec(".v4_bx")->flags & OXL_SEC_EXCLUDE, 0u);
  }
}

// The glue entries also make and fill the erratum veneer sections, which
// live beside the glue.
TEST(ArmGlue, ErratumVeneerSectionsComeWithTheGlue)
{
  for (unsigned int stm32l4xx_fix : {0u, 1u}) {
    SCOPED_TRACE(stm32l4xx_fix);
    glue_link g(output_pde, 0, 0, 0x05000000, stm32l4xx_fix);
    ASSERT_TRUE(g.ok);
    asection *vfp11 = g.sec(".vfp11_veneer"), *stm32l4xx = g.sec(".text.stm32l4xx_veneer");
    ASSERT_NE(vfp11, nullptr);
    EXPECT_EQ(vfp11->flags, ARM_GLUE_SECTION_FLAGS);
    // The STM32L4XX section is made only when its fix is asked for, while the VFP11 one is there
    // in both rounds.
    ASSERT_EQ(stm32l4xx != nullptr, stm32l4xx_fix != 0);
    // As a VFP11 scan leaves one veneer recorded.
    elf32_arm_hash_table(&g.l.info)->vfp11_veneer_size = 8;
    // The section is given the same eight bytes as the recorded size, since allocation fails when
    // the two differ.
    ASSERT_TRUE(oxl_set_section_size(g.owner, vfp11, 8));
    ASSERT_TRUE(g.scan());
    EXPECT_NE(vfp11->contents, nullptr);
    EXPECT_EQ(vfp11->flags & OXL_SEC_EXCLUDE, 0u);
    // This section exists but had nothing recorded for it, so it is excluded like any other empty
    // one.
    if (stm32l4xx != nullptr)
      EXPECT_NE(stm32l4xx->flags & OXL_SEC_EXCLUDE, 0u);
  }
}

TEST(ArmGlue, BxVeneersOncePerRegisterWithVeneerMode)
{
  for (int mode : {1, 2}) {
    glue_link g(output_pde, mode);
    ASSERT_TRUE(g.ok);
    ASSERT_TRUE(g.scan());
    asection *bx = g.sec(".v4_bx");
    // Mode 1 records no veneer, so the section stays empty; only mode 2 makes one.
    if (mode == 1) {
      EXPECT_NE(bx->flags & OXL_SEC_EXCLUDE, 0u);
      EXPECT_EQ(g.sym("__bx_r0"), nullptr);
      continue;
    }
    // Both R_ARM_V4BX relocations name register 0, so they share one veneer of three words.
    EXPECT_EQ(bx->size, 12u);
    ASSERT_NE(g.sym("__bx_r0"), nullptr);
    EXPECT_EQ(g.sym("__bx_r0")->root.def_value, 0u);
    // The slot holds the veneer's offset, 0, with bit 1 set, so it is nonzero even for a veneer at
    // the very start of the section.
    EXPECT_EQ(elf32_arm_hash_table(&g.l.info)->bx_veneer_offsets[0], 2u);
  }
}

TEST(ArmGlue, WritingAnEntryOnceAndRefusingOneOutsideItsSection)
{
  glue_link g(output_pde);
  ASSERT_TRUE(g.ok);
  ASSERT_TRUE(g.scan());
  asection *glue = g.sec(".glue_7");
  asection out{};
  out.vma = 0x10000;
  // out serves as its own output section, which puts the glue at 0x10000 + 0x100.
  oxl_section_link(&out)->output_section = &out;
  oxl_section_link(glue)->output_section = &out;
  oxl_section_link(glue)->output_offset = 0x100;
  const char *error = nullptr;
  elf_link_hash_entry *h =
      elf32_arm_create_thumb_stub(&g.l.info, "t2", g.owner, g.l.out, nullptr, 0x20000, glue, &error);
  ASSERT_NE(h, nullptr) << error;
  // Writing the entry clears the low bit, so the value drops from 13 to the plain offset 12.
  EXPECT_EQ(h->root.def_value, 12u);
  std::vector<oxl_byte> entry(glue->contents + 12, glue->contents + 24);
  EXPECT_EQ(words(entry, false), (std::vector<uint32_t>{0xe59fc000, 0xe12fff1c, 0x20001}));
  // Written once: a second use leaves the words.
  ASSERT_NE(elf32_arm_create_thumb_stub(&g.l.info, "t2", g.owner, g.l.out, nullptr, 0x30000, glue, &error), nullptr);
  // The second call asked for 0x30000, but the target word still holds the first address with its
  // Thumb bit.
  EXPECT_EQ(words(std::vector<oxl_byte>(glue->contents + 12, glue->contents + 24), false)[2], 0x20001u);

  // No glue for a symbol that was never recorded.
  EXPECT_EQ(elf32_arm_create_thumb_stub(&g.l.info, "t3", g.owner, g.l.out, nullptr, 0, glue, &error), nullptr);
  EXPECT_STREQ(error, "unable to find ARM glue '__t3_from_arm' for 't3'");
  // t1 is only called from ARM code, so it has a from_arm symbol and no from_thumb one.
  EXPECT_EQ(find_thumb_glue(&g.l.info, "t1", &error), nullptr);
  EXPECT_STREQ(error, "unable to find Thumb glue '__t1_from_thumb' for 't1'");

  // A glue value past what was recorded is refused and nothing is written.
  g.sym("__t1_from_arm")->root.def_value = 21;
  // The value 21 is odd, so it reads as an unwritten entry at offset 20. Its twelve bytes would
  // end at 32, past the 24 recorded. The message is reset so that the one checked below must come
  // from this call.
  error = nullptr;
  EXPECT_EQ(elf32_arm_create_thumb_stub(&g.l.info, "t1", g.owner, g.l.out, nullptr, 0x20000, glue, &error), nullptr);
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(words(std::vector<oxl_byte>(glue->contents, glue->contents + 12), false),
            (std::vector<uint32_t>{0, 0, 0}));
  // out is destroyed before g, so the glue section must not keep pointing at it while the link is
  // torn down.
  oxl_section_link(glue)->output_section = nullptr;
}

TEST(ArmGlue, InterworkingWarningForOldObjectsOnce)
{
  // b.o: EABI version 0 without the interworking flag, then with it.
  for (uint32_t flags : {0u, 0x4u}) {
    glue_link g(output_pde, 0, 0, flags);
    ASSERT_TRUE(g.ok);
    ASSERT_TRUE(g.scan());
    asection *glue = g.sec(".glue_7");
    asection out{};
    oxl_section_link(&out)->output_section = &out;
    oxl_section_link(glue)->output_section = &out;
    // The second input is b.o, whose .text holds the called function; the warning names that
    // object first and the caller second.
    asection *text = oxl_get_section_by_name(g.l.info.input_oxls->link.next_input, ".text");
    const char *error = nullptr;
    reports().clear();
    // The stub is requested twice to show that the warning comes with the first use only.
    for (int i = 0; i < 2; i++)
      ASSERT_NE(elf32_arm_create_thumb_stub(&g.l.info, "t1", g.owner, g.l.out, text, 0x20000, glue, &error), nullptr);
    oxl_section_link(glue)->output_section = nullptr;
    if (flags == 0)
      EXPECT_EQ(reports(), std::vector<std::string>{"b.o(t1): warning: interworking not enabled; first occurrence: "
                                                    "a.o: ARM call to Thumb"});
    else
      EXPECT_TRUE(reports().empty());
  }
}

TEST(ArmGlue, RecordedSizeMustMatchItsSection)
{
  glue_link g(output_pde);
  ASSERT_TRUE(g.ok);
  for (oxl *in = g.l.info.input_oxls; in != nullptr; in = in->link.next_input)
    ASSERT_TRUE(oxl_elf32_arm_process_before_allocation(in, &g.l.info));
  // The scan recorded 24 bytes and the section now claims 28, so allocation must fail with a bad
  // value error.
  g.sec(".glue_7")->size += 4;
  EXPECT_FALSE(oxl_elf32_arm_allocate_interworking_sections(&g.l.info));
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

TEST(ArmGlue, AScanOfBadRelocationsFails)
{
  struct row {
    uint32_t offset, sym, type;
    const char *report;
  };
  // The first row's instruction would end at 14 + 4 = 18. In the second, the symbol table has just
  // two entries, the null symbol and t1, so index 9 is out of range.
  const row rows[] = {
      // An R_ARM_V4BX whose instruction would lie past .text (16 bytes).
      {14, 0, R_ARM_V4BX, "a.o(.text+0xe): R_ARM_V4BX relocation outside its section"},
      // A PC24 naming a symbol the table does not have (refused as the
      // relocations are read).
      {0, 9, R_ARM_PC24, "a.o: bad reloc symbol index (0x9 >= 0x2) for offset 0 in section `.text'"},
  };
  for (const row &r : rows) {
    ElfLink l(&arm_elf32_le_vec, output_pde);
    elf32_arm_params p{};
    p.target2_type = "rel";
    // Mode 2 is the one that records BX veneers, so the scan has to look at the R_ARM_V4BX
    // instruction.
    p.fix_v4bx = 2;
    ASSERT_TRUE(l.ok && oxl_elf32_arm_set_target_params(l.out, &l.info, &p));
    ASSERT_TRUE(l.add(
        build_object({{"t1", UNDEF, STB_GLOBAL, STT_NOTYPE, 0}}, false, "", {relocs({{r.offset, r.sym, r.type}})}),
        "a.o"));
    oxl *a = l.info.input_oxls;
    ASSERT_TRUE(oxl_elf32_arm_add_glue_sections_to_oxl(a, &l.info) &&
                oxl_elf32_arm_get_oxl_for_interworking(a, &l.info));
    reports().clear();
    EXPECT_FALSE(oxl_elf32_arm_process_before_allocation(a, &l.info));
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports().back(), r.report);
  }
}

TEST(ArmGlue, UseBlxFromTheArchitecture)
{
  struct row {
    unsigned int arch;
    int arm1176_fix;
    int want;
  };
  // BLX arrives with v5T, so v4T gives 0. With the ARM1176 fix on, v6 and v6K give 0 as well,
  // while v6T2 and v7 keep 1.
  const row rows[] = {{TAG_CPU_ARCH_V4T, 0, 0},  {TAG_CPU_ARCH_V5T, 0, 1}, {TAG_CPU_ARCH_V6K, 1, 0},
                      {TAG_CPU_ARCH_V6T2, 1, 1}, {TAG_CPU_ARCH_V7, 1, 1},  {TAG_CPU_ARCH_V6, 1, 0}};
  for (const row &r : rows) {
    ElfLink l(&arm_elf32_le_vec, output_pde);
    ASSERT_TRUE(l.ok);
    // The architecture is read from the output's attributes, so it must be set there before
    // check_use_blx runs.
    ASSERT_TRUE(oxl_elf_add_obj_attr_int(l.out, OBJ_ATTR_PROC, Tag_CPU_arch, r.arch));
    elf32_arm_link_hash_table *t = elf32_arm_hash_table(&l.info);
    t->arm1176_fix = r.arm1176_fix;
    check_use_blx(t);
    EXPECT_EQ(t->use_blx, r.want) << r.arch << " " << r.arm1176_fix;
  }
}

}  // namespace
