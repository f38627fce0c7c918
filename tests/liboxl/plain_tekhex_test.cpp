// Tektronix extended hex read and written, and Verilog memory images.

#include "plain_testutil.h"

using namespace plain_test;

namespace {

// Data at 0x1000: four zero bytes, then 1 2 3 4, then zeros (32 bytes).
const char *const DATA_1000 = "%4A623410000000000001020304000000000000000000000000000000000000000000000000\n";

TEST(Tekhex, DataSectionsAndSymbols)
{
  // The two digits after % count the characters that follow it; then come a type digit, two
  // checksum digits and the body, where names and numbers carry a leading digit for their length.
  // So 5.text names the section, item 1 with 41000 and 41040 gives it the range 0x1000 to 0x1040,
  // item 3 is the code symbol main at 0x1004 and item 4 the data symbol table at 0x1010. The type
  // 8 record ends the file.
  Reader r(std::string(DATA_1000) + "%163255.text14100041040\n"
                                    "%223DE5.text34main4100445table41010\n"
                                    "%0781010\n");
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.abfd->target, &tekhex_vec);
  // The data symbol after a code symbol goes to a second ".text".
  EXPECT_EQ(r.sections(), (std::vector<std::string>{".text 0x1000 0x40", ".text 0x1000 0"}));
  asection *text = r.abfd->sections;
  asection *alt = text->next;
  EXPECT_EQ(text->flags, LOADED | OXL_SEC_CODE);
  EXPECT_EQ(alt->flags, LOADED | OXL_SEC_DATA);
  // The data record covers 32 of the section's 64 bytes. The rest, from 0x1020 up, has no record
  // and must read as zero, which makes 4 + 4 + 56 bytes.
  EXPECT_EQ(r.contents(text), std::string(4, '\0') + "\x01\x02\x03\x04" + std::string(56, '\0'));

  EXPECT_TRUE(r.abfd->flags & OXL_FILE_HAS_SYMS);
  std::vector<asymbol *> syms = r.symbols();
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->name, "main");
  EXPECT_EQ(syms[0]->section, text);
  // Values are held relative to the section: 0x1004 in the file less the start at 0x1000.
  EXPECT_EQ(syms[0]->value, 4u);
  EXPECT_EQ(syms[0]->flags, OXL_SYM_GLOBAL);
  EXPECT_STREQ(syms[1]->name, "table");
  EXPECT_EQ(syms[1]->section, alt);
  symbol_info info;
  // The reported value has the section's start added back, 0x1000 + 0x10 for table.
  r.abfd->target->get_symbol_info(r.abfd, syms[1], &info);
  EXPECT_EQ(info.value, 0x1010u) << "the second section starts where the first does";
  EXPECT_EQ(info.type, 'T') << "classed by the section's name";

  // Parts of a section come from their own addresses.
  char buf[3];
  // Offset 5 is address 0x1005, so the read starts in the middle of a record's data.
  EXPECT_TRUE(oxl_get_section_contents(r.abfd, text, buf, 5, 3));
  EXPECT_EQ(std::string(buf, 3), "\x02\x03\x04");
}

TEST(Tekhex, ZeroBytesAndTrailingGarbage)
{
  // Two zero bytes at 0x2000 must still give a section with readable contents. The last line is no
  // record, but it stands after the end record and so does not spoil the file.
  Reader r("%0E61A420000000\n%163F85.zero14200042002\n%0781010\nno more records here\n");
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.contents(".zero"), std::string(2, '\0'));
  EXPECT_EQ(r.symbols().size(), 0u);
}

TEST(Tekhex, BrokenRecordsAreNotTekhex)
{
  for (const char *file : {
           "%0A6",                       // shorter than a record head
           "%0281010\n",                 // length below 5
           "%0E61A42000000",             // data cut short
           "%163255.text141000Z1040\n",  // not a value
           "%163255.text94100041040\n",  // unknown item
           "%163255*ABS*14100041040\n",  // the range of a shared section
       }) {
    // Cleared for each file, so that the error checked below cannot be one left by the file
    // before.
    oxl_set_error(oxl_error_no_error);
    Reader r(file);
    EXPECT_FALSE(r.recognised) << file;
    EXPECT_EQ(oxl_get_error(), oxl_error_file_not_recognized) << file;
    // The absolute section does not belong to one handle, so a size taken from a refused file
    // would outlast that file.
    EXPECT_EQ(oxl_abs_section_ptr->size, 0u);
  }
}

asymbol *new_symbol(oxl *o, const char *name, asection *sec, oxl_vma value, flagword flags)
{
  asymbol *s = o->target->make_empty_symbol(o);
  // The pointer is stored, not a copy of the text, so the name must outlive the symbol.
  s->name = name;
  s->section = sec;
  s->value = value;
  s->flags = flags;
  return s;
}

TEST(TekhexWriter, RecordsReadBack)
{
  oxl *o = memory_writer(&tekhex_vec, "out.tek");
  asection *text = add_section(o, ".text", 0x1000, 8, LOADED | OXL_SEC_CODE);
  asection *data = add_section(o, ".data", 0x2000, 0, LOADED | OXL_SEC_DATA);
  asymbol *syms[] = {
      new_symbol(o, "main", text, 4, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION),
      new_symbol(o, "d", data, 0, OXL_SYM_LOCAL),
      new_symbol(o, "zero", oxl_abs_section_ptr, 0, OXL_SYM_GLOBAL),
      new_symbol(o, "five", oxl_abs_section_ptr, 5, OXL_SYM_GLOBAL),
      new_symbol(o, "x123", oxl_abs_section_ptr, 0x123, OXL_SYM_GLOBAL),
      new_symbol(o, "a_name_of_twenty_chr", oxl_abs_section_ptr, 0x80000000, OXL_SYM_GLOBAL),
      new_symbol(o, "file.c", text, 0, OXL_SYM_FILE | OXL_SYM_DEBUGGING),
      nullptr,
  };
  o->outsymbols = syms;
  // The closing null is not counted. The file symbol is counted but gets no record, which is why
  // six symbols are read back.
  o->symcount = 7;
  // The explicit length is needed because the bytes begin with a null, which would otherwise end
  // the string at once.
  EXPECT_TRUE(put(o, text, std::string("\0\0\0\0\x01\x02\x03\x04", 8)));
  std::string text_out = finish(o);
  // The 8 bytes go out as a full 32-byte record, and the range ending at 41008 keeps the true
  // size. The local d is item 8, where a global data symbol would be 4. A value takes as many
  // digits as it needs: zero is 10, 0x123 is 3123. A name is cut to 16 characters, and its length
  // digit is then 0.
  EXPECT_EQ(text_out, std::string(DATA_1000) + "%163295.text14100041008\n"
                                               "%163F85.data14200042000\n"
                                               "%163E75.text34main41004\n"
                                               "%133225.data81d42000\n"
                                               "%133205*ABS*24zero10\n"
                                               "%1330F5*ABS*24five15\n"
                                               "%153935*ABS*24x1233123\n"
                                               "%263655*ABS*20a_name_of_twenty880000000\n"
                                               "%0781010\n");

  Reader r(text_out);
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.sections(), (std::vector<std::string>{".text 0x1000 0x8", ".data 0x2000 0"}));
  EXPECT_EQ(r.contents(".text"), std::string("\0\0\0\0\x01\x02\x03\x04", 8));
  std::vector<asymbol *> back = r.symbols();
  ASSERT_EQ(back.size(), 6u);
  const char *names[] = {"main", "d", "zero", "five", "x123", "a_name_of_twenty"};
  oxl_vma values[] = {4, 0, 0, 5, 0x123, 0x80000000};
  // One letter per symbol in the order of names: upper case for a global, lower case for the local
  // d, A for absolute.
  const char classes[] = "TdAAAA";
  for (size_t i = 0; i < back.size(); i++) {
    symbol_info info;
    r.abfd->target->get_symbol_info(r.abfd, back[i], &info);
    EXPECT_STREQ(back[i]->name, names[i]);
    EXPECT_EQ(back[i]->value, values[i]) << names[i];
    EXPECT_EQ(info.type, classes[i]) << names[i];
  }
}

TEST(TekhexWriter, UnrepresentableSymbolsAndValuesAreRefused)
{
  struct {
    asection *section;
    oxl_vma value;
    flagword flags;
    oxl_error_type error;
  } cases[] = {
      {oxl_und_section_ptr, 0, OXL_SYM_GLOBAL, oxl_error_wrong_format},
      {oxl_und_section_ptr, 0, OXL_SYM_GLOBAL | OXL_SYM_WEAK, oxl_error_wrong_format},
      {oxl_com_section_ptr, 4, OXL_SYM_GLOBAL, oxl_error_wrong_format},
      {oxl_abs_section_ptr, 0x100000000, OXL_SYM_GLOBAL, oxl_error_bad_value},
  };
  // The value in the last case is one past the largest 32-bit number, while 0x80000000 is written
  // in the test above. It gets a different error from the symbols whose kind of section the format
  // has no item for.
  for (const auto &c : cases) {
    oxl *o = memory_writer(&tekhex_vec);
    asymbol *syms[] = {new_symbol(o, "s", c.section, c.value, c.flags), nullptr};
    o->outsymbols = syms;
    o->symcount = 1;
    bool ok = true;
    finish(o, &ok);
    EXPECT_FALSE(ok);
    // finish has closed the handle by now, so this check also needs closing to leave the error as
    // it was.
    EXPECT_EQ(oxl_get_error(), c.error);
  }

  // A section above 4 GiB cannot be described.
  oxl *o = memory_writer(&tekhex_vec);
  // The handle has no symbols and no contents are put, so the failure comes from the section's
  // address.
  add_section(o, ".high", 0x100000000, 4);
  bool ok = true;
  finish(o, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

// A stream whose writes fail once the limit is passed.
file_ptr failing_bwrite(oxl *, const void *, file_ptr)
{
  // No bytes are taken from the first call on, which the writer has to treat as a failure.
  return 0;
}

TEST(TekhexWriter, FailedWriteIsAnErrorNotAnExit)
{
  oxl *o = memory_writer(&tekhex_vec);
  asection *text = add_section(o, ".text", 0x1000, 4);
  EXPECT_TRUE(put(o, text, "\x01\x02\x03\x04"));
  // One entry is replaced in a copy, so the handle's own table stays unchanged and the other
  // entries work as before.
  oxl_iovec broken = *o->iovec;
  broken.bwrite = failing_bwrite;
  const oxl_iovec *saved = o->iovec;
  o->iovec = &broken;
  // Called directly because finish would close the handle while the failing table was still in
  // place.
  EXPECT_FALSE(o->target->write_contents[o->format](o));
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
  o->iovec = saved;
  oxl_close_all_done(o);
}

TEST(Verilog, ImageLinesOfSixteenBytes)
{
  oxl *o = memory_writer(&verilog_vec);
  // The higher address is added first, yet the image comes out in ascending order of address.
  asection *hi = add_section(o, ".hi", 0x200, 2);
  asection *lo = add_section(o, ".lo", 0x100, 20);
  // Without OXL_SEC_LOAD the section accepts contents, but they do not reach the image.
  asection *bss = add_section(o, ".bss", 0x300, 4, OXL_SEC_ALLOC | OXL_SEC_HAS_CONTENTS);
  EXPECT_TRUE(put(o, hi, "\xab\xcd"));
  EXPECT_TRUE(put(o, lo, counting(20)));
  EXPECT_TRUE(put(o, bss, "zzzz"));
  EXPECT_TRUE(oxl_set_arch_mach(o, OXL_ARCH_UNKNOWN, 0));
  // The twenty bytes split into a line of 16 and a line of 4. A space follows each byte, the last
  // on a line too, and lines end in CR LF.
  EXPECT_EQ(finish(o), "@00000100\r\n"
                       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
                       "10 11 12 13 \r\n"
                       "@00000200\r\n"
                       "AB CD \r\n");

  // Never chosen when reading.
  Reader r("@00000100\r\n00 01 \r\n");
  EXPECT_FALSE(r.recognised);
  EXPECT_EQ(verilog_vec.get_symtab_upper_bound(r.abfd), -1);
}

}  // namespace
