// MD5: the RFC 1321 test suite, feeding in pieces and from unaligned
// memory, the buffering and padding rules, and streams.
#include <support/md5.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the high half of each byte first, so 0xd4 becomes "d4"; d must point to 16 bytes.
std::string hex(const unsigned char *d)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// Also checks that md5_buffer returns the address of the digest it was given.
std::string md5_of(const std::string &text)
{
  unsigned char d[16];
  EXPECT_EQ(md5_buffer(text.data(), text.size(), d), d);
  return hex(d);
}

const char *const EMPTY_DIGEST = "d41d8cd98f00b204e9800998ecf8427e";

TEST(Md5, TestSuiteOfTheRfc)
{
  struct Case {
    const char *message;
    const char *digest;
  };
  const Case cases[] = {
      {"", EMPTY_DIGEST},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(md5_of(c.message), c.digest) << '"' << c.message << '"';
}

// The multiplier is odd, so the low byte takes 256 different values before it repeats; mixing in i
// >> 8 then makes each 256-byte stretch differ from the one before.
std::string sample(size_t n)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 8));
  return s;
}

TEST(Md5, PiecesGiveTheSameDigestAsOneBuffer)
{
  const std::string text = sample(3000);
  const std::string whole = md5_of(text);
  // MD5 works on 64-byte blocks, so the sizes lie just below, at and above one block, with a
  // single byte and several blocks at once besides.
  for (size_t piece : {1, 63, 64, 65, 200}) {
    SCOPED_TRACE(piece);
    md5_context ctx;
    md5_init_ctx(&ctx);
    for (size_t at = 0; at < text.size(); at += piece)
      md5_process_bytes(text.data() + at, std::min(piece, text.size() - at), &ctx);
    unsigned char d[16];
    EXPECT_EQ(hex(static_cast<unsigned char *>(md5_finish_ctx(&ctx, d))), whole);
    // Reading again after finishing must give the same digest, so reading leaves the state as it
    // was.
    EXPECT_EQ(hex(static_cast<unsigned char *>(md5_read_ctx(&ctx, d))), whole);
  }
  // Pieces of changing sizes, so the buffer holds every fill level.
  md5_context ctx;
  md5_init_ctx(&ctx);
  size_t at = 0;
  // Starts with an empty piece, which must change nothing. For 3000 bytes the sizes run from 0 to
  // 76, 2926 bytes together, and the last piece is cut to the remaining 74.
  for (size_t piece = 0; at < text.size(); piece = (piece + 1) % 140) {
    size_t n = std::min(piece, text.size() - at);
    md5_process_bytes(text.data() + at, n, &ctx);
    at += n;
  }
  unsigned char d[16];
  EXPECT_EQ(hex(static_cast<unsigned char *>(md5_finish_ctx(&ctx, d))), whole);
}

TEST(Md5, UnalignedInputGivesTheSameDigest)
{
  const std::string text = sample(1000);
  const std::string want = md5_of(text);
  // The 8 spare bytes leave room for the largest offset, 7.
  std::vector<char> room(text.size() + 8);
  for (size_t offset = 1; offset < 8; ++offset) {
    memcpy(room.data() + offset, text.data(), text.size());
    unsigned char d[16];
    md5_buffer(room.data() + offset, text.size(), d);
    EXPECT_EQ(hex(d), want) << offset;
  }
}

// The count after finishing tells how many bytes the padding made: a
// 55-byte message fits one block, a 56-byte one needs two; 64 bytes fed at
// once stay buffered until the end.
TEST(Md5, PaddingAndBuffering)
{
  struct Case {
    size_t length;
    uint32_t buffered_before_finish;
    uint32_t count_after_finish;
  };
  // The count ends as the message length plus the bytes of the padded blocks. For 65 bytes one
  // block is processed at once and 1 byte stays buffered; with its padding and length it fits one
  // block, giving 65 + 64.
  const Case cases[] = {{0, 0, 64}, {55, 55, 55 + 64}, {56, 56, 56 + 128}, {64, 64, 64 + 128}, {65, 1, 65 + 64}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::string text = sample(c.length);
    md5_context ctx;
    md5_init_ctx(&ctx);
    md5_process_bytes(text.data(), text.size(), &ctx);
    EXPECT_EQ(ctx.buffered, c.buffered_before_finish);
    unsigned char d[16];
    md5_finish_ctx(&ctx, d);
    EXPECT_EQ(ctx.byte_count_low, c.count_after_finish);
    EXPECT_EQ(hex(d), md5_of(text));
  }
}

// The length in bits is stored behind the padding, low word first; 2^29
// bytes are 2^32 bits.
TEST(Md5, BitLengthCarriesIntoTheSecondWord)
{
  md5_context ctx;
  md5_init_ctx(&ctx);
  // Setting the count by hand stands in for feeding 512 MB.
  ctx.byte_count_low = 1u << 29;
  unsigned char d[16];
  md5_finish_ctx(&ctx, d);
  const unsigned char want[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(memcmp(ctx.block_buffer + 56, want, 8), 0);

  // Initialising again clears the count of the first half. Then 0xFFFFFFF0 + 64 = 0x100000030, so
  // the low word keeps 0x30 and 1 is carried into the high word.
  md5_init_ctx(&ctx);
  ctx.byte_count_low = 0xFFFFFFF0;
  md5_process_block(sample(64).data(), 64, &ctx);
  EXPECT_EQ(ctx.byte_count_low, 0x30u);
  EXPECT_EQ(ctx.byte_count_high, 1u);
}

// An empty text is read from /dev/null, since fmemopen may refuse a size of 0. The stream reads
// the text in place, so it is closed before the text can go away.
std::string stream_digest(const std::string &text, int *result)
{
  FILE *f = text.empty() ? fopen("/dev/null", "rb") : fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
  unsigned char d[16] = {};
  *result = md5_stream(f, d);
  fclose(f);
  return hex(d);
}

TEST(Md5, StreamsInBlocks)
{
  for (size_t n : {0, 1, 4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(n);
    std::string text = sample(n);
    int result = -1;
    EXPECT_EQ(stream_digest(text, &result), md5_of(text));
    EXPECT_EQ(result, 0);
  }
  int result = -1;
  // Compared with the known digest rather than md5_of, so a mistake shared by both ways cannot
  // hide.
  EXPECT_EQ(stream_digest("", &result), EMPTY_DIGEST);
}

// A stream that gives one full block and then fails.
ssize_t failing_read(void *cookie, char *buf, size_t size)
{
  auto *calls = static_cast<int *>(cookie);
  // The cookie counts the calls. Returning -1 marks a read error, where 0 would mean a normal end
  // of the stream.
  if ((*calls)++ > 0)
    return -1;
  memset(buf, 'x', size);
  return static_cast<ssize_t>(size);
}

TEST(Md5, AFailingStreamGivesOneAndNoDigest)
{
  int calls = 0;
  cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
  FILE *f = fopencookie(&calls, "r", io);
  ASSERT_NE(f, nullptr);
  unsigned char d[16];
  // The fill pattern makes a write to the digest visible; after the failure all 16 bytes must
  // still hold it.
  memset(d, 0xAB, sizeof d);
  EXPECT_EQ(md5_stream(f, d), 1);
  for (unsigned char b : d)
    EXPECT_EQ(b, 0xAB);
  fclose(f);
}

}  // namespace
