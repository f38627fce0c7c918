// The string-keyed hash table and the string table.

#include "testutil.h"

#include <trove/objalloc.h>

#include <sys/mman.h>
#include <vector>

using namespace oxl_test;

namespace {

// Holds one table for the length of a test: the constructor sets it up and the destructor frees
// it, so an entry taken from it must not be used after its scope ends. It makes plain
// oxl_hash_entry entries; a test that needs a larger entry type sets up its own table.
struct Table {
  oxl_hash_table t;
  // Size 0 takes the default size. A test may pass a small one, such as 13, so that a few entries
  // are enough to reach the growth limit of 13 * 3 / 4 = 9.
  explicit Table(unsigned int size = 0)
  {
    bool ok = size ? oxl_hash_table_init_n(&t, oxl_hash_newfunc, sizeof(oxl_hash_entry), size)
                   : oxl_hash_table_init(&t, oxl_hash_newfunc, sizeof(oxl_hash_entry));
    // EXPECT rather than ASSERT, because ASSERT returns from the enclosing function in a way a
    // constructor does not allow.
    EXPECT_TRUE(ok);
  }
  ~Table() { oxl_hash_table_free(&t); }
};

TEST(Hash, KeyHashFollowsItsFormula)
{
  // h = 0; per byte: h += c + (c << 17); h ^= h >> 2; then the length the
  // same way.
  auto reference = [](const std::string &s) {
    uint64_t h = 0;
    // The loop variable is unsigned so that a byte such as 0xff adds 255; taken as a signed char
    // it would add -1 and spoil the sum.
    for (unsigned char c : s) {
      // For "a", c is 0x61: the sum is 0xc20061, and the xor with 0x308018 gives 0xf28079. The
      // length 1 then adds 0x20001, making 0xf4807a, and the last fold ends at 0xc9a064.
      h += c + (static_cast<uint64_t>(c) << 17);
      h ^= h >> 2;
    }
    uint32_t len = static_cast<uint32_t>(s.size());
    // The length term is worked out in 32 bits and widened afterwards, so bits shifted out at the
    // top are lost before the 64-bit addition.
    h += static_cast<uint32_t>(len + (len << 17));
    h ^= h >> 2;
    return h;
  };
  for (std::string s : {"", "a", ".text", "a much longer key with \xff bytes"}) {
    // No key in the list is 99 bytes long, so the check on len below fails if the function leaves
    // it unwritten.
    unsigned int len = 99;
    EXPECT_EQ(oxl_hash_hash(s.c_str(), &len), reference(s)) << s;
    EXPECT_EQ(len, s.size());
  }
  EXPECT_EQ(oxl_hash_hash("", nullptr), 0u);
}

TEST(Hash, LookupCreatesAndCopies)
{
  Table tab;
  EXPECT_EQ(tab.t.size, 4051u);
  // An unrelated error code is planted first: a lookup that either set or cleared the code would
  // change it.
  oxl_set_error(oxl_error_bad_value);
  EXPECT_EQ(oxl_hash_lookup(&tab.t, "absent", false, false), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value) << "not found is no error";

  char key[] = "transient";
  oxl_hash_entry *copied = oxl_hash_lookup(&tab.t, key, true, true);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->string, key);
  // The replacement has the same nine characters as the key, so it fits the array; an entry still
  // pointing at key would now read "changed!!".
  strcpy(key, "changed!!");
  EXPECT_STREQ(copied->string, "transient");
  EXPECT_EQ(oxl_hash_lookup(&tab.t, "transient", false, false), copied);

  // Without copying, the entry keeps the caller's pointer, so the key has to live as long as the
  // entry does.
  static const char kept[] = "kept";
  oxl_hash_entry *same = oxl_hash_lookup(&tab.t, kept, true, false);
  EXPECT_EQ(same->string, kept);
  EXPECT_EQ(oxl_hash_lookup(&tab.t, "kept", true, false), same) << "found, not made twice";
  // The two are "transient" and "kept": the failed lookup of "absent" and the repeated ones added
  // nothing.
  EXPECT_EQ(tab.t.count, 2u);

  // A null key is reported on stderr, yet the call goes on and returns an entry.
  std::string err = capture_stderr([&] { EXPECT_NE(oxl_hash_lookup(&tab.t, nullptr, true, false), nullptr); });
  EXPECT_NE(err.find("assertion fail"), std::string::npos);
  EXPECT_EQ(oxl_hash_lookup(&tab.t, "", false, false)->string, std::string(""));
}

// A lookup given the key's hash meets the entries of plain lookups, and a
// copy of a new key is whole although its length was not given.
TEST(Hash, LookupWithAKnownHash)
{
  Table tab;
  oxl_hash_entry *made = oxl_hash_lookup(&tab.t, "made", true, false);
  // Getting the same pointer back shows that both ways of looking up agree on the hash and the
  // bucket.
  EXPECT_EQ(oxl_hash_lookup_hashed(&tab.t, "made", oxl_hash_hash("made", nullptr), false, false), made);
  char key[] = "a longer transient key";
  oxl_hash_entry *copied = oxl_hash_lookup_hashed(&tab.t, key, oxl_hash_hash(key, nullptr), true, true);
  ASSERT_NE(copied, nullptr);
  strcpy(key, "changed");
  EXPECT_STREQ(copied->string, "a longer transient key");
  EXPECT_EQ(oxl_hash_lookup(&tab.t, "a longer transient key", false, false), copied);
  EXPECT_EQ(oxl_hash_lookup_hashed(&tab.t, "absent", oxl_hash_hash("absent", nullptr), false, false), nullptr);
  EXPECT_EQ(tab.t.count, 2u);
}

TEST(Hash, GrowthTakesTheNextPrime)
{
  Table tab;
  // The keys are complete before the first lookup because the entries point into them; a later
  // push_back could move the strings and leave those pointers dangling.
  std::vector<std::string> keys;
  for (int i = 0; i < 3100; i++)
    keys.push_back("k" + std::to_string(i));
  // The limit is three quarters of the size in whole numbers: 4051 * 3 / 4 = 3038. So 3038 entries
  // still fit, and the next one makes the table grow.
  for (int i = 0; i < 3038; i++)
    oxl_hash_lookup(&tab.t, keys[i].c_str(), true, false);
  EXPECT_EQ(tab.t.size, 4051u);
  oxl_hash_lookup(&tab.t, keys[3038].c_str(), true, false);
  EXPECT_EQ(tab.t.size, 4093u) << "at the 3039th entry";
  // Growth has to carry every entry over to its bucket in the new size, or some of these lookups
  // would miss.
  for (int i = 0; i < 3039; i++)
    EXPECT_NE(oxl_hash_lookup(&tab.t, keys[i].c_str(), false, false), nullptr);
}

TEST(Hash, TraverseFreezesTheTable)
{
  Table tab(13);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; i++)
    keys.push_back("key" + std::to_string(i));
  // Five entries stay below the limit of 9, so the table still has 13 buckets when the walk
  // starts.
  for (int i = 0; i < 5; i++)
    oxl_hash_lookup(&tab.t, keys[i].c_str(), true, false);

  // The callback is a plain function pointer and cannot capture, so what it needs travels through
  // the data argument.
  struct State {
    oxl_hash_table *t;
    std::vector<std::string> *keys;
    int next = 5;
    int visits = 0;
  } st{&tab.t, &keys};
  oxl_hash_traverse(
      &tab.t,
      [](oxl_hash_entry *, void *data) {
        auto *s = static_cast<State *>(data);
        s->visits++;
        // The walk may also reach entries made here, so the number of visits is not fixed; the
        // bound on next keeps it inside keys. The five first entries alone lead to 20 insertions,
        // hence at least 25 entries against a limit of 9.
        for (int i = 0; i < 4 && s->next < 40; i++)
          oxl_hash_lookup(s->t, (*s->keys)[s->next++].c_str(), true, false);
        return true;
      },
      &st);
  EXPECT_EQ(tab.t.size, 13u) << "no growth during the walk";
  EXPECT_FALSE(tab.t.frozen);
  EXPECT_GT(tab.t.count, 13u * 3 / 4);
  oxl_hash_lookup(&tab.t, "one more", true, true);
  EXPECT_EQ(tab.t.size, 31u) << "the next insertion may grow it";

  int seen = 0;
  // The counter is raised before it is compared, so visits 1 and 2 return true and visit 3 returns
  // false with seen at 3.
  oxl_hash_traverse(
      &tab.t, [](oxl_hash_entry *, void *data) { return ++*static_cast<int *>(data) < 3; }, &seen);
  EXPECT_EQ(seen, 3) << "stops at the first false";
}

TEST(Hash, RenameAndReplace)
{
  Table tab(13);
  oxl_hash_entry *e = oxl_hash_lookup(&tab.t, "before", true, false);
  // The entry itself stays and is moved to the bucket of its new key, so pointers to it remain
  // good and its stored hash changes.
  oxl_hash_rename(&tab.t, "after", e);
  EXPECT_EQ(oxl_hash_lookup(&tab.t, "before", false, false), nullptr);
  EXPECT_EQ(oxl_hash_lookup(&tab.t, "after", false, false), e);
  EXPECT_EQ(e->hash, oxl_hash_hash("after", nullptr));

  // The new entry comes from the table's own memory and is filled from the old one before the
  // swap, so it already has the key and hash that lookups compare.
  auto *nw = static_cast<oxl_hash_entry *>(oxl_hash_allocate(&tab.t, sizeof(oxl_hash_entry)));
  *nw = *e;
  oxl_hash_replace(&tab.t, e, nw);
  EXPECT_EQ(oxl_hash_lookup(&tab.t, "after", false, false), nw);

  // The threadsafe style runs the test program anew for each death check instead of going on from
  // a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This entry was never put in a table. Renaming or replacing it finds nothing to unlink, which
  // ends the process with status 1.
  oxl_hash_entry stranger{nullptr, "x", 5};
  EXPECT_EXIT(oxl_hash_rename(&tab.t, "y", &stranger), testing::ExitedWithCode(1), "internal error");
  EXPECT_EXIT(oxl_hash_replace(&tab.t, &stranger, nw), testing::ExitedWithCode(1), "internal error");
}

TEST(Hash, OrderKeepingTableWalksInTheOrderOfMaking)
{
  // Growth and replacement keep the order; entries made during a walk are
  // visited after the others.
  Table tab(13);
  // Order keeping is switched on while the table is still empty, so it covers every entry from the
  // first.
  ASSERT_TRUE(oxl_hash_table_keep_order(&tab.t));
  std::vector<std::string> keys;
  // 7919 shares no factor with 1000, so the 300 keys differ, and they come out scattered: k0,
  // k919, k838, k757. Neither sorting nor counting up would give the order of making by chance.
  for (int i = 0; i < 300; i++)
    keys.push_back("k" + std::to_string((i * 7919) % 1000));
  std::vector<oxl_hash_entry *> made;
  for (const std::string &k : keys)
    made.push_back(oxl_hash_lookup(&tab.t, k.c_str(), true, false));
  EXPECT_GT(tab.t.size, 300u) << "grown";
  // Comparing pointers shows that growth relinks the entries that exist rather than making new
  // ones.
  for (size_t i = 0; i < keys.size(); i++)
    EXPECT_EQ(oxl_hash_lookup(&tab.t, keys[i].c_str(), false, false), made[i]) << keys[i];

  auto *nw = static_cast<oxl_hash_entry *>(oxl_hash_allocate(&tab.t, sizeof(oxl_hash_entry)));
  *nw = *made[100];
  oxl_hash_replace(&tab.t, made[100], nw);
  // The expected order takes the new entry at position 100, so the walk must meet it in the old
  // one's place and not at the end.
  made[100] = nw;

  struct State {
    oxl_hash_table *t;
    std::vector<oxl_hash_entry *> seen;
  } st{&tab.t, {}};
  oxl_hash_traverse(
      &tab.t,
      [](oxl_hash_entry *e, void *data) {
        auto *s = static_cast<State *>(data);
        s->seen.push_back(e);
        // The entry is made on the very first visit, so if it is seen last that comes from the
        // order kept, not from a late insertion.
        if (s->seen.size() == 1)
          oxl_hash_lookup(s->t, "made during the walk", true, false);
        return true;
      },
      &st);
  // An ASSERT, since std::equal below reads as many elements of seen as made has and would run
  // past a shorter vector.
  ASSERT_EQ(st.seen.size(), made.size() + 1);
  EXPECT_TRUE(std::equal(made.begin(), made.end(), st.seen.begin()));
  EXPECT_STREQ(st.seen.back()->string, "made during the walk");
}

TEST(Hash, LargeTableKeepsItsEntriesApartFromTheArena)
{
  // Past some thousands of entries a table's entries and buckets live in
  // blocks of their own: every entry keeps its payload, and releasing the
  // arena's blocks from a mark (as an unneeded library's symbols are
  // undone) leaves the entries made since intact.
  struct Entry {
    // The base entry comes first so that a pointer to it is also a pointer to the Entry, which the
    // casts here depend on.
    oxl_hash_entry root;
    uint32_t payload[3];  // an odd size: entries stay aligned
  };
  static_assert(sizeof(Entry) % 16 != 0);
  // A null e asks for a fresh entry; a non-null one was already allocated by the caller and is
  // passed through. The size must match the one given to oxl_hash_table_init.
  auto newfunc = [](oxl_hash_entry *e, oxl_hash_table *t, const char *) -> oxl_hash_entry * {
    return e != nullptr ? e : static_cast<oxl_hash_entry *>(_oxl_hash_allocate_entry(t, sizeof(Entry)));
  };
  oxl_hash_table t;
  ASSERT_TRUE(oxl_hash_table_init(&t, newfunc, sizeof(Entry)));
  ASSERT_TRUE(oxl_hash_table_keep_order(&t));
  constexpr unsigned int n = 200000;
  std::vector<std::string> keys;
  keys.reserve(n);
  for (unsigned int i = 0; i < n; i++)
    keys.push_back("sym" + std::to_string(i));
  void *mark = nullptr;
  for (unsigned int i = 0; i < n; i++) {
    // Half way through, a one-byte block is taken from the arena as a mark; 100000 entries are
    // made before it and 100000 after.
    if (i == n / 2)
      mark = oxl_hash_allocate(&t, 1);
    auto *e = reinterpret_cast<Entry *>(oxl_hash_lookup(&t, keys[i].c_str(), true, false));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(Entry), 0u);
    e->payload[0] = i;
    // The first and last payload words hold i and its complement, so a neighbour written over
    // either end of the entry shows up in the second loop.
    e->payload[2] = ~i;
  }
  EXPECT_NE(t.huge_blocks, nullptr);
  EXPECT_GT(t.size, n);
  // objalloc frees the given block together with everything allocated after it. Entries made since
  // the mark survive only if they lie outside the arena.
  objalloc_free_block(static_cast<objalloc *>(t.memory), mark);
  for (unsigned int i = 0; i < n; i++) {
    auto *e = reinterpret_cast<Entry *>(oxl_hash_lookup(&t, keys[i].c_str(), false, false));
    ASSERT_NE(e, nullptr) << keys[i];
    EXPECT_EQ(e->payload[0], i);
    EXPECT_EQ(e->payload[2], ~i);
  }
  oxl_hash_table_free(&t);
  EXPECT_EQ(t.huge_blocks, nullptr);
}

// Fresh anonymous memory of size bytes, or null.
char *map_fresh(size_t size)
{
  // Private anonymous memory reads as zero and normally has no pages behind it until it is
  // touched, which is the state the populater is meant to change.
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it is turned into the null the
  // caller tests for.
  return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}

TEST(Populater, MakesPagesPresentAndLeavesWhatIsClaimedAlone)
{
  // One at a time in the process.
  oxl_populater *p = _oxl_populater_start();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(_oxl_populater_start(), nullptr);

  // A long job keeps the worker busy while the others are claimed back:
  // whole (b) and in part (the middle of c).  What the owner writes there
  // after the claim must stay; the rest is present and still zero.
  constexpr size_t page = 4096;
  constexpr size_t big = 32 << 20, size = 4 << 20;
  char *a = map_fresh(big), *b = map_fresh(size), *c = map_fresh(3 * size);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  // The 32 MiB job is queued first, so the two smaller ones are likely still waiting when they are
  // claimed.
  _oxl_populater_add(p, a, big);
  _oxl_populater_add(p, b, size);
  _oxl_populater_add(p, c, 3 * size);
  // The claim has to come back before the owner writes; from then on the worker must leave those
  // pages alone.
  _oxl_populater_claim(p, b, size);
  memset(b, 0x5a, size);
  _oxl_populater_claim(p, c + size, size);
  memset(c + size, 0xa5, size);
  _oxl_populater_wait(p);
  for (size_t at = 0; at < size; at += page) {
    ASSERT_EQ(static_cast<unsigned char>(b[at]), 0x5a) << at;
    ASSERT_EQ(static_cast<unsigned char>(c[size + at]), 0xa5) << at;
  }
  // mincore fills one byte per page, here 12 MiB / 4096 = 3072, and the low bit tells whether the
  // page is present. It is asked before c is read, because a read would itself bring a page in.
  std::vector<unsigned char> present(3 * size / page);
  ASSERT_EQ(mincore(c, 3 * size, present.data()), 0);
  // i runs over the 1024 pages of the first third and, with 2048 added, those of the last; the
  // middle third was claimed.
  for (size_t i = 0; i < size / page; i++) {
    EXPECT_TRUE(present[i] & 1) << i;
    EXPECT_TRUE(present[2 * size / page + i] & 1) << i;
    EXPECT_EQ(c[i * page], 0);
    EXPECT_EQ(c[2 * size + i * page], 0);
  }

  // Stopping with work queued drops it: the memory may go at once.
  _oxl_populater_add(p, a, big);
  // The stop has to be complete before the memory is unmapped, or the worker could touch addresses
  // that are gone. It also frees the one place a populater may take, so the next start succeeds.
  _oxl_populater_stop(p);
  munmap(a, big);
  munmap(b, size);
  munmap(c, 3 * size);
  p = _oxl_populater_start();
  EXPECT_NE(p, nullptr);
  _oxl_populater_stop(p);
}

TEST(Hash, DefaultSizeChoice)
{
  // The default size is a global that other tests in this process use, so it is put back before
  // the test ends.
  unsigned int saved = oxl_default_hash_table_size;
  EXPECT_EQ(oxl_hash_set_default_size(4000), 4091u);
  EXPECT_EQ(oxl_default_hash_table_size, 4091u);
  // A request is raised to the next size on offer, 4000 to 4091 and 1 to 31; one that matches
  // stays, and one beyond the largest gets the largest, 65537.
  EXPECT_EQ(oxl_hash_set_default_size(100000), 65537u);
  EXPECT_EQ(oxl_hash_set_default_size(32749), 32749u);
  EXPECT_EQ(oxl_hash_set_default_size(1), 31u);
  oxl_default_hash_table_size = saved;
  Table tab(13);
  EXPECT_EQ(oxl_hash_allocate(&tab.t, 0) != nullptr, true);
}

TEST(StringTable, OffsetsInOrderOfAddition)
{
  oxl_strtab *tab = _oxl_stringtab_init();
  EXPECT_EQ(_oxl_stringtab_add(tab, "abc", true, false), 0u);
  // "abc" and its terminating zero take bytes 0 to 3, so "de" starts at 4 and ends the table at 7.
  EXPECT_EQ(_oxl_stringtab_add(tab, "de", true, false), 4u);
  EXPECT_EQ(_oxl_stringtab_add(tab, "abc", true, false), 0u) << "equal strings share an offset";
  EXPECT_EQ(_oxl_stringtab_size(tab), 7u);
  EXPECT_EQ(_oxl_stringtab_add(tab, "de", false, true), 7u) << "without hashing, a new copy";
  EXPECT_EQ(_oxl_stringtab_add(tab, "de", false, false), 10u);
  EXPECT_EQ(_oxl_stringtab_size(tab), 13u);

  oxl_target t = make_target("fake");
  TargetListGuard guard({&t}, &t);
  oxl *out = oxl_create("strtab", nullptr);
  ASSERT_TRUE(oxl_make_writable(out));
  ASSERT_TRUE(_oxl_stringtab_emit(out, tab));
  auto *bim = static_cast<oxl_in_memory *>(out->iostream);
  // The length is given explicitly because the data holds zero bytes, at which a plain C string
  // would stop.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bim->buffer), bim->size), std::string("abc\0de\0de\0de\0", 13));
  oxl_close_all_done(out);
  // Emitting does not use up the table; the test still owns it.
  _oxl_stringtab_free(tab);
}

TEST(StringTable, LengthPrefixes)
{
  oxl_strtab *tab = _oxl_xcoff_stringtab_init();
  // Two length bytes precede each string and offsets point past them: "abc" is at 2 and ends at 6,
  // the next prefix fills 6 and 7, and "de" is at 8, giving 11 bytes in all.
  EXPECT_EQ(_oxl_stringtab_add(tab, "abc", true, true), 2u);
  EXPECT_EQ(_oxl_stringtab_add(tab, "de", true, true), 8u);
  EXPECT_EQ(_oxl_stringtab_add(tab, "abc", true, true), 2u);
  EXPECT_EQ(_oxl_stringtab_size(tab), 11u);

  oxl_target t = make_target("fake-be");
  // The prefixes are written through the target's 16-bit store, so a big-endian one gives 0, 4 for
  // "abc": the length counts the terminating zero.
  t.data_put_16 = oxl_putb16;
  TargetListGuard guard({&t}, &t);
  oxl *out = oxl_create("strtab", nullptr);
  ASSERT_TRUE(oxl_make_writable(out));
  ASSERT_TRUE(_oxl_stringtab_emit(out, tab));
  auto *bim = static_cast<oxl_in_memory *>(out->iostream);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bim->buffer), bim->size), std::string("\0\4abc\0\0\3de\0", 11))
      << "lengths in the data byte order";
  oxl_close_all_done(out);
  _oxl_stringtab_free(tab);
}

}  // namespace
