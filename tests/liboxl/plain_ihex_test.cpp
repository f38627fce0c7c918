// Intel hex: recognition, sections and contents of hand-written files,
// damaged records, and the writer's records read back.

#include "plain_testutil.h"

using namespace plain_test;

namespace {

TEST(IntelHex, EndRecordAloneIsAFileWithoutSections)
{
  Reader r(":00000001FF\r\n");
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.abfd->target, &ihex_vec);
  EXPECT_EQ(r.abfd->section_count, 0u);
  EXPECT_EQ(r.abfd->target->get_symtab_upper_bound(r.abfd), 0);
}

TEST(IntelHex, ContiguousRecordsMakeOneSectionAndAGapStartsAnother)
{
  // A record holds a count, a 16-bit address, a type, the data and a checksum that brings the byte
  // sum to 0 modulo 256. In the third one 04 + 00 + 30 + 00 + DE + AD + BE + EF is 0x36C, and 0x6C
  // + 0x94 = 0x100.
  Reader r(":10000000000102030405060708090A0B0C0D0E0F78\n"
           ":10001000101112131415161718191A1B1C1D1E1F68\n"
           ":04003000DEADBEEF94\n"
           ":00000001FF\n");
  ASSERT_TRUE(r.recognised);
  // The second record starts at 0x10, where the first ends, and extends the section to 0x20. The
  // third starts at 0x30, not 0x20, so it opens a new one.
  EXPECT_EQ(r.sections(), (std::vector<std::string>{".sec1 0 0x20", ".sec2 0x30 0x4"}));
  asection *s1 = oxl_get_section_by_name(r.abfd, ".sec1");
  EXPECT_EQ(s1->flags, LOADED);
  EXPECT_EQ(r.contents(s1), counting(32));
  EXPECT_EQ(r.contents(".sec2"), "\xde\xad\xbe\xef");

  // Parts of a section, and requests past its end.
  char buf[4];
  // Four bytes from offset 14 straddle the two records, two bytes from each.
  EXPECT_TRUE(oxl_get_section_contents(r.abfd, s1, buf, 14, 4));
  EXPECT_EQ(std::string(buf, 4), counting(4, 14));
  // Calls the target directly, past the general entry point. The range 30 + 4 exceeds the 32 bytes
  // of the section.
  EXPECT_FALSE(ihex_vec.get_section_contents(r.abfd, s1, buf, 30, 4)) << "the reader checks the range itself";
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
}

TEST(IntelHex, FileChangedAfterTheScanIsRefused)
{
  Reader r(":03000000010203F7\n:00000001FF\n");
  ASSERT_TRUE(r.recognised);
  asection *s = oxl_get_section_by_name(r.abfd, ".sec1");
  // The record now claims more bytes than the section holds.
  r.file.bytes = ":10000000000102030405060708090A0B0C0D0E0F78\n";
  char buf[3];
  std::string err = reported([&] { EXPECT_FALSE(oxl_get_section_contents(r.abfd, s, buf, 0, 3)); });
  EXPECT_EQ(err, "mem.hex: bad section length in ihex_read_section\n");
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

TEST(IntelHex, ExtendedAddressesCrlfAndLowerCase)
{
  // A linear base of 0x0800 << 16, CRLF line ends, lower-case digits.
  Reader linear(":020000040800F2\r\n:03000000010203F7\r\n:0400200001020304d2\r\n:00000001FF\r\n");
  ASSERT_TRUE(linear.recognised);
  // The base applies to the data records that follow it, so both sections are moved by 0x08000000.
  EXPECT_EQ(linear.sections(), (std::vector<std::string>{".sec1 0x8000000 0x3", ".sec2 0x8000020 0x4"}));
  EXPECT_EQ(linear.contents(".sec1"), "\x01\x02\x03");

  // A segment base of 0x1000 * 16.
  Reader segment(":020000021000EC\n:02010000AABB98\n");
  ASSERT_TRUE(segment.recognised) << "no end record needed";
  // 0x1000 * 16 is 0x10000, and the record's own address 0x0100 is added to it.
  EXPECT_EQ(segment.sections(), (std::vector<std::string>{".sec1 0x10100 0x2"}));
  EXPECT_EQ(segment.contents(".sec1"), "\xaa\xbb");
}

TEST(IntelHex, StartAddressRecords)
{
  // Type 3 holds a segment and an offset, so the first start is 0x12340 + 0x5678 = 0x179B8. A type
  // 5 record with two bytes gives the high half alone. The last case shows that the address in an
  // end record does not replace an explicit start.
  struct {
    const char *file;
    oxl_vma start;
  } cases[] = {
      {":0400000312345678E5\n:00000001FF\n", 0x1234 * 16 + 0x5678},
      {":0400000512345678E3\n:00000001FF\n", 0x12345678},
      {":020000051234B3\n", 0x12340000},
      {":00123401B9\n", 0x1234},  // the end record's address, without another start
      {":0400000512345678E3\n:00123401B9\n", 0x12345678},
  };
  for (const auto &c : cases) {
    Reader r(c.file);
    ASSERT_TRUE(r.recognised) << c.file;
    EXPECT_EQ(r.abfd->start_address, c.start) << c.file;
  }
}

TEST(IntelHex, DamagedFilesAreReported)
{
  // Most damaged records follow a valid empty one, since an unknown type in the very first record
  // makes the file not Intel hex at all, without a report. The checksum message is in decimal: the
  // bytes add up to 0x168, so 0x98 (152) is expected and 0x99 (153) is found. An empty report
  // means that the error code alone tells of the truncation.
  struct {
    const char *file;
    const char *report;
    oxl_error_type error;
  } cases[] = {
      {":10000000000102030405060708090A0B0C0D0E0F78\n:02010000AABB99\n",
       "mem.hex:2: bad checksum in Intel Hex file (expected 152, found 153)\n", oxl_error_bad_value},
      {":00000000\n", "", oxl_error_file_truncated},
      {":0000000000\n:0100000600F9\n", "mem.hex:2: unrecognized ihex type 6 in Intel Hex file\n", oxl_error_bad_value},
      {":0000000000\n:0100000200FD\n", "mem.hex:2: bad extended address record length in Intel Hex file\n",
       oxl_error_bad_value},
      {":0000000000\n:0100000300FC\n", "mem.hex:2: bad extended start address length in Intel Hex file\n",
       oxl_error_bad_value},
      {":0000000000\n:0100000400FB\n", "mem.hex:2: bad extended linear address record length in Intel Hex file\n",
       oxl_error_bad_value},
      {":0000000000\n:0100000500FA\n", "mem.hex:2: bad extended linear start address length in Intel Hex file\n",
       oxl_error_bad_value},
      {":0000000000\r\n\r\nx", "mem.hex:3: unexpected character `x' in Intel Hex file\n", oxl_error_bad_value},
      {":0000000000\n\001", "mem.hex:2: unexpected character `\\001' in Intel Hex file\n", oxl_error_bad_value},
      {":00000000G0\n", "mem.hex:1: unexpected character `G' in Intel Hex file\n", oxl_error_bad_value},
      {":0200000001\n", "", oxl_error_file_truncated},
  };
  for (const auto &c : cases) {
    std::string err = reported([&] {
      Reader r(c.file);
      EXPECT_FALSE(r.recognised) << c.file;
      // Checked while the reader is still alive, so that its destructor cannot disturb the error
      // code.
      EXPECT_EQ(oxl_get_error(), c.error) << c.file;
    });
    EXPECT_EQ(err, c.report) << c.file;
  }
}

TEST(IntelHex, OtherFilesAreNotIntelHex)
{
  // In turn an empty file, a header cut short, an unknown type in the first record, a wrong first
  // character and a bad digit within the header.
  for (const char *file : {"", ":0000", ":000000060000", "x0000000000", ":00000G0000\n"}) {
    MemFile m{file};
    oxl *abfd = open_memfile(m, "ihex");
    oxl_set_error(oxl_error_no_error);
    // The target's own check is called, so the error seen is the one it sets and not the verdict
    // of a search over targets.
    EXPECT_EQ(ihex_vec.check_format[OXL_FORMAT_OBJECT](abfd), nullptr) << file;
    EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format) << file;
    oxl_close(abfd);
  }
}

// Writes the blocks and reads the file back.
struct Block {
  oxl_vma lma;
  std::string bytes;
};

// The sections are added before the first contents are written, and the start address is set
// before finish puts out the records. A start of 0 produces no start record. If ok is given, it
// receives the outcome of finish.
std::string write_ihex(const std::vector<Block> &blocks, oxl_vma start = 0, bool *ok = nullptr)
{
  oxl *o = memory_writer(&ihex_vec, "out.hex");
  // The sections share one name, so they are kept by index to pair each with its block.
  std::vector<asection *> secs;
  for (size_t i = 0; i < blocks.size(); i++)
    secs.push_back(add_section(o, ".data", blocks[i].lma, blocks[i].bytes.size()));
  for (size_t i = 0; i < blocks.size(); i++)
    EXPECT_TRUE(put(o, secs[i], blocks[i].bytes));
  o->start_address = start;
  return finish(o, ok);
}

TEST(IntelHexWriter, RecordsNeverCrossA64KiBoundary)
{
  // The 16 bytes reach from 0x1fff8 to 0x20007. The first 8 go out at offset 0xFFF8 from base
  // 0x10000, then a new base of 0x20000 is needed for the rest.
  std::string text = write_ihex({{0x1fff8, counting(16)}});
  EXPECT_EQ(text, ":020000021000EC\r\n"
                  ":08FFF8000001020304050607E5\r\n"
                  ":020000022000DC\r\n"
                  ":0800000008090A0B0C0D0E0F9C\r\n"
                  ":00000001FF\r\n");
  Reader r(text);
  ASSERT_TRUE(r.recognised);
  // The base record between them ends the first section, although the addresses are contiguous.
  EXPECT_EQ(r.sections(), (std::vector<std::string>{".sec1 0x1fff8 0x8", ".sec2 0x20000 0x8"}));
  EXPECT_EQ(r.contents(".sec1") + r.contents(".sec2"), counting(16));
}

TEST(IntelHexWriter, LinearBaseAndStartAddresses)
{
  // An address above the first MiB is out of reach for a segment base, so type 4 is used with the
  // high half 0x0800. The 20 bytes are split into records of 16 and 4.
  std::string text = write_ihex({{0x08000000, counting(20, 0x40)}}, 0x08000102);
  EXPECT_EQ(text, ":020000040800F2\r\n"
                  ":10000000404142434445464748494A4B4C4D4E4F78\r\n"
                  ":0400100050515253A6\r\n"
                  ":0400000508000102EC\r\n"
                  ":00000001FF\r\n");
  Reader r(text);
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.abfd->start_address, 0x08000102u);
  EXPECT_EQ(r.contents(".sec1"), counting(20, 0x40));

  // A start address within the first MiB is a segment start record.
  text = write_ihex({}, 0x12345);
  // 0x12345 is split into segment 0x1000 and offset 0x2345, as 0x1000 * 16 + 0x2345 gives it back.
  EXPECT_EQ(text, ":040000031000234581\r\n:00000001FF\r\n");
  Reader seg(text);
  ASSERT_TRUE(seg.recognised);
  EXPECT_EQ(seg.abfd->start_address, 0x12345u);
}

TEST(IntelHexWriter, BlocksAreWrittenInAddressOrder)
{
  // Written in reverse; the later block overlaps the end of the first
  // one's window and needs its base again.
  std::string text = write_ihex({{0x1fff8, counting(4, 0xa0)}, {0x1fff0, counting(32)}});
  // The 32 bytes at 0x1fff0 go first and leave the base at 0x20000. The next block starts at
  // 0x1fff8, below that base, so 0x10000 has to be set once more.
  EXPECT_EQ(text, ":020000021000EC\r\n"
                  ":10FFF000000102030405060708090A0B0C0D0E0F89\r\n"
                  ":020000022000DC\r\n"
                  ":10000000101112131415161718191A1B1C1D1E1F78\r\n"
                  ":020000021000EC\r\n"
                  ":04FFF800A0A1A2A37F\r\n"
                  ":00000001FF\r\n");
}

TEST(IntelHexWriter, AddressesBeyond32BitsAreRefused)
{
  // A sign-extended 32-bit address is its low 32 bits.
  EXPECT_EQ(write_ihex({{0xffffffff80000000, "\x01\x02"}}), ":0200000480007A\r\n:020000000102FB\r\n:00000001FF\r\n");

  // Starts as true, so a false afterwards comes from finish. Storing the bytes succeeds; the range
  // is checked when the records are written.
  bool ok = true;
  std::string err = reported([&] { write_ihex({{0x100000000, "\x01"}}, 0, &ok); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  EXPECT_EQ(err, "out.hex 64-bit address 0x100000000 out of range for Intel Hex file\n");

  // Bytes that would run past the top of the 32-bit space.
  err = reported([&] { write_ihex({{0xfffffffe, "\x01\x02\x03"}}, 0, &ok); });
  EXPECT_FALSE(ok);
  // The first two bytes still fit at 0xfffffffe and 0xffffffff. The third would be at 0x100000000,
  // the address reported.
  EXPECT_EQ(err, "out.hex: address 0x100000000 out of range for Intel Hex file\n");
}

TEST(IntelHexWriter, OnlyLoadedSectionsAreWritten)
{
  oxl *o = memory_writer(&ihex_vec);
  asection *keep = add_section(o, ".text", 0x10, 3);
  // Allocated and with contents but not loaded: the write is accepted, yet no record comes of it.
  asection *skip = add_section(o, ".bss", 0x20, 3, OXL_SEC_ALLOC | OXL_SEC_HAS_CONTENTS);
  EXPECT_TRUE(put(o, keep, "\x01\x02\x03"));
  EXPECT_TRUE(put(o, skip, "\x04\x05\x06"));
  EXPECT_TRUE(oxl_set_arch_mach(o, OXL_ARCH_UNKNOWN, 0));
  EXPECT_EQ(finish(o), ":03001000010203E7\r\n:00000001FF\r\n");
}

}  // namespace

// The hex targets link through the generic link: a hex file's section
// placed at another address in a hex output comes out as records there.
TEST(IntelHexLink, AFileIsLinkedGenericallyIntoAnImage)
{
  Reader in(":0510000048656C6C6FF7\r\n:00000001FF\r\n", "ihex", "in.hex");
  ASSERT_TRUE(in.recognised);
  asection *from = in.abfd->sections;
  ASSERT_NE(from, nullptr);

  oxl *out = memory_writer(&ihex_vec, "linked.hex");
  oxl_link_callbacks callbacks{};
  oxl_link_info info{};
  info.output_kind = output_pde;
  info.output_oxl = out;
  info.link_callbacks = &callbacks;
  // The inputs form a linked list, and input_tail points at the slot for the next one. The input
  // is stored in that slot, then the tail moves on to the input's own link.
  info.input_tail = &info.input_oxls;
  info.link_hash = out->target->link_hash_table_create(out);
  ASSERT_NE(info.link_hash, nullptr) << oxl_errmsg(oxl_get_error());
  *info.input_tail = in.abfd;
  info.input_tail = &in.abfd->link.next_input;
  ASSERT_TRUE(in.abfd->target->link_add_symbols(in.abfd, &info)) << oxl_errmsg(oxl_get_error());

  asection *to = add_section(out, ".data", 0x2000, from->size);
  // Placement is done by hand here: the input section goes to offset 0 of the output section. The
  // indirect link order below then makes the final link copy its bytes there.
  oxl_section_link(from)->output_section = to;
  oxl_section_link(from)->output_offset = 0;
  oxl_link_order *order = oxl_new_link_order(out, to);
  ASSERT_NE(order, nullptr);
  order->type = LINK_ORDER_INDIRECT;
  order->size = from->size;
  order->u.indirect.section = from;
  ASSERT_TRUE(out->target->final_link(out, &info)) << oxl_errmsg(oxl_get_error());
  info.link_hash->free_table(out);
  // The same five bytes now stand at 0x2000 instead of 0x1000, so the checksum drops by 0x10 from
  // F7 to E7.
  EXPECT_EQ(finish(out), ":0520000048656C6C6FE7\r\n:00000001FF\r\n");
}
