// Fixed-size bit vectors.  The binary operations combine whole words, so
// they rely on the bits above n_bits in the last word being zero; the
// operations that fill whole words keep it so.  Every access is checked
// against the operands' sizes.
#include <options/sbitmap.h>

#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <cstddef>
#include <cstring>

namespace {

// Stores a set of small integers as an array of words behind a header with the bit count (n_bits)
// and word count (size). Allocation leaves the words unset, so a clear, fill or copy must come
// before the first read. The binary operations walk the destination's or first operand's words and
// first check that the other operands are long enough, except where a shorter one is allowed for.
// Many of them report whether the destination changed, which lets a caller iterate until nothing
// does. Range changes and range tests build masks for the partial words at either end.
unsigned int words_for(unsigned int n_bits)
{
  // The sum is widened to 64 bits because rounding up a count near UINT_MAX would wrap in 32.
  return static_cast<unsigned int>((static_cast<uint64_t>(n_bits) + SBITMAP_ELT_BITS - 1) / SBITMAP_ELT_BITS);
}

size_t bytes_for(unsigned int n_bits)
{
  unsigned int words = words_for(n_bits);
  // Room for one word is kept even for zero bits, so growing from 0 bits to one word needs no
  // reallocation.
  return offsetof(simple_bitmap_def, elms) + (words ? words : 1) * sizeof(SBITMAP_ELT_TYPE);
}

// The mask of the valid bits of the last word (all ones for a full word).
SBITMAP_ELT_TYPE last_word_mask(unsigned int n_bits)
{
  unsigned int used = n_bits % SBITMAP_ELT_BITS;
  // For 70 bits in 64-bit words, used is 6 and the mask is 0x3f. Zero bits also give all ones, so
  // callers must rule out a bitmap with no words before indexing the last one.
  return used ? (SBITMAP_ELT_TYPE(1) << used) - 1 : ~SBITMAP_ELT_TYPE(0);
}

// An operand must have at least the words the operation walks.
void check_covers(const_sbitmap operand, const_sbitmap dst)
{
  velk_assert(operand && dst && operand->size >= dst->size);
}

}  // namespace

sbitmap sbitmap_alloc(unsigned int n_elms)
{
  sbitmap bmap = static_cast<sbitmap>(xmalloc(bytes_for(n_elms)));
  bmap->n_bits = n_elms;
  bmap->size = words_for(n_elms);
  return bmap;
}

// One block holds the pointer array, padding and then the bitmaps themselves. A single free of the
// returned pointer releases everything; an element must not be freed or reallocated on its own.
sbitmap *sbitmap_vector_alloc(unsigned int n_vecs, unsigned int n_elms)
{
  size_t elm_bytes = bytes_for(n_elms);
  // Each bitmap starts on a word boundary after the pointer array.
  size_t header = (n_vecs * sizeof(sbitmap) + alignof(simple_bitmap_def) - 1) & ~(alignof(simple_bitmap_def) - 1);
  // Testing by division keeps the size product from overflowing; the zero test comes first because
  // n_vecs is the divisor.
  velk_assert(n_vecs == 0 || elm_bytes <= (SIZE_MAX - header) / n_vecs);
  sbitmap *vector = static_cast<sbitmap *>(xmalloc(header + n_vecs * elm_bytes));
  char *p = reinterpret_cast<char *>(vector) + header;
  for (unsigned int i = 0; i < n_vecs; i++, p += elm_bytes) {
    sbitmap b = reinterpret_cast<sbitmap>(p);
    b->n_bits = n_elms;
    b->size = words_for(n_elms);
    vector[i] = b;
  }
  return vector;
}

// Old bits below the new size are kept and added ones take the value def. The block may move, so
// the caller must go on with the returned pointer.
sbitmap sbitmap_resize(sbitmap bmap, unsigned int n_elms, int def)
{
  unsigned int size = words_for(n_elms);
  unsigned int old_size = bmap->size;
  unsigned int old_bits = bmap->n_bits;
  if (bytes_for(n_elms) > bytes_for(old_bits))
    bmap = static_cast<sbitmap>(xrealloc(bmap, bytes_for(n_elms)));
  if (n_elms > old_bits) {
    // Growing from 70 to 130 bits with def set fills word 2, then sets bits 6 to 63 of word 1; the
    // mask at the end leaves only bits 0 and 1 of word 2.
    if (def) {
      for (unsigned int i = old_size; i < size; i++)
        bmap->elms[i] = ~SBITMAP_ELT_TYPE(0);
      // The old last word's bits above the old size join the set.
      if (old_bits % SBITMAP_ELT_BITS && old_size > 0)
        bmap->elms[old_size - 1] |= ~last_word_mask(old_bits);
    } else {
      for (unsigned int i = old_size; i < size; i++)
        bmap->elms[i] = 0;
    }
  }
  bmap->n_bits = n_elms;
  bmap->size = size;
  // This trims both a fill that ran past the new size and, on shrinking, old bits that no longer
  // belong to the set.
  if (size > 0 && n_elms % SBITMAP_ELT_BITS)
    bmap->elms[size - 1] &= last_word_mask(n_elms);
  return bmap;
}

// Unlike sbitmap_resize, this gives added bits no value, so the caller must fill the map before
// reading it. When the words already suffice, the block stays where it is and size is not reduced.
sbitmap sbitmap_realloc(sbitmap src, unsigned int n_elms)
{
  if (words_for(n_elms) > src->size) {
    src = static_cast<sbitmap>(xrealloc(src, bytes_for(n_elms)));
    src->size = words_for(n_elms);
  }
  src->n_bits = n_elms;
  return src;
}

bool bitmap_bit_p(const_sbitmap map, unsigned int bitno)
{
  velk_assert(bitno < map->n_bits);
  // With 64-bit words, bit 70 is bit 6 of word 1.
  return (map->elms[bitno / SBITMAP_ELT_BITS] >> (bitno % SBITMAP_ELT_BITS)) & 1;
}

void bitmap_set_bit(sbitmap map, unsigned int bitno)
{
  velk_assert(bitno < map->n_bits);
  map->elms[bitno / SBITMAP_ELT_BITS] |= SBITMAP_ELT_TYPE(1) << (bitno % SBITMAP_ELT_BITS);
}

void bitmap_clear_bit(sbitmap map, unsigned int bitno)
{
  velk_assert(bitno < map->n_bits);
  map->elms[bitno / SBITMAP_ELT_BITS] &= ~(SBITMAP_ELT_TYPE(1) << (bitno % SBITMAP_ELT_BITS));
}

void bitmap_copy(sbitmap dst, const_sbitmap src)
{
  check_covers(src, dst);
  // The destination's word count decides the length, so further words of a longer source are
  // ignored; memmove allows dst and src to be the same map.
  memmove(dst->elms, src->elms, dst->size * sizeof(SBITMAP_ELT_TYPE));
}

void bitmap_clear(sbitmap bmap)
{
  memset(bmap->elms, 0, bmap->size * sizeof(SBITMAP_ELT_TYPE));
}

void bitmap_ones(sbitmap bmap)
{
  if (bmap->size == 0)
    return;
  memset(bmap->elms, 0xff, bmap->size * sizeof(SBITMAP_ELT_TYPE));
  // The byte fill also sets the bits past n_bits, which would otherwise show up in counts and
  // comparisons.
  bmap->elms[bmap->size - 1] &= last_word_mask(bmap->n_bits);
}

void bitmap_vector_clear(sbitmap *bmap, unsigned int n_vecs)
{
  for (unsigned int i = 0; i < n_vecs; i++)
    bitmap_clear(bmap[i]);
}

void bitmap_vector_ones(sbitmap *bmap, unsigned int n_vecs)
{
  for (unsigned int i = 0; i < n_vecs; i++)
    bitmap_ones(bmap[i]);
}

void bitmap_not(sbitmap dst, const_sbitmap src)
{
  check_covers(src, dst);
  for (unsigned int i = 0; i < dst->size; i++)
    dst->elms[i] = ~src->elms[i];
  // The bits past the universe stay clear.
  if (dst->size > 0)
    dst->elms[dst->size - 1] &= last_word_mask(src->size == dst->size ? src->n_bits : dst->n_bits);
}

namespace {

// dst = op(word indexes); returns whether any word of dst changed.
template <typename Op>
bool combine(sbitmap dst, Op op)
{
  // Collects every differing bit against the old contents, so the result means something only if
  // dst was initialised. Each word is read through op before it is written, which lets dst also be
  // an operand.
  SBITMAP_ELT_TYPE changed = 0;
  for (unsigned int i = 0; i < dst->size; i++) {
    SBITMAP_ELT_TYPE w = op(i);
    changed |= w ^ dst->elms[i];
    dst->elms[i] = w;
  }
  return changed != 0;
}

}  // namespace

bool bitmap_and(sbitmap dst, const_sbitmap a, const_sbitmap b)
{
  check_covers(a, dst);
  check_covers(b, dst);
  return combine(dst, [&](unsigned int i) { return a->elms[i] & b->elms[i]; });
}

bool bitmap_ior(sbitmap dst, const_sbitmap a, const_sbitmap b)
{
  check_covers(a, dst);
  check_covers(b, dst);
  return combine(dst, [&](unsigned int i) { return a->elms[i] | b->elms[i]; });
}

bool bitmap_xor(sbitmap dst, const_sbitmap a, const_sbitmap b)
{
  check_covers(a, dst);
  check_covers(b, dst);
  return combine(dst, [&](unsigned int i) { return a->elms[i] ^ b->elms[i]; });
}

void bitmap_and_compl(sbitmap dst, const_sbitmap a, const_sbitmap b)
{
  check_covers(a, dst);
  velk_assert(b);
  // Here b may be shorter than dst: its absent words count as empty, so the matching words of a
  // pass through unchanged.
  unsigned int n = b->size < dst->size ? b->size : dst->size;
  for (unsigned int i = 0; i < n; i++)
    dst->elms[i] = a->elms[i] & ~b->elms[i];
  // Beyond b, nothing is taken away.
  if (a != dst)
    for (unsigned int i = n; i < dst->size; i++)
      dst->elms[i] = a->elms[i];
}

bool bitmap_ior_and_compl(sbitmap dst, const_sbitmap a, const_sbitmap b, const_sbitmap c)
{
  check_covers(a, dst);
  check_covers(b, dst);
  check_covers(c, dst);
  return combine(dst, [&](unsigned int i) { return a->elms[i] | (b->elms[i] & ~c->elms[i]); });
}

bool bitmap_or_and(sbitmap dst, const_sbitmap a, const_sbitmap b, const_sbitmap c)
{
  check_covers(a, dst);
  check_covers(b, dst);
  check_covers(c, dst);
  return combine(dst, [&](unsigned int i) { return a->elms[i] | (b->elms[i] & c->elms[i]); });
}

bool bitmap_and_or(sbitmap dst, const_sbitmap a, const_sbitmap b, const_sbitmap c)
{
  check_covers(a, dst);
  check_covers(b, dst);
  check_covers(c, dst);
  return combine(dst, [&](unsigned int i) { return a->elms[i] & (b->elms[i] | c->elms[i]); });
}

bool bitmap_equal_p(const_sbitmap a, const_sbitmap b)
{
  check_covers(b, a);
  // Only the words of a are compared; n_bits is not, and further words in a longer b have no
  // influence.
  return memcmp(a->elms, b->elms, a->size * sizeof(SBITMAP_ELT_TYPE)) == 0;
}

bool bitmap_empty_p(const_sbitmap bmap)
{
  for (unsigned int i = 0; i < bmap->size; i++)
    if (bmap->elms[i])
      return false;
  return true;
}

bool bitmap_subset_p(const_sbitmap a, const_sbitmap b)
{
  check_covers(b, a);
  // A bit of a that b lacks survives the mask and disproves the subset; an empty a is a subset of
  // any b that covers it.
  for (unsigned int i = 0; i < a->size; i++)
    if (a->elms[i] & ~b->elms[i])
      return false;
  return true;
}

bool bitmap_intersect_p(const_sbitmap a, const_sbitmap b)
{
  // Words found in only one map cannot hold a common bit, so the shorter length is enough and no
  // size check is needed.
  unsigned int n = a->size < b->size ? a->size : b->size;
  for (unsigned int i = 0; i < n; i++)
    if (a->elms[i] & b->elms[i])
      return true;
  return false;
}

// Both ends are inclusive. With 64-bit words, 60 to 66 tests bits 60 to 63 of word 0 and bits 0 to
// 2 of word 1; when both ends fall in one word, the two masks are intersected.
bool bitmap_bit_in_range_p(const_sbitmap bmap, unsigned int start, unsigned int end)
{
  velk_assert(start <= end && end < bmap->n_bits);
  unsigned int first = start / SBITMAP_ELT_BITS, last = end / SBITMAP_ELT_BITS;
  for (unsigned int w = first; w <= last; w++) {
    SBITMAP_ELT_TYPE mask = ~SBITMAP_ELT_TYPE(0);
    if (w == first)
      mask &= ~SBITMAP_ELT_TYPE(0) << (start % SBITMAP_ELT_BITS);
    // An end on a word's last bit needs no mask, and building one would shift by the full word
    // width, which is undefined.
    if (w == last && end % SBITMAP_ELT_BITS != SBITMAP_ELT_BITS - 1)
      mask &= (SBITMAP_ELT_TYPE(1) << (end % SBITMAP_ELT_BITS + 1)) - 1;
    if (bmap->elms[w] & mask)
      return true;
  }
  return false;
}

unsigned int bitmap_count_bits(const_sbitmap bmap)
{
  unsigned int count = 0;
  for (unsigned int i = 0; i < bmap->size; i++)
    if (bmap->elms[i])
      count += static_cast<unsigned int>(__builtin_popcountll(bmap->elms[i]));
  return count;
}

int bitmap_first_set_bit(const_sbitmap bmap)
{
  // The nonzero test is required, as __builtin_ctzll is undefined for zero; -1 stands for an empty
  // map.
  for (unsigned int i = 0; i < bmap->size; i++)
    if (bmap->elms[i])
      return static_cast<int>(i * SBITMAP_ELT_BITS + __builtin_ctzll(bmap->elms[i]));
  return -1;
}

int bitmap_last_set_bit(const_sbitmap bmap)
{
  // The decrement inside the test lets the unsigned index reach word 0 and stop without wrapping.
  // If word 1 is 0x10, 59 leading zeros give 64 + 63 - 59 = 68.
  for (unsigned int i = bmap->size; i-- > 0;)
    if (bmap->elms[i])
      return static_cast<int>(i * SBITMAP_ELT_BITS + (SBITMAP_ELT_BITS - 1 - __builtin_clzll(bmap->elms[i])));
  return -1;
}

namespace {

// Sets or clears count bits from start: partial words by mask, whole
// words by a byte fill.
void change_range(sbitmap bmap, unsigned int start, unsigned int count, bool set)
{
  if (count == 0)
    return;
  // Comparing count with the bits left after start avoids start + count, which could wrap.
  velk_assert(start < bmap->n_bits && count <= bmap->n_bits - start);
  unsigned int end = start + count;  // one past the last bit
  unsigned int w = start / SBITMAP_ELT_BITS;
  auto apply = [&](unsigned int word, SBITMAP_ELT_TYPE mask) {
    if (set)
      bmap->elms[word] |= mask;
    else
      bmap->elms[word] &= ~mask;
  };
  // With 64-bit words, start 60 and count 80 go in three steps: bits 60 to 63 of word 0 by mask,
  // word 1 by the byte fill, then the low 12 bits of word 2.
  unsigned int offset = start % SBITMAP_ELT_BITS;
  if (offset) {
    unsigned int n = SBITMAP_ELT_BITS - offset < count ? SBITMAP_ELT_BITS - offset : count;
    SBITMAP_ELT_TYPE mask = (n == SBITMAP_ELT_BITS ? ~SBITMAP_ELT_TYPE(0) : (SBITMAP_ELT_TYPE(1) << n) - 1) << offset;
    apply(w, mask);
    start += n;
    w++;
  }
  unsigned int whole = (end - start) / SBITMAP_ELT_BITS;
  if (whole) {
    memset(&bmap->elms[w], set ? 0xff : 0, whole * sizeof(SBITMAP_ELT_TYPE));
    w += whole;
    start += whole * SBITMAP_ELT_BITS;
  }
  // Fewer bits than a word remain, so the shift stays in range; without the test, an end on a word
  // boundary could touch a word past the map.
  if (start < end)
    apply(w, (SBITMAP_ELT_TYPE(1) << (end - start)) - 1);
}

}  // namespace

void bitmap_set_range(sbitmap bmap, unsigned int start, unsigned int count)
{
  change_range(bmap, start, count, true);
}

void bitmap_clear_range(sbitmap bmap, unsigned int start, unsigned int count)
{
  change_range(bmap, start, count, false);
}

void dump_bitmap(FILE *file, const_sbitmap bmap)
{
  fputs("  ", file);
  for (unsigned int i = 0; i < bmap->n_bits && i / SBITMAP_ELT_BITS < bmap->size; i++) {
    if (i && i % 10 == 0)
      fputc(' ', file);
    fputc(bitmap_bit_p(bmap, i) ? '1' : '0', file);
  }
  fputc('\n', file);
}

void dump_bitmap_file(FILE *file, const_sbitmap bmap)
{
  fprintf(file, "n_bits = %d, set = {", bmap->n_bits);
  // Tracks the output column roughly, starting at 30 for the heading. A member adds its digits
  // plus a space, so 123 adds 4, and a new line starts once the count passes 70.
  unsigned int pos = 30;
  for (unsigned int i = 0; i < bmap->n_bits; i++) {
    if (!bitmap_bit_p(bmap, i))
      continue;
    if (pos > 70) {
      fputs("\n  ", file);
      pos = 0;
    }
    fprintf(file, "%u ", i);
    pos += 2 + (i > 9) + (i > 99) + (i > 999);
  }
  fputs("}\n", file);
}

void dump_bitmap_vector(FILE *file, const char *title, const char *subtitle, sbitmap *bmaps, int n_maps)
{
  fprintf(file, "%s\n", title);
  for (int i = 0; i < n_maps; i++) {
    fprintf(file, "%s %d\n", subtitle, i);
    dump_bitmap(file, bmaps[i]);
  }
  fputc('\n', file);
}

void debug_raw(const simple_bitmap_def &ref)
{
  dump_bitmap(stderr, &ref);
}

void debug_raw(const simple_bitmap_def *ptr)
{
  if (ptr)
    debug_raw(*ptr);
  else
    fputs("<nil>\n", stderr);
}

void debug_bitmap(const_sbitmap bmap)
{
  dump_bitmap_file(stderr, bmap);
}

void debug(const simple_bitmap_def &ref)
{
  dump_bitmap_file(stderr, &ref);
}

void debug(const simple_bitmap_def *ptr)
{
  if (ptr)
    debug(*ptr);
  else
    fputs("<nil>\n", stderr);
}
