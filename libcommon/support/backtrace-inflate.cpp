// The backtrace reader's own DEFLATE decoder for compressed debug sections
// (zlib streams of RFC 1950 holding DEFLATE data of RFC 1951).  The output
// buffer has the exact uncompressed size and is the only window.
//
// Decoding tables are 16-bit entries.  Entries 0-255 are the primary
// table, indexed by the next 8 input bits (first bit lowest).  A primary
// entry holds a symbol (value in bits 0-8, code length - 1 in bits 9-11)
// or, with bit 12 set, refers to a secondary table: its offset from entry
// 256 in bits 0-8 and the number of further bits that index it in bits
// 9-11.  A secondary entry holds the value and the code length - 8.
#include "backtrace-internal.h"

#include <cstring>

#include <trove/byte-reader.h>

#include "backtrace-inflate-tables.inc"

namespace {

constexpr uint16_t SECONDARY = 0x1000;

// Bits come lowest first; up to 64 are buffered.
struct bit_reader {
  const unsigned char *pin;
  const unsigned char *pinend;
  uint64_t val = 0;
  unsigned bits = 0;

  // Buffers at least n bits (n <= 32) when the input still has them.
  void fill(unsigned n)
  {
    while (bits < n && pin < pinend) {
      if (bits <= 32 && pinend - pin >= 4) {
        uint64_t w = static_cast<uint64_t>(pin[0]) | static_cast<uint64_t>(pin[1]) << 8 |
                     static_cast<uint64_t>(pin[2]) << 16 | static_cast<uint64_t>(pin[3]) << 24;
        val |= w << bits;
        pin += 4;
        bits += 32;
      } else {
        val |= static_cast<uint64_t>(*pin++) << bits;
        bits += 8;
      }
    }
  }

  bool need(unsigned n)
  {
    fill(n);
    return bits >= n;
  }

  // The next n bits (buffered by need).
  unsigned take(unsigned n)
  {
    unsigned v = static_cast<unsigned>(val & ((uint64_t{1} << n) - 1));
    val >>= n;
    bits -= n;
    return v;
  }

  // Hands the buffered whole bytes back to the input and drops the rest.
  void give_back()
  {
    pin -= bits / 8;
    val = 0;
    bits = 0;
  }
};

// One symbol through a decoding table.
bool decode(bit_reader &br, const uint16_t *table, unsigned &sym)
{
  br.fill(15);
  uint16_t t = table[br.val & 0xff];
  unsigned len;
  if (t & SECONDARY) {
    unsigned width = (t >> 9) & 7;
    uint16_t s = table[256 + (t & 0x1ff) + ((br.val >> 8) & ((1u << width) - 1))];
    sym = s & 0x1ff;
    len = 8 + ((s >> 9) & 7);
  } else {
    sym = t & 0x1ff;
    len = ((t >> 9) & 7) + 1;
  }
  if (len > br.bits)
    return false;
  br.take(len);
  return true;
}

unsigned reverse_bits(unsigned code, unsigned len)
{
  unsigned r = 0;
  for (unsigned i = 0; i < len; i++)
    r |= ((code >> i) & 1) << (len - 1 - i);
  return r;
}

// Lengths 3-258 of symbols 257-285 and distances 1-24577 of symbols 0-29.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Order in which a dynamic header gives the code-length code's lengths.
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t adler32(const unsigned char *p, size_t n)
{
  uint32_t s1 = 1, s2 = 0;
  while (n > 0) {
    // 5552 bytes is the most that cannot overflow 32 bits between reductions.
    size_t chunk = n < 5552 ? n : 5552;
    n -= chunk;
    while (chunk-- > 0) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= 65521;
    s2 %= 65521;
  }
  return (s2 << 16) | s1;
}

// Reads a dynamic block's header and builds its two tables in the work area.
bool read_dynamic_tables(bit_reader &br, zlib_work_area *work)
{
  if (!br.need(14))
    return false;
  unsigned hlit = br.take(5) + 257;
  unsigned hdist = br.take(5) + 1;
  unsigned hclen = br.take(4) + 4;
  if (hlit > 286 || hdist > 30)
    return false;
  unsigned char clen[19] = {};
  for (unsigned i = 0; i < hclen; i++) {
    if (!br.need(3))
      return false;
    clen[code_length_order[i]] = static_cast<unsigned char>(br.take(3));
  }
  if (!elf_zlib_inflate_table(clen, 19, work, work->table))
    return false;

  unsigned char *plen = work->lengths;
  unsigned total = hlit + hdist;
  unsigned i = 0;
  while (i < total) {
    br.fill(15);
    uint16_t t = work->table[br.val & 0xff];
    if (t & SECONDARY)
      return false;
    unsigned len = ((t >> 9) & 7) + 1;
    if (len > br.bits)
      return false;
    br.take(len);
    unsigned sym = t & 0x1ff;
    if (sym < 16) {
      plen[i++] = static_cast<unsigned char>(sym);
      continue;
    }
    unsigned rep;
    unsigned char fill = 0;
    if (sym == 16) {
      if (i == 0 || !br.need(2))
        return false;
      rep = 3 + br.take(2);
      fill = plen[i - 1];
    } else if (sym == 17) {
      if (!br.need(3))
        return false;
      rep = 3 + br.take(3);
    } else if (sym == 18) {
      if (!br.need(7))
        return false;
      rep = 11 + br.take(7);
    } else {
      return false;
    }
    if (rep > total - i)
      return false;
    memset(plen + i, fill, rep);
    i += rep;
  }
  // A block must be able to end.
  if (plen[256] == 0)
    return false;
  return elf_zlib_inflate_table(plen, hlit, work, work->table) &&
         elf_zlib_inflate_table(plen + hlit, hdist, work, work->dist_table);
}

// Decodes one compressed block's symbols up to its end-of-block symbol.
bool inflate_codes(bit_reader &br, const uint16_t *tlit, const uint16_t *tdist, unsigned char *porigout,
                   unsigned char *&pout, unsigned char *poutend)
{
  for (;;) {
    unsigned sym;
    if (!decode(br, tlit, sym))
      return false;
    if (sym < 256) {
      if (pout == poutend)
        return false;
      *pout++ = static_cast<unsigned char>(sym);
      continue;
    }
    if (sym == 256)
      return true;
    if (sym > 285)
      return false;
    size_t len = length_base[sym - 257];
    unsigned eb = length_extra[sym - 257];
    if (eb != 0) {
      if (!br.need(eb))
        return false;
      len += br.take(eb);
    }
    unsigned dsym;
    if (!decode(br, tdist, dsym) || dsym >= 30)
      return false;
    size_t dist = dist_base[dsym];
    unsigned deb = dist_extra[dsym];
    if (deb != 0) {
      if (!br.need(deb))
        return false;
      dist += br.take(deb);
    }
    if (dist > static_cast<size_t>(pout - porigout) || len > static_cast<size_t>(poutend - pout))
      return false;
    if (dist == 1) {
      memset(pout, pout[-1], len);
      pout += len;
    } else {
      // Pieces of at most the distance never overlap their source.
      while (len > 0) {
        size_t n = len < dist ? len : dist;
        memcpy(pout, pout - dist, n);
        pout += n;
        len -= n;
      }
    }
  }
}

}  // namespace

int elf_zlib_inflate_table(const unsigned char *codes, size_t count, zlib_work_area *work, uint16_t *table)
{
  if (count > ZLIB_LINK_SLOTS)
    return 0;
  uint16_t lcount[16] = {};
  uint16_t first[16] = {};
  uint16_t last[16] = {};
  uint16_t *next = work->links;
  // Symbols of each length, linked in symbol order.
  for (size_t i = 0; i < count; i++) {
    unsigned c = codes[i];
    if (c >= 16)
      return 0;
    if (lcount[c] == 0)
      first[c] = static_cast<uint16_t>(i);
    else
      next[last[c]] = static_cast<uint16_t>(i);
    last[c] = static_cast<uint16_t>(i);
    lcount[c]++;
  }
  memset(table, 0, ZLIB_TABLE_SIZE * sizeof(uint16_t));

  // First canonical code of each length; a length whose codes run past its
  // code space makes the code unusable.
  uint32_t start[16] = {};
  uint32_t code = 0;
  for (unsigned len = 1; len < 16; len++) {
    code = (code + (len == 1 ? 0 : lcount[len - 1])) << 1;
    start[len] = code;
    if (lcount[len] != 0 && code + lcount[len] > (uint32_t{1} << len))
      return 0;
  }

  // Codes of up to 8 bits fill every primary entry that ends in them.
  for (unsigned len = 1; len <= 8; len++) {
    unsigned sym = first[len];
    for (unsigned k = 0; k < lcount[len]; k++) {
      if (sym > 0x1ff)
        return 0;
      uint16_t entry = static_cast<uint16_t>(sym | ((len - 1) << 9));
      for (unsigned ind = reverse_bits(start[len] + k, len); ind < 256; ind += 1u << len) {
        if (table[ind] != 0)
          return 0;
        table[ind] = entry;
      }
      sym = next[sym];
    }
  }

  // Longer codes go to secondary tables, the widest first so that each
  // table is as wide as the longest code under its prefix.
  unsigned next_offset = 0;
  for (unsigned len = 15; len >= 9; len--) {
    unsigned sym = first[len];
    for (unsigned k = 0; k < lcount[len]; k++) {
      if (sym > 0x1ff)
        return 0;
      unsigned rev = reverse_bits(start[len] + k, len);
      uint16_t &primary = table[rev & 0xff];
      unsigned width, offset;
      if (primary == 0) {
        width = len - 8;
        offset = next_offset;
        if (offset > 0x1ff)
          return 0;
        next_offset += 1u << width;
        primary = static_cast<uint16_t>(SECONDARY | (width << 9) | offset);
      } else {
        if (!(primary & SECONDARY))
          return 0;
        width = (primary >> 9) & 7;
        offset = primary & 0x1ff;
        if (width < len - 8)
          return 0;
      }
      uint16_t entry = static_cast<uint16_t>(sym | ((len - 8) << 9));
      for (unsigned ind = rev >> 8; ind < (1u << width); ind += 1u << (len - 8)) {
        uint16_t &slot = table[256 + offset + ind];
        if (slot != 0)
          return 0;
        slot = entry;
      }
      sym = next[sym];
    }
  }
  return 1;
}

int elf_zlib_inflate_and_verify(const unsigned char *pin, size_t sin, zlib_work_area *work, unsigned char *pout,
                                size_t sout)
{
  if (sin < 4)
    return 0;
  const unsigned char *pinend = pin + sin;
  unsigned char *porigout = pout;
  unsigned char *poutend = pout + sout;
  while (pinend - pin > 4) {
    unsigned cmf = pin[0], flg = pin[1];
    if ((cmf & 0xf) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || ((cmf << 8) | flg) % 31 != 0)
      return 0;
    bit_reader br{pin + 2, pinend};
    bool last = false;
    while (!last) {
      if (!br.need(3))
        return 0;
      last = br.take(1) != 0;
      unsigned type = br.take(2);
      if (type == 0) {
        br.give_back();
        if (br.pinend - br.pin < 4)
          return 0;
        unsigned len = br.pin[0] | br.pin[1] << 8;
        unsigned nlen = br.pin[2] | br.pin[3] << 8;
        br.pin += 4;
        if (len != (~nlen & 0xffff) || len > static_cast<size_t>(br.pinend - br.pin) ||
            len > static_cast<size_t>(poutend - pout))
          return 0;
        memcpy(pout, br.pin, len);
        pout += len;
        br.pin += len;
      } else if (type == 1) {
        if (!inflate_codes(br, elf_zlib_default_table, elf_zlib_default_dist_table, porigout, pout, poutend))
          return 0;
      } else if (type == 2) {
        if (!read_dynamic_tables(br, work) ||
            !inflate_codes(br, work->table, work->dist_table, porigout, pout, poutend))
          return 0;
      } else {
        return 0;
      }
    }
    br.give_back();
    pin = br.pin;
  }
  if (pout != poutend)
    return 0;
  uint32_t want = static_cast<uint32_t>(byte_reader::load(pinend - 4, 4, true));
  return adler32(porigout, sout) == want;
}

uint64_t zlib_max_output(uint64_t in_size)
{
  // The densest DEFLATE code spends 2 bits on a 258-byte copy.
  return in_size * 1032 + 1024;
}

int elf_uncompress_zdebug(backtrace_context *state, const unsigned char *compressed, size_t compressed_size,
                          zlib_work_area *work, backtrace_error_callback error_callback, void *data,
                          unsigned char **out, size_t *out_size)
{
  *out = nullptr;
  *out_size = 0;
  if (compressed_size < 12 || memcmp(compressed, "ZLIB", 4) != 0)
    return 1;
  uint64_t sz = byte_reader::load(compressed + 4, 8, true);
  if (sz == 0 || sz > zlib_max_output(compressed_size - 12))
    return 1;
  auto *po = static_cast<unsigned char *>(backtrace_alloc(state, sz, error_callback, data));
  if (po == nullptr)
    return 0;
  if (!elf_zlib_inflate_and_verify(compressed + 12, compressed_size - 12, work, po, sz)) {
    backtrace_free(state, po, sz, error_callback, data);
    return 1;
  }
  *out = po;
  *out_size = sz;
  return 1;
}

int backtrace_uncompress_zdebug(backtrace_context *state, const unsigned char *compressed, size_t compressed_size,
                                backtrace_error_callback error_callback, void *data, unsigned char **out,
                                size_t *out_size)
{
  *out = nullptr;
  *out_size = 0;
  if (compressed_size < 12 || memcmp(compressed, "ZLIB", 4) != 0)
    return 1;
  auto *work = static_cast<zlib_work_area *>(backtrace_alloc(state, sizeof(zlib_work_area), error_callback, data));
  if (work == nullptr)
    return 0;
  int ret = elf_uncompress_zdebug(state, compressed, compressed_size, work, error_callback, data, out, out_size);
  backtrace_free(state, work, sizeof(zlib_work_area), error_callback, data);
  return ret;
}
