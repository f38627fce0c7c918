// Library primitives: checked allocation, byte order, bit fields, LEB128
// and the generic section-contents slots.

#include "testutil.h"

using namespace oxl_test;

namespace {

// These tests pin down the library's low-level helpers by feeding them small inputs whose results
// can be worked out by hand. The value tests use local byte arrays and need no file handle, while
// the section tests run on in-memory files under a fixture that sets up a target. Failures are
// checked by return value, by the library's error code or, for internal errors, by running the
// call in a child process that must exit with status 1. The two bytes below differ, so reading
// them in the wrong order gives a different number.
const unsigned char FFFE[] = {0xFF, 0xFE};

TEST(ByteOrder, GetAndPut)
{
  // Big-endian FF FE is 0xFFFE, which is -2 as a signed 16-bit value; the little-endian reading is
  // 0xFEFF, or -257.
  EXPECT_EQ(oxl_getb_signed_16(FFFE), -2);
  EXPECT_EQ(oxl_getl16(FFFE), 0xFEFFu);
  EXPECT_EQ(oxl_getb16(FFFE), 0xFFFEu);
  EXPECT_EQ(oxl_getl_signed_16(FFFE), static_cast<int16_t>(0xFEFF));

  unsigned char b[8];
  // The array starts uninitialised and a 24-bit put fills three bytes, so the comparison stops at
  // b + 3.
  oxl_putb24(0x123456, b);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 3), (std::vector<unsigned char>{0x12, 0x34, 0x56}));
  EXPECT_EQ(oxl_getl24(b), 0x563412u);
  EXPECT_EQ(oxl_getb24(b), 0x123456u);
  oxl_putl24(0x123456, b);
  EXPECT_EQ(b[0], 0x56);

  oxl_putb32(0x80000001u, b);
  EXPECT_EQ(oxl_getb32(b), 0x80000001u);
  EXPECT_EQ(oxl_getb_signed_32(b), -0x7fffffff);
  EXPECT_EQ(oxl_getl32(b), 0x01000080u);
  oxl_putl32(0xdeadbeef, b);
  EXPECT_EQ(b[0], 0xef);
  EXPECT_EQ(oxl_getl_signed_32(b), static_cast<int32_t>(0xdeadbeef));

  oxl_putb64(0x0102030405060708ull, b);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(oxl_getb64(b), 0x0102030405060708ull);
  EXPECT_EQ(oxl_getl64(b), 0x0807060504030201ull);
  oxl_putl64(static_cast<uint64_t>(-3), b);
  EXPECT_EQ(oxl_getl_signed_64(b), -3);
  // Little-endian -3 is stored as FD followed by seven FF bytes, so reading it big-endian puts FD
  // at the top.
  EXPECT_EQ(oxl_getb_signed_64(b), static_cast<int64_t>(0xfdffffffffffffffull));
  oxl_putl16(0xabcd, b);
  EXPECT_EQ(oxl_getl16(b), 0xabcdu);
  oxl_putb16(0xabcd, b);
  EXPECT_EQ(b[0], 0xab);
}

TEST(ByteOrder, BitFields)
{
  unsigned char b[8] = {};
  oxl_put_bits(0x123456, b, 24, true);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(oxl_get_bits(b, 24, true), 0x123456u);
  oxl_put_bits(0x123456, b, 24, false);
  EXPECT_EQ(b[0], 0x56);
  EXPECT_EQ(oxl_get_bits(b, 24, false), 0x123456u);
  oxl_put_bits(0x0102030405060708ull, b, 64, true);
  EXPECT_EQ(oxl_get_bits(b, 64, true), 0x0102030405060708ull);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Widths that are not whole bytes, such as 12 or 7, end the process instead of returning an
  // error. EXPECT_EXIT runs the call in a child, so the test itself carries on.
  EXPECT_EXIT(oxl_put_bits(1, b, 12, true), testing::ExitedWithCode(1), "internal error");
  EXPECT_EXIT(oxl_get_bits(b, 7, false), testing::ExitedWithCode(1), "internal error");
}

TEST(Primitives, Log2)
{
  // The result is rounded up: 4 gives 2 but 5 gives 3, and one more than 2^40 gives 41. Zero is
  // accepted and gives 0.
  struct {
    oxl_vma x;
    unsigned int n;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1ull << 40, 40}, {(1ull << 40) + 1, 41}};
  for (const auto &c : cases)
    EXPECT_EQ(oxl_log2(c.x), c.n) << c.x;
}

TEST(Primitives, Leb128)
{
  // Each byte carries seven value bits, lowest group first. E5 8E 26 is 0x65 + (0x0E << 7) + (0x26
  // << 14) = 101 + 1792 + 622592 = 624485. In the signed C0 BB 78, bit 6 of the last byte is set,
  // so 2^21 is subtracted from 1973696, giving -123456. The length counts every byte consumed,
  // even those past bit 64.
  struct {
    std::vector<oxl_byte> bytes;
    bool sign;
    uint64_t value;
    unsigned int len;
  } cases[] = {
      {{0x7F}, true, static_cast<uint64_t>(-1), 1},
      {{0x80, 0x7F}, true, static_cast<uint64_t>(-128), 2},
      {{0x7F}, false, 127, 1},
      {{0xE5, 0x8E, 0x26}, false, 624485, 3},
      {{0xC0, 0xBB, 0x78}, true, static_cast<uint64_t>(-123456), 3},
      // Bits beyond 64 contribute nothing.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, false, UINT64_MAX, 11},
  };
  for (const auto &c : cases) {
    unsigned int len = 0;
    EXPECT_EQ(_oxl_safe_read_leb128(nullptr, c.bytes.data(), &len, c.sign, c.bytes.data() + c.bytes.size()), c.value);
    EXPECT_EQ(len, c.len);
  }
}

TEST(Primitives, BoundedLeb128NeverReadsAtTheEnd)
{
  // Each buffer sits at the end of its heap block, so a read past the end
  // is caught by the sanitizer tree.
  auto read = [](std::vector<oxl_byte> bytes, bool sign, unsigned int *len) {
    // malloc(0) may return null, so an empty input still gets a one-byte block.
    auto *p = static_cast<oxl_byte *>(malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty())
      memcpy(p, bytes.data(), bytes.size());
    uint64_t v = _oxl_safe_read_leb128(nullptr, p, len, sign, p + bytes.size());
    free(p);
    return v;
  };
  unsigned int len = 9;
  // Both bytes have the continuation bit set, so the number never finishes; the read stops at the
  // end pointer and reports two bytes consumed.
  EXPECT_EQ(read({0x80, 0x80}, false, &len), 0u);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(read({}, true, &len), 0u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(read({0x81, 0x01}, false, &len), 129u);
  EXPECT_EQ(read({0xFF}, false, &len), 0x7Fu) << "bits read so far are kept";
  EXPECT_EQ(len, 1u);
  // The payload of C0 is 0x40, whose bit 6 is the sign, so the value is 64 - 128 = -64.
  EXPECT_EQ(read({0xC0}, true, &len), static_cast<uint64_t>(-64)) << "sign from the last byte read";
  // The length pointer may be null.
  EXPECT_EQ(read({0x01, 0x02}, false, nullptr), 1u);
}

TEST(Primitives, CheckedAllocation)
{
  oxl_set_error(oxl_error_no_error);
  EXPECT_EQ(oxl_malloc(static_cast<oxl_size_type>(1) << 63), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_no_memory);
  oxl_set_error(oxl_error_no_error);
  // The product is 2^64, which wraps to 0 in 64 bits, so an unchecked multiplication would ask for
  // an empty block and seem to succeed.
  EXPECT_EQ(oxl_malloc2(static_cast<oxl_size_type>(1) << 32, static_cast<oxl_size_type>(1) << 32), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_no_memory);
  EXPECT_EQ(oxl_zmalloc2(UINT64_MAX, 2), nullptr);
  EXPECT_EQ(oxl_realloc2(nullptr, UINT64_MAX, 2), nullptr);

  auto *p = static_cast<unsigned char *>(oxl_zmalloc2(10, 3));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::count(p, p + 30, 0), 30);
  p = static_cast<unsigned char *>(oxl_realloc(p, 100));
  ASSERT_NE(p, nullptr);
  p = static_cast<unsigned char *>(oxl_realloc2(p, 4, 50));
  ASSERT_NE(p, nullptr);
  // The result is not assigned to p, because the failed call leaves the 4 * 50 = 200 byte block in
  // place; the write to p[199] below relies on that.
  EXPECT_EQ(oxl_realloc(p, static_cast<oxl_size_type>(1) << 63), nullptr) << "the old block stays";
  p[199] = 1;
  p = static_cast<unsigned char *>(oxl_realloc_or_free(p, 10));
  ASSERT_NE(p, nullptr);
  // After this failure p is already released and must not be freed again.
  EXPECT_EQ(oxl_realloc_or_free(p, static_cast<oxl_size_type>(1) << 63), nullptr) << "freed on failure";
  void *fresh = oxl_realloc(nullptr, 8);
  ASSERT_NE(fresh, nullptr);
  free(fresh);
  free(oxl_zmalloc(0));
}

// The guard is given the target's address, so target_ must be declared first: members are built in
// declaration order and destroyed in reverse.
class GenericContentsTest : public testing::Test {
protected:
  GenericContentsTest() : target_(make_target("fake-obj")), guard_({&target_}, &target_) {}
  oxl_target target_;
  TargetListGuard guard_;
};

TEST_F(GenericContentsTest, ReadsStayInsideTheSectionAndTheMember)
{
  MemFile m{std::string(300, 'x')};
  for (int i = 0; i < 300; i++)
    m.bytes[i] = static_cast<char>(i);
  oxl *abfd = open_memfile(m);
  asection *s = oxl_make_section_with_flags(abfd, ".data", OXL_SEC_HAS_CONTENTS);
  s->size = 100;
  s->filepos = 50;
  unsigned char buf[16];
  int preads = m.preads;
  // 95 + 10 runs past the section's 100 bytes, and the unchanged pread count shows the request is
  // refused before any file access.
  EXPECT_FALSE(_oxl_generic_get_section_contents(abfd, s, buf, 95, 10));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_EQ(m.preads, preads) << "nothing read";
  EXPECT_FALSE(_oxl_generic_get_section_contents(abfd, s, buf, -5, 10));
  // 1 + UINT64_MAX wraps to 0, so a bounds check that simply added offset and count would let this
  // through.
  EXPECT_FALSE(_oxl_generic_get_section_contents(abfd, s, buf, 1, UINT64_MAX));
  // The last ten bytes of the section are allowed; the first lies at file offset 50 + 90 = 140,
  // and each file byte holds its own offset modulo 256.
  ASSERT_TRUE(_oxl_generic_get_section_contents(abfd, s, buf, 90, 10));
  EXPECT_EQ(buf[0], 140);
  EXPECT_TRUE(_oxl_generic_get_section_contents(abfd, s, buf, 500, 0)) << "a count of 0";

  s->compress_status = SECTION_DECOMPRESS_SIZED;
  std::string err = capture_stderr([&] { EXPECT_FALSE(_oxl_generic_get_section_contents(abfd, s, buf, 0, 4)); });
  EXPECT_EQ(err, "OXL: mem.o: unable to get decompressed section .data\n");
  s->compress_status = SECTION_NOT_COMPRESSED;

  // In a member, the contents must lie inside the member.
  oxl *member = _oxl_new_oxl_contained_in(abfd);
  member->origin = 100;
  member->member_header = static_cast<archive_member_header *>(calloc(1, sizeof(archive_member_header)));
  member->member_header->parsed_size = 60;
  member->filename = strdup("x.o");
  asection *ms = oxl_make_section_with_flags(member, ".text", OXL_SEC_HAS_CONTENTS);
  ms->size = 40;
  ms->filepos = 30;
  // 25 + 10 = 35 fits the 40-byte section, but 30 + 35 = 65 exceeds the member's 60 bytes.
  EXPECT_FALSE(_oxl_generic_get_section_contents(member, ms, buf, 25, 10)) << "past the member's end";
  ASSERT_TRUE(_oxl_generic_get_section_contents(member, ms, buf, 20, 10));
  // The read ends exactly at the member's limit, 30 + 20 + 10 = 60, and starts at file offset 100
  // + 30 + 20 = 150.
  EXPECT_EQ(buf[0], 150);
  oxl_close(member);
  oxl_close(abfd);
}

TEST_F(GenericContentsTest, WritesAtTheSectionsFilePosition)
{
  oxl *out = oxl_create("out", nullptr);
  ASSERT_TRUE(oxl_make_writable(out));
  asection *s = oxl_make_section_with_flags(out, ".data", OXL_SEC_HAS_CONTENTS);
  s->filepos = 3;
  // File position 3 plus offset 1 puts the text at bytes 4 to 6, so the buffer grows to 7 bytes
  // with four zeros in front.
  EXPECT_TRUE(_oxl_generic_set_section_contents(out, s, "xyz", 1, 3));
  EXPECT_TRUE(_oxl_generic_set_section_contents(out, s, "", 0, 0));
  auto *bim = static_cast<oxl_in_memory *>(out->iostream);
  EXPECT_EQ(bim->size, 7u);
  // The explicit length is needed because the expected text begins with NUL bytes, which would end
  // a plain C string.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bim->buffer), 7), std::string("\0\0\0\0xyz", 7));

  // A big-endian word at the current position.
  ASSERT_EQ(oxl_seek(out, 7, SEEK_SET), 0);
  EXPECT_TRUE(oxl_write_bigendian_4byte_int(out, 0x01020304));
  // The buffer pointer is fetched again from bim, since growing the buffer may have moved it.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bim->buffer) + 7, 4), "\1\2\3\4");
  oxl_close_all_done(out);
}

TEST(Primitives, LocalLabelsAndDeprecation)
{
  oxl_target plain = make_target("plain");
  oxl_target under = make_target("under");
  under.symbol_leading_char = '_';
  MemFile m{"x"};
  oxl *abfd = open_memfile(m, "plugin");
  abfd->target = &plain;
  // The local prefix depends on the target's leading character: with '_' it is "L", and for the
  // plain target it is ".". Each name is tried under both targets.
  EXPECT_TRUE(oxl_generic_is_local_label_name(abfd, ".L1"));
  EXPECT_FALSE(oxl_generic_is_local_label_name(abfd, "L1"));
  abfd->target = &under;
  EXPECT_TRUE(oxl_generic_is_local_label_name(abfd, "L1"));
  EXPECT_FALSE(oxl_generic_is_local_label_name(abfd, ".L1"));
  // The handle was opened as "plugin", so it gets that target back before it is closed.
  abfd->target = &plugin_vec;
  oxl_close(abfd);

  // Static storage lets the captureless lambda use the name, and both calls pass the same pointer.
  static const char fn1[] = "old_call";
  std::string err = capture_stderr([] {
    _oxl_warn_deprecated("old_call", "x.c", 3, fn1);
    _oxl_warn_deprecated("old_call", "x.c", 3, fn1);
  });
  EXPECT_EQ(err, "Deprecated old_call called at x.c line 3 in old_call\n") << "once per function";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_oxl_generic_get_section_contents_in_window(nullptr, nullptr, nullptr, 0, 0), testing::ExitedWithCode(1),
              "internal error");
}

}  // namespace
