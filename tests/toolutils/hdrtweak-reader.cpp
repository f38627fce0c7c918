// hdrtweak's own reader: byte-order helpers and the archive reader, over
// archives written here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "elfcomm.h"
#include "toolcomm.h"

using namespace elfcomm;

namespace {

using bytes = std::basic_string<unsigned char>;

// Takes plain ints so that the tables below need no cast for each byte; only the low eight bits of
// each value are kept.
bytes B(std::initializer_list<int> v)
{
  bytes b;
  for (int x : v)
    b.push_back(static_cast<unsigned char>(x));
  return b;
}

// Each row gives one byte sequence and the two numbers that must produce it, one for each order,
// so 0x3412 little-endian and 0x1234 big-endian both store 12 34.
TEST(HdrtweakBytes, PutBothOrders)
{
  struct row {
    bytes out;
    int size;
    uint64_t little, big;
  } rows[] = {
      {B({0x12}), 1, 0x12, 0x12},
      {B({0x12, 0x34}), 2, 0x3412, 0x1234},
      {B({0x01, 0x02, 0x03}), 3, 0x030201, 0x010203},
      {B({0xde, 0xad, 0xbe, 0xef}), 4, 0xefbeadde, 0xdeadbeef},
      {B({1, 2, 3, 4, 5, 6, 7, 8}), 8, 0x0807060504030201, 0x0102030405060708},
  };
  for (const auto &r : rows) {
    unsigned char out[8] = {};
    byte_put_little_endian(out, r.little, r.size);
    EXPECT_EQ(bytes(out, r.size), r.out);
    byte_put_big_endian(out, r.big, r.size);
    EXPECT_EQ(bytes(out, r.size), r.out);
  }
  // Only the low bytes are stored.
  unsigned char out[2];
  byte_put_big_endian(out, 0xabcdef, 2);
  EXPECT_EQ(bytes(out, 2), B({0xcd, 0xef}));
}

// The reverse of the put test, with a five-byte row added. The length comes from the row's bytes
// and is printed on failure to tell which row broke.
TEST(HdrtweakBytes, GetBothOrders)
{
  struct row {
    bytes in;
    uint64_t little, big;
  } rows[] = {
      {B({0x12}), 0x12, 0x12},
      {B({0x12, 0x34}), 0x3412, 0x1234},
      {B({0x01, 0x02, 0x03}), 0x030201, 0x010203},
      {B({0xde, 0xad, 0xbe, 0xef}), 0xefbeadde, 0xdeadbeef},
      {B({1, 2, 3, 4, 5}), 0x0504030201, 0x0102030405},
      {B({1, 2, 3, 4, 5, 6, 7, 8}), 0x0807060504030201, 0x0102030405060708},
  };
  for (const auto &r : rows) {
    int size = static_cast<int>(r.in.size());
    EXPECT_EQ(byte_get_little_endian(r.in.data(), size), r.little) << size;
    EXPECT_EQ(byte_get_big_endian(r.in.data(), size), r.big) << size;
  }
}

// The signed and 64-bit getters follow the byte order chosen for the file.
TEST(HdrtweakBytes, SignedAndSplitGetters)
{
  // The top bit of the last byte read in significance decides the sign: big-endian 80 00 00 is
  // 0x800000 in 24 bits, which comes back as -0x800000.
  struct row {
    bool big;
    bytes in;
    int64_t value;
  } rows[] = {
      {false, B({0x80}), -128},
      {false, B({0x7f}), 127},
      {false, B({0xff, 0xff, 0xff, 0xff}), -1},
      {true, B({0xff, 0xfe}), -2},
      {true, B({0x80, 0, 0}), -0x800000},
      {false, B({0, 0, 0, 0x80}), INT32_MIN},
      // Five bytes and more come back as read.
      {false, B({0xff, 0xff, 0xff, 0xff, 0xff}), 0xffffffffff},
      {true, B({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), -1},
  };
  for (const auto &r : rows) {
    // The chosen order is global state that outlives the call, so it is set before each read
    // instead of relying on the row before.
    select_byte_order(r.big);
    EXPECT_EQ(byte_get_signed(r.in.data(), static_cast<int>(r.in.size())), r.value);
  }

  const bytes field = B({1, 2, 3, 4, 5, 6, 7, 8});
  uint64_t high, low;
  // The eight bytes are split into two 32-bit halves. In big-endian order the high half is bytes 1
  // to 4; in little-endian order it is bytes 5 to 8 read backwards, 0x08070605.
  select_byte_order(true);
  byte_get_64(field.data(), &high, &low);
  EXPECT_EQ(high, 0x01020304u);
  EXPECT_EQ(low, 0x05060708u);
  select_byte_order(false);
  byte_get_64(field.data(), &high, &low);
  EXPECT_EQ(high, 0x08070605u);
  EXPECT_EQ(low, 0x04030201u);

  // The putter goes with the getter.
  unsigned char out[2];
  select_byte_order(true);
  byte_put(out, 0x1234, 2);
  EXPECT_EQ(bytes(out, 2), B({0x12, 0x34}));
  EXPECT_EQ(byte_get(out, 2), 0x1234u);
  select_byte_order(false);
  byte_put(out, 0x1234, 2);
  EXPECT_EQ(bytes(out, 2), B({0x34, 0x12}));
  EXPECT_EQ(byte_get(out, 2), 0x1234u);
}

// A length the helpers do not handle ends the process, so each call runs as a death test. The
// buffer has 16 bytes, so that even a length of 9 lies inside it, and program_name is set because
// the message starts with it.
TEST(HdrtweakBytesDeathTest, UnhandledSize)
{
  unsigned char buf[16] = {};
  program_name = "hdrtweak";
  EXPECT_DEATH(byte_put_big_endian(buf, 1, 6), "hdrtweak: Error: Unhandled data length: 6");
  EXPECT_DEATH(byte_put_little_endian(buf, 1, 9), "Unhandled data length: 9");
  EXPECT_DEATH(byte_get_big_endian(buf, 0), "hdrtweak: Error: Unhandled data length: 0");
  EXPECT_DEATH(byte_get_little_endian(buf, 9), "Unhandled data length: 9");
  EXPECT_DEATH(byte_get_signed(buf, 9), "Unhandled data length: 9");
}

// A relative member name is taken from the archive's directory, an absolute one is kept, and an
// archive without a directory adds nothing. The result is allocated and the caller frees it.
TEST(HdrtweakReader, AdjustRelativePath)
{
  struct row {
    const char *archive, *member, *want;
  } rows[] = {
      {"dir/lib.a", "sub/x.o", "dir/sub/x.o"},
      {"lib.a", "sub/x.o", "sub/x.o"},
      {"dir/lib.a", "/abs/x.o", "/abs/x.o"},
      {"/a/b/lib.a", "x.o", "/a/b/x.o"},
  };
  for (const auto &r : rows) {
    char *p = adjust_relative_path(r.archive, r.member, std::strlen(r.member));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, r.want);
    std::free(p);
  }
  // Only the given length of the name is taken.
  char *p = adjust_relative_path("d/l.a", "x.o/junk", 3);
  EXPECT_STREQ(p, "d/x.o");
  std::free(p);
}

// Builds the fixed 60-byte ar header: 16 + 12 + 6 + 6 + 8 + 10 bytes of space-padded fields and
// the two closing bytes. The widths are only minimums, so a name over 16 characters would push the
// later fields out of place. The 61st byte of the buffer is for snprintf's terminator and is not
// returned.
std::string header(const std::string &name, long size)
{
  char h[61];
  std::snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10ld`\n", name.c_str(), "0", "0", "0", "644", size);
  return std::string(h, 60);
}

// Data of odd length gets a newline after it, since members start at even offsets, but the size
// field keeps the real length: "A" is recorded as 1 and takes 60 + 2 bytes.
std::string member(const std::string &name, const std::string &data)
{
  std::string m = header(name, static_cast<long>(data.size())) + data;
  if (data.size() & 1)
    m += '\n';
  return m;
}

// Filled from the last byte backwards, so 0x1234 becomes 00 00 12 34 on a host of either byte
// order.
std::string be32(uint32_t v)
{
  std::string s(4, '\0');
  for (int i = 3; i >= 0; i--, v >>= 8)
    s[i] = static_cast<char>(v & 0xff);
  return s;
}

// Gives each test a temporary directory and two zeroed archive states. A test writes its archive
// through setup, then calls next_name once per member, in file order.
class HdrtweakArchive : public ::testing::Test {
protected:
  void SetUp() override
  {
    program_name = "hdrtweak";
    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X characters in place, so the path must be a writable string.
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/hdrtweak-test-XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    // TearDown releases both states even when a test never set them up, so they must start out
    // zeroed.
    std::memset(&arch, 0, sizeof arch);
    std::memset(&nested, 0, sizeof nested);
  }
  void TearDown() override
  {
    if (file)
      std::fclose(file);
    if (nested.file)
      std::fclose(nested.file);
    // Some tests call TearDown themselves and it runs again at the end; clearing the pointers
    // keeps a closed file from being closed twice.
    file = nested.file = nullptr;
    release_archive(&arch);
    release_archive(&nested);
    // The directory can only be removed once it is empty, so the files go first.
    for (const auto &p : made)
      unlink(p.c_str());
    rmdir(dir.c_str());
  }
  std::string write(const std::string &name, const std::string &content)
  {
    std::string p = dir + "/" + name;
    FILE *f = std::fopen(p.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    // Remembered so that TearDown can delete the file.
    made.push_back(p);
    return p;
  }
  // Sets the archive up; returns setup_archive's result and its messages.
  int setup(const std::string &content, bool thin = false, bool symbols = false, std::string *err = nullptr,
            std::string *out = nullptr)
  {
    // The thin flag picks the file name and is passed on, but the content must bring the matching
    // magic string itself.
    path = write(thin ? "t.a" : "x.a", content);
    file = std::fopen(path.c_str(), "rb");
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    int r = setup_archive(&arch, path.c_str(), file, thin, symbols);
    std::string o = ::testing::internal::GetCapturedStdout();
    std::string e = ::testing::internal::GetCapturedStderr();
    // A test that does not ask for the messages expects none: any output on standard error then
    // fails it. Standard output that is not asked for is dropped.
    if (err)
      *err = e;
    else
      EXPECT_EQ(e, "");
    if (out)
      *out = o;
    return r;
  }
  // Reads the next member header and names the member.
  const char *next_name(std::string *err = nullptr)
  {
    // The position comes from the archive state and not from where the last read ended, since
    // looking up a name may move the file.
    EXPECT_EQ(fseeko(file, static_cast<off_t>(arch.next_arhdr_offset), SEEK_SET), 0);
    EXPECT_EQ(std::fread(&arch.arhdr, 1, HDR_SIZE, file), size_t(HDR_SIZE));
    // Moved on before the name is looked up, so after a failed lookup the next call goes on with
    // the following member.
    arch.next_arhdr_offset += HDR_SIZE;
    // The thin archives here hold bare headers, so the next one follows at once. In a regular
    // archive the data and its padding byte are skipped: a size of 1 moves on by 2.
    if (!arch.is_thin_archive) {
      long size = ar_field_value(arch.arhdr.ar_size, sizeof arch.arhdr.ar_size);
      arch.next_arhdr_offset += static_cast<uint64_t>(size + (size & 1));
    }
    ::testing::internal::CaptureStderr();
    const char *name = get_archive_member_name(&arch, &nested);
    std::string e = ::testing::internal::GetCapturedStderr();
    if (err)
      *err = e;
    else
      EXPECT_EQ(e, "");
    return name;
  }

  std::string dir, path;
  std::vector<std::string> made;
  // Opened by setup, read by next_name and closed by TearDown.
  FILE *file = nullptr;
  archive_state arch, nested;
};

TEST_F(HdrtweakArchive, EmptyArchive)
{
  EXPECT_EQ(setup("!<arch>\n"), 0);
  // The first member header would follow the eight bytes of the magic string.
  EXPECT_EQ(arch.next_arhdr_offset, 8u);
  EXPECT_EQ(arch.longnames, nullptr);
  EXPECT_EQ(arch.index_num, 0u);
}

TEST_F(HdrtweakArchive, MemberNames)
{
  // The first entry takes 19 bytes with its "/" and newline, so "/19" names the second one.
  std::string table = "first-long-name.o/\nsecond-long-name.o/\n";
  std::string a = "!<arch>\n" + member("//", table) + member("/0", "A") + member("/19", "BB") +
                  member("abcdefghijklmnop", "C") + member("short.o/", "D") + member("/19:40", "E");
  ASSERT_EQ(setup(a), 0);
  // The table has an odd size: the padding byte is skipped too.
  EXPECT_EQ(arch.longnames_size, 39u);
  // Magic string, header of the table, then its 39 bytes and one of padding.
  EXPECT_EQ(arch.next_arhdr_offset, 8u + 60 + 40);
  EXPECT_STREQ(next_name(), "first-long-name.o");
  EXPECT_STREQ(next_name(), "second-long-name.o");
  // Sixteen characters without '/' are the whole name.
  EXPECT_STREQ(next_name(), "abcdefghijklmnop");
  EXPECT_STREQ(next_name(), "short.o");
  // A regular archive has no nested members: the origin is not read.
  EXPECT_STREQ(next_name(), "second-long-name.o");
  EXPECT_EQ(arch.nested_member_origin, 0u);
  char *q = make_qualified_name(&arch, &nested, "m.o");
  EXPECT_EQ(std::string(q), path + "(m.o)");
  std::free(q);
}

TEST_F(HdrtweakArchive, LongNameErrors)
{
  std::string err;
  // The table has six bytes, the size quoted in the message; setup itself fails, before any member
  // is read.
  EXPECT_EQ(setup("!<arch>\n" + member("//", "a.o/\n\n") + member("/0", "x"), false, false, &err), 1);
  EXPECT_EQ(err, "hdrtweak: Error: " + path + ": long name table is too small, (size = 6)\n");
}

TEST_F(HdrtweakArchive, LongNameLookupErrors)
{
  // The table is 12 bytes long, so 13 is the first offset past its end, while 12 is still
  // accepted.
  ASSERT_EQ(setup("!<arch>\n" + member("//", "name-one.o/\n") + member("/13", "x") + member("/12", "y")), 0);
  std::string err;
  EXPECT_EQ(next_name(&err), nullptr);
  EXPECT_EQ(err, "hdrtweak: Error: Found long name index (13) beyond end of long name table\n");
  // The offset of the table end names the empty string.
  EXPECT_STREQ(next_name(), "");
}

TEST_F(HdrtweakArchive, NoLongNameTable)
{
  // Setting up succeeds without a table; the error only comes when a member refers to it.
  ASSERT_EQ(setup("!<arch>\n" + member("/0", "x")), 0);
  std::string err;
  EXPECT_EQ(next_name(&err), nullptr);
  EXPECT_EQ(err, "hdrtweak: Error: Archive member uses long names, but no longname table found\n");
}

TEST_F(HdrtweakArchive, SymbolIndex)
{
  // The count, one four-byte offset per symbol, then the names. The length 12 is given because the
  // names contain zero bytes, where a plain literal would be cut. The offsets need not lead to
  // real members: they are only compared as stored.
  std::string index = be32(2) + be32(100) + be32(200) + std::string("main\0helper\0", 12);
  ASSERT_EQ(setup("!<arch>\n" + member("/", index) + member("a.o/", "x"), false, true), 0);
  ASSERT_EQ(arch.index_num, 2u);
  EXPECT_EQ(arch.index_array[0], 100u);
  EXPECT_EQ(arch.index_array[1], 200u);
  ASSERT_EQ(arch.sym_size, 12u);
  EXPECT_EQ(std::string(arch.sym_table, 12), std::string("main\0helper\0", 12));
  EXPECT_FALSE(arch.uses_64bit_indices);
  EXPECT_STREQ(next_name(), "a.o");
}

TEST_F(HdrtweakArchive, SymbolIndex64)
{
  // Count and offset take eight bytes each here: seven zero bytes and a 1, then 0x1234 with four
  // zero bytes in front. With the name the index has 17 bytes, so it is padded, and the long name
  // table after it must still be found.
  std::string index = std::string(7, '\0') + '\1' + std::string(4, '\0') + be32(0x1234) + "f";
  ASSERT_EQ(setup("!<arch>\n" + member("/SYM64/", index) + member("//", "long-name-here.o/\n") + member("/0", "x"),
                  false, true),
            0);
  EXPECT_TRUE(arch.uses_64bit_indices);
  ASSERT_EQ(arch.index_num, 1u);
  EXPECT_EQ(arch.index_array[0], 0x1234u);
  EXPECT_STREQ(next_name(), "long-name-here.o");
}

TEST_F(HdrtweakArchive, SymbolIndexErrors)
{
  // The first index is too short to hold a count. The second claims 100 (0x64) entries with four
  // bytes left. In the third, the single entry uses up the rest and leaves nothing for the names.
  struct row {
    std::string index, message;
  } rows[] = {
      {"ab", ": the archive index is empty\n"},
      {be32(100) + be32(1),
       ": the archive index is supposed to have 0x64 entries of 4 bytes, but the size is only 0x4\n"},
      {be32(1) + be32(8), ": the archive has an index but no symbols\n"},
  };
  for (const auto &r : rows) {
    // Each row starts from a new directory and zeroed states, as setup would otherwise overwrite a
    // file pointer still open from the row before.
    TearDown();
    SetUp();
    std::string err;
    EXPECT_EQ(setup("!<arch>\n" + member("/", r.index), false, true, &err), 1);
    EXPECT_EQ(err, "hdrtweak: Error: " + path + r.message);
  }
}

TEST_F(HdrtweakArchive, IndexSkippedAndMissing)
{
  // Without symbols the index is skipped; its numbers need not be sound.
  ASSERT_EQ(setup("!<arch>\n" + member("/", be32(1000)) + member("a.o/", "x")), 0);
  EXPECT_EQ(arch.index_num, 0u);
  EXPECT_STREQ(next_name(), "a.o");
  TearDown();
  SetUp();
  std::string out;
  // Asking for symbols when there is no index is no error: the result is 0 and the note goes to
  // standard output.
  ASSERT_EQ(setup("!<arch>\n" + member("a.o/", "x"), false, true, nullptr, &out), 0);
  EXPECT_EQ(out, path + " has no archive index\n");
}

TEST_F(HdrtweakArchive, ThinNestedMember)
{
  std::string inner = "!<arch>\n" + member("x.o/", "XXXX") + member("y.o/", "YY");
  write("inner.a", inner);
  // Entry 0 names the nested archive; the members give their header
  // offsets in it (8 and 8 + 60 + 4).
  std::string thin =
      "!<thin>\n" + member("//", "inner.a/\nplain.o/\n") + header("/0:8", 4) + header("/0:72", 2) + header("/9", 10);
  ASSERT_EQ(setup(thin, true), 0);
  EXPECT_STREQ(next_name(), "x.o");
  // The origin is the offset of the member's header inside the nested archive.
  EXPECT_EQ(arch.nested_member_origin, 8u);
  // The nested archive's name is resolved against the directory of the thin archive.
  EXPECT_EQ(std::string(nested.file_name), dir + "/inner.a");
  char *q = make_qualified_name(&arch, &nested, "x.o");
  EXPECT_EQ(std::string(q), path + "[" + dir + "/inner.a(x.o)]");
  std::free(q);
  FILE *kept = nested.file;
  EXPECT_STREQ(next_name(), "y.o");
  EXPECT_EQ(nested.file, kept);  // the same nested archive stays open
  EXPECT_STREQ(next_name(), "plain.o");
  // A member that is a file of its own is qualified without the nested archive, although one was
  // used just before.
  q = make_qualified_name(&arch, &nested, "plain.o");
  EXPECT_EQ(std::string(q), path + "[plain.o]");
  std::free(q);
}

TEST_F(HdrtweakArchive, ThinNestedFailures)
{
  write("inner.a", "!<arch>\n" + member("x.o/", "XXXX"));
  // Three ways to fail: offset 9 is one byte past the real header, so a full header's worth of
  // bytes is read but is not valid; "/9" names a file that was never written; and 999 lies beyond
  // the 72 bytes of inner.a.
  std::string thin = "!<thin>\n" + member("//", "inner.a/\nmissing.a/\n") + header("/0:9", 4) + header("/9:8", 4) +
                     header("/0:999", 4);
  ASSERT_EQ(setup(thin, true), 0);
  std::string err;
  EXPECT_EQ(next_name(&err), nullptr);
  EXPECT_EQ(err, "hdrtweak: Error: " + dir + "/inner.a: did not find a valid archive header\n");
  EXPECT_EQ(next_name(&err), nullptr);
  EXPECT_EQ(err, "hdrtweak: Error: Input file '" + dir + "/missing.a' is not readable\n");
  EXPECT_EQ(next_name(&err), nullptr);
  EXPECT_EQ(err, "hdrtweak: Error: " + dir + "/inner.a: failed to read archive header\n");
}

}  // namespace
