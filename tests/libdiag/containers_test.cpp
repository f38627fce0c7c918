/*
 * Checks the growth, hashing, pooling and accounting rules of the diagnostics library's containers
 * against values worked out by hand. Steps that must end in an internal error, or that print usage
 * reports, run in a forked child, since the fatal path ends the process and the usage records are
 * process-wide. The hash table tests share int_descriptor and insert, whose hash is the key
 * itself, so that probe paths and load can be computed from the keys.
 */
#include "diag_test.h"

#include <diag/hash-map.h>
#include <diag/hash-table.h>
#include <diag/mem-pool.h>
#include <diag/mem-stats.h>
#include <diag/vec.h>
#include <diag/velkgc.h>
#include <support/obstack.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace diag_test;

namespace {

// The cases trace the rule: an empty vector gets 4, a capacity below 16 doubles (15 gives 30), and
// from 16 on it grows by half (24 gives 36). A larger request wins, so 4 with 100 wanted gives
// 100.
TEST(Vec, GrowthRule)
{
  struct Case {
    unsigned capacity, wanted, expected;
  } cases[] = {{0, 1, 4}, {4, 5, 8}, {8, 9, 16}, {16, 17, 24}, {24, 25, 36}, {4, 100, 100}, {15, 16, 30}};
  for (const Case &c : cases)
    EXPECT_EQ(vec_prefix::calculate_allocation_1(c.capacity, c.wanted), c.expected) << c.capacity;

  // Growing a vector that has room is a programming error.
  child_result r = run_child([] {
    init_engine();
    vec_prefix::calculate_allocation_1(5, 5);
  });
  EXPECT_EQ(r.status, ICE_EXIT_CODE);
  // rfind at position 0 is a prefix test, which leaves the source line number after the colon
  // open.
  EXPECT_EQ(r.err.rfind("prog: internal compiler error: in calculate_allocation_1, at containers.cpp:", 0), 0u)
      << r.err;
}

TEST(Vec, PushesAndReservations)
{
  vec<int> *v = nullptr;
  std::vector<unsigned> capacities;
  for (int i = 0; i < 40; i++) {
    vec_safe_push(v, i);
    // Only changes of capacity are recorded. The last step is 36 plus half, 54, which holds all 40
    // elements.
    if (capacities.empty() || capacities.back() != v->allocated())
      capacities.push_back(v->allocated());
  }
  EXPECT_EQ(capacities, (std::vector<unsigned>{4, 8, 16, 24, 36, 54}));
  for (int i = 0; i < 40; i++)
    EXPECT_EQ((*v)[i], i);
  vec_free(v);
  EXPECT_EQ(v, nullptr);

  vec<int> *w = nullptr;
  // The exact form bypasses the growth rule, which would give 4 here.
  vec_safe_reserve_exact(w, 3);
  EXPECT_EQ(w->allocated(), 3u);
  vec_safe_grow_cleared(w, 3);
  vec_safe_insert(w, 1, 7);
  EXPECT_EQ(w->allocated(), 6u);  // growth from 3 by the rule
  EXPECT_EQ((std::vector<int>(w->begin(), w->end())), (std::vector<int>{0, 7, 0, 0}));
  // Removing in order shifts the rest down and leaves 7, 0, 0; the unordered removal then
  // overwrites the 7 with the last element.
  w->ordered_remove(0);
  w->unordered_remove(0);
  EXPECT_EQ((std::vector<int>(w->begin(), w->end())), (std::vector<int>{0, 0}));
  vec<int> *copy = vec_safe_copy(w);
  EXPECT_EQ(vec_safe_length(copy), 2u);
  vec_free(copy);
  vec_free(w);
}

TEST(Vec, EmbeddedStorage)
{
  auto_vec<int, 4> v;
  for (int i = 0; i < 4; i++)
    v.safe_push(i + 1);
  EXPECT_TRUE(v.uses_embedded_storage());
  EXPECT_EQ(v.allocated(), 4u);
  v.safe_push(5);
  EXPECT_FALSE(v.uses_embedded_storage());
  EXPECT_EQ(v.allocated(), 5u);  // max(4, 4 + 1), as for a null vector
  EXPECT_EQ((std::vector<int>(v.begin(), v.end())), (std::vector<int>{1, 2, 3, 4, 5}));
  // Releasing frees the heap storage and falls back to the embedded array, so the vector can be
  // used again.
  v.release();
  EXPECT_TRUE(v.uses_embedded_storage());
  EXPECT_EQ(v.length(), 0u);
}

// p's inverses from the formula: with 2^L >= p > 2^(L-1),
// inv = floor((2^(32+L) + 2^L) / p) - 2^32.
TEST(HashTable, PrimeTableByFormula)
{
  const uint32_t primes[30] = {7,         13,        31,        61,         127,        251,        509,      1021,
                               2039,      4093,      8191,      16381,      32749,      65521,      131071,   262139,
                               524287,    1048573,   2097143,   4194301,    8388593,    16777213,   33554393, 67108859,
                               134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u};
  // The numerator needs 128 bits: for the largest prime l is 32 and the first term is 2^64.
  // Example for 7 with l = 3: (2^35 + 8) / 7 is 4908534053, and less 2^32 that is 613566757, or
  // 0x24924925.
  auto inverse = [](uint64_t d, unsigned l) {
    unsigned __int128 num = (static_cast<unsigned __int128>(1) << (32 + l)) + (uint64_t(1) << l);
    return static_cast<uint32_t>(static_cast<uint64_t>(num / d) - (uint64_t(1) << 32));
  };
  // The fixed seed makes the random hashes the same on every run.
  std::mt19937 rng(11);
  for (int r = 0; r < 30; r++) {
    uint32_t p = primes[r];
    unsigned l = 0;
    while ((uint64_t(1) << l) < p)
      l++;
    EXPECT_EQ(diag::prime_tab[r].prime, p);
    EXPECT_EQ(diag::prime_tab[r].shift, l - 1);
    EXPECT_EQ(diag::prime_tab[r].inv, inverse(p, l)) << p;
    // The inverse of p - 2 is computed with the l of p, because a row has one shift for both
    // divisors.
    EXPECT_EQ(diag::prime_tab[r].inv_m2, inverse(p - 2, l)) << p;
    for (uint32_t h : {0u, 1u, p - 1, p, 0xFFFFFFFFu, static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())}) {
      EXPECT_EQ(hash_table_mod1(h, r), h % p);
      // The second hash lies between 1 and p - 2. It is never zero, so a probe always moves on,
      // and as p is prime the steps reach every slot.
      EXPECT_EQ(hash_table_mod2(h, r), 1 + h % (p - 2));
    }
  }
  EXPECT_EQ(diag::prime_tab[0].inv, 0x24924925u);
  EXPECT_EQ(diag::prime_tab[0].inv_m2, 0x9999999Bu);
}

// The index is that of the smallest listed prime not below n: 8 gives 13 at index 1, 14 gives 31
// at index 2. One more than the largest prime has no answer and is an internal error.
TEST(HashTable, HigherPrimeIndex)
{
  struct Case {
    unsigned long n;
    unsigned index;
  } cases[] = {{0, 0}, {7, 0}, {8, 1}, {13, 1}, {14, 2}, {4294967291ul, 29}};
  for (const Case &c : cases)
    EXPECT_EQ(hash_table_higher_prime_index(c.n), c.index) << c.n;
  child_result r = run_child([] {
    init_engine();
    hash_table_higher_prime_index(4294967292ul);
  });
  EXPECT_EQ(r.status, ICE_EXIT_CODE);
}

// Slots hold the key itself. The values 0 and 1 mark empty and deleted slots, so keys must start
// at 2; remove has nothing to release.
struct int_descriptor {
  typedef uintptr_t value_type;
  typedef uintptr_t compare_type;
  static hashval_t hash(const value_type &v) { return static_cast<hashval_t>(v); }
  static bool equal(const value_type &a, const compare_type &b) { return a == b; }
  static void remove(value_type &) {}
  static bool is_empty(const value_type &v) { return v == 0; }
  static bool is_deleted(const value_type &v) { return v == 1; }
  static void mark_empty(value_type &v) { v = 0; }
  static void mark_deleted(value_type &v) { v = 1; }
};

void insert(hash_table<int_descriptor> &t, uintptr_t k)
{
  // With INSERT the table hands out a slot and counts it, but the caller has to store the key
  // there. A failed ASSERT leaves only this helper, not the calling test.
  uintptr_t *slot = t.find_slot(k, INSERT);
  ASSERT_NE(slot, nullptr);
  *slot = k;
}

TEST(HashTable, ExpansionThresholds)
{
  // The two cases lie either side of three quarters of 13 slots, 9.75. The load is checked before
  // the new key is added, so ten keys still fit and the eleventh makes the table grow.
  struct Case {
    unsigned filled;
    size_t size_after;
  } cases[] = {{10, 31}, {9, 13}};
  for (const Case &c : cases) {
    hash_table<int_descriptor> t(13);
    for (unsigned k = 0; k < c.filled; k++)
      insert(t, 100 + k);
    EXPECT_EQ(t.table_size(), 13u);
    insert(t, 500);
    EXPECT_EQ(t.table_size(), c.size_after) << c.filled;
    EXPECT_EQ(t.elements(), c.filled + 1);
    for (unsigned k = 0; k < c.filled; k++)
      EXPECT_EQ(t.find(100 + k), 100 + k);
  }

  // Mostly deleted: the rebuild shrinks the table.
  hash_table<int_descriptor> t(61);
  for (unsigned k = 0; k < 46; k++)
    insert(t, 1000 + k);
  EXPECT_EQ(t.table_size(), 61u);
  for (unsigned k = 6; k < 46; k++)
    t.remove_elt(1000 + k);
  EXPECT_EQ(t.elements(), 6u);
  EXPECT_EQ(t.elements_with_deleted(), 46u);
  // Deleted slots count as load: 46 used slots of 61 exceed three quarters, 45.75, although 6 are
  // live. The rebuild drops the deleted ones and sizes the table for the rest.
  insert(t, 2000);
  EXPECT_EQ(t.table_size(), 13u);
  EXPECT_EQ(t.deleted_count(), 0u);
  for (unsigned k = 0; k < 6; k++)
    EXPECT_EQ(t.find(1000 + k), 1000 + k);
  // A key that was removed reads as 0, the empty value.
  EXPECT_EQ(t.find(1010), 0u);
}

TEST(HashTable, DeletedSlotsAreReused)
{
  hash_table<int_descriptor> t(13);
  // Keys equal modulo 13 * 11 share their whole probe path.
  insert(t, 2);
  // 143 is 13 * 11, so both hashes agree: each key starts at slot 2 (2 % 13) with step 3 (1 + 2 %
  // 11), and each insertion has to pass the earlier keys.
  insert(t, 145);
  insert(t, 288);
  t.remove_elt(145);
  EXPECT_EQ(t.deleted_count(), 1u);
  // The search must go on past the deleted slot; stopping there would lose 288.
  EXPECT_EQ(t.find(288), 288u);
  // 431 meets the slot left by 145 first and takes it, so the deleted count returns to zero and
  // the used count stays at 3.
  insert(t, 431);
  EXPECT_EQ(t.deleted_count(), 0u);
  EXPECT_EQ(t.elements_with_deleted(), 3u);
  EXPECT_EQ(t.find_slot(145, NO_INSERT), nullptr);
  size_t live = 0;
  for (uintptr_t v : t) {
    EXPECT_TRUE(v == 2 || v == 288 || v == 431);
    live++;
  }
  EXPECT_EQ(live, 3u);
}

// A table that gathers statistics keeps its slot bytes in its usage
// record through every resize, and leaves the record when destroyed.
TEST(HashTable, GatheredStatistics)
{
  child_result r = run_child([] {
    init_engine();
    auto *t = new hash_table<int_descriptor>(13, false, true, HASH_TABLE_ORIGIN);
    // Gives the bytes recorded for this table, or -1 if it has no record. The differences printed
    // below are zero when the record matches the real slot array.
    auto allocated = [&] {
      auto *slot = hash_table_usage.reverse_map->get(t);
      return slot ? int64_t(slot->usage->allocated) : -1;
    };
    printf("%lld", (long long)(allocated() - int64_t(t->table_size() * sizeof(uintptr_t))));
    for (unsigned k = 0; k < 40; k++)
      insert(*t, 100 + k);
    printf(" %zu %lld", t->table_size(), (long long)(allocated() - int64_t(t->table_size() * sizeof(uintptr_t))));
    // The old address serves only as a key, to show that the record went with the table.
    hash_table<int_descriptor> *gone = t;
    delete t;
    printf(" %d", hash_table_usage.reverse_map->get(gone) == nullptr);
  });
  EXPECT_EQ(r, child_result(0, ""));
  // Comparing child_result values leaves out standard output, so it is checked separately.
  EXPECT_EQ(r.out, "0 61 0 1");
}

TEST(HashMap, PutGetRemove)
{
  hash_map<const char *, int> m;
  const char *a = "a", *b = "b";
  EXPECT_FALSE(m.put(a, 1));
  EXPECT_TRUE(m.put(a, 2));
  // Starts as true so that the false expected below can only come from the call.
  bool existed = true;
  m.get_or_insert(b, &existed) = 5;
  EXPECT_FALSE(existed);
  EXPECT_EQ(*m.get(a), 2);
  EXPECT_EQ(*m.get(b), 5);
  m.remove(a);
  EXPECT_EQ(m.get(a), nullptr);
  EXPECT_EQ(m.elements(), 1u);

  hash_map<unsigned, unsigned> big(13, true);
  for (unsigned k = 2; k < 2000; k++)
    big.put(k, k * 3);
  unsigned sum = 0;
  big.traverse([&](unsigned key, unsigned &value) {
    EXPECT_EQ(value, key * 3);
    sum++;
    // Returning true keeps the traversal going; sum counts visits, and the keys 2 to 1999 make
    // 1998.
    return true;
  });
  EXPECT_EQ(sum, 1998u);
}

TEST(MemPool, BlocksAreRecycled)
{
  // A chunk records its end in its first word.
  auto chunk = [](size_t size) {
    char *c = static_cast<char *>(mempool_obstack_chunk_alloc(size));
    char *end = c + size;
    // The free function gets no size, so the end stored here is how it can learn the chunk's
    // length.
    memcpy(c, &end, sizeof end);
    return c;
  };
  char *big = chunk(65536);
  mempool_obstack_chunk_free(big);
  char *again = chunk(65536);
  EXPECT_EQ(again, big);
  // Chunks of other sizes go through the same calls, but nothing is claimed about their reuse.
  char *small = chunk(4064);
  mempool_obstack_chunk_free(small);
  char *other = chunk(65536 * 2);
  mempool_obstack_chunk_free(other);
  mempool_obstack_chunk_free(again);

  // An obstack of 64 KiB chunks cycles them through the pool.
  obstack o;
  _obstack_begin(&o, 65536, 0, mempool_obstack_chunk_alloc, mempool_obstack_chunk_free);
  void *first = o.current_chunk;
  _obstack_free(&o, nullptr);
  _obstack_begin(&o, 65536, 0, mempool_obstack_chunk_alloc, mempool_obstack_chunk_free);
  EXPECT_EQ(static_cast<void *>(o.current_chunk), first);
  _obstack_free(&o, nullptr);
  // The pool is process-wide and keeps freed blocks, so they are handed back before the test ends.
  memory_block_pool::clear_free_list();
  EXPECT_EQ(memory_block_pool::instance.blocks, nullptr);
}

TEST(Velkgc, PlainHeapCalls)
{
  char *p = static_cast<char *>(velkgc_internal_cleared_alloc(16, nullptr, 1, 16));
  EXPECT_EQ(std::string(p, 16), std::string(16, '\0'));
  p = static_cast<char *>(velkgc_realloc_stat(p, 32));
  velkgc_free(p);
  // Nothing is rounded up to a size class: 33 bytes stay 33.
  EXPECT_EQ(velkgc_round_alloc_size(33), 33u);
  child_result r = run_child([] {
    init_engine();
    // A callback is given where the call above passes null, and that ends in an internal error.
    velkgc_internal_alloc(
        8, [](void *) {}, 8, 1);
  });
  EXPECT_EQ(r.status, ICE_EXIT_CODE);
}

TEST(MemStats, VectorReport)
{
  const std::string dashes(140, '-');
  auto sp = [](size_t n) { return std::string(n, ' '); };
  const std::string header = "Heap vectors" + sp(36) + " " + sp(7) + "Leak" + sp(11) + "Peak" + sp(5) + "Times" +
                             sp(7) + "Leak items" + sp(1) + "Peak items\n";
  child_result empty = run_child([] { dump_vec_loc_statistics(); });
  EXPECT_EQ(empty.err, "\n" + header + dashes + "\n" + dashes + "\nTotal" + sp(54) + "0" + sp(24) + "0" + sp(16) +
                           "0\n" + dashes + "\n\n");

  child_result one = run_child([] {
    int dummy;
    // The address of dummy identifies the vector. Leak is 64 + 32 - 16 = 80 bytes, the peak 96,
    // with two registrations and 4 + 2 = 6 items; this release leaves the item count alone.
    vec_prefix::register_overhead(&dummy, 64, 4);
    vec_prefix::register_overhead(&dummy, 32, 2);
    vec_prefix::release_overhead(&dummy, 16, false);
    dump_vec_loc_statistics();
  });
  EXPECT_NE(one.err.find(header + dashes + "\n:0 ()" + sp(43 + 1 + 8) + "80:100.0%" + sp(8) + "96" + sp(9) +
                         "2:100.0%" + sp(10) + "6" + sp(10) + "6\n" + dashes + "\nTotal" + sp(53) + "80" + sp(24) +
                         "2" + sp(16) + "6\n"),
            std::string::npos)
      << one.err;

  child_result over = run_child([] {
    init_engine();
    int dummy;
    vec_prefix::register_overhead(&dummy, 8, 1);
    // Releasing 9 bytes when 8 were registered must be caught as an internal error.
    vec_prefix::release_overhead(&dummy, 9, true);
  });
  EXPECT_EQ(over.status, ICE_EXIT_CODE);
}

}  // namespace
