// Output hooks of the ARM back-end table, reached through the library's
// interfaces: an executable's header size counts the unwind table's own
// program header, a copied unwind table that lost its link is linked to
// the code before it, and a linker script's section-flag filter knows
// SHF_ARM_PURECODE.
#include "arm_testelf.h"
#include "elf_write_util.h"

#include "elf-link.h"
#include "elf32-arm.h"

namespace {

using namespace oxl_test;
using arm_test::Elf;
using arm_test::Section;

constexpr flagword CODE = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
constexpr flagword RODATA = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY;

TEST(ArmOutputHooks, ALoadedUnwindTableAddsAProgramHeader)
{
  // The same executable with an unwind table and with plain read-only
  // data: the table's PT_ARM_EXIDX is one program header more.
  int sizes[2] = {};
  const char *names[2] = {".rodata", ".ARM.exidx"};
  for (int i = 0; i < 2; i++) {
    ScratchDir dir;
    ElfOutput out(dir.file("a.out"), "elf32-littlearm", OXL_FILE_EXEC | OXL_FILE_PAGED);
    ASSERT_NE(out.section(".text", CODE, 8, 2, 0x10100), nullptr);
    ASSERT_NE(out.section(names[i], RODATA, 8, 2, 0x10108), nullptr);
    sizes[i] = out.abfd->target->sizeof_headers(out.abfd, nullptr);
  }
  EXPECT_GT(sizes[0], 52);
  EXPECT_EQ(sizes[1], sizes[0] + 32);
}

TEST(ArmOutputHooks, ACopiedUnwindTableWithoutItsLinkGetsTheCodeBeforeIt)
{
  Elf e;
  e.sections.push_back(arm_test::text_section());
  Section data;
  data.name = ".data";
  data.flags = 0x3;  // SHF_WRITE | SHF_ALLOC
  data.data = std::string(4, '\0');
  e.sections.push_back(data);
  Section exidx;
  exidx.name = ".ARM.exidx";
  exidx.type = SHT_ARM_EXIDX;
  exidx.flags = 0x82;  // SHF_ALLOC | SHF_LINK_ORDER
  exidx.link = 0;      // lost
  exidx.align = 4;
  exidx.data = std::string("\0\0\0\0\1\0\0\0", 8);
  e.sections.push_back(exidx);
  Section preempt;
  preempt.name = ".ARM.preemptmap";
  preempt.type = SHT_ARM_PREEMPTMAP;
  preempt.flags = 0x3;
  preempt.data = std::string(4, '\0');
  e.sections.push_back(preempt);

  MemFile file{e.bytes()};
  oxl *in = nullptr;
  // The reader warns about the missing link and reads the file.
  capture_stderr([&] { in = open_memfile(file, nullptr, "in.o"); });
  ASSERT_NE(in, nullptr);
  capture_stderr([&] { ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT)); });
  {
    ElfCopy copy(in);
    ASSERT_NE(copy.out, nullptr);
    asection *text = oxl_get_section_by_name(copy.out, ".text");
    asection *table = oxl_get_section_by_name(copy.out, ".ARM.exidx");
    asection *map = oxl_get_section_by_name(copy.out, ".ARM.preemptmap");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(map, nullptr);
    const elf_internal_shdr &h = elf_section_data_of(table)->this_hdr;
    EXPECT_EQ(h.sh_type, static_cast<unsigned int>(SHT_ARM_EXIDX));
    EXPECT_EQ(h.sh_link, elf_section_data_of(text)->this_idx);
    EXPECT_EQ(h.sh_flags, static_cast<uint64_t>(SHF_ALLOC | SHF_LINK_ORDER));
    EXPECT_EQ(elf_section_data_of(map)->this_hdr.sh_flags, static_cast<uint64_t>(SHF_ALLOC));
  }
  oxl_close(in);
}

TEST(ArmOutputHooks, TheSectionFlagFilterKnowsPureCode)
{
  Elf e;
  Section pure = arm_test::text_section();
  pure.name = ".text.pure";
  pure.flags = 0x20000006;  // SHF_ARM_PURECODE | SHF_ALLOC | SHF_EXECINSTR
  e.sections.push_back(arm_test::text_section());
  e.sections.push_back(pure);
  MemFile file{e.bytes()};
  oxl *in = open_memfile(file, nullptr, "in.o");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));

  ScratchDir dir;
  ElfOutput out(dir.file("a.out"), "elf32-littlearm");
  oxl_link_info info{};
  info.output_oxl = out.abfd;
  flag_info_list with_pure{nullptr, 0, "SHF_ARM_PURECODE", false};
  flag_info filter{&with_pure, false, 0, 0};
  EXPECT_TRUE(oxl_elf_lookup_section_flags(&info, &filter, oxl_get_section_by_name(in, ".text.pure")));
  EXPECT_FALSE(oxl_elf_lookup_section_flags(&info, &filter, oxl_get_section_by_name(in, ".text")));
  EXPECT_EQ(filter.only_with_flags, 0x20000000u);
  oxl_close(in);
}

}  // namespace
