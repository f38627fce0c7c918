// The strings scanner.  Single-byte encodings, the common case, are
// classified 64 bytes at a time: a bit mask of the string characters of a
// block, and a few shifted ANDs of it, find the first place where
// string_min of them stand in a row.  Multi-byte encodings walk unit by
// unit.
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
template <int Class>
inline unsigned mask16(const unsigned char *p)
{
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i s = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1f)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x7f)));
  if constexpr ((Class & SPACE) != 0)
    s = _mm_or_si128(s, _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(8)), _mm_cmplt_epi8(x, _mm_set1_epi8(14))));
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
// followed by a blank.
size_t format_offset(char *buf, uint64_t value, unsigned radix)
{
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % radix];
    value /= radix;
  } while (value != 0);
  size_t len = 0;
  for (size_t pad = n; pad < 7; pad++)
    buf[len++] = ' ';
  while (n > 0)
    buf[len++] = digits[--n];
  buf[len++] = ' ';
  return len;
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
  switch (class_) {
  case PLAIN:
    feed_bytes<PLAIN>(data, size);
    break;
  case HIGH:
    feed_bytes<HIGH>(data, size);
    break;
  case SPACE:
    feed_bytes<SPACE>(data, size);
    break;
  default:
    feed_bytes<HIGH | SPACE>(data, size);
    break;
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

// ---- Single-byte characters ---------------------------------------------------

template <int Class>
void strings_scanner::feed_bytes(const unsigned char *p, size_t n)
{
  size_t i = 0;
  while (i < n) {
    if (printing_) {
      size_t j = run_end<Class>(p, i, n);
      put(p + i, j - i);
      if (j == n)
        break;
      close_string();
      i = j + 1;
      continue;
    }
    long long s;
    if (!seek_run<Class>(p, i, n, s))
      break;
    open_string(offset_ + static_cast<uint64_t>(s));
    if (s < 0) {
      put(pending_.data(), pending_.size());
      s = 0;
    }
    pending_.clear();
    i = static_cast<size_t>(s);
    printing_ = true;
  }
  offset_ += n;
}

// Looks from p[i] on for the first run of string_min string characters; the
// run may have begun in the pieces before (in pending_).  Found: true, with
// the run's start relative to p (negative when it began in pending_).  Not
// found: false, with the unfinished run at the end kept in pending_.
template <int Class>
bool strings_scanner::seek_run(const unsigned char *p, size_t i, size_t n, long long &start)
{
  const size_t min = static_cast<size_t>(settings_.string_min);
  size_t run = pending_.size();
  const size_t entry = i;
  while (n - i >= 64) {
    const uint64_t m = mask64<Class>(p + i, table_);
    if (m == ~uint64_t{0}) {
      run += 64;
      i += 64;
      if (run >= min) {
        start = static_cast<long long>(i) - static_cast<long long>(run);
        return true;
      }
      continue;
    }
    if (run + static_cast<size_t>(std::countr_one(m)) >= min) {
      start = static_cast<long long>(i) - static_cast<long long>(run);
      return true;
    }
    if (settings_.string_min <= 64) {
      uint64_t r = m;
      for (unsigned k = 0; k < shift_count_; k++)
        r &= r >> shifts_[k];
      if (r != 0) {
        start = static_cast<long long>(i + static_cast<size_t>(std::countr_zero(r)));
        return true;
      }
    }
    run = static_cast<size_t>(std::countl_one(m));
    i += 64;
  }
  for (; i < n; i++) {
    if (!table_[p[i]]) {
      run = 0;
      continue;
    }
    if (++run >= min) {
      start = static_cast<long long>(i + 1) - static_cast<long long>(run);
      return true;
    }
  }
  // Keep the unfinished run; it began in this piece unless it is longer
  // than what this call looked at.
  if (run > n - entry)
    pending_.append(reinterpret_cast<const char *>(p + entry), n - entry);
  else
    pending_.assign(reinterpret_cast<const char *>(p + n - run), run);
  return false;
}

template <int Class>
size_t strings_scanner::run_end(const unsigned char *p, size_t i, size_t n) const
{
  while (n - i >= 64) {
    const uint64_t m = mask64<Class>(p + i, table_);
    if (m != ~uint64_t{0})
      return i + static_cast<size_t>(std::countr_one(m));
    i += 64;
  }
  while (i < n && table_[p[i]])
    i++;
  return i;
}

// ---- Multi-byte characters ------------------------------------------------------

// The bytes of the scan are the few carried over from the last piece
// followed by this piece; a unit is taken whole or not at all.
void strings_scanner::feed_units(const unsigned char *p, size_t n)
{
  const unsigned k = unit_;
  const size_t c = carried_;
  const size_t total = c + n;
  const uint64_t base = offset_ - c;
  const size_t min = static_cast<size_t>(settings_.string_min);
  const char enc = settings_.encoding;
  auto byte = [&](size_t q) -> unsigned { return q < c ? carry_[q] : p[q - c]; };

  size_t q = 0;
  while (total - q >= k) {
    unsigned b[4];
    if (q >= c) {
      for (unsigned j = 0; j < k; j++)
        b[j] = p[q - c + j];
    } else {
      for (unsigned j = 0; j < k; j++)
        b[j] = byte(q + j);
    }
    uint32_t v;
    switch (enc) {
    case 'b':
      v = b[0] << 8 | b[1];
      break;
    case 'l':
      v = b[1] << 8 | b[0];
      break;
    case 'B':
      v = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
      break;
    default:
      v = b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0];
      break;
    }
    if (v < 256 && table_[v]) {
      const char ch = static_cast<char>(v);
      if (printing_) {
        put(&ch, 1);
      } else {
        pending_.push_back(ch);
        if (pending_.size() >= min) {
          open_string(start_);
          put(pending_.data(), pending_.size());
          pending_.clear();
          printing_ = true;
        }
      }
      q += k;
    } else {
      if (printing_)
        close_string();
      else
        pending_.clear();
      q += 1;
      start_ = base + q;
    }
  }
  unsigned char rest[4];
  carried_ = static_cast<unsigned>(total - q);
  for (unsigned j = 0; j < carried_; j++)
    rest[j] = static_cast<unsigned char>(byte(q + j));
  std::memcpy(carry_, rest, carried_);
  offset_ += n;
}

// ---- Output ----------------------------------------------------------------------

void strings_scanner::open_string(uint64_t start)
{
  if (settings_.filename != nullptr) {
    put(settings_.filename, std::strlen(settings_.filename));
    put(": ", 2);
  }
  if (settings_.address_radix != 0) {
    char buf[32];
    put(buf, format_offset(buf, start, static_cast<unsigned>(settings_.address_radix)));
  }
}

void strings_scanner::close_string()
{
  put(separator_.data(), separator_.size());
  printing_ = false;
  pending_.clear();
}

void strings_scanner::put(const void *data, size_t size)
{
  if (size <= out_.size() - out_used_) {
    std::memcpy(out_.data() + out_used_, data, size);
    out_used_ += size;
    return;
  }
  flush();
  if (size >= out_.size()) {
    sink_(context_, static_cast<const char *>(data), size);
    return;
  }
  std::memcpy(out_.data(), data, size);
  out_used_ = size;
}

void strings_scanner::flush()
{
  if (out_used_ > 0)
    sink_(context_, out_.data(), out_used_);
  out_used_ = 0;
}
