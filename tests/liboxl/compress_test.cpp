// Compressed sections: both header forms, transparent reading, damaged
// streams and sizes, compression for output, ELF class conversion, and
// DWARF read from compressed sections.

#include "dwarf_fake.h"
#include "testutil.h"

#include <zlib.h>

using namespace dwarf_fake;

namespace {

// compressBound gives the worst case, so the stream fits. compress then sets len to the real
// length, and the cut keeps padding from following the stream.
std::string deflate_bytes(const std::string &in)
{
  uLongf len = compressBound(in.size());
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(in.data()), in.size());
  out.resize(len);
  return out;
}

// The text is 26 characters long, so i % 26 repeats it without reaching its closing NUL: byte 25
// is a blank and byte 26 is 'c' again. Tests that expect a smaller section rely on this
// repetition.
std::string pattern(size_t n)
{
  std::string s;
  for (size_t i = 0; i < n; i++)
    s.push_back(static_cast<char>("compressed debug sections "[i % 26]));
  return s;
}

// The size is eight big-endian bytes whatever the target's byte order, so the header takes 4 + 8 =
// 12 bytes. It is passed apart from the text so that a test can announce a size the stream does
// not have.
std::string zlib_form(const std::string &plain, uint64_t announced)
{
  Bytes b(true);
  b.raw("ZLIB").u64(announced).raw(deflate_bytes(plain));
  return b.s;
}

// The 32-bit ELF header is three 4-byte words in the target's byte order: type 1 for zlib, the
// inflated size, and the alignment in bytes, not as a power.
std::string elf32_form(const std::string &plain, uint64_t announced, uint64_t align, bool big = false)
{
  Bytes b(big);
  b.u32(1).u32(announced).u32(align).raw(deflate_bytes(plain));
  return b.s;
}

// A null buf makes the library allocate the buffer, which is copied and freed here. The length is
// sec->size after the call, the inflated size if the section was prepared. A failed read gives an
// empty string, so callers must look at ok.
std::string full_contents(oxl *abfd, asection *sec, bool *ok)
{
  oxl_byte *buf = nullptr;
  *ok = oxl_get_full_section_contents(abfd, sec, &buf);
  std::string out = *ok && buf != nullptr ? std::string(reinterpret_cast<char *>(buf), sec->size) : "";
  free(buf);
  return out;
}

TEST(Compress, ZlibFormReadsInflated)
{
  FakeTarget t;
  Object o(new_handle(t));
  std::string plain = pattern(1000);
  asection *sec = o.add(".zdebug_info", zlib_form(plain, 1000));
  // Taken before preparing, which replaces size with the inflated 1000 and keeps the stored length
  // in compressed_size.
  oxl_size_type stored = sec->size;
  EXPECT_TRUE(oxl_is_section_compressed(o.abfd, sec));
  ASSERT_TRUE(oxl_init_section_decompress_status(o.abfd, sec));
  EXPECT_EQ(sec->size, 1000u);
  EXPECT_EQ(oxl_section_link(sec)->compressed_size, stored);
  EXPECT_EQ(sec->alignment_power, 0u);
  bool ok;
  EXPECT_EQ(full_contents(o.abfd, sec, &ok), plain);
  EXPECT_TRUE(ok);
  // Prepared once only.
  EXPECT_FALSE(oxl_init_section_decompress_status(o.abfd, sec));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
}

TEST(Compress, ElfFormAndItsAlignment)
{
  for (bool big : {false, true}) {
    FakeTarget t(big);
    Object o(new_handle(t));
    std::string plain = pattern(300);
    asection *good = o.add(".debug_line", elf32_form(plain, 300, 4, big));
    mark_compressed(good);
    asection *bad = o.add(".debug_info", elf32_form(plain, 300, 3, big));
    mark_compressed(bad);
    EXPECT_EQ(oxl_get_compression_header_size(o.abfd, good), 12u);
    ASSERT_TRUE(oxl_init_section_decompress_status(o.abfd, good));
    EXPECT_EQ(good->size, 300u);
    // The header's 4 bytes become the power 2, as 1 << 2 is 4.
    EXPECT_EQ(good->alignment_power, 2u);
    bool ok;
    EXPECT_EQ(full_contents(o.abfd, good, &ok), plain);
    // Alignment 3 is not a power of two.
    int hdr;
    oxl_size_type usize;
    unsigned int power;
    // The detailed query still says true for a section marked compressed and reports the unusable
    // header as -1, while the plain query says false. A caller of the detailed one must look at
    // hdr too.
    EXPECT_TRUE(oxl_is_section_compressed_with_header(o.abfd, bad, &hdr, &usize, &power));
    EXPECT_EQ(hdr, -1);
    EXPECT_FALSE(oxl_is_section_compressed(o.abfd, bad));
    EXPECT_FALSE(oxl_init_section_decompress_status(o.abfd, bad));
    EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
  }
}

TEST(Compress, StringSectionThatBeginsWithZlib)
{
  FakeTarget t;
  Object o(new_handle(t));
  // The length is given because the text holds NULs: 8 + 1 + 5 + 1 = 15. Both sections get the
  // same bytes, so it is the name that makes the answers differ.
  asection *str = o.add(".debug_str", std::string("ZLIBrary\0other\0", 15));
  asection *info = o.add(".zdebug_info", std::string("ZLIBrary\0other\0", 15));
  EXPECT_FALSE(oxl_is_section_compressed(o.abfd, str));
  EXPECT_TRUE(oxl_is_section_compressed(o.abfd, info));
}

TEST(Compress, DamagedStreamsAndSizes)
{
  FakeTarget t;
  Object o(new_handle(t));
  std::string plain = pattern(999);
  // Two streams back to back fill one output.
  Bytes two(true);
  // The announced 1998 is 2 * 999, so the reader has to go on with the second stream when the
  // first ends.
  two.raw("ZLIB").u64(1998).raw(deflate_bytes(plain)).raw(deflate_bytes(plain));
  struct {
    const char *what;
    std::string bytes;
    bool init_ok;
    bool read_ok;
  } cases[] = {
      {"999 of 1000", zlib_form(plain, 1000), true, false},
      {"1000 of 999", zlib_form(pattern(1000), 999), true, false},
      {"garbage stream", std::string("ZLIB\0\0\0\0\0\0\0\x10garbage!", 20), true, false},
      {"two streams", two.s, true, true},
      // A size no stored stream of this length could reach is refused
      // before anything is allocated for it.
      {"huge size", zlib_form(plain, static_cast<uint64_t>(1) << 40), false, false},
      {"not quite huge", zlib_form(plain, 200000000), false, false},
  };
  for (const auto &c : cases) {
    asection *sec = o.add(".zdebug_line", c.bytes);
    bool init = oxl_init_section_decompress_status(o.abfd, sec);
    EXPECT_EQ(init, c.init_ok) << c.what;
    // The two refused sizes end here. zlib needs at most 1012 bytes for 999 of input and deflate
    // expands by at most about 1032 to 1, so this stream could reach about a million bytes, far
    // below 200000000.
    if (!init) {
      EXPECT_EQ(oxl_get_error(), oxl_error_bad_value) << c.what;
      continue;
    }
    bool ok;
    std::string got = full_contents(o.abfd, sec, &ok);
    EXPECT_EQ(ok, c.read_ok) << c.what;
    if (!ok) {
      EXPECT_EQ(oxl_get_error(), oxl_error_bad_value) << c.what;
    } else {
      EXPECT_EQ(got, plain + plain) << c.what;
    }
  }
}

TEST(Compress, CompressingForOutput)
{
  FakeTarget t;
  Object o(new_handle(t, OXL_FILE_COMPRESS));
  o.abfd->direction = OXL_DIRECTION_WRITE;
  // Random bytes do not shrink: the section stays as it is.
  std::string noise;
  // The fixed seed gives the same 100 bytes on every run. Bits 16 to 23 are taken because the low
  // bits of such a generator repeat after a few steps.
  uint32_t x = 12345;
  for (int i = 0; i < 100; i++) {
    x = x * 1103515245 + 12345;
    noise.push_back(static_cast<char>(x >> 16));
  }
  asection *a = oxl_make_section_with_flags(o.abfd, ".debug_a", OXL_SEC_HAS_CONTENTS | OXL_SEC_DEBUGGING);
  a->size = noise.size();
  auto *buf = static_cast<oxl_byte *>(malloc(noise.size()));
  memcpy(buf, noise.data(), noise.size());
  EXPECT_TRUE(oxl_compress_section(o.abfd, a, buf));
  EXPECT_EQ(a->compress_status, static_cast<unsigned int>(SECTION_NOT_COMPRESSED));
  EXPECT_EQ(a->size, 100u);
  // A section left uncompressed holds the very buffer it was given, so the test frees it through
  // contents and clears the pointer to leave none dangling.
  EXPECT_EQ(a->contents, buf);
  free(a->contents);
  a->contents = nullptr;

  // Text does: a "ZLIB" header and the stream, held in memory.
  std::string plain = pattern(2000);
  asection *b = oxl_make_section_with_flags(o.abfd, ".debug_b", OXL_SEC_HAS_CONTENTS | OXL_SEC_DEBUGGING);
  b->size = plain.size();
  buf = static_cast<oxl_byte *>(malloc(plain.size()));
  memcpy(buf, plain.data(), plain.size());
  EXPECT_TRUE(oxl_compress_section(o.abfd, b, buf));
  EXPECT_EQ(b->compress_status, static_cast<unsigned int>(SECTION_COMPRESSED_HELD));
  ASSERT_LT(b->size, 2000u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->contents), 4), "ZLIB");
  EXPECT_EQ(oxl_getb64(b->contents + 4), 2000u);

  // Only output handles compress given contents.
  o.abfd->direction = OXL_DIRECTION_READ;
  asection *c = oxl_make_section_with_flags(o.abfd, ".debug_c", OXL_SEC_HAS_CONTENTS);
  c->size = 4;
  oxl_byte four[4] = {1, 2, 3, 4};
  EXPECT_FALSE(oxl_compress_section(o.abfd, c, four));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
}

// An input section compressed in memory for output: plain bytes get a
// new stream, bytes already in the "ZLIB" form only a new header; a
// section prepared for decompression can be handed contents read
// elsewhere.
TEST(Compress, CompressingInputSectionsInMemory)
{
  FakeTarget t;
  Object o(new_handle(t, OXL_FILE_COMPRESS | OXL_FILE_COMPRESS_ELF_HEADER));
  std::string plain = pattern(2000);
  // out_len goes in as the room available and comes back as the bytes produced, so a stream that
  // yields too little fails the comparison.
  auto inflated = [](const oxl_byte *stream, size_t len, size_t want) {
    std::string out(want, '\0');
    uLongf out_len = want;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &out_len, stream, len), Z_OK);
    out.resize(out_len);
    return out;
  };

  asection *a = o.add(".debug_info", plain, OXL_SEC_DEBUGGING, 0, 3);
  ASSERT_TRUE(oxl_init_section_compress_status(o.abfd, a));
  EXPECT_EQ(a->compress_status, static_cast<unsigned int>(SECTION_COMPRESSED_HELD));
  ASSERT_LT(a->size, 2000u);
  EXPECT_TRUE(elf_section_data_of(a)->this_hdr.sh_flags & SHF_COMPRESSED);
  EXPECT_EQ(oxl_getl32(a->contents), 1u);
  EXPECT_EQ(oxl_getl32(a->contents + 4), 2000u);
  // The section went in with alignment power 3, so the header records 1 << 3 = 8. The section
  // itself drops to power 2, which suits the header's 4-byte words.
  EXPECT_EQ(oxl_getl32(a->contents + 8), 8u) << "the old alignment";
  EXPECT_EQ(a->alignment_power, 2u);
  EXPECT_EQ(inflated(a->contents + 12, a->size - 12, 2000), plain);
  EXPECT_FALSE(oxl_init_section_compress_status(o.abfd, a)) << "contents are held already";
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);

  std::string old = zlib_form(plain, 2000);
  asection *b = o.add(".debug_line", old);
  ASSERT_TRUE(oxl_init_section_compress_status(o.abfd, b));
  EXPECT_EQ(b->size, old.size()) << "both headers are 12 bytes";
  EXPECT_EQ(oxl_getl32(b->contents), 1u);
  EXPECT_EQ(oxl_getl32(b->contents + 4), 2000u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->contents) + 12, old.size() - 12), old.substr(12));

  asection *z = o.add(".zdebug_str", old);
  ASSERT_TRUE(oxl_init_section_decompress_status(o.abfd, z));
  auto *mine = static_cast<oxl_byte *>(oxl_alloc(o.abfd, 2000));
  // The stream does not inflate to 'x', so the read below shows that the bytes handed over are
  // used in its place.
  memset(mine, 'x', 2000);
  oxl_cache_section_contents(z, mine);
  EXPECT_EQ(z->compress_status, static_cast<unsigned int>(SECTION_COMPRESSED_HELD));
  EXPECT_TRUE(z->flags & OXL_SEC_IN_MEMORY);
  bool ok;
  EXPECT_EQ(full_contents(o.abfd, z, &ok), std::string(2000, 'x'));
  EXPECT_TRUE(ok);
}

TEST(Compress, ClassConversion)
{
  FakeTarget t32(false, ELFCLASS32, "fake-elf32"), t64(false, ELFCLASS64, "fake-elf64");
  // The 64-bit header takes 24 bytes against 12: size and alignment widen to 8 bytes each, and a
  // 4-byte reserved word follows the type.
  Object in32(new_handle(t32)), out64(new_handle(t64)), in64(new_handle(t64)), out32(new_handle(t32));
  std::string stream = deflate_bytes(pattern(500));
  Bytes h32;
  h32.u32(1).u32(500).u32(8).raw(stream);
  asection *s32 = in32.add(".debug_info", h32.s);
  mark_compressed(s32);
  // The 200 is a number to convert, not this section's size: 200 - 12 + 24 = 212. Within one class
  // it stays 200.
  EXPECT_EQ(oxl_convert_section_size(in32.abfd, s32, out64.abfd, 200), 212u);
  EXPECT_EQ(oxl_convert_section_size(in32.abfd, s32, out32.abfd, 200), 200u);

  // On the heap because the conversion may put another buffer in buf; whichever it points to last
  // is freed below.
  oxl_byte *buf = static_cast<oxl_byte *>(malloc(h32.size()));
  memcpy(buf, h32.s.data(), h32.size());
  oxl_size_type size = 0;
  ASSERT_TRUE(oxl_convert_section_contents(in32.abfd, s32, out64.abfd, &buf, &size));
  EXPECT_EQ(size, h32.size() + 12);
  EXPECT_EQ(oxl_getl32(buf), 1u);
  EXPECT_EQ(oxl_getl64(buf + 8), 500u);
  EXPECT_EQ(oxl_getl64(buf + 16), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf) + 24, stream.size()), stream);

  // And back.
  asection *s64 = in64.add(".debug_info", std::string(reinterpret_cast<char *>(buf), size));
  mark_compressed(s64);
  EXPECT_EQ(oxl_convert_section_size(in64.abfd, s64, out32.abfd, 200), 188u);
  ASSERT_TRUE(oxl_convert_section_contents(in64.abfd, s64, out32.abfd, &buf, &size));
  EXPECT_EQ(size, h32.size());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), h32.s);
  free(buf);

  in32.abfd->flags |= OXL_FILE_DECOMPRESS;
  EXPECT_EQ(oxl_convert_section_size(in32.abfd, s32, out64.abfd, 200), 200u);
}

// The DWARF reader finds ".zdebug_" twins and reads them inflated.
TEST(Compress, DwarfFromCompressedSections)
{
  FakeTarget t;
  Object o(new_handle(t));
  asection *text = o.add(".text", std::string(0x20, '\0'), OXL_SEC_CODE, 0x1000);
  std::string abbrev = abbrev_table(
      {{1, 0x11, true, {{0x03, 0x08}, {0x10, 0x06}}}, {2, 0x2e, false, {{0x03, 0x08}, {0x11, 0x01}, {0x12, 0x06}}}});
  Bytes d;
  // Values must follow the attribute order of the abbreviation table: name and line offset 0 for
  // code 1, then name, start 0x1000 and length 0x20 for code 2. The last 0 ends the children.
  d.uleb(1).str("z.c").u32(0).uleb(2).str("zipped").u32(0x1000).u32(0x20).uleb(0);
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x1000, 42, &reg).set_address(0x1020).end_sequence();
  std::string info = info_unit(4, 4, 0, d.s);
  std::string line = line_program(4, {}, {{"z.c", 0}}, ops.b.s);
  for (auto [name, plain] : {std::pair{".zdebug_info", info}, {".zdebug_abbrev", abbrev}, {".zdebug_line", line}}) {
    asection *sec = o.add(name, zlib_form(plain, plain.size()));
    ASSERT_TRUE(oxl_init_section_decompress_status(o.abfd, sec));
  }
  const char *file, *func;
  unsigned int l;
  ASSERT_TRUE(_oxl_dwarf2_find_nearest_line(o.abfd, nullptr, nullptr, text, 4, &file, &func, &l, nullptr,
                                            dwarf_debug_sections, 0, &o.dwarf2));
  EXPECT_STREQ(file, "z.c");
  EXPECT_STREQ(func, "zipped");
  EXPECT_EQ(l, 42u);
}

}  // namespace
