// Raw binary: used only when named; one section and three symbols; the
// writer places sections by load address.

#include "plain_testutil.h"

using namespace plain_test;

namespace {

TEST(RawBinary, OnlyWhenNamed)
{
  // No other target reads these bytes, and the search never tries binary.
  Reader searched("\x01\x02\x03\x04 anything");
  EXPECT_FALSE(searched.recognised);
  EXPECT_EQ(oxl_get_error(), oxl_error_file_not_recognized);

  Reader named("\x01\x02\x03\x04 anything", "binary", "dir/a-b.bin");
  ASSERT_TRUE(named.recognised);
  EXPECT_EQ(named.abfd->target, &binary_vec);
  // The single section starts at 0 and spans the whole file: 4 + 9 = 13 bytes, 0xd.
  EXPECT_EQ(named.sections(), (std::vector<std::string>{".data 0 0xd"}));
  asection *data = oxl_get_section_by_name(named.abfd, ".data");
  EXPECT_EQ(data->flags, OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_DATA | OXL_SEC_HAS_CONTENTS);
  EXPECT_EQ(named.contents(data), "\x01\x02\x03\x04 anything");

  // Named, an archive is not searched for.
  MemFile m{"!<arch>\n"};
  oxl *abfd = open_memfile(m, "binary");
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_not_recognized);
  oxl_close(abfd);
}

TEST(RawBinary, SymbolsNameTheFile)
{
  Reader r(std::string(300, 'x'), "binary", "dir/a-b.bin");
  ASSERT_TRUE(r.recognised);
  std::vector<asymbol *> syms = r.symbols();
  ASSERT_EQ(syms.size(), 3u);
  asection *data = oxl_get_section_by_name(r.abfd, ".data");
  // The slash, hyphen and dot of the file name become underscores. Start and end are offsets in
  // .data, whereas the size is absolute because it is a number and not a place.
  struct {
    const char *name;
    oxl_vma value;
    asection *section;
  } want[] = {
      {"_binary_dir_a_b_bin_start", 0, data},
      {"_binary_dir_a_b_bin_end", 300, data},
      {"_binary_dir_a_b_bin_size", 300, oxl_abs_section_ptr},
  };
  for (size_t i = 0; i < 3; i++) {
    EXPECT_STREQ(syms[i]->name, want[i].name);
    EXPECT_EQ(syms[i]->value, want[i].value);
    EXPECT_EQ(syms[i]->section, want[i].section);
    EXPECT_EQ(syms[i]->flags, OXL_SYM_GLOBAL);
    EXPECT_EQ(syms[i]->owner, r.abfd);
  }
  symbol_info info;
  r.abfd->target->get_symbol_info(r.abfd, syms[2], &info);
  EXPECT_EQ(info.type, 'A');
  EXPECT_EQ(info.value, 300u);
  r.abfd->target->get_symbol_info(r.abfd, syms[1], &info);
  EXPECT_EQ(info.type, 'D');
}

TEST(RawBinaryWriter, SectionsLandAtTheirLoadAddressLessTheLowest)
{
  // The origin is 0x8000, the lowest loaded address, so .data lands at 0x8010 - 0x8000 = 0x10. The
  // .comment section at address 0 is not loaded and must not pull the origin down.
  oxl *o = memory_writer(&binary_vec);
  asection *text = add_section(o, ".text", 0x8000, 4);
  asection *data = add_section(o, ".data", 0x8010, 2);
  asection *bss = add_section(o, ".bss", 0x8020, 16, OXL_SEC_ALLOC);
  asection *note = add_section(o, ".comment", 0, 3, OXL_SEC_HAS_CONTENTS);
  (void)bss;
  // Written before .text although it lies behind it: the file positions do not depend on the order
  // of the writes.
  EXPECT_TRUE(put(o, data, "\xaa\xbb"));
  EXPECT_TRUE(put(o, text, "\x01\x02\x03\x04"));
  EXPECT_TRUE(put(o, note, "abc")) << "not written: neither loaded nor allocated";
  EXPECT_EQ(text->filepos, 0);
  EXPECT_EQ(data->filepos, 0x10);
  // The gap of 12 zero bytes fills 0x4 to 0xf. The .bss section at 0x8020 does not lengthen the
  // file.
  EXPECT_EQ(finish(o), std::string("\x01\x02\x03\x04", 4) + std::string(12, '\0') + "\xaa\xbb");
}

TEST(RawBinaryWriter, SectionBelowTheOriginFailsItsWrite)
{
  oxl *o = memory_writer(&binary_vec);
  asection *text = add_section(o, ".text", 0x8000, 4);
  // Allocated with contents but not loaded: it does not set the origin.
  asection *low = add_section(o, ".low", 0x100, 2, OXL_SEC_ALLOC | OXL_SEC_HAS_CONTENTS);
  // The warning about .low appears while .text is written, because the first write sets the
  // positions of the other sections too. Here 0x100 - 0x8000 is negative.
  std::string err = reported([&] { EXPECT_TRUE(put(o, text, "\x01\x02\x03\x04")); });
  EXPECT_EQ(err, "warning: writing section `.low' at huge (ie negative) file offset\n");
  EXPECT_LT(low->filepos, 0);
  EXPECT_FALSE(put(o, low, "\x05\x06"));
  EXPECT_EQ(oxl_get_error(), oxl_error_nonrepresentable_section);
  // The refused write leaves the rest of the output usable.
  EXPECT_EQ(finish(o), "\x01\x02\x03\x04");
}

}  // namespace
