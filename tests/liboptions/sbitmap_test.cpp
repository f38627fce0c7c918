// Fixed-size bitmaps: set operations, ranges, queries, dumps, resizing,
// and the checks that keep every access inside the bitmap.
#include "options_test.h"

#include <options/sbitmap.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace options_test;

namespace {

// Bitmaps are released with free(), so the default deleter of unique_ptr, which uses delete, would
// not fit.
struct freer {
  void operator()(void *p) const { free(p); }
};
using bitmap = std::unique_ptr<simple_bitmap_def, freer>;

// Clears before setting, so the result holds the listed bits and no others whatever the allocation
// left there. A temporary such as make(100).get() lives until the end of the full expression, long
// enough for the call it is passed to.
bitmap make(unsigned int n, std::initializer_list<unsigned int> set = {})
{
  bitmap b(sbitmap_alloc(n));
  bitmap_clear(b.get());
  for (unsigned int i : set)
    bitmap_set_bit(b.get(), i);
  return b;
}

// Returns the dump as text: the form with the bit count and the list of set bits when file is
// true, else the row of zeros and ones.
std::string dump(const_sbitmap b, bool file = false)
{
  char *text;
  size_t len;
  FILE *f = open_memstream(&text, &len);
  if (file)
    dump_bitmap_file(f, b);
  else
    dump_bitmap(f, b);
  // The stream must be closed before text and len are read, as they are only brought up to date by
  // a flush or a close. The buffer then belongs to the caller, hence the free() below.
  fclose(f);
  std::string s(text, len);
  free(text);
  return s;
}

TEST(Sbitmap, FirstLastAndRanges)
{
  EXPECT_EQ(bitmap_first_set_bit(make(100).get()), -1);
  EXPECT_EQ(bitmap_last_set_bit(make(100).get()), -1);
  // The places where an index can go wrong: 63 and 64 lie on either side of a word boundary, 0 and
  // 99 are the ends of the bitmap.
  for (unsigned int bit : {63u, 64u, 0u, 99u}) {
    bitmap b = make(100, {bit});
    EXPECT_EQ(bitmap_first_set_bit(b.get()), static_cast<int>(bit));
    EXPECT_EQ(bitmap_last_set_bit(b.get()), static_cast<int>(bit));
    EXPECT_EQ(bitmap_count_bits(b.get()), 1u);
  }
  bitmap b = make(130);
  // The arguments are a start and a count, so this sets 60 to 69 and crosses from the first word
  // into the second.
  bitmap_set_range(b.get(), 60, 10);
  EXPECT_EQ(bitmap_count_bits(b.get()), 10u);
  EXPECT_EQ(bitmap_first_set_bit(b.get()), 60);
  EXPECT_EQ(bitmap_last_set_bit(b.get()), 69);
  bitmap_set_range(b.get(), 0, 130);
  // Clears 1 to 128 and must leave both outer bits, 0 and 129, alone.
  bitmap_clear_range(b.get(), 1, 128);
  EXPECT_EQ(dump(b.get(), true), "n_bits = 130, set = {0 129 }\n");
  // A count of zero changes nothing.
  bitmap_set_range(b.get(), 5, 0);
  EXPECT_EQ(bitmap_count_bits(b.get()), 2u);

  // Here the second number is the last bit and is included, unlike the count of the range setters.
  // With only 0 and 129 set, 1 to 128 must find nothing although it touches all three words, while
  // 64 to 129 must find the last bit.
  struct {
    unsigned int start, end;
    bool want;
  } ranges[] = {{10, 20, false}, {60, 63, false},  {63, 63, false}, {0, 0, true},
                {1, 128, false}, {129, 129, true}, {64, 129, true}};
  for (const auto &r : ranges)
    EXPECT_EQ(bitmap_bit_in_range_p(b.get(), r.start, r.end), r.want) << r.start << "-" << r.end;
  // 128 bits fill two words exactly. Bit 63 is the top of the first, so a search of 64 to 127 must
  // not see it.
  bitmap c = make(128, {63});
  EXPECT_TRUE(bitmap_bit_in_range_p(c.get(), 63, 63));
  EXPECT_TRUE(bitmap_bit_in_range_p(c.get(), 0, 63));
  EXPECT_FALSE(bitmap_bit_in_range_p(c.get(), 64, 127));
}

TEST(Sbitmap, SetOperations)
{
  // 70 bits take two words, and bits 65 and 66 make sure that the second one is worked on too. d
  // starts empty and is reused, so each returned value tells whether that operation changed what
  // the one before had left.
  bitmap a = make(70, {1, 2, 65}), b = make(70, {2, 3, 66}), c = make(70, {1, 66}), d = make(70);
  EXPECT_TRUE(bitmap_and(d.get(), a.get(), b.get()));
  EXPECT_EQ(dump(d.get(), true), "n_bits = 70, set = {2 }\n");
  EXPECT_FALSE(bitmap_and(d.get(), a.get(), b.get()));  // unchanged
  EXPECT_TRUE(bitmap_ior(d.get(), a.get(), b.get()));
  EXPECT_EQ(dump(d.get(), true), "n_bits = 70, set = {1 2 3 65 66 }\n");
  EXPECT_TRUE(bitmap_xor(d.get(), a.get(), b.get()));
  EXPECT_EQ(dump(d.get(), true), "n_bits = 70, set = {1 3 65 66 }\n");
  bitmap_and_compl(d.get(), a.get(), b.get());
  EXPECT_EQ(dump(d.get(), true), "n_bits = 70, set = {1 65 }\n");
  // Computes c or (b without a): {1 66} joined with {3 66} gives {1 3 66}.
  EXPECT_TRUE(bitmap_ior_and_compl(d.get(), c.get(), b.get(), a.get()));
  EXPECT_EQ(dump(d.get(), true), "n_bits = 70, set = {1 3 66 }\n");
  // Computes c or (a and b): {1 66} joined with {2}.
  EXPECT_TRUE(bitmap_or_and(d.get(), c.get(), a.get(), b.get()));
  EXPECT_EQ(dump(d.get(), true), "n_bits = 70, set = {1 2 66 }\n");
  // Computes a and (b or c): {1 2 65} cut down by {1 2 3 66} leaves {1 2}.
  EXPECT_TRUE(bitmap_and_or(d.get(), a.get(), b.get(), c.get()));
  EXPECT_EQ(dump(d.get(), true), "n_bits = 70, set = {1 2 }\n");
  // 70 less the 3 bits of a is 67. Inverting whole words without trimming the last would count 125
  // instead.
  bitmap_not(d.get(), a.get());
  EXPECT_EQ(bitmap_count_bits(d.get()), 67u);  // no bits past 70
  bitmap_ones(d.get());
  EXPECT_EQ(bitmap_count_bits(d.get()), 70u);
  bitmap_copy(d.get(), a.get());
  EXPECT_TRUE(bitmap_equal_p(d.get(), a.get()));
  EXPECT_TRUE(bitmap_subset_p(make(70, {2}).get(), a.get()));
  EXPECT_FALSE(bitmap_subset_p(b.get(), a.get()));
  EXPECT_TRUE(bitmap_intersect_p(a.get(), b.get()));
  EXPECT_FALSE(bitmap_intersect_p(make(70, {3}).get(), a.get()));
  EXPECT_TRUE(bitmap_empty_p(make(0).get()));
  EXPECT_FALSE(bitmap_empty_p(a.get()));
  // A smaller second operand takes away only what it has.
  bitmap big = make(130, {1, 100}), small = make(64, {1});
  // The destination is also the first operand, and the second has one word against three. Bit 100
  // lies beyond the smaller bitmap and must survive.
  bitmap_and_compl(big.get(), big.get(), small.get());
  EXPECT_EQ(dump(big.get(), true), "n_bits = 130, set = {100 }\n");
}

TEST(Sbitmap, Dumps)
{
  // The raw form puts a space after ten bits, so bit 11 is the second digit of the second group.
  EXPECT_EQ(dump(make(12, {0, 11}).get()), "  1000000000 01\n");
  EXPECT_EQ(dump(make(0).get()), "  \n");
  bitmap many = make(1200);
  for (unsigned int i = 0; i < 1200; i += 50)
    bitmap_set_bit(many.get(), i);
  EXPECT_EQ(dump(many.get(), true),
            "n_bits = 1200, set = {0 50 100 150 200 250 300 350 400 450 500 \n  550 600 650 700 750 800 850 900 "
            "950 1000 1050 1100 1150 }\n");
  // Both bitmaps live in one allocation, so a single free(v) releases them. Setting a bit in v[1]
  // alone shows that they do not overlap.
  sbitmap *v = sbitmap_vector_alloc(2, 5);
  bitmap_vector_clear(v, 2);
  bitmap_set_bit(v[1], 4);
  char *text;
  size_t len;
  FILE *f = open_memstream(&text, &len);
  dump_bitmap_vector(f, "title", "map", v, 2);
  fclose(f);
  EXPECT_EQ(std::string(text, len), "title\nmap 0\n  00000\nmap 1\n  00001\n\n");
  free(text);
  bitmap_vector_ones(v, 2);
  EXPECT_EQ(bitmap_count_bits(v[0]), 5u);
  free(v);
  // The debugger's entries write the same dumps to standard error.
  child_result r = run([] {
    bitmap b = make(12, {0, 11});
    const simple_bitmap_def &ref = *b;
    // Each printer is called with a reference and with a pointer; only the pointer form can meet a
    // null, which prints "<nil>".
    debug_raw(ref);
    debug_raw(b.get());
    debug_raw(static_cast<const simple_bitmap_def *>(nullptr));
    debug_bitmap(b.get());
    debug(ref);
    debug(b.get());
    debug(static_cast<const simple_bitmap_def *>(nullptr));
  });
  const std::string raw = "  1000000000 01\n", file = "n_bits = 12, set = {0 11 }\n";
  EXPECT_EQ(r.err, raw + raw + "<nil>\n" + file + file + file + "<nil>\n");
}

TEST(Sbitmap, Resizing)
{
  sbitmap b = sbitmap_alloc(46);
  bitmap_clear(b);
  bitmap_set_bit(b, 3);
  // The last argument is the value for the added bits: 46 to 129 become set, 84 of them, next to
  // the old bit 3. The result replaces b because the storage may move.
  b = sbitmap_resize(b, 130, 1);
  EXPECT_EQ(b->n_bits, 130u);
  EXPECT_EQ(b->size, 3u);
  EXPECT_TRUE(bitmap_bit_p(b, 3));
  EXPECT_FALSE(bitmap_bit_p(b, 4));
  EXPECT_EQ(bitmap_count_bits(b), 1u + (130 - 46));
  EXPECT_EQ(b->elms[2] >> 2, 0u);  // bits 130 to 191 clear
  // Shrinking keeps bit 3 and the bits 46 to 49, five in all.
  b = sbitmap_resize(b, 50, 0);
  EXPECT_EQ(bitmap_count_bits(b), 1u + 4);
  // Bits 50 to 129 were set before the shrink and must not come back now that the bitmap grows
  // again with zeros.
  b = sbitmap_resize(b, 200, 0);
  EXPECT_EQ(bitmap_count_bits(b), 5u);
  // Only the sizes are checked after this call: 300 bits need five words of 64, as four hold 256.
  b = sbitmap_realloc(b, 300);
  EXPECT_EQ(b->n_bits, 300u);
  EXPECT_EQ(b->size, 5u);
  free(b);
}

// Out-of-range accesses are internal errors, never reads or writes
// outside the bitmap.
TEST(Sbitmap, Checks)
{
  // Most cases sit right at the edge of 46 bits: a range of 7 from 40 reaches bit 46, one too far.
  // The wrapping case adds up to 0 in 32 bits, so a check on the plain sum would let it through.
  // The cases called smaller pair 130 bits with 46, three words against one.
  struct {
    const char *what;
    void (*fn)();
  } cases[] = {
      {"set past the end", [] { bitmap_set_bit(make(46).get(), 46); }},
      {"test past the end", [] { bitmap_bit_p(make(46).get(), 64); }},
      {"clear past the end", [] { bitmap_clear_bit(make(46).get(), 1000); }},
      {"range past the end", [] { bitmap_set_range(make(46).get(), 40, 7); }},
      {"range start past the end", [] { bitmap_clear_range(make(46).get(), 46, 1); }},
      {"range wrapping", [] { bitmap_set_range(make(46).get(), 1, 0xffffffffu); }},
      {"bit range", [] { bitmap_bit_in_range_p(make(46).get(), 10, 46); }},
      {"reversed bit range", [] { bitmap_bit_in_range_p(make(46).get(), 10, 9); }},
      {"smaller source", [] { bitmap_ior(make(130).get(), make(130).get(), make(46).get()); }},
      {"smaller copy", [] { bitmap_copy(make(130).get(), make(46).get()); }},
      {"smaller compared", [] { bitmap_equal_p(make(130).get(), make(46).get()); }},
      {"smaller superset", [] { bitmap_subset_p(make(130).get(), make(46).get()); }},
      {"smaller first operand", [] { bitmap_and_compl(make(130).get(), make(46).get(), make(130).get()); }},
      {"smaller complement", [] { bitmap_not(make(130).get(), make(46).get()); }},
  };
  for (const auto &c : cases) {
    // An internal error ends the process, so each case needs its own child; the status and the
    // message together show that it stopped at a check.
    child_result r = run(c.fn);
    EXPECT_EQ(r.status, 4) << c.what;
    EXPECT_NE(r.err.find("internal compiler error: in "), std::string::npos) << c.what << ": " << r.err;
  }
}

}  // namespace
