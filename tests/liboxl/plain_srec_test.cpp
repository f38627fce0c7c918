// S-records and their symbol-block flavour: hand-written files, damaged
// records, and the writer's record types, lengths and symbols read back.

#include "plain_testutil.h"

using namespace plain_test;

namespace {

// The count 0x13 covers 2 address bytes, 16 data bytes and the checksum. The checksum is the ones'
// complement of the low byte of the sum: 0x13 + 0x10 + 0x78 = 0x9B gives 0x64.
const char *const REC_1000 = "S1131000000102030405060708090A0B0C0D0E0F64\r\n";
// Starts at 0x1010, right where REC_1000 ends, so whether the two share a section depends on what
// stands between them.
const char *const REC_1010 = "S1131010101112131415161718191A1B1C1D1E1F54\r\n";

TEST(SRecords, ContiguousDataRecordsMakeOneSection)
{
  Reader r(std::string("S00600006D656DBA\r\n") + REC_1000 + REC_1010 + "S9031000EC\r\n");
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.abfd->target, &srec_vec);
  EXPECT_EQ(r.sections(), (std::vector<std::string>{".sec1 0x1000 0x20"}));
  EXPECT_EQ(r.contents(".sec1"), counting(32));
  // The start address is taken from the S9 record at the end.
  EXPECT_EQ(r.abfd->start_address, 0x1000u);
  EXPECT_EQ(r.symbols().size(), 0u);
}

TEST(SRecords, RecordsBetweenDataRecords)
{
  // A count record ends the section; so does a line that is not a record.
  Reader count(std::string(REC_1000) + "S5030002FA\r\n" + REC_1010);
  ASSERT_TRUE(count.recognised);
  // The addresses are contiguous, so it is the count record alone that splits the data.
  EXPECT_EQ(count.sections(), (std::vector<std::string>{".sec1 0x1000 0x10", ".sec2 0x1010 0x10"}));
  EXPECT_EQ(count.contents(".sec2"), counting(16, 16));

  // An S4 record is skipped: the data around it stay one section, read
  // back whole.
  Reader skipped(std::string(REC_1000) + "S4030000FC\r\n" + REC_1010);
  ASSERT_TRUE(skipped.recognised);
  EXPECT_EQ(skipped.sections(), (std::vector<std::string>{".sec1 0x1000 0x20"}));
  EXPECT_EQ(skipped.contents(".sec1"), counting(32));
}

TEST(SRecords, FileChangedAfterTheScanIsRefused)
{
  Reader r("S1052000AABB75\n");
  ASSERT_TRUE(r.recognised);
  asection *s = oxl_get_section_by_name(r.abfd, ".sec1");
  r.file.bytes = REC_1000;
  // Characters 4 to 7 are the address. With 2000 the record still starts where the section does,
  // but it brings 16 bytes for a section of 2.
  r.file.bytes.replace(4, 4, "2000");
  char buf[2];
  capture_stderr([&] { EXPECT_FALSE(oxl_get_section_contents(r.abfd, s, buf, 0, 2)); });
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

TEST(SRecords, WiderAddresses)
{
  // S2 has a 3-byte address and ends with S8, S3 has a 4-byte address and ends with S7. The count
  // grows with it: 3 + 2 + 1 = 6 here.
  Reader s2("S20612345601025A\nS8041234565F\n");
  ASSERT_TRUE(s2.recognised);
  EXPECT_EQ(s2.sections(), (std::vector<std::string>{".sec1 0x123456 0x2"}));
  EXPECT_EQ(s2.abfd->start_address, 0x123456u);

  Reader s3("s3061234567801e4\n");
  EXPECT_FALSE(s3.recognised) << "the record letter is upper case";
  // Lower-case hex digits are accepted, unlike a lower-case record letter.
  Reader s3b("S3061234567801e4\nS70512345678E6\n");
  ASSERT_TRUE(s3b.recognised);
  EXPECT_EQ(s3b.contents(".sec1"), "\x01");
  EXPECT_EQ(s3b.abfd->start_address, 0x12345678u);
}

TEST(SRecords, DamagedFilesAreReported)
{
  struct {
    const char *file;
    const char *report;
    oxl_error_type error;
  } cases[] = {
      {"S1020000FD\n", "mem.hex:1: byte count 2 too small\n", oxl_error_bad_value},
      {"S9030000FC\n", "", oxl_error_no_error},
      {"S20300FC\n", "mem.hex:1: byte count 3 too small\n", oxl_error_bad_value},
      {"S00600006D656DBA\nS1052000AABB76\n", "mem.hex:2: bad checksum in S-record file\n", oxl_error_bad_value},
      {"S00600006D656DBA\r\n\r\nx\n", "mem.hex:3: unexpected character `x' in S-record file\n", oxl_error_bad_value},
      {"S00600006D656DBA\nS1G5", "mem.hex:2: unexpected character `G' in S-record file\n", oxl_error_bad_value},
      {"S1052000AAXB75\n", "mem.hex:1: unexpected character `X' in S-record file\n", oxl_error_bad_value},
      {"S105200", "", oxl_error_file_truncated},
      {"S1052000AABB75\n\tq", "mem.hex:2: unexpected character `\\011' in S-record file\n", oxl_error_bad_value},
  };
  for (const auto &c : cases) {
    std::string err = reported([&] {
      // Cleared first, so that an error left by an earlier case cannot be taken for this one's.
      oxl_set_error(oxl_error_no_error);
      Reader r(c.file);
      EXPECT_EQ(r.recognised, c.error == oxl_error_no_error) << c.file;
      if (!r.recognised) {
        EXPECT_EQ(oxl_get_error(), c.error) << c.file;
      }
    });
    EXPECT_EQ(err, c.report) << c.file;
  }
}

TEST(SymbolSRecords, SymbolLinesGiveAbsoluteSymbols)
{
  // The block opens with a $$ line and closes with a bare one. Symbols are name and hex value
  // pairs: several may share a line, a tab may separate them, and the dollar sign before the value
  // is optional.
  Reader r("$$ mem\r\n"
           "  alpha $10\tbeta $20\r\n"
           "  gamma ff\r\n"
           "$$ \r\n"
           "S00600006D656DBA\r\n"
           "S1052000AABB75\r\n"
           "S9030000FC\r\n");
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.abfd->target, &symbolsrec_vec);
  EXPECT_TRUE(r.abfd->flags & OXL_FILE_HAS_SYMS);
  std::vector<asymbol *> syms = r.symbols();
  ASSERT_EQ(syms.size(), 3u);
  const char *names[] = {"alpha", "beta", "gamma"};
  oxl_vma values[] = {0x10, 0x20, 0xff};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_STREQ(syms[i]->name, names[i]);
    EXPECT_EQ(syms[i]->value, values[i]);
    EXPECT_EQ(syms[i]->section, oxl_abs_section_ptr);
    EXPECT_EQ(syms[i]->flags, OXL_SYM_GLOBAL);
  }
  EXPECT_EQ(r.contents(".sec1"), "\xaa\xbb");

  // Printed in the two styles.
  char *text = nullptr;
  size_t len = 0;
  // The text and its length are valid once the stream is closed, and the buffer then belongs to
  // the caller, who frees it.
  FILE *f = open_memstream(&text, &len);
  r.abfd->target->print_symbol(r.abfd, f, syms[1], OXL_PRINT_SYMBOL_NAME);
  fputc('|', f);
  r.abfd->target->print_symbol(r.abfd, f, syms[1], OXL_PRINT_SYMBOL_ALL);
  fclose(f);
  EXPECT_STREQ(text, "beta|00000020 g       *ABS* beta");
  free(text);

  // The same lines are read when the file starts with a record.
  Reader plain(std::string("S1052000AABB75\r\n  delta $5\r\n"));
  ASSERT_TRUE(plain.recognised);
  ASSERT_EQ(plain.symbols().size(), 1u);
  EXPECT_STREQ(plain.symbols()[0]->name, "delta");
}

TEST(SymbolSRecords, UnfinishedSymbolLinesAreTruncated)
{
  // The files end in the header line, after a name without a value, and after a value without a
  // line end. The last shows that a value is not accepted until something terminates it.
  for (const char *file : {"$$ mem", "$$ x\n  name", "$$ x\n  name $1"}) {
    Reader r(file);
    EXPECT_FALSE(r.recognised) << file;
    EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated) << file;
  }
}

// Saves the two global writer settings and restores them on leaving the scope, even when a failed
// assertion returns early. Declare it before changing either: the writer itself also corrects the
// length, which would otherwise carry over into later tests.
struct SrecSettings {
  int len = _oxl_srec_len;
  int force = _oxl_srec_forceS3;
  ~SrecSettings()
  {
    _oxl_srec_len = len;
    _oxl_srec_forceS3 = force;
  }
};

// Writes one section at lma. Unlike in Intel hex, the end record is present even for a start of 0,
// because it also closes the file.
std::string write_srec(const oxl_target *t, const char *name, oxl_vma lma, const std::string &bytes, oxl_vma start = 0)
{
  oxl *o = memory_writer(t, name);
  asection *s = add_section(o, ".data", lma, bytes.size());
  EXPECT_TRUE(put(o, s, bytes));
  o->start_address = start;
  return finish(o);
}

TEST(SRecordWriter, RecordTypeFollowsTheHighestAddress)
{
  SrecSettings keep;
  // The last byte is at 0xffff, which still fits a 2-byte address, so S1 and S9 are enough.
  EXPECT_EQ(write_srec(&srec_vec, "out.srec", 0xfff0, counting(16)), "S00B00006F75742E73726563C1\r\n"
                                                                     "S113FFF0000102030405060708090A0B0C0D0E0F85\r\n"
                                                                     "S9030000FC\r\n");

  // A block that ends at 0x10000 makes the whole file S2 with an S8 end.
  std::string text = write_srec(&srec_vec, "out.srec", 0xfff0, counting(32));
  // Here the last byte is at 0x1000f. The type is chosen once for the file, so the first record is
  // S2 as well although 0xfff0 would fit S1.
  EXPECT_EQ(text, "S00B00006F75742E73726563C1\r\n"
                  "S21400FFF0000102030405060708090A0B0C0D0E0F84\r\n"
                  "S214010000101112131415161718191A1B1C1D1E1F72\r\n"
                  "S804000000FB\r\n");
  Reader r(text);
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.sections(), (std::vector<std::string>{".sec1 0xfff0 0x20"}));
  EXPECT_EQ(r.contents(".sec1"), counting(32));

  // Forces 4-byte addresses for the same data that was S1 above, and S7 as the matching end.
  _oxl_srec_forceS3 = 1;
  EXPECT_EQ(write_srec(&srec_vec, "out.srec", 0xfff0, counting(16)),
            "S00B00006F75742E73726563C1\r\n"
            "S3150000FFF0000102030405060708090A0B0C0D0E0F83\r\n"
            "S70500000000FA\r\n");
}

TEST(SRecordWriter, RecordLengthIsBoundByTheCountByte)
{
  SrecSettings keep;
  _oxl_srec_forceS3 = 1;
  // The count byte goes up to 255. With S3 it covers 4 address bytes and the checksum, which
  // leaves 250 for data.
  _oxl_srec_len = 300;
  std::string text = write_srec(&srec_vec, "x", 0x100, std::string(300, 'Z'));
  EXPECT_EQ(_oxl_srec_len, 250) << "the lowered length stays";
  // Header, 250 bytes, 50 bytes, end.
  size_t first = text.find("\r\n") + 2;
  // The first line is the S0 header, so the search resumes behind it and the text between the two
  // line ends is the full-length data record.
  size_t second = text.find("\r\n", first);
  std::string rec = text.substr(first, second - first);
  EXPECT_EQ(rec.substr(0, 14), "S3FF000001005A");
  // S3, two digits of count and 255 bytes of two digits each: 2 + 2 + 510 = 514. The last two
  // digits are the checksum.
  EXPECT_EQ(rec.size(), 514u);
  EXPECT_EQ(rec.substr(512), "1B");
  Reader r(text);
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.contents(".sec1"), std::string(300, 'Z'));

  // A record of 0 data bytes could carry nothing, so the length is raised to 1. The two bytes then
  // go out as separate records at 0x100 and 0x101.
  _oxl_srec_len = 0;
  _oxl_srec_forceS3 = 0;
  text = write_srec(&srec_vec, "x", 0x100, "\x01\x02");
  EXPECT_EQ(_oxl_srec_len, 1);
  EXPECT_NE(text.find("S104010001"), std::string::npos);
  EXPECT_NE(text.find("S104010102"), std::string::npos);
}

TEST(SRecordWriter, HeaderNameIsCutTo40Characters)
{
  std::string text = write_srec(&srec_vec, "a-very-long-file-name-that-goes-past-forty-characters.srec", 0, "");
  // The count 0x2B is 43: 2 address bytes, 40 characters and the checksum. The empty section
  // yields no data record.
  EXPECT_EQ(text, "S02B0000612D766572792D6C6F6E672D66696C652D6E616D652D746861742D676F65732D706173742D666F72F6\r\n"
                  "S9030000FC\r\n");
}

TEST(SRecordWriter, SymbolBlockRoundTrip)
{
  oxl *o = memory_writer(&symbolsrec_vec, "sym.srec");
  asection *s = add_section(o, ".text", 0x100, 3);
  // The section serves as its own output section, so the symbol at offset 2 is written with the
  // address 0x100 + 2 = 0x102.
  oxl_section_link(s)->output_section = s;
  asymbol *syms[4];
  const char *names[] = {"start", ".L1", "dbg"};
  // The third symbol is global and debugging at once, and the debugging flag decides that it is
  // left out.
  flagword flags[] = {OXL_SYM_GLOBAL, OXL_SYM_LOCAL, OXL_SYM_GLOBAL | OXL_SYM_DEBUGGING};
  for (int i = 0; i < 3; i++) {
    syms[i] = o->target->make_empty_symbol(o);
    syms[i]->name = names[i];
    syms[i]->section = s;
    syms[i]->value = 2;
    syms[i]->flags = flags[i];
  }
  // The null ends the array and is not counted in symcount. The array is local and is handed over
  // by pointer, so it has to outlive the call to finish.
  syms[3] = nullptr;
  o->outsymbols = syms;
  o->symcount = 3;
  EXPECT_TRUE(put(o, s, "\x01\x02\x03"));
  o->start_address = 0x100;
  std::string text = finish(o);
  EXPECT_EQ(text, "$$ sym.srec\r\n"
                  "  start $102\r\n"
                  "$$ \r\n"
                  "S00B000073796D2E73726563C0\r\n"
                  "S1060100010203F2\r\n"
                  "S9030100FB\r\n")
      << "local labels and debugging symbols are left out";

  Reader r(text);
  ASSERT_TRUE(r.recognised);
  ASSERT_EQ(r.symbols().size(), 1u);
  EXPECT_STREQ(r.symbols()[0]->name, "start");
  // The file gives just an address, so the symbol comes back as 0x102 and no longer as offset 2 in
  // .text.
  EXPECT_EQ(r.symbols()[0]->value, 0x102u);
  EXPECT_EQ(r.contents(".sec1"), "\x01\x02\x03");
}

}  // namespace
