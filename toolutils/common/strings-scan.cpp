// The strings scanner.  Input is classified 64 bytes at a time into a bit
// mask.
//
// Single bytes.  In a block's mask m, the places where string_min set bits
// stand in a row are m ANDed with itself shifted a few times; those that
// begin a run of m mark the runs long enough to print.  Adding those
// places to m clears each such run and sets the bit just past its end, so
// one addition gives both the bytes to print (m & ~sum) and the places of
// their separators (sum & ~m); the carry out of the top bit says that a
// printed run goes on into the next block, and a carry into the bottom bit
// continues one from the block before.  A run that reaches the top of the
// block unprinted is held as a count (and, across pieces, its bytes) until
// the next block decides it.  Without a file name or offset before each
// string and with a separator of one byte, the output of a block is its
// bytes to print with the separator put in at the places found, which the
// 512-bit instructions make in one compress, four blocks to a group whose
// masks are added as one 256-bit number; otherwise each string is copied
// whole, 64 bytes at a time.
//
// For 16- and 32-bit units, the mask tells which places begin a character,
// so that stretches beginning none are passed over at once; the walk itself
// goes unit by unit.
#include "strings-scan.h"

#include <trove/safe-ctype.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define STRINGS_VECTOR512 1
#define STRINGS_VECTOR512_ISA "avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt,lzcnt"
#endif

namespace {

constexpr size_t OUT_SIZE = 1 << 17;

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

// The low word of the 128 bits hi:lo shifted down by sh (1 to 63), and the
// high word of lo:below shifted up by one.
inline uint64_t funnel_down(uint64_t lo, uint64_t hi, unsigned sh)
{
  return lo >> sh | hi << (64 - sh);
}
inline uint64_t funnel_up(uint64_t lo, uint64_t below)
{
  return lo << 1 | below >> 63;
}

// f(0) to f(N - 1), each index a constant, so that arrays indexed by it
// stay in registers.
template <unsigned N, class F>
inline void unrolled(F &&f)
{
  [&]<unsigned... K>(std::integer_sequence<unsigned, K...>)
  {
    (f(std::integral_constant<unsigned, K>{}), ...);
  }
  (std::make_integer_sequence<unsigned, N>{});
}

// The instructions a block scan is made of.  `mask' classifies 64 bytes;
// `compress', where there is one, writes the bytes of a block that `take'
// names, the separator byte put in at the places `seps' names (64 bytes
// written in all); `add' adds multi-word masks.
struct portable_isa {
  // The count of the set bits at the top of m.
  static unsigned count_top(uint64_t m)
  {
    return static_cast<unsigned>(__builtin_clzll(~m | 1)) + (m == ~uint64_t{0});
  }
  template <int Class>
  static uint64_t mask(const unsigned char *p, const bool *table)
  {
    return mask64<Class>(p, table);
  }
};

#if defined(STRINGS_VECTOR512)
struct vector512_isa {
  template <int Class>
  __attribute__((target(STRINGS_VECTOR512_ISA))) static uint64_t mask(const unsigned char *p, const bool *)
  {
    const __m512i x = _mm512_loadu_si512(p);
    __mmask64 m = _mm512_cmplt_epi8_mask(_mm512_add_epi8(x, _mm512_set1_epi8(0x60)), _mm512_set1_epi8(-33));
    if constexpr ((Class & SPACE) != 0)
      m = _kor_mask64(m, _mm512_cmplt_epi8_mask(_mm512_add_epi8(x, _mm512_set1_epi8(0x77)), _mm512_set1_epi8(-123)));
    else
      m = _kor_mask64(m, _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(9)));
    if constexpr ((Class & HIGH) != 0)
      m = _kor_mask64(m, _mm512_movepi8_mask(x));
    return _cvtmask64_u64(m);
  }
  // sum = m + a over N words, least significant first; true on a carry
  // out of the top: one add-with-carry per word.
  template <unsigned N>
  __attribute__((target(STRINGS_VECTOR512_ISA))) static bool add(const uint64_t *m, const uint64_t *a, uint64_t *sum)
  {
    unsigned char c = 0;
    unrolled<N>([&](auto k) {
      unsigned long long w;
      c = _addcarry_u64(c, m[k], a[k], &w);
      sum[k] = w;
    });
    return c != 0;
  }
  __attribute__((target(STRINGS_VECTOR512_ISA))) static unsigned count_top(uint64_t m)
  {
    return static_cast<unsigned>(std::countl_one(m));
  }
  __attribute__((target(STRINGS_VECTOR512_ISA))) static void compress(char *dst, const unsigned char *src,
                                                                      uint64_t take, uint64_t seps, char sep)
  {
    const __m512i x = _mm512_mask_blend_epi8(seps, _mm512_loadu_si512(src), _mm512_set1_epi8(sep));
    _mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(take, x));
  }
};

bool vector512_usable()
{
  __builtin_cpu_init();
  unsigned a, b, c, d;
  const bool lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0;
  return lzcnt && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}
#else
bool vector512_usable()
{
  return false;
}
#endif

// How a block's strings are written: Compact without a file name or
// offset before them and with a separator of one byte; Full otherwise.
enum form { COMPACT, FULL };

}  // namespace

bool strings_scan_vector512 = vector512_usable();

// The single-byte scan, with the scanner's state in locals through the
// block loop: stores into the output buffer could otherwise alias the
// scanner's own fields and force them to be reloaded after every string.
// Long is for a string_min above 64, where no run inside one block is long
// enough and a run may be carried over many blocks.
struct strings_blocks {
  template <class Isa, int Class, int Form, bool Long>
  static void scan(strings_scanner &s, const unsigned char *p, size_t n);
  template <class Isa, int Class, bool Min4>
  static void scan_compact(strings_scanner &s, const unsigned char *p, size_t n);
  template <int Class, int Form>
  static strings_scanner::bytes_fn pick(bool vector512, size_t min);
};

template <class Isa, int Class, int Form, bool Long>
inline void strings_blocks::scan(strings_scanner &s, const unsigned char *p, size_t n)
{
  const size_t min = s.min_;
  const unsigned shift_count = s.shift_count_;
  unsigned shifts[8];
  std::memcpy(shifts, s.shifts_, sizeof shifts);
  const bool *const table = s.table_;
  char *const out = s.out_.data();
  const size_t cap = s.out_.size();
  const uint64_t base = s.offset_;
  const char sep_byte = s.separator_.empty() ? '\0' : s.separator_[0];  // the compact form's
  size_t used = s.out_used_;
  bool printing = s.printing_;
  size_t run = s.run_;

  auto room = [&](size_t want) {
    if (cap - used < want) {
      s.out_used_ = used;
      s.flush();
      used = 0;
    }
  };
  auto separator = [&]() {
    if constexpr (Form == COMPACT) {
      room(1);
      out[used++] = sep_byte;
    } else {
      s.out_used_ = used;
      s.put_separator();
      used = s.out_used_;
    }
  };

  for (size_t i = 0; i < n; i += 64) {
    const unsigned char *src = p + i;
    const uint64_t m = Isa::template mask<Class>(src, table);
    const auto t = static_cast<unsigned>(std::countr_one(m));
    // The run carried in reaches string_min in the block's first run.
    // (While printing, run is 0, and the block's first run is the
    // printed one.)
    const bool reach = run + t >= min;
    const uint64_t carry = uint64_t{printing} | uint64_t{reach};
    if (reach & !printing) {
      if (Long || run > i) {
        s.out_used_ = used;
        s.open_head(p, i, run, base + i - run);
        used = s.out_used_;
      } else {
        if constexpr (Form == FULL) {
          s.out_used_ = used;
          s.open_string(base + i - run);
          used = s.out_used_;
        }
        room(64);
        std::memcpy(out + used, src - run, 64);
        used += run;
      }
    }
    uint64_t r = Long ? 0 : m;
    r &= r >> shifts[0];
    r &= r >> shifts[1];
    for (unsigned k = 2; k < shift_count; k++)
      r &= r >> shifts[k];
    // Runs begun in the block whose first string_min bytes are string
    // characters; the bottom bit is the carried run's when there is one.
    const uint64_t starts = r & ~(m << 1) & ~carry;
    uint64_t sum;
    printing = __builtin_add_overflow(m, starts | carry, &sum);
    const uint64_t take = m & ~sum;
    const uint64_t seps = sum & ~m;
    // The run at the top of the block when it is not printed, joined to
    // the run carried in when the whole block is string characters (which
    // only a long minimum leaves unprinted).
    const auto top = Isa::count_top(m);
    if constexpr (Long)
      run = (top + (run & (size_t{0} - (t == 64)))) & (size_t{0} - !printing);
    else
      run = top & (size_t{0} - !printing);

    if ((seps & 1) != 0)
      separator();
    // Each string is copied with one 64-byte copy, from a copy of the
    // block with room behind it where the input ends too soon.
    if (take == 0)
      continue;
    if (n - i < 128) {
      std::memcpy(s.spare_, src, 64);
      src = s.spare_;
    }
    for (uint64_t x = take; x != 0;) {
      const auto at = static_cast<unsigned>(std::countr_zero(x));
      const auto len = static_cast<unsigned>(std::countr_one(x >> at));
      if constexpr (Form == FULL) {
        if ((starts >> at & 1) != 0) {
          s.out_used_ = used;
          s.open_string(base + i + at);
          used = s.out_used_;
        }
      }
      room(64);
      std::memcpy(out + used, src + at, 64);
      used += len;
      if (at + len == 64)
        break;
      separator();
      x &= ~uint64_t{0} << (at + len);
    }
  }
  s.out_used_ = used;
  s.printing_ = printing;
  s.run_ = run;
  s.end_blocks(p, n);
}

// The compact form with a byte compress: each block's output is written in
// one piece, and the run at the top of a block, not yet a string, goes out
// with it just past the output kept; when the next block makes it a string
// it is kept by counting it in.  Blocks go four at a time, as one 256-bit
// mask, so that the run carried between them is looked at once per group.
// Min4 is the default minimum, whose shifts are constants.
template <class Isa, int Class, bool Min4>
inline void strings_blocks::scan_compact(strings_scanner &s, const unsigned char *p, size_t n)
{
  constexpr unsigned GROUP = 4;
  const size_t min = s.min_;
  const unsigned shift_count = s.shift_count_;
  unsigned shifts[8];
  std::memcpy(shifts, s.shifts_, sizeof shifts);
  const bool *const table = s.table_;
  char *const out = s.out_.data();
  const size_t last_room = s.out_.size() - 64 * GROUP;  // the last place with room for a group
  const char sep = s.separator_[0];
  size_t used = s.out_used_;
  bool printing = s.printing_;
  size_t run = s.run_;

  // N blocks at src: their masks, the places where strings begin, the
  // carry into the bottom, one addition over them all, then the output.
  auto group = [&]<unsigned N>(const unsigned char *src) {
    uint64_t m[N + 1], r[N + 1], sum[N];
    unrolled<N>([&](auto k) { r[k] = m[k] = Isa::template mask<Class>(src + 64 * k, table); });
    m[N] = r[N] = 0;
    const auto t = static_cast<unsigned>(std::countr_one(m[0]));
    const bool reach = run + t >= min;
    uint64_t carry = printing | reach;
    used += run & (size_t{0} - reach);
    // Each step ANDs the windows with themselves shifted down by sh (1 to
    // 32) over the whole group.
    auto step = [&](unsigned sh) { unrolled<N>([&](auto k) { r[k] &= funnel_down(r[k], r[k + 1], sh); }); };
    if constexpr (Min4) {
      step(1);
      step(2);
    } else {
      for (unsigned k = 0; k < shift_count; k++)
        step(shifts[k]);
    }
    // The bit below each block's bottom is the top bit of the block
    // before; below the group's, the carry stands in its place.  (A carry
    // into a block comes from a string at the top of the block before, so
    // the block's bottom bit begins no string: adding the carry is ORing
    // it in.)
    uint64_t below = carry << 63;
    uint64_t starts[N];
    unrolled<N>([&](auto k) {
      starts[k] = r[k] & ~funnel_up(m[k], below);
      below = m[k];
    });
    starts[0] |= carry;
    printing = Isa::template add<N>(m, starts, sum);
    const auto top = static_cast<unsigned>(std::countl_one(m[N - 1]));
    run = top & (size_t{0} - !printing);
    if (used > last_room) {
      s.out_used_ = used;
      s.flush();
      used = 0;
    }
    unrolled<N>([&](auto k) {
      // The bytes of the strings and their separators are the bits that
      // the addition changed.
      const uint64_t kept = m[k] ^ sum[k];
      // (A whole block of string characters is printed; its top run needs
      // no second copy.)
      const uint64_t tail = k + 1 < N ? 0 : ~(~uint64_t{0} >> (top & 63));
      Isa::compress(out + used, src + 64 * k, kept | tail, sum[k] & ~m[k], sep);
      used += static_cast<size_t>(std::popcount(kept));
    });
  };

  // A run carried in from the last piece, written as if by the block
  // before.
  if (run != 0) {
    if (used > last_room) {
      s.out_used_ = used;
      s.flush();
      used = 0;
    }
    std::memcpy(out + used, s.pending_.data(), run);
  }
  size_t i = 0;
  for (; n - i >= 64 * GROUP; i += 64 * GROUP)
    group.template operator()<GROUP>(p + i);
  for (; i < n; i += 64)
    group.template operator()<1>(p + i);
  s.out_used_ = used;
  s.printing_ = printing;
  s.run_ = run;
  s.end_blocks(p, n);
}

#if defined(STRINGS_VECTOR512)
namespace {
template <int Class, int Form, bool Min4>
__attribute__((target(STRINGS_VECTOR512_ISA), flatten)) void scan_vector512(strings_scanner &s, const unsigned char *p,
                                                                            size_t n)
{
  if constexpr (Form == COMPACT)
    strings_blocks::scan_compact<vector512_isa, Class, Min4>(s, p, n);
  else
    strings_blocks::scan<vector512_isa, Class, Form, false>(s, p, n);
}
}  // namespace
#endif

template <int Class, int Form>
strings_scanner::bytes_fn strings_blocks::pick(bool vector512, size_t min)
{
  if (min > 64)
    return
        [](strings_scanner &s, const unsigned char *p, size_t n) { scan<portable_isa, Class, Form, true>(s, p, n); };
#if defined(STRINGS_VECTOR512)
  if (vector512 && Form == COMPACT && min == 4)
    return scan_vector512<Class, Form, true>;
  if (vector512)
    return scan_vector512<Class, Form, false>;
#endif
  (void)vector512;
  return [](strings_scanner &s, const unsigned char *p, size_t n) { scan<portable_isa, Class, Form, false>(s, p, n); };
}

bool strings_encoding_valid(char encoding)
{
  return encoding != 0 && std::strchr("sSblBL", encoding) != nullptr;
}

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
  min_ = static_cast<size_t>(settings_.string_min);
  for (unsigned c = 0; c < 256; c++)
    table_[c] = c == '\t' || ISPRINT(static_cast<int>(c)) || (settings_.encoding == 'S' && c > 127) ||
                (settings_.include_all_whitespace && ISSPACE(static_cast<int>(c)));
  class_ = (settings_.encoding == 'S' ? HIGH : PLAIN) | (settings_.include_all_whitespace ? SPACE : PLAIN);
  // Shifts that turn a block mask into the mask of the places where
  // string_min set bits begin (only useful while a run fits in a block).
  if (min_ <= 64) {
    unsigned k = 1;
    const auto min = static_cast<unsigned>(min_);
    while (2 * k <= min) {
      shifts_[shift_count_++] = k;
      k *= 2;
    }
    if (k < min)
      shifts_[shift_count_++] = min - k;
  }
  const bool compact = !has_header_ && separator_.size() == 1;
  const bool v = strings_scan_vector512;
  const size_t l = min_;
  switch (class_) {
  case PLAIN:
    bytes_ = compact ? strings_blocks::pick<PLAIN, COMPACT>(v, l) : strings_blocks::pick<PLAIN, FULL>(v, l);
    break;
  case HIGH:
    bytes_ = compact ? strings_blocks::pick<HIGH, COMPACT>(v, l) : strings_blocks::pick<HIGH, FULL>(v, l);
    break;
  case SPACE:
    bytes_ = compact ? strings_blocks::pick<SPACE, COMPACT>(v, l) : strings_blocks::pick<SPACE, FULL>(v, l);
    break;
  default:
    bytes_ =
        compact ? strings_blocks::pick<HIGH | SPACE, COMPACT>(v, l) : strings_blocks::pick<HIGH | SPACE, FULL>(v, l);
    break;
  }
}

void strings_scanner::begin(uint64_t offset)
{
  offset_ = offset;
  start_ = offset;
  printing_ = false;
  run_ = 0;
  pending_.clear();
  carried_ = 0;
  staged_ = 0;
}

// Whole blocks are scanned where they lie; a block that a piece leaves
// unfinished waits in stage_ for the next piece.
void strings_scanner::feed(const unsigned char *data, size_t size)
{
  if (size == 0)
    return;
  if (unit_ > 1) {
    feed_units(data, size);
    return;
  }
  if (staged_ != 0) {
    const size_t k = std::min(size, 64 - staged_);
    std::memcpy(stage_ + staged_, data, k);
    staged_ += k;
    data += k;
    size -= k;
    if (staged_ < 64)
      return;
    bytes_(*this, stage_, 64);
    staged_ = 0;
  }
  const size_t whole = size & ~size_t{63};
  if (whole != 0)
    bytes_(*this, data, whole);
  staged_ = size - whole;
  std::memcpy(stage_, data + whole, staged_);
}

// The bytes of a run still undecided that the next piece will not hold.
void strings_scanner::end_blocks(const unsigned char *p, size_t n)
{
  if (run_ > n)
    pending_.append(reinterpret_cast<const char *>(p), n);
  else if (run_ != 0)
    pending_.assign(reinterpret_cast<const char *>(p + n - run_), run_);
  offset_ += n;
}

void strings_scanner::finish()
{
  if (unit_ == 1) {
    // The input's last bytes, followed by bytes that are no string
    // characters.
    if (staged_ != 0 || printing_) {
      std::memset(stage_ + staged_, 0, 64 - staged_);
      bytes_(*this, stage_, 64);
    }
    staged_ = 0;
    run_ = 0;
  } else if (printing_) {
    close_string();
  }
  printing_ = false;
  pending_.clear();
  carried_ = 0;
  flush();
}

// The run of `run' string characters just before p[i] is to be printed:
// its header and those bytes are written.  Only a run that began before p
// is longer than i; its first bytes are in pending_.
__attribute__((noinline)) void strings_scanner::open_head(const unsigned char *p, size_t i, size_t run, uint64_t start)
{
  open_string(start);
  if (run > i) {
    put(pending_.data(), pending_.size());
    put(p, i);
  } else {
    put(p + i - run, run);
  }
  pending_.clear();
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

__attribute__((noinline)) void strings_scanner::header(uint64_t start)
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

__attribute__((noinline)) void strings_scanner::flush()
{
  if (out_used_ > 0)
    sink_(context_, out_.data(), out_used_);
  out_used_ = 0;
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
  for (; q < c && total - q >= k;) {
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
