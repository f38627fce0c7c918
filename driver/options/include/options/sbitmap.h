// Fixed-size bit vectors over the bit numbers 0 to n_bits - 1, in one
// allocation: a header, then (n_bits + 63) / 64 words, bit i being bit
// i % 64 of word i / 64.  The bits of the last word above n_bits are kept
// zero by the operations that fill whole words.
//
// Every operation checks its operands: a bit number at or past n_bits, a
// range that runs past the end, or an operand with fewer words than the
// operation walks is an internal error, never an access outside the block.
// The caller owns each bitmap and frees it with free (a vector of bitmaps
// is one block).
#ifndef OPTIONS_SBITMAP_H
#define OPTIONS_SBITMAP_H

#include <cstdint>
#include <cstdio>

typedef uint64_t SBITMAP_ELT_TYPE;
constexpr unsigned int SBITMAP_ELT_BITS = 64;

struct simple_bitmap_def {
  unsigned int n_bits;
  unsigned int size;  // words
  SBITMAP_ELT_TYPE elms[1];
};
typedef simple_bitmap_def *sbitmap;
typedef const simple_bitmap_def *const_sbitmap;

sbitmap sbitmap_alloc(unsigned int n_elms);
sbitmap *sbitmap_vector_alloc(unsigned int n_vecs, unsigned int n_elms);
sbitmap sbitmap_resize(sbitmap bmap, unsigned int n_elms, int def);
sbitmap sbitmap_realloc(sbitmap src, unsigned int n_elms);

bool bitmap_bit_p(const_sbitmap map, unsigned int bitno);
void bitmap_set_bit(sbitmap map, unsigned int bitno);
void bitmap_clear_bit(sbitmap map, unsigned int bitno);

void bitmap_copy(sbitmap dst, const_sbitmap src);
void bitmap_clear(sbitmap bmap);
void bitmap_ones(sbitmap bmap);
void bitmap_vector_clear(sbitmap *bmap, unsigned int n_vecs);
void bitmap_vector_ones(sbitmap *bmap, unsigned int n_vecs);
void bitmap_not(sbitmap dst, const_sbitmap src);
bool bitmap_and(sbitmap dst, const_sbitmap a, const_sbitmap b);
bool bitmap_ior(sbitmap dst, const_sbitmap a, const_sbitmap b);
bool bitmap_xor(sbitmap dst, const_sbitmap a, const_sbitmap b);
void bitmap_and_compl(sbitmap dst, const_sbitmap a, const_sbitmap b);
bool bitmap_ior_and_compl(sbitmap dst, const_sbitmap a, const_sbitmap b, const_sbitmap c);
bool bitmap_or_and(sbitmap dst, const_sbitmap a, const_sbitmap b, const_sbitmap c);
bool bitmap_and_or(sbitmap dst, const_sbitmap a, const_sbitmap b, const_sbitmap c);

bool bitmap_equal_p(const_sbitmap a, const_sbitmap b);
bool bitmap_empty_p(const_sbitmap bmap);
bool bitmap_subset_p(const_sbitmap a, const_sbitmap b);
bool bitmap_intersect_p(const_sbitmap a, const_sbitmap b);
bool bitmap_bit_in_range_p(const_sbitmap bmap, unsigned int start, unsigned int end);
unsigned int bitmap_count_bits(const_sbitmap bmap);
int bitmap_first_set_bit(const_sbitmap bmap);
int bitmap_last_set_bit(const_sbitmap bmap);
void bitmap_set_range(sbitmap bmap, unsigned int start, unsigned int count);
void bitmap_clear_range(sbitmap bmap, unsigned int start, unsigned int count);

void dump_bitmap(FILE *file, const_sbitmap bmap);
void dump_bitmap_file(FILE *file, const_sbitmap bmap);
void dump_bitmap_vector(FILE *file, const char *title, const char *subtitle, sbitmap *bmaps, int n_maps);
// For use from a debugger; they write to standard error.
void debug_raw(const simple_bitmap_def &ref);
void debug_raw(const simple_bitmap_def *ptr);
void debug_bitmap(const_sbitmap bmap);
void debug(const simple_bitmap_def &ref);
void debug(const simple_bitmap_def *ptr);

#endif
