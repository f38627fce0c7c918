// The library's lowest layer: checked heap allocation, byte-order
// conversion, bounded LEB128 decoding, the generic section-contents slots
// and the generic local-label test.

#include "oxl-internal.h"

#include <cstdlib>
#include <cstring>

// ---- Checked heap allocation --------------------------------------------------------

constexpr oxl_size_type SIGNED_MAX = static_cast<oxl_size_type>(INT64_MAX);
// Two operands below 2^32 have a product below 2^64, so anything under this bound needs no
// overflow check.
constexpr oxl_size_type HALF_BITS = static_cast<oxl_size_type>(1) << 32;

// The OR of both operands reaches 2^32 exactly when at least one of them does, so the division is
// skipped for ordinary sizes. With count 2^33 and size 2^31, UINT64_MAX / size is 2^33 - 1, which
// count exceeds, so the product is refused. A zero size is tested before it could become a
// divisor.
static bool product_overflows(oxl_size_type count, oxl_size_type size)
{
  return (count | size) >= HALF_BITS && size != 0 && count > UINT64_MAX / size;
}

void *oxl_malloc(oxl_size_type size)
{
  // Sizes above INT64_MAX are refused before malloc sees them; a negative number converted to the
  // unsigned size type lands in this range.
  if (size > SIGNED_MAX) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  void *ptr = malloc(static_cast<size_t>(size));
  // malloc may answer a zero size with null, which is no failure. A caller that passes zero must
  // not read null as an error.
  if (ptr == nullptr && size != 0)
    oxl_set_error(oxl_error_no_memory);
  return ptr;
}

void *oxl_malloc2(oxl_size_type count, oxl_size_type size)
{
  if (product_overflows(count, size)) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  return oxl_malloc(count * size);
}

// On failure the old block stays allocated and still belongs to the caller, so the result must not
// overwrite the only pointer to it. oxl_realloc_or_free is the variant for callers that want to do
// just that.
void *oxl_realloc(void *ptr, oxl_size_type size)
{
  if (ptr == nullptr)
    return oxl_malloc(size);
  if (size > SIGNED_MAX) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  void *ret = realloc(ptr, static_cast<size_t>(size));
  if (ret == nullptr && size != 0)
    oxl_set_error(oxl_error_no_memory);
  return ret;
}

void *oxl_realloc2(void *ptr, oxl_size_type count, oxl_size_type size)
{
  // The check comes before the multiplication, because a wrapped product would look like a small
  // valid size to oxl_realloc.
  if (product_overflows(count, size)) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  return oxl_realloc(ptr, count * size);
}

// On failure the old block is freed too, so a caller may assign the result straight over its own
// pointer without leaking.
void *oxl_realloc_or_free(void *ptr, oxl_size_type size)
{
  void *ret = oxl_realloc(ptr, size);
  // A zero-size reallocation may already have released the block.
  if (ret == nullptr && size != 0)
    free(ptr);
  return ret;
}

void *oxl_zmalloc(oxl_size_type size)
{
  void *ptr = oxl_malloc(size);
  if (ptr != nullptr && size != 0)
    memset(ptr, 0, static_cast<size_t>(size));
  return ptr;
}

void *oxl_zmalloc2(oxl_size_type count, oxl_size_type size)
{
  if (product_overflows(count, size)) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  return oxl_zmalloc(count * size);
}

// ---- Byte order -----------------------------------------------------------------------

namespace {

// N bytes, most significant first (big) or last (little).
template <int N, bool Big>
uint64_t get_bytes(const void *p)
{
  const auto *b = static_cast<const oxl_byte *>(p);
  uint64_t v = 0;
  // Each step moves the bytes read so far up by eight bits and adds the next less significant one.
  // The bytes 12 34 give 0x1234 in big order and 0x3412 in little order. Reading byte by byte also
  // means p needs no alignment.
  for (int i = 0; i < N; i++)
    v = v << 8 | b[Big ? i : N - 1 - i];
  return v;
}

// Stores the least significant byte first, at the last index for big order and at index 0 for
// little. Bits of v above the N bytes are dropped, so signed values can be passed converted to
// unsigned.
template <int N, bool Big>
void put_bytes(uint64_t v, void *p)
{
  auto *b = static_cast<oxl_byte *>(p);
  for (int i = 0; i < N; i++, v >>= 8)
    b[Big ? N - 1 - i : i] = static_cast<oxl_byte>(v);
}

}  // namespace

uint64_t oxl_getb16(const void *p)
{
  return get_bytes<2, true>(p);
}
uint64_t oxl_getl16(const void *p)
{
  return get_bytes<2, false>(p);
}
int64_t oxl_getb_signed_16(const void *p)
{
  // The cast to 16 bits makes the top bit a sign, which the return type then extends: 0xFFFE comes
  // back as -2.
  return static_cast<int16_t>(oxl_getb16(p));
}
int64_t oxl_getl_signed_16(const void *p)
{
  return static_cast<int16_t>(oxl_getl16(p));
}
void oxl_putb16(uint64_t v, void *p)
{
  put_bytes<2, true>(v, p);
}
void oxl_putl16(uint64_t v, void *p)
{
  put_bytes<2, false>(v, p);
}

uint64_t oxl_getb24(const void *p)
{
  return get_bytes<3, true>(p);
}
uint64_t oxl_getl24(const void *p)
{
  return get_bytes<3, false>(p);
}
void oxl_putb24(uint64_t v, void *p)
{
  put_bytes<3, true>(v, p);
}
void oxl_putl24(uint64_t v, void *p)
{
  put_bytes<3, false>(v, p);
}

uint64_t oxl_getb32(const void *p)
{
  return get_bytes<4, true>(p);
}
uint64_t oxl_getl32(const void *p)
{
  return get_bytes<4, false>(p);
}
int64_t oxl_getb_signed_32(const void *p)
{
  return static_cast<int32_t>(oxl_getb32(p));
}
int64_t oxl_getl_signed_32(const void *p)
{
  return static_cast<int32_t>(oxl_getl32(p));
}
void oxl_putb32(uint64_t v, void *p)
{
  put_bytes<4, true>(v, p);
}
void oxl_putl32(uint64_t v, void *p)
{
  put_bytes<4, false>(v, p);
}

uint64_t oxl_getb64(const void *p)
{
  return get_bytes<8, true>(p);
}
uint64_t oxl_getl64(const void *p)
{
  return get_bytes<8, false>(p);
}
int64_t oxl_getb_signed_64(const void *p)
{
  return static_cast<int64_t>(oxl_getb64(p));
}
int64_t oxl_getl_signed_64(const void *p)
{
  return static_cast<int64_t>(oxl_getl64(p));
}
void oxl_putb64(uint64_t v, void *p)
{
  put_bytes<8, true>(v, p);
}
void oxl_putl64(uint64_t v, void *p)
{
  put_bytes<8, false>(v, p);
}

// The width must be a non-negative multiple of 8, and zero writes nothing. With 0x123456, 24 bits
// and big order, index 2 gets 56, index 1 gets 34 and index 0 gets 12. Beyond 64 bits the
// remaining bytes become zero.
void oxl_put_bits(uint64_t data, void *p, int bits, bool big_p)
{
  if (bits % 8 != 0 || bits < 0)
    OXL_ABORT();
  int bytes = bits / 8;
  for (int i = 0; i < bytes; i++) {
    int index = big_p ? bytes - i - 1 : i;
    static_cast<oxl_byte *>(p)[index] = static_cast<oxl_byte>(data);
    data >>= 8;
  }
}

uint64_t oxl_get_bits(const void *p, int bits, bool big_p)
{
  if (bits % 8 != 0 || bits < 0)
    OXL_ABORT();
  int bytes = bits / 8;
  uint64_t data = 0;
  for (int i = 0; i < bytes; i++) {
    int index = big_p ? i : bytes - i - 1;
    // For widths above 64 bits the most significant bytes are shifted out and the low 64 bits
    // remain.
    data = (data << 8) | static_cast<const oxl_byte *>(p)[index];
  }
  return data;
}

bool oxl_write_bigendian_4byte_int(oxl *abfd, unsigned int value)
{
  oxl_byte buf[4];
  oxl_putb32(value, buf);
  return oxl_bwrite(buf, 4, abfd) == 4;
}

// ---- LEB128 -------------------------------------------------------------------------------

uint64_t _oxl_safe_read_leb128(oxl *, const oxl_byte *data, unsigned int *length_return, bool sign,
                               const oxl_byte *end)
{
  // An end at or before data gives the reader a length of zero, not a negative difference turned
  // into a huge size.
  byte_reader r(data, data < end ? static_cast<size_t>(end - data) : 0);
  const uint64_t result = sign ? static_cast<uint64_t>(r.sleb()) : r.uleb();
  // The length is how far the reader moved. Callers that do not need it pass null.
  if (length_return != nullptr)
    *length_return = static_cast<unsigned int>(r.pos);
  return result;
}

// ---- Generic section contents ----------------------------------------------------------

bool _oxl_generic_get_section_contents(oxl *abfd, asection *section, void *location, file_ptr offset,
                                       oxl_size_type count)
{
  // An empty request succeeds before any check, even for a compressed section or an offset out of
  // range.
  if (count == 0)
    return true;
  if (section->compress_status != SECTION_NOT_COMPRESSED) {
    _oxl_error_handler("%pB: unable to get decompressed section %pA", abfd, section);
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  oxl_size_type sz = oxl_get_section_limit(abfd, section);
  oxl_size_type off = static_cast<oxl_size_type>(offset);
  // The middle test catches a sum that wraps: offset 8 with count 2^64 - 4 gives 4, which is less
  // than count and would otherwise pass the limit.
  if (offset < 0 || off + count < count || off + count > sz) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  // Members of a thin archive are files of their own, so the bound below applies to ordinary
  // archives.
  if (abfd->member_header != nullptr && abfd->parent_archive != nullptr && !abfd->parent_archive->is_thin_archive) {
    // The contents must lie inside the member.
    oxl_size_type max = abfd->member_header->parsed_size;
    oxl_size_type pos = static_cast<oxl_size_type>(section->filepos);
    // The order keeps each subtraction from wrapping, since pos and off are compared before they
    // are subtracted. With max 100, pos 60 and off 30, ten bytes remain, so a count of 20 is
    // refused.
    if (section->filepos < 0 || pos > max || off > max - pos || count > max - pos - off) {
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
  }
  if (oxl_seek(abfd, section->filepos + offset, SEEK_SET) != 0 || oxl_bread(location, count, abfd) != count)
    return false;
  return true;
}

bool _oxl_generic_set_section_contents(oxl *abfd, asection *section, const void *location, file_ptr offset,
                                       oxl_size_type count)
{
  if (count == 0)
    return true;
  if (oxl_seek(abfd, section->filepos + offset, SEEK_SET) != 0 || oxl_bwrite(location, count, abfd) != count)
    return false;
  return true;
}

bool _oxl_generic_get_section_contents_in_window(oxl *, asection *, oxl_window *, file_ptr, oxl_size_type)
{
  OXL_ABORT();
}

bool oxl_generic_is_local_label_name(oxl *abfd, const char *name)
{
  // Only the first character is compared, so with '.' any name that begins with a dot counts as
  // local. An empty name does not match.
  char locals_prefix = abfd->target->symbol_leading_char == '_' ? 'L' : '.';
  return name[0] == locals_prefix;
}

void _oxl_warn_deprecated(const char *what, const char *file, int line, const char *func)
{
  // Collects the complements of the name addresses already reported. Once ~addr is in the mask,
  // addr | mask has every bit set and the same caller stays silent. Other addresses can be covered
  // by the collected bits as well, and a null func fills the mask, which ends all further
  // warnings.
  static uintptr_t mask = 0;
  uintptr_t addr = reinterpret_cast<uintptr_t>(func);
  if ((addr | mask) == ~static_cast<uintptr_t>(0))
    return;
  // Flushing stdout first keeps the warning behind the output that was printed before it.
  fflush(stdout);
  if (func != nullptr)
    fprintf(stderr, "Deprecated %s called at %s line %d in %s\n", what, file, line, func);
  else
    fprintf(stderr, "Deprecated %s called\n", what);
  fflush(stderr);
  mask |= ~addr;
}
