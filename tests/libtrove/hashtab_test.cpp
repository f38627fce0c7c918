/*
 * The tests drive an open-addressing hash table with small integers disguised as pointers, so
 * sizes, slot positions and counts can be worked out by hand and checked exactly. Elements mostly
 * go in through insert(), which asks the table for a slot and stores the pointer there itself. The
 * callbacks without a context argument reach their state through deleted_count and plain_budget,
 * which a test sets before it relies on them. Later tests swap in allocators with a call budget to
 * reach the failure paths, and a random run compares the table with a std::set.
 */
#include <trove/hashtab.h>

#include "testutil.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace {

// Elements are small integers k stored as the pointer value k + 2 (never
// 0 or 1); their hash is set per test so that probe sequences are known.
void *elt(uintptr_t k)
{
  return reinterpret_cast<void *>(k + 2);
}
// Undoes elt, so it is meant for live elements: a null slot would wrap round to a huge key.
uintptr_t key_of(const void *p)
{
  return reinterpret_cast<uintptr_t>(p) - 2;
}

// The primary slot becomes the key modulo the table size, which lets a test name the slot it
// expects.
hashval_t identity_hash(const void *p)
{
  return static_cast<hashval_t>(key_of(p));
}
// Many keys share a primary slot, and equal keys mod 17 share a whole
// probe sequence.
hashval_t clumped_hash(const void *p)
{
  // Keys 3, 20 and 37 all hash to 3, so they compete for the same slots at every table size.
  return static_cast<hashval_t>(key_of(p) % 17);
}
// Comparing addresses is comparing keys, because elt gives each key its own pointer value.
int same(const void *a, const void *b)
{
  return a == b;
}

// The delete callback receives just the element, so the count lives outside the tests; a test that
// checks it sets it to 0 first.
int deleted_count = 0;
void count_delete(void *)
{
  deleted_count++;
}

void insert(htab_t t, uintptr_t k)
{
  // The address must be filled before the next insertion, which may grow the table and release the
  // array it points into.
  void **slot = htab_find_slot(t, elt(k), INSERT);
  // ASSERT_NE leaves this helper only: a refused slot skips the store, but the calling test
  // carries on.
  ASSERT_NE(slot, nullptr);
  *slot = elt(k);
}

TEST(Hashtab, PrimeTableDividesExactly)
{
  std::mt19937 rng(7);
  // Besides small values around 7, the list has the sign bit boundary and the neighbourhood of
  // 0xFFFFFFFB, the largest prime in the table.
  std::vector<hashval_t> xs = {0,          1,          2,          6,          7,          8,
                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFA, 0xFFFFFFFB, 0xFFFFFFFE, 0xFFFFFFFF};
  for (int i = 0; i < 2000; i++)
    xs.push_back(static_cast<hashval_t>(rng()));
  // Divides by multiplying: t is the high half of x * inv, and adding half of x - t instead of x
  // keeps the sum within 32 bits. For divisor 7 with inv 613566757 and shift 2, x = 14 gives t = 2
  // and (2 + 6) >> 2 = 2.
  auto quotient = [](hashval_t x, hashval_t inv, hashval_t shift) {
    hashval_t t = static_cast<hashval_t>((uint64_t(x) * inv) >> 32);
    return (t + ((x - t) >> 1)) >> shift;
  };
  for (const prime_ent &p : prime_tab) {
    // A quotient that is off by one shows up next to a multiple of the divisor. For the largest
    // primes 2 * p.prime wraps, which still gives a valid input. The list keeps growing, so later
    // primes also meet the neighbours of earlier ones.
    for (hashval_t x : {p.prime - 1, p.prime, p.prime + 1, p.prime - 2, p.prime - 3, 2 * p.prime})
      xs.push_back(x);
    for (hashval_t x : xs) {
      ASSERT_EQ(quotient(x, p.inv, p.shift), x / p.prime) << p.prime << " " << x;
      // The second divisor is prime - 2 because the probe step is 1 + hash % (prime - 2).
      ASSERT_EQ(quotient(x, p.inv_m2, p.shift), x / (p.prime - 2)) << p.prime << " " << x;
    }
  }
  EXPECT_EQ(prime_tab[0].prime, 7u);
  EXPECT_EQ(prime_tab[29].prime, 4294967291u);
}

TEST(Hashtab, SizesComeFromThePrimeTable)
{
  // A request gets the first table prime not below it: 7 stays 7, while 8 moves up to 13.
  struct {
    size_t wanted;
    size_t size;
  } cases[] = {{0, 7}, {7, 7}, {8, 13}, {16, 31}, {131071, 131071}, {131072, 262139}};
  for (auto c : cases) {
    htab_t t = htab_create(c.wanted, identity_hash, same, nullptr);
    EXPECT_EQ(htab_size(t), c.size) << c.wanted;
    EXPECT_EQ(t->size_prime_index, higher_prime_index(c.wanted));
    htab_delete(t);
  }
}

TEST(HashtabDeathTest, NoPrimeLargeEnough)
{
  trove_test::prepare_death_test();
  // The request is one above the last prime in the table. The anchors demand that the message is
  // all the child prints.
  EXPECT_DEATH(higher_prime_index(4294967292ul), "^Cannot find prime bigger than 4294967292\n$");
}

TEST(Hashtab, ProbeSequenceUsesBothRemainders)
{
  htab_t t = htab_create(16, identity_hash, same, nullptr);  // 31 slots
  // 3, 34 and 65 share the primary slot 3; 34 steps by 1 + 34 % 29 = 6,
  // 65 by 1 + 65 % 29 = 8.
  insert(t, 3);
  insert(t, 34);
  insert(t, 65);
  EXPECT_EQ(t->entries[3], elt(3));
  EXPECT_EQ(t->entries[9], elt(34));
  EXPECT_EQ(t->entries[11], elt(65));
  // 61 starts at 30 (taken by 30) and steps by 1 + 61 % 29 = 4 round the
  // end to 3 (taken) and on to 7.
  insert(t, 30);
  insert(t, 61);
  EXPECT_EQ(t->entries[7], elt(61));
  EXPECT_EQ(htab_find(t, elt(65)), elt(65));
  // 96 also starts at 3, then steps by 1 + 96 % 29 = 10 to slot 13, which is empty and ends the
  // search.
  EXPECT_EQ(htab_find(t, elt(96)), nullptr);
  EXPECT_GT(htab_collisions(t), 0.0);
  htab_delete(t);
}

TEST(Hashtab, GrowsWhenThreeQuartersFull)
{
  htab_t t = htab_create(16, identity_hash, same, nullptr);
  for (uintptr_t k = 0; k < 24; k++)
    insert(t, k * 1000);
  // The 24th insertion saw 23 * 4 = 92 < 93, so the table has not grown yet.
  EXPECT_EQ(htab_size(t), 31u);
  // 24 * 4 = 96 >= 31 * 3: the 25th insertion expands first, to the
  // first prime not below 48.
  insert(t, 24000);
  EXPECT_EQ(htab_size(t), 61u);
  EXPECT_EQ(htab_elements(t), 25u);
  // Growth places every element anew by the new size, so each one is looked up again.
  for (uintptr_t k = 0; k <= 24; k++)
    EXPECT_EQ(htab_find(t, elt(k * 1000)), elt(k * 1000));
  // Lookups without insertion never grow the table.
  EXPECT_EQ(htab_find_slot(t, elt(1), NO_INSERT), nullptr);
  EXPECT_EQ(htab_size(t), 61u);
  htab_delete(t);
}

TEST(Hashtab, RemovalLeavesAMarkThatIsReused)
{
  deleted_count = 0;
  htab_t t = htab_create(16, identity_hash, same, count_delete);
  insert(t, 3);
  insert(t, 34);
  insert(t, 65);
  htab_remove_elt(t, elt(34));
  EXPECT_EQ(deleted_count, 1);
  EXPECT_EQ(t->entries[9], HTAB_DELETED_ENTRY);
  EXPECT_EQ(htab_elements(t), 2u);
  EXPECT_EQ(t->n_deleted, 1u);
  // The chain through the mark still finds 65.
  EXPECT_EQ(htab_find(t, elt(65)), elt(65));
  // The search for 34 starts at 3, passes the mark at 9 without a match and stops at the empty
  // slot 15.
  EXPECT_EQ(htab_find(t, elt(34)), nullptr);

  // Inserting again takes the marked slot.
  void **slot = htab_find_slot(t, elt(34), INSERT);
  EXPECT_EQ(slot, &t->entries[9]);
  *slot = elt(34);
  EXPECT_EQ(t->n_deleted, 0u);
  EXPECT_EQ(t->n_elements, 3u);
  EXPECT_EQ(htab_elements(t), 3u);

  // Removing what is not there does nothing.
  htab_remove_elt(t, elt(96));
  EXPECT_EQ(deleted_count, 1);
  EXPECT_EQ(htab_elements(t), 3u);

  // htab_clear_slot needs the slot of a live element; NO_INSERT makes sure the lookup does not
  // reserve one.
  htab_clear_slot(t, htab_find_slot(t, elt(3), NO_INSERT));
  EXPECT_EQ(deleted_count, 2);
  EXPECT_EQ(t->entries[3], HTAB_DELETED_ENTRY);
  htab_delete(t);
  // Deleting the table runs the callback for the two live elements, 34 and 65, and not for the
  // mark: 2 + 2 = 4.
  EXPECT_EQ(deleted_count, 4);
}

TEST(HashtabDeathTest, ClearingANonElementSlotAborts)
{
  trove_test::prepare_death_test();
  htab_t t = htab_create(16, identity_hash, same, nullptr);
  insert(t, 3);
  // Slot 4 is empty, and the next case points one past the array. Each call dies in a child
  // process, so the table here stays intact and can still be deleted.
  EXPECT_DEATH(htab_clear_slot(t, &t->entries[4]), "");
  EXPECT_DEATH(htab_clear_slot(t, t->entries + t->size), "");
  htab_delete(t);
}

// A nonzero result tells the traversal to go on.
int collect(void **slot, void *data)
{
  static_cast<std::vector<uintptr_t> *>(data)->push_back(key_of(*slot));
  return 1;
}

int stop_after_two(void **slot, void *data)
{
  auto *v = static_cast<std::vector<uintptr_t> *>(data);
  v->push_back(key_of(*slot));
  // Gives 1 after the first element and 0 after the second, which ends the walk.
  return v->size() < 2;
}

TEST(Hashtab, TraversalShrinksSparseTablesAndVisitsInSlotOrder)
{
  htab_t t = htab_create(100, identity_hash, same, nullptr);
  ASSERT_EQ(htab_size(t), 127u);
  for (uintptr_t k : {100, 5, 40, 7})
    insert(t, k);
  htab_remove_elt(t, elt(7));
  std::vector<uintptr_t> seen;
  htab_traverse_noresize(t, collect, &seen);
  EXPECT_EQ(htab_size(t), 127u);
  // Slot order, not insertion order: in 127 slots each key sits at its own number, and the removed
  // 7 is skipped.
  EXPECT_EQ(seen, (std::vector<uintptr_t>{5, 40, 100}));

  // 3 live elements in 127 slots: rebuilt to 7 slots before the visit,
  // deleted mark gone.
  seen.clear();
  htab_traverse(t, collect, &seen);
  EXPECT_EQ(htab_size(t), 7u);
  EXPECT_EQ(t->n_deleted, 0u);
  EXPECT_EQ(t->n_elements, 3u);
  // 100 % 7 = 2, 5 % 7 = 5, 40 % 7 = 5 -> steps by 1 + 40 % 5 = 1 to 6.
  EXPECT_EQ(seen, (std::vector<uintptr_t>{100, 5, 40}));

  seen.clear();
  htab_traverse(t, stop_after_two, &seen);
  EXPECT_EQ(seen.size(), 2u);
  htab_delete(t);
}

TEST(Hashtab, EmptyKeepsModestTablesAndShrinksHugeOnes)
{
  deleted_count = 0;
  htab_t t = htab_create(131071, identity_hash, same, count_delete);
  insert(t, 1);
  insert(t, 2);
  htab_empty(t);
  EXPECT_EQ(deleted_count, 2);
  EXPECT_EQ(htab_size(t), 131071u);
  EXPECT_EQ(htab_elements(t), 0u);
  EXPECT_EQ(htab_find(t, elt(1)), nullptr);
  htab_delete(t);

  t = htab_create(131072, identity_hash, same, nullptr);
  ASSERT_EQ(htab_size(t), 262139u);
  // Adding and removing leaves a deleted mark, so emptying has to reset that count as well.
  insert(t, 9);
  htab_remove_elt(t, elt(9));
  htab_empty(t);
  EXPECT_EQ(htab_size(t), 251u);
  EXPECT_EQ(t->n_elements, 0u);
  EXPECT_EQ(t->n_deleted, 0u);
  // The smaller table must accept elements again at once.
  insert(t, 9);
  EXPECT_EQ(htab_find(t, elt(9)), elt(9));
  htab_delete(t);
}

// An allocator that refuses after a budget of calls, and records its
// argument and its releases.
struct Budget {
  // Refused calls decrement it too, so it can go negative; assign a new value to allow more calls.
  int allocs_left;
  int allocs = 0;
  int frees = 0;
};
// Stands in for the argument that the plain allocator signatures lack; it must be set before a
// table uses them.
Budget *plain_budget;
void *budget_alloc(void *arg, size_t count, size_t size)
{
  auto *b = static_cast<Budget *>(arg);
  // With a budget of 1 the first call sees 1 and is served, the second sees 0 and is refused.
  if (b->allocs_left-- <= 0)
    return nullptr;
  b->allocs++;
  return calloc(count, size);
}
void budget_free(void *arg, void *p)
{
  static_cast<Budget *>(arg)->frees++;
  free(p);
}
void *plain_alloc(size_t count, size_t size)
{
  return budget_alloc(plain_budget, count, size);
}
void plain_free(void *p)
{
  budget_free(plain_budget, p);
}

TEST(Hashtab, CreationFailsCleanlyWithoutMemory)
{
  // One call covers just one of the two allocations, record and slots; the piece obtained must be
  // given back, hence one release.
  Budget b{1};
  plain_budget = &b;
  EXPECT_EQ(htab_create_alloc(10, identity_hash, same, nullptr, plain_alloc, plain_free), nullptr);
  EXPECT_EQ(b.allocs, 1);
  EXPECT_EQ(b.frees, 1);

  Budget c{1};
  EXPECT_EQ(htab_create_alloc_ex(10, identity_hash, same, nullptr, &c, budget_alloc, budget_free), nullptr);
  EXPECT_EQ(c.frees, 1);
}

TEST(Hashtab, FailedGrowthLeavesTheTableUsable)
{
  // Enough for the record and the first 7 slots, with nothing left for growth.
  Budget b{2};
  htab_t t = htab_create_alloc_ex(0, clumped_hash, same, nullptr, &b, budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  for (uintptr_t k = 0; k < 6; k++)
    insert(t, k);
  // 6 * 4 >= 7 * 3: growth is needed and the allocator refuses.
  EXPECT_EQ(htab_find_slot(t, elt(6), INSERT), nullptr);
  EXPECT_EQ(htab_size(t), 7u);
  EXPECT_EQ(htab_elements(t), 6u);
  for (uintptr_t k = 0; k < 6; k++)
    EXPECT_EQ(htab_find(t, elt(k)), elt(k));

  b.allocs_left = 1;
  insert(t, 6);
  EXPECT_EQ(htab_size(t), 13u);
  EXPECT_EQ(b.frees, 1);  // the old slot array, through the argument form
  htab_delete(t);
  // The new slot array and the record join the old array, so all 3 allocations are released.
  EXPECT_EQ(b.frees, 3);
  EXPECT_EQ(b.allocs, 3);
}

// The record and the slots may come from different allocators, and a
// table's functions may be replaced after creation: growth and deletion
// then use the new ones.
TEST(Hashtab, AllocatorsAndFunctionsChosenAfterCreation)
{
  Budget rec{1}, slots{1};
  // Lambdas passed as plain function pointers cannot capture, so they reach the budgets through
  // static variables.
  static Budget *record_budget, *slot_budget;
  record_budget = &rec;
  slot_budget = &slots;
  htab_t typed = htab_create_typed_alloc(
      10, identity_hash, same, nullptr, [](size_t n, size_t sz) { return budget_alloc(record_budget, n, sz); },
      [](size_t n, size_t sz) { return budget_alloc(slot_budget, n, sz); }, free);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(rec.allocs, 1);
  EXPECT_EQ(slots.allocs, 1);
  EXPECT_EQ(htab_size(typed), 13u);
  htab_delete(typed);

  htab_t t = htab_try_create(16, identity_hash, same, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(htab_size(t), 31u);
  Budget b{1};
  deleted_count = 0;
  // The hash may be replaced here because the table is still empty; elements placed under the old
  // hash would be sought in the wrong slots.
  htab_set_functions_ex(t, clumped_hash, same, count_delete, &b, budget_alloc, budget_free);
  for (uintptr_t k = 0; k < 25; k++)
    insert(t, k);
  EXPECT_EQ(b.allocs, 1) << "the 25th element grows the table through the new allocator";
  EXPECT_EQ(htab_size(t), 61u);
  // The hash passed in must be the one the table's own function gives, or the search starts at the
  // wrong slot.
  for (uintptr_t k = 0; k < 25; k++)
    EXPECT_EQ(htab_find_with_hash(t, elt(k), clumped_hash(elt(k))), elt(k)) << k;
  htab_remove_elt(t, elt(3));
  EXPECT_EQ(deleted_count, 1);
  htab_delete(t);
  EXPECT_EQ(deleted_count, 25);
}

// Random operations against a model set, with a hash that makes long
// shared probe chains.
TEST(Hashtab, RandomOperationsMatchAModel)
{
  std::mt19937 rng(99);
  htab_t t = htab_create(0, clumped_hash, same, nullptr);
  std::set<uintptr_t> model;
  for (int step = 0; step < 20000; step++) {
    // Just 300 keys over 17 hash values: repeats are frequent and about 18 keys share each probe
    // sequence.
    uintptr_t k = rng() % 300;
    switch (rng() % 4) {
    case 0:
    case 1: {
      void **slot = htab_find_slot(t, elt(k), INSERT);
      ASSERT_NE(slot, nullptr);
      // Checked before the store: the slot already holds the element exactly when the model has
      // the key.
      ASSERT_EQ(*slot == elt(k), model.count(k) == 1);
      *slot = elt(k);
      model.insert(k);
      break;
    }
    case 2:
      htab_remove_elt(t, elt(k));
      model.erase(k);
      break;
    case 3:
      ASSERT_EQ(htab_find(t, elt(k)) != nullptr, model.count(k) == 1);
      break;
    }
    ASSERT_EQ(htab_elements(t), model.size());
    // A slot must stay unused, since an empty one is what ends an unsuccessful search.
    ASSERT_LT(t->n_elements, t->size);
    if (step % 1000 == 999) {
      std::vector<uintptr_t> seen;
      htab_traverse(t, collect, &seen);
      ASSERT_EQ(std::set<uintptr_t>(seen.begin(), seen.end()), model);
      // The set comparison would hide an element visited twice; the count does not.
      ASSERT_EQ(seen.size(), model.size());
    }
  }
  htab_delete(t);
}

TEST(Hashtab, ReadyMadeHashes)
{
  EXPECT_EQ(htab_hash_string(""), 0u);
  // Each step is hash * 67 + character - 113, so 'a' gives 97 - 113 = -16, wrapped to 32 bits.
  EXPECT_EQ(htab_hash_string("a"), 0xFFFFFFF0u);
  EXPECT_EQ(htab_hash_string("ab"), (0xFFFFFFF0u * 67 + 'b' - 113));

  struct {
    std::string bytes;
    hashval_t init;
    hashval_t want;
  } cases[] = {
      {"", 0, 0xbd49d10d},
      {"a", 0, 0x29eec818},
      {"hello, world", 0, 0x37a0e989},
      {"The quick brown fox jumps", 7, 0x1a353600},
  };
  for (const auto &c : cases)
    EXPECT_EQ(iterative_hash(c.bytes.data(), c.bytes.size(), c.init), c.want) << c.bytes;
  // Unaligned input hashes as aligned input does.
  alignas(8) unsigned char buf[48];
  for (int i = 0; i < 40; i++)
    buf[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(iterative_hash(buf, 40, 0x12345678), 0xfea49fe7u);
  alignas(8) unsigned char shifted[48];
  memcpy(shifted + 3, buf, 40);
  EXPECT_EQ(iterative_hash(shifted + 3, 40, 0x12345678), 0xfea49fe7u);

  EXPECT_EQ(hash_pointer(reinterpret_cast<void *>(uintptr_t(0x123456789abcdef0))), 0x694dd297u);
  int x, y;
  EXPECT_TRUE(eq_pointer(&x, &x));
  EXPECT_FALSE(eq_pointer(&x, &y));
}

}  // namespace
