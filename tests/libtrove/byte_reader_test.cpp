#include <trove/byte-reader.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

TEST(ByteReader, NumbersInBothOrders)
{
  struct row {
    bytes in;
    size_t width;
    uint64_t little, big;
    int64_t little_signed;
  };
  const row rows[] = {
      {{0x80}, 1, 0x80, 0x80, -128},
      {{0xfe, 0xff}, 2, 0xfffe, 0xfeff, -2},
      {{0x56, 0x34, 0x12}, 3, 0x123456, 0x563412, 0x123456},
      {{0x01, 0x02, 0x03, 0x84}, 4, 0x84030201, 0x01020384, -0x7bfcfdff},
      {{1, 2, 3, 4, 5, 6, 7, 0x88},
       8,
       0x8807060504030201,
       0x0102030405060788,
       static_cast<int64_t>(0x8807060504030201)},
  };
  for (const row &r : rows) {
    byte_reader le(r.in.data(), r.in.size(), false), be(r.in.data(), r.in.size(), true), sle = le;
    EXPECT_EQ(le.uint(r.width), r.little) << r.width;
    EXPECT_EQ(be.uint(r.width), r.big) << r.width;
    EXPECT_EQ(sle.sint(r.width), r.little_signed) << r.width;
    EXPECT_TRUE(le.ok() && be.ok() && sle.ok() && le.at_end() && be.at_end());
  }
  const bytes b = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xff};
  byte_reader r(b.data(), b.size());
  EXPECT_EQ(r.u16(), 0x1234u);
  EXPECT_EQ(r.u32(), 0x12345678u);
  EXPECT_EQ(r.u8(), 0xffu);
  EXPECT_TRUE(r.ok() && r.at_end());
}

// A record read field by field from too few bytes: every field from the
// one that does not fit yields 0, and one check at the end tells.
TEST(ByteReader, ShortReadYieldsZeroAndKeepsTheFirstError)
{
  const bytes b = {1, 0, 2, 0, 0};
  byte_reader r(b.data(), b.size());
  EXPECT_EQ(r.u16(), 1u);
  EXPECT_EQ(r.u32(), 0u);  // 3 bytes left: fails, and the cursor goes to the end
  EXPECT_EQ(r.u8(), 0u);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error_pos, 2u);
  EXPECT_EQ(r.pos, r.length);

  // Reads that check without consuming also keep only the first error.
  byte_reader s(b.data(), b.size());
  EXPECT_EQ(s.uint_at(4, 2), 0u);
  EXPECT_EQ(s.uint_at(2, 2), 2u);
  EXPECT_EQ(s.uint_at(9, 1), 0u);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error_pos, 4u);
  EXPECT_EQ(s.pos, 0u);

  // Widths a number cannot have fail rather than read.
  for (size_t width : {0, 9}) {
    byte_reader w(b.data(), b.size());
    EXPECT_EQ(w.uint(width), 0u);
    EXPECT_FALSE(w.ok());
  }
  // No bytes at all.
  byte_reader none(nullptr, 10);
  EXPECT_EQ(none.length, 0u);
  EXPECT_NE(none.take(0), nullptr) << "nothing, taken, is no failure";
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.u8(), 0u);
  EXPECT_FALSE(none.ok());
}

TEST(ByteReader, Leb128)
{
  struct row {
    bytes in;
    uint64_t value;
    int64_t signed_value;
    size_t used;
    bool ok;
  };
  const row rows[] = {
      {{0x02}, 2, 2, 1, true},
      {{0x7f}, 127, -1, 1, true},
      {{0x80, 0x7f}, 0x3f80, -128, 2, true},
      {{0xe5, 0x8e, 0x26, 0xaa}, 624485, 624485, 3, true},
      // Groups beyond 64 bits contribute nothing.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, ~uint64_t{0}, -1, 11, true},
      // Cut off by the end: the bits read so far, everything consumed.
      {{0x80, 0x80}, 0, 0, 2, false},
      {{0xc1}, 0x41, -63, 1, false},
      {{}, 0, 0, 0, false},
  };
  for (const row &r : rows) {
    byte_reader u(r.in.data(), r.in.size()), s = u;
    EXPECT_EQ(u.uleb(), r.value) << r.in.size();
    EXPECT_EQ(s.sleb(), r.signed_value) << r.in.size();
    EXPECT_EQ(u.pos, r.used);
    EXPECT_EQ(s.pos, r.used);
    EXPECT_EQ(u.ok(), r.ok);
  }
}

TEST(ByteReader, StringsNeedTheirNulInside)
{
  const std::string b("ab\0\0cd", 6);
  byte_reader r(b.data(), b.size());
  EXPECT_STREQ(r.cstr(), "ab");
  EXPECT_EQ(r.pos, 3u);
  EXPECT_STREQ(r.cstr(), "");
  EXPECT_EQ(r.cstr(), nullptr);  // "cd" runs to the end
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error_pos, 4u);
  EXPECT_TRUE(r.at_end());
}

TEST(ByteReader, SubCursorsSeekAndLookAhead)
{
  const bytes b = {0, 1, 0, 2, 0, 3, 9};
  byte_reader r(b.data(), b.size(), true);
  byte_reader rec = r.sub(4);
  EXPECT_EQ(r.pos, 4u);
  EXPECT_TRUE(rec.big_endian);
  EXPECT_EQ(rec.u16(), 1u);
  EXPECT_EQ(rec.u16(), 2u);
  EXPECT_EQ(rec.u16(), 0u);  // the record ends where it was cut off
  EXPECT_FALSE(rec.ok());
  EXPECT_TRUE(r.ok());

  byte_reader peek = r;  // a copy looks ahead without moving r
  EXPECT_EQ(peek.u16(), 3u);
  EXPECT_EQ(r.pos, 4u);

  byte_reader too_long = r.sub(4);
  EXPECT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.left(), 0u);
  EXPECT_FALSE(r.ok());

  // A narrowed copy reads up to its own end; the original goes on.
  byte_reader whole(b.data(), b.size(), true);
  whole.seek(2);
  byte_reader narrow = whole.until(4);
  EXPECT_EQ(narrow.u16(), 2u);
  EXPECT_EQ(narrow.u16(), 0u);
  EXPECT_FALSE(narrow.ok());
  EXPECT_TRUE(whole.ok());
  EXPECT_EQ(whole.until(1).left(), 0u);
  EXPECT_EQ(whole.until(99).left(), 5u);

  byte_reader s(b.data(), b.size(), true);
  EXPECT_TRUE(s.seek(7));
  EXPECT_TRUE(s.at_end());
  EXPECT_TRUE(s.seek(2));
  EXPECT_EQ(s.u16(), 2u);
  EXPECT_FALSE(s.seek(8));
  EXPECT_TRUE(s.at_end());
  EXPECT_EQ(s.error_pos, 4u);
}

struct demo_record {
  unsigned char kind[1];
  unsigned char size[2];
  unsigned char where[4];
};
static_assert(sizeof(demo_record) == 7);

TEST(ByteReader, RecordsOfByteArrays)
{
  const bytes b = {7, 0x01, 0x02, 0x10, 0x20, 0x30, 0x40, 0xaa};
  for (bool big : {false, true}) {
    byte_reader r(b.data(), b.size(), big);
    const demo_record *rec = r.record<demo_record>();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(r.field(rec->kind), 7u);
    EXPECT_EQ(r.field(rec->size), big ? 0x0102u : 0x0201u);
    EXPECT_EQ(r.field(rec->where), big ? 0x10203040u : 0x40302010u);
    EXPECT_EQ(r.record<demo_record>(), nullptr);  // one byte left
    EXPECT_FALSE(r.ok());
  }
}

TEST(FileExtent, RangesAndSizesHeldAgainstTheFile)
{
  const struct {
    uint64_t size, pos, len;
    bool holds;
  } cases[] = {
      {100, 0, 100, true},
      {100, 100, 0, true},
      {100, 99, 2, false},
      {100, 101, 0, false},
      {100, 0, 101, false},
      {100, 50, UINT64_MAX, false},
      {0, UINT64_MAX, UINT64_MAX, true},  // a size not known admits anything
  };
  for (const auto &c : cases)
    EXPECT_EQ((file_extent{c.size}.holds(c.pos, c.len)), c.holds) << c.size << ": " << c.pos << "+" << c.len;
}

}  // namespace
