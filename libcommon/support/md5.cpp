// MD5 (RFC 1321): four rounds of sixteen steps over each 64-byte block.
// Message words are read least significant byte first from the caller's
// memory, whatever its alignment.
#include <support/md5.h>

#include <cstring>

namespace {

// Folds input into four 32-bit chaining words, one 64-byte block at a time, and writes them out as
// a 16-byte digest. A context goes through md5_init_ctx, then md5_process_bytes as often as
// needed, then md5_finish_ctx. Between calls the bytes not yet hashed wait in block_buffer, with
// their number in buffered. The byte count grows only as data reaches md5_process_block, so the
// finish adds the waiting bytes itself. md5_buffer and md5_stream run the whole sequence over
// memory and over a stdio stream.
constexpr size_t BLOCK = 64;

// 0x80 and then zeros: the padding.
constexpr unsigned char fillbuf[64] = {0x80};

// The sine-derived constants, step by step.
constexpr uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Shift amounts: four per round, repeated.
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotl(uint32_t x, int n)
{
  // n must lie in 1..31, since a shift by 32 is undefined; the amounts in S run from 4 to 23.
  return (x << n) | (x >> (32 - n));
}

uint32_t load_le(const unsigned char *p)
{
  // Each byte is widened before its shift, so a p[3] of 0x80 or more never reaches the sign bit of
  // an int. Bytes 01 02 03 04 give 0x04030201.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le(unsigned char *p, uint32_t v)
{
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void add_count(md5_context *ctx, size_t length)
{
  // The halves are joined so that a carry passes between them: low 0xffffffff plus 1 gives low 0
  // and high one more.
  uint64_t count = (uint64_t(ctx->byte_count_high) << 32 | ctx->byte_count_low) + length;
  ctx->byte_count_low = static_cast<uint32_t>(count);
  ctx->byte_count_high = static_cast<uint32_t>(count >> 32);
}

void hash_block(md5_context *ctx, const unsigned char *p)
{
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = load_le(p + 4 * i);
  uint32_t a = ctx->chain_a, b = ctx->chain_b, c = ctx->chain_c, d = ctx->chain_d;
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    switch (i / 16) {
    case 0:
      f = (b & c) | (~b & d);
      k = i;
      break;
    case 1:
      f = (b & d) | (c & ~d);
      // Steps 16, 17, 18 read words 1, 6, 11; each round visits all sixteen words once, in its own
      // order.
      k = (5 * i + 1) % 16;
      break;
    case 2:
      f = b ^ c ^ d;
      k = (3 * i + 5) % 16;
      break;
    default:
      f = c ^ (b | ~d);
      k = (7 * i) % 16;
      break;
    }
    // The four words move round by one place. The sum for the new b still needs the old a and b,
    // so a is replaced last, from the d saved here.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + x[k] + T[i], S[i / 16][i % 4]);
    a = t;
  }
  ctx->chain_a += a;
  ctx->chain_b += b;
  ctx->chain_c += c;
  ctx->chain_d += d;
}

}  // namespace

void md5_init_ctx(md5_context *ctx)
{
  ctx->chain_a = 0x67452301;
  ctx->chain_b = 0xefcdab89;
  ctx->chain_c = 0x98badcfe;
  ctx->chain_d = 0x10325476;
  ctx->byte_count_low = ctx->byte_count_high = 0;
  ctx->buffered = 0;
}

// length must be a multiple of 64: a remainder would be counted but not hashed.
void md5_process_block(const void *buffer, size_t length, md5_context *ctx)
{
  const auto *p = static_cast<const unsigned char *>(buffer);
  for (size_t i = 0; i + BLOCK <= length; i += BLOCK)
    hash_block(ctx, p + i);
  add_count(ctx, length);
}

// A buffer or input of exactly 64 bytes is kept, not hashed: only more than
// 64 go to the block function.
void md5_process_bytes(const void *buffer, size_t length, md5_context *ctx)
{
  const auto *p = static_cast<const unsigned char *>(buffer);
  if (ctx->buffered != 0) {
    size_t left = ctx->buffered;
    size_t add = sizeof ctx->block_buffer - left < length ? sizeof ctx->block_buffer - left : length;
    memcpy(ctx->block_buffer + left, p, add);
    size_t fill = left + add;
    if (fill > BLOCK) {
      // With 50 bytes waiting and 20 added, fill is 70: 64 are hashed and 6 move to the front.
      size_t whole = fill & ~(BLOCK - 1);
      md5_process_block(ctx->block_buffer, whole, ctx);
      memmove(ctx->block_buffer, ctx->block_buffer + whole, fill - whole);
      ctx->buffered = static_cast<uint32_t>(fill - whole);
    } else {
      ctx->buffered = static_cast<uint32_t>(fill);
    }
    p += add;
    length -= add;
  }
  if (length > BLOCK) {
    size_t whole = length & ~(BLOCK - 1);
    md5_process_block(p, whole, ctx);
    p += whole;
    length -= whole;
  }
  // Input is left here only if nothing was waiting or the copy above filled block_buffer to its
  // end, so this copy overwrites no unhashed bytes.
  if (length > 0) {
    memcpy(ctx->block_buffer, p, length);
    ctx->buffered = static_cast<uint32_t>(length);
  }
}

void *md5_read_ctx(const md5_context *ctx, void *digest)
{
  auto *out = static_cast<unsigned char *>(digest);
  store_le(out, ctx->chain_a);
  store_le(out + 4, ctx->chain_b);
  store_le(out + 8, ctx->chain_c);
  store_le(out + 12, ctx->chain_d);
  return digest;
}

void *md5_finish_ctx(md5_context *ctx, void *digest)
{
  uint32_t bytes = ctx->buffered;
  // Counted before the length is stored. The padding is counted too, by the last
  // md5_process_block, but by then the length is already in place.
  add_count(ctx, bytes);
  // Padding runs to 8 bytes short of a block end and is never empty: 55 waiting bytes take 1 and
  // make 64 in all, 56 take 64 and make 128.
  size_t pad = bytes <= 55 ? 56 - bytes : 120 - bytes;
  memcpy(ctx->block_buffer + bytes, fillbuf, pad);
  // The length is stored in bits, low word first. The three bits shifted out of the low word enter
  // the high one: 0x20000000 bytes give low 0, high 1.
  store_le(ctx->block_buffer + bytes + pad, ctx->byte_count_low << 3);
  store_le(ctx->block_buffer + bytes + pad + 4, (ctx->byte_count_high << 3) | (ctx->byte_count_low >> 29));
  md5_process_block(ctx->block_buffer, bytes + pad + 8, ctx);
  return md5_read_ctx(ctx, digest);
}

void *md5_buffer(const char *buffer, size_t length, void *digest)
{
  md5_context ctx;
  md5_init_ctx(&ctx);
  md5_process_bytes(buffer, length, &ctx);
  return md5_finish_ctx(&ctx, digest);
}

int md5_stream(FILE *stream, void *digest)
{
  constexpr size_t STREAM_BLOCK = 4096;
  static_assert(STREAM_BLOCK % BLOCK == 0);
  md5_context ctx;
  md5_init_ctx(&ctx);
  unsigned char buf[STREAM_BLOCK];
  for (;;) {
    size_t sum = 0, n = 0;
    do {
      n = fread(buf + sum, 1, STREAM_BLOCK - sum, stream);
      sum += n;
    } while (sum < STREAM_BLOCK && n != 0);
    // A nonzero n means the loop ended on a full buffer, which can skip block_buffer because 4096
    // is a multiple of 64. A zero n means end of file or an error, with sum bytes read before it.
    if (n != 0) {
      md5_process_block(buf, STREAM_BLOCK, &ctx);
      continue;
    }
    if (ferror(stream))
      return 1;
    if (sum > 0)
      md5_process_bytes(buf, sum, &ctx);
    break;
  }
  md5_finish_ctx(&ctx, digest);
  return 0;
}
