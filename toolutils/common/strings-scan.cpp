// The strings scanner.  Input is classified 64 bytes at a time into a bit
// mask.  For single bytes, the mask of the string characters of a block
// and a few shifted ANDs of it find the places where string_min of them
// stand in a row.  For 16- and 32-bit units, the mask tells which places
// begin a character, so that stretches beginning none are passed over at
// once; the walk itself goes unit by unit.
#include "strings-scan.h"

#include <trove/safe-ctype.h>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t OUT_SIZE = 1 << 16;

// Which single bytes are string characters, besides tab and ' ' to '~'.
enum byte_class { PLAIN = 0, HIGH = 1, SPACE = 2 };

#if defined(__SSE2__)
// Each range test is one add that moves the range to the bottom of the
// signed bytes and one compare: ' ' to '~' becomes -128 to -34.
template <int Class>
inline unsigned mask16(const unsigned char *p)
{
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i s = _mm_cmpgt_epi8(_mm_set1_epi8(-33), _mm_add_epi8(x, _mm_set1_epi8(0x60)));
  if constexpr ((Class & SPACE) != 0)
    s = _mm_or_si128(s, _mm_cmpgt_epi8(_mm_set1_epi8(-123), _mm_add_epi8(x, _mm_set1_epi8(0x77))));
  else
    s = _mm_or_si128(s, _mm_cmpeq_epi8(x, _mm_set1_epi8(9)));
  if constexpr ((Class & HIGH) != 0)
    s = _mm_or_si128(s, _mm_cmplt_epi8(x, _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(s));
}

template <int Class>
inline uint64_t mask64(const unsigned char *p, const bool *)
{
  return static_cast<uint64_t>(mask16<Class>(p)) | static_cast<uint64_t>(mask16<Class>(p + 16)) << 16 |
         static_cast<uint64_t>(mask16<Class>(p + 32)) << 32 | static_cast<uint64_t>(mask16<Class>(p + 48)) << 48;
}
#else
template <int Class>
inline uint64_t mask64(const unsigned char *p, const bool *table)
{
  uint64_t m = 0;
  for (unsigned k = 0; k < 64; k++)
    m |= static_cast<uint64_t>(table[p[k]]) << k;
  return m;
}
#endif

// The radix digits of an offset, right-aligned in seven places and
// followed by a blank, written at dst (which has room for 32 bytes).
template <unsigned Radix>
inline size_t format_offset(char *dst, uint64_t value)
{
  char buf[32];
  size_t at = sizeof buf - 1;
  buf[at] = ' ';
  do {
    buf[--at] = "0123456789abcdef"[value % Radix];
    value /= Radix;
  } while (value != 0);
  while (at > sizeof buf - 8)
    buf[--at] = ' ';
  std::memcpy(dst, buf + at, sizeof buf - at);
  return sizeof buf - at;
}

} // namespace

bool strings_encoding_valid(char encoding) { return encoding != 0 && std::strchr("sSblBL", encoding) != nullptr; }

unsigned strings_encoding_bytes(char encoding)
{
  switch (encoding) {
  case 'b':
  case 'l':
    return 2;
  case 'B':
  case 'L':
    return 4;
  default:
    return 1;
  }
}

strings_scanner::strings_scanner(const strings_settings &settings, sink_fn sink, void *context)
    : settings_(settings), sink_(sink), context_(context), unit_(strings_encoding_bytes(settings.encoding)),
      separator_(settings.output_separator != nullptr ? settings.output_separator : "\n"), out_(OUT_SIZE)
{
  has_header_ = settings_.filename != nullptr || settings_.address_radix != 0;
  if (settings_.filename != nullptr)
    prefix_ = std::string(settings_.filename) + ": ";
  newline_ = separator_ == "\n";
  if (settings_.string_min < 1)
    settings_.string_min = 1;
  for (unsigned c = 0; c < 256; c++)
    table_[c] = c == '\t' || ISPRINT(static_cast<int>(c)) || (settings_.encoding == 'S' && c > 127) ||
                (settings_.include_all_whitespace && ISSPACE(static_cast<int>(c)));
  class_ = (settings_.encoding == 'S' ? HIGH : PLAIN) | (settings_.include_all_whitespace ? SPACE : PLAIN);
  // Shifts that turn a block mask into the mask of the places where
  // string_min set bits begin (only useful while a run fits in a block).
  if (settings_.string_min <= 64) {
    unsigned k = 1;
    const unsigned min = static_cast<unsigned>(settings_.string_min);
    while (2 * k <= min) {
      shifts_[shift_count_++] = k;
      k *= 2;
    }
    if (k < min)
      shifts_[shift_count_++] = min - k;
  }
}

void strings_scanner::begin(uint64_t offset)
{
  offset_ = offset;
  start_ = offset;
  printing_ = false;
  pending_.clear();
  carried_ = 0;
}

void strings_scanner::feed(const unsigned char *data, size_t size)
{
  if (size == 0)
    return;
  if (unit_ > 1) {
    feed_units(data, size);
    return;
  }
  const bool plain = !has_header_ && newline_;
  switch (class_) {
  case PLAIN:
    plain ? feed_bytes<PLAIN, true>(data, size) : feed_bytes<PLAIN, false>(data, size);
    break;
  case HIGH:
    plain ? feed_bytes<HIGH, true>(data, size) : feed_bytes<HIGH, false>(data, size);
    break;
  case SPACE:
    plain ? feed_bytes<SPACE, true>(data, size) : feed_bytes<SPACE, false>(data, size);
    break;
  default:
    plain ? feed_bytes<HIGH | SPACE, true>(data, size) : feed_bytes<HIGH | SPACE, false>(data, size);
    break;
  }
}

template <int Class>
size_t strings_scanner::string_bytes_t(const unsigned char *p, size_t n, const bool *table)
{
  size_t i = 0;
  for (; n - i >= 64; i += 64) {
    const uint64_t m = mask64<Class>(p + i, table);
    if (m != ~uint64_t{0})
      return i + static_cast<size_t>(std::countr_one(m));
  }
  while (i < n && table[p[i]])
    i++;
  return i;
}

size_t strings_scanner::string_bytes(const unsigned char *p, size_t n) const
{
  switch (class_) {
  case PLAIN:
    return string_bytes_t<PLAIN>(p, n, table_);
  case HIGH:
    return string_bytes_t<HIGH>(p, n, table_);
  case SPACE:
    return string_bytes_t<SPACE>(p, n, table_);
  default:
    return string_bytes_t<HIGH | SPACE>(p, n, table_);
  }
}

void strings_scanner::finish()
{
  if (printing_)
    close_string();
  pending_.clear();
  carried_ = 0;
  flush();
}

// ---- Output ----------------------------------------------------------------------

void strings_scanner::put_slow(const void *data, size_t size)
{
  flush();
  if (size >= out_.size()) {
    sink_(context_, static_cast<const char *>(data), size);
    return;
  }
  std::memcpy(out_.data(), data, size);
  out_used_ = size;
}

inline void strings_scanner::put(const void *data, size_t size)
{
  if (size > out_.size() - out_used_) {
    put_slow(data, size);
    return;
  }
  std::memcpy(out_.data() + out_used_, data, size);
  out_used_ += size;
}

void strings_scanner::header(uint64_t start)
{
  if (settings_.filename != nullptr)
    put(prefix_.data(), prefix_.size());
  if (out_.size() - out_used_ < 32)
    flush();
  char *dst = out_.data() + out_used_;
  switch (settings_.address_radix) {
  case 8:
    out_used_ += format_offset<8>(dst, start);
    break;
  case 10:
    out_used_ += format_offset<10>(dst, start);
    break;
  case 16:
    out_used_ += format_offset<16>(dst, start);
    break;
  default:
    break;
  }
}

inline void strings_scanner::open_string(uint64_t start)
{
  if (has_header_)
    header(start);
}

inline void strings_scanner::put_separator()
{
  if (newline_ && out_used_ < out_.size())
    out_[out_used_++] = '\n';
  else
    put(separator_.data(), separator_.size());
}

inline void strings_scanner::close_string()
{
  put_separator();
  printing_ = false;
  pending_.clear();
}

void strings_scanner::flush()
{
  if (out_used_ > 0)
    sink_(context_, out_.data(), out_used_);
  out_used_ = 0;
}

// ---- Single-byte characters ---------------------------------------------------

// The run of string characters just before p[i], `run' of them long and
// shorter than string_min: printed as the head of a string that has now
// reached the minimum.  Only a run that began in an earlier piece is
// longer than i; its first bytes are in pending_.
inline void strings_scanner::open_run(const unsigned char *p, size_t i, size_t run)
{
  open_string(offset_ + i - run);
  if (run > i) {
    put(pending_.data(), pending_.size());
    put(p, i);
  } else {
    put(p + i - run, run);
  }
  pending_.clear();
  printing_ = true;
}

// Blocks of 64 bytes are taken as one mask each: a printed string goes on
// over the mask's low set bits; the places where string_min set bits
// begin are the mask ANDed with itself shifted; the high set bits are the
// head of a run that the next block may finish.
//
// The output cursor and the printing state live in locals through the
// block loop: stores into the output buffer could otherwise alias the
// scanner's own fields and force them to be reloaded after every string.
// Plain is the common form with neither file name nor offset before a
// string and a newline after it.
template <int Class, bool Plain>
void strings_scanner::feed_bytes(const unsigned char *p, size_t n)
{
  const size_t min = static_cast<size_t>(settings_.string_min);
  const bool fits_block = min <= 64;
  const unsigned shift_count = shift_count_;
  unsigned shifts[8];
  std::memcpy(shifts, shifts_, sizeof shifts);
  char *const out = out_.data();
  const size_t cap = out_.size();
  size_t used = out_used_;
  bool printing = printing_;
  size_t run = printing ? 0 : pending_.size();

  // A string's bytes: `len' of the 64 readable at src, copied whole.
  auto copy64 = [&](const unsigned char *src, size_t len) {
    if (cap - used < 65) {
      out_used_ = used;
      flush();
      used = 0;
    }
    std::memcpy(out + used, src, 64);
    used += len;
  };
  auto separator = [&]() {
    if (Plain || newline_) {
      if (used == cap) {
        out_used_ = used;
        flush();
        used = 0;
      }
      out[used++] = '\n';
    } else {
      out_used_ = used;
      put(separator_.data(), separator_.size());
      used = out_used_;
    }
  };
  auto start_string = [&](uint64_t at) {
    if constexpr (!Plain) {
      out_used_ = used;
      open_string(at);
      used = out_used_;
    }
  };

  size_t i = 0;
  for (; n - i >= 64; i += 64) {
    const uint64_t m = mask64<Class>(p + i, table_);
    const auto t = static_cast<unsigned>(std::countr_one(m));
    // The block's first run, joined to the run before the block: rarely a
    // string already or one now, else at most the head of a run that goes
    // on into the next block.
    if (printing || run + t >= min) {
      if (!printing) {
        out_used_ = used;
        open_run(p, i, run);
        used = out_used_;
        run = 0;
      }
      copy64(p + i, t);
      if (t == 64) {
        printing = true;
        continue;
      }
      separator();
      printing = false;
    } else if (t == 64) {
      run += 64;
      continue;
    }
    run = 0;
    const unsigned pos = t + 1;  // bits of the block still to look at
    if (pos == 64)
      continue;
    if (fits_block) {
      uint64_t r = m;
      for (unsigned k = 0; k < shift_count; k++)
        r &= r >> shifts[k];
      r &= ~uint64_t{0} << pos;
      // Every string of the block is copied out with one fixed-length
      // copy of 64 bytes; near the end of the piece from a copy of the
      // block with room behind it.
      const unsigned char *src = p + i;
      if (n - i < 128) {
        std::memcpy(block_, p + i, 64);
        src = block_;
      }
      while (r != 0) {
        const auto s = static_cast<unsigned>(std::countr_zero(r));
        const auto e = s + static_cast<unsigned>(std::countr_one(m >> s));
        start_string(offset_ + i + s);
        copy64(src + s, e - s);
        if (e == 64) {
          printing = true;
          break;
        }
        separator();
        // Bit e is clear in m, so no window begins there.
        r &= ~uint64_t{0} << e;
      }
      if (printing)
        continue;
    }
    run = static_cast<size_t>(std::countl_one(m));
  }
  out_used_ = used;
  printing_ = printing;

  while (i < n) {
    if (printing_) {
      size_t j = i;
      while (j < n && table_[p[j]])
        j++;
      put(p + i, j - i);
      if (j == n)
        break;
      close_string();
      i = j + 1;
    } else if (table_[p[i++]]) {
      if (++run >= min) {
        open_run(p, i, run);
        run = 0;
      }
    } else {
      run = 0;
    }
  }

  if (!printing_) {
    if (run > n)
      pending_.append(reinterpret_cast<const char *>(p), n);
    else
      pending_.assign(reinterpret_cast<const char *>(p + n - run), run);
  }
  offset_ += n;
}

// ---- Multi-byte characters ------------------------------------------------------

// A unit is a character when its value is below 256 and a string
// character: its low byte passes the byte test and the others are 0.
template <char Enc>
inline uint32_t unit_value(const unsigned char *b)
{
  if constexpr (Enc == 'b')
    return uint32_t{b[0]} << 8 | b[1];
  else if constexpr (Enc == 'l')
    return uint32_t{b[1]} << 8 | b[0];
  else if constexpr (Enc == 'B')
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  else
    return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

#if defined(__SSE2__)
inline uint64_t zero_mask64(const unsigned char *p)
{
  uint64_t m = 0;
  for (unsigned k = 0; k < 64; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    m |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())))) << k;
  }
  return m;
}
#else
inline uint64_t zero_mask64(const unsigned char *p)
{
  uint64_t m = 0;
  for (unsigned k = 0; k < 64; k++)
    m |= static_cast<uint64_t>(p[k] == 0) << k;
  return m;
}
#endif

// Bit k: the unit that begins at p[k] is a character.  Reads 64 + unit - 1
// bytes.
template <char Enc, int Class>
inline uint64_t unit_mask64(const unsigned char *p, const bool *table)
{
  if constexpr (Enc == 'l')
    return mask64<Class>(p, table) & zero_mask64(p + 1);
  else if constexpr (Enc == 'b')
    return zero_mask64(p) & mask64<Class>(p + 1, table);
  else if constexpr (Enc == 'L')
    return mask64<Class>(p, table) & zero_mask64(p + 1) & zero_mask64(p + 2) & zero_mask64(p + 3);
  else
    return zero_mask64(p) & zero_mask64(p + 1) & zero_mask64(p + 2) & mask64<Class>(p + 3, table);
}

void strings_scanner::feed_units(const unsigned char *p, size_t n)
{
  const bool ws = settings_.include_all_whitespace;
  switch (settings_.encoding) {
  case 'b':
    ws ? feed_units_t<'b', SPACE>(p, n) : feed_units_t<'b', PLAIN>(p, n);
    break;
  case 'l':
    ws ? feed_units_t<'l', SPACE>(p, n) : feed_units_t<'l', PLAIN>(p, n);
    break;
  case 'B':
    ws ? feed_units_t<'B', SPACE>(p, n) : feed_units_t<'B', PLAIN>(p, n);
    break;
  default:
    ws ? feed_units_t<'L', SPACE>(p, n) : feed_units_t<'L', PLAIN>(p, n);
    break;
  }
}

// One character of a multi-byte scan.
inline void strings_scanner::take_unit(char ch)
{
  if (printing_) {
    put(&ch, 1);
    return;
  }
  pending_.push_back(ch);
  if (pending_.size() >= static_cast<size_t>(settings_.string_min)) {
    open_string(start_);
    put(pending_.data(), pending_.size());
    pending_.clear();
    printing_ = true;
  }
}

// A unit that is not a character ends the run; the scan goes on one byte
// later, at `next'.
inline void strings_scanner::break_units(uint64_t next)
{
  if (printing_)
    close_string();
  else
    pending_.clear();
  start_ = next;
}

// The bytes of the scan are the few carried over from the last piece
// followed by this piece; a unit is taken whole or not at all.  Away from
// the piece's ends, the units of 64 places at a time are tested as one
// mask, and a stretch of places that begin no character is passed over at
// once.
template <char Enc, int Class>
void strings_scanner::feed_units_t(const unsigned char *p, size_t n)
{
  constexpr unsigned k = (Enc == 'b' || Enc == 'l') ? 2 : 4;
  constexpr unsigned low = (Enc == 'b') ? 1 : (Enc == 'B') ? 3 : 0;  // the low byte's place
  const size_t c = carried_;
  const size_t total = c + n;
  const uint64_t base = offset_ - c;  // offset of place 0: the carried bytes, then p
  unsigned char joined[8];
  std::memcpy(joined, carry_, c);
  std::memcpy(joined + c, p, std::min<size_t>(n, k));

  // Places that take bytes from the carry, one at a time.
  size_t q = 0;
  for (; q < c && total - q >= k; ) {
    const uint32_t v = unit_value<Enc>(joined + q);
    if (v < 256 && table_[v]) {
      take_unit(static_cast<char>(v));
      q += k;
    } else {
      q += 1;
      break_units(base + q);
    }
  }

  // Then places in p by blocks, while a block's units lie inside p.
  size_t j = q - c;  // q >= c here unless the input ran out
  if (q >= c) {
    while (n - j >= 64 + k - 1) {
      const uint64_t u = unit_mask64<Enc, Class>(p + j, table_);
      unsigned o = 0;
      while (o < 64) {
        const uint64_t rest = u >> o;
        if ((rest & 1) == 0) {
          // Every place up to the next set bit begins no character.
          o = rest == 0 ? 64 : o + static_cast<unsigned>(std::countr_zero(rest));
          break_units(offset_ + j + o);
          continue;
        }
        take_unit(static_cast<char>(p[j + o + low]));
        o += k;
      }
      j += o;
    }
    q = j + c;
  }

  // The places near the end, one at a time.
  for (; total - q >= k && q >= c;) {
    const uint32_t v = unit_value<Enc>(p + (q - c));
    if (v < 256 && table_[v]) {
      take_unit(static_cast<char>(v));
      q += k;
    } else {
      q += 1;
      break_units(base + q);
    }
  }

  // Fewer than a unit's bytes are left; they lead the next piece.
  unsigned char rest[4];
  carried_ = static_cast<unsigned>(total - q);
  for (unsigned b = 0; b < carried_; b++)
    rest[b] = q + b < c ? carry_[q + b] : p[q + b - c];
  std::memcpy(carry_, rest, carried_);
  offset_ += n;
}
