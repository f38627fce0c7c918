// The ELF string-table builder: every string section the library writes
// (section names, symbol names, the dynamic string table) is built here.
//
// Each distinct string is one entry of a hash table and gets the next
// small index when it is first referenced; an index carries a reference
// count.  Finalizing keeps only referenced strings, sorts them by their
// reversed text so that a string that ends another lies next to the
// longest one that ends with it, lets it share that one's bytes, and gives
// every index its offset:
//   "d", "bcd", "abcd"  ->  \0 a b c d \0   ("abcd" 1, "bcd" 2, "d" 4)
// An entry's length is its size with the NUL until finalizing; after, the
// bytes it owns, or minus its size when it shares another's tail.

#include "elf-write.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

struct elf_strtab_entry {
  oxl_hash_entry root;
  int len;
  unsigned int refcount;
  union {
    size_t index;              // before finalizing (all ones: none yet)
    elf_strtab_entry *suffix;  // while finalizing: the entry whose tail it shares
    oxl_size_type offset;      // after
  } u;
};

namespace {

constexpr size_t INITIAL_SLOTS = 64;

oxl_hash_entry *elf_strtab_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *string)
{
  if (entry == nullptr) {
    // An entry made before it was put in the table goes there as it is.
    auto *tab = reinterpret_cast<elf_strtab_hash *>(table);
    if (tab->adopt != nullptr) {
      entry = &tab->adopt->root;
      tab->adopt = nullptr;
      return entry;
    }
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(elf_strtab_entry)));
  }
  if (entry == nullptr)
    return nullptr;
  entry = oxl_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *ret = reinterpret_cast<elf_strtab_entry *>(entry);
    ret->u.index = static_cast<size_t>(-1);
    ret->refcount = 0;
    ret->len = 0;
  }
  return entry;
}

// Misuse is reported and refused.
bool index_ok(const elf_strtab_hash *tab, size_t idx)
{
  if (idx >= tab->size) {
    oxl_assert("elf-strtab", __LINE__);
    return false;
  }
  return true;
}

// Compares two strings from their last bytes backwards; a string that is
// the tail of the other sorts first.
int strrevcmp(const void *a, const void *b)
{
  const elf_strtab_entry *A = *static_cast<elf_strtab_entry *const *>(a);
  const elf_strtab_entry *B = *static_cast<elf_strtab_entry *const *>(b);
  // The lengths of the texts, without the NULs.
  unsigned int lenA = static_cast<unsigned int>(A->len - 1);
  unsigned int lenB = static_cast<unsigned int>(B->len - 1);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(A->root.string) + lenA - 1;
  const unsigned char *t = reinterpret_cast<const unsigned char *>(B->root.string) + lenB - 1;
  int l = lenA < lenB ? static_cast<int>(lenA) : static_cast<int>(lenB);
  while (l) {
    if (*s != *t)
      return static_cast<int>(*s) - static_cast<int>(*t);
    s--;
    t--;
    l--;
  }
  return static_cast<int>(lenA) - static_cast<int>(lenB);
}

// Twelve bytes, the tail in two halves: a large table has hundreds of
// thousands of them.
struct keyed {
  uint32_t tail_lo;
  uint32_t tail_hi;  // the last bytes, the last one highest; zeros past the start
  uint32_t idx;      // the entry's index

  uint64_t tail() const
  {
    if constexpr (std::endian::native == std::endian::little) {
      // One load, which the sort's passes do millions of times.
      uint64_t t;
      memcpy(&t, this, sizeof t);
      return t;
    }
    return static_cast<uint64_t>(tail_hi) << 32 | tail_lo;
  }
};
static_assert(sizeof(keyed) == 12 && alignof(keyed) <= alignof(oxl_hash_entry *));
static_assert(offsetof(keyed, tail_lo) == 0 && offsetof(keyed, tail_hi) == 4);

// The order of the keys: by tail, then by the whole text.
struct key_less {
  elf_strtab_entry *const *array;
  bool operator()(const keyed &a, const keyed &b) const
  {
    if (a.tail() != b.tail())
      return a.tail() < b.tail();
    return strrevcmp(&array[a.idx], &array[b.idx]) < 0;
  }
};

// Sorts keys that agree on the top byte of their tails by the bytes below,
// the lowest first, each pass a stable move between k and other; a byte
// all of them agree on takes no pass.  Keys of equal tails are then put in
// the order of their whole text.
void sort_lower_bytes(elf_strtab_entry *const *array, keyed *k, keyed *other, size_t n)
{
  if (n <= 64) {
    std::sort(k, k + n, key_less{array});
    return;
  }
  size_t count[7][256] = {};
  for (size_t i = 0; i < n; i++) {
    const uint64_t t = k[i].tail();
    for (int b = 0; b < 7; b++)
      ++count[b][(t >> (8 * b)) & 0xff];
  }
  keyed *from = k;
  keyed *to = other;
  for (int b = 0; b < 7; b++) {
    const int shift = 8 * b;
    size_t *place = count[b];
    if (place[(from[0].tail() >> shift) & 0xff] == n)
      continue;
    size_t at = 0;
    for (int v = 0; v < 256; v++) {
      const size_t c = place[v];
      place[v] = at;
      at += c;
    }
    for (size_t i = 0; i < n; i++)
      to[place[(from[i].tail() >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != k)
    memcpy(k, from, n * sizeof(keyed));
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && k[j].tail() == k[i].tail())
      j++;
    if (j - i > 1)
      std::sort(k + i, k + j, key_less{array});
    i = j;
  }
}

// The groups of a large table are sorted by a few threads besides the
// caller's, each taking the next group left: a group's sort reads the
// entries and their strings, which nothing writes meanwhile, and writes
// only the group's keys and spare room of the thread's own.
constexpr size_t sort_threads_min_keys = 65536;
constexpr unsigned int sort_max_threads = 3;

struct key_group {
  keyed *k;
  size_t n;
};

struct group_sorts {
  elf_strtab_entry *const *array;
  const key_group *groups;
  size_t count;
  std::atomic<size_t> next{0};
};

void sort_taken_groups(group_sorts &w)
{
  oxl_heap_ptr<keyed[]> spare;
  size_t spare_n = 0;
  for (size_t i; (i = w.next.fetch_add(1, std::memory_order_relaxed)) < w.count;) {
    const key_group &g = w.groups[i];
    if (spare_n < g.n) {
      // Plain malloc: a failure only makes the sort slower.
      spare.reset(static_cast<keyed *>(malloc(g.n * sizeof(keyed))));
      spare_n = spare ? g.n : 0;
    }
    if (spare)
      sort_lower_bytes(w.array, g.k, spare.get(), g.n);
    else
      std::sort(g.k, g.k + g.n, key_less{w.array});
  }
}

void *group_sort_thread(void *arg)
{
  sort_taken_groups(*static_cast<group_sorts *>(arg));
  return nullptr;
}

// Sorts the groups of count[v] keys each, in order from k, with threads;
// false, having done nothing, when none would start or the link is too
// small for them.
bool sort_groups_in_threads(elf_strtab_entry *const *array, keyed *k, size_t n, const size_t *count)
{
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < sort_threads_min_keys || cpus < 2)
    return false;
  key_group groups[256];
  size_t ngroups = 0, at = 0;
  for (int v = 0; v < 256; v++) {
    if (count[v] > 1)
      groups[ngroups++] = {k + at, count[v]};
    at += count[v];
  }
  if (ngroups < 2)
    return false;
  // The largest first, so that the last ones taken are short.
  std::sort(groups, groups + ngroups, [](const key_group &a, const key_group &b) { return a.n > b.n; });
  group_sorts w;
  w.array = array;
  w.groups = groups;
  w.count = ngroups;
  const auto want =
      static_cast<unsigned int>(std::min<size_t>({sort_max_threads, ngroups - 1, static_cast<size_t>(cpus) - 1}));
  pthread_t threads[sort_max_threads];
  const unsigned int started = _oxl_start_workers(threads, want, group_sort_thread, &w, 0, 0);
  sort_taken_groups(w);
  for (unsigned int i = 0; i < started; i++)
    pthread_join(threads[i], nullptr);
  return true;
}

// Sorts the keys: put in place by the top byte of their tails (the last
// byte of the text), then each group by the bytes below through spare
// room, which the groups share; the room is made when too small, and
// without it a group is sorted by comparisons.  The text bytes are never
// NUL, so a shorter string padded with zeros sorts before a longer one
// with the same tail, as strrevcmp has it.
void sort_keys(elf_strtab_entry *const *array, keyed *k, size_t n, keyed *spare, size_t spare_n)
{
  size_t count[256] = {};
  for (size_t i = 0; i < n; i++)
    ++count[k[i].tail() >> 56];
  size_t next[256], end[256];
  size_t at = 0, largest = 0;
  for (int v = 0; v < 256; v++) {
    next[v] = at;
    at += count[v];
    end[v] = at;
    largest = count[v] > largest ? count[v] : largest;
  }
  for (unsigned int v = 0; v < 256; v++)
    while (next[v] < end[v]) {
      const auto d = static_cast<unsigned int>(k[next[v]].tail() >> 56);
      if (d == v)
        ++next[v];
      else
        std::swap(k[next[v]], k[next[d]++]);
    }
  if (sort_groups_in_threads(array, k, n, count))
    return;
  oxl_heap_ptr<keyed[]> own;
  if (spare_n < largest) {
    // Plain malloc: a failure only makes the sort slower.
    own.reset(static_cast<keyed *>(malloc(largest * sizeof(keyed))));
    spare = own.get();
  }
  for (int v = 0; v < 256; v++) {
    keyed *group = k + (end[v] - count[v]);
    if (count[v] < 2)
      continue;
    if (spare != nullptr)
      sort_lower_bytes(array, group, spare, count[v]);
    else
      std::sort(group, group + count[v], key_less{array});
  }
}

// Each string's last eight bytes, reversed into one number, settle most
// comparisons without reading the strings, which lie all over memory in a
// large link.
keyed tail_key(const elf_strtab_entry *e, size_t idx)
{
  const int len = e->len - 1;  // the text without its NUL
  const auto *end = reinterpret_cast<const unsigned char *>(e->root.string) + len;
  uint64_t tail = 0;
  if (len >= 8) {
    // One load: the last byte goes to the top, the eighth from last to the bottom.
    memcpy(&tail, end - 8, sizeof tail);
    if constexpr (std::endian::native == std::endian::big)
      tail = __builtin_bswap64(tail);
  } else {
    for (int k = 1; k <= len; k++)
      tail |= static_cast<uint64_t>(end[-k]) << (64 - 8 * k);
  }
  return {static_cast<uint32_t>(tail), static_cast<uint32_t>(tail >> 32), static_cast<uint32_t>(idx)};
}

// Whether the string of tail e may be the tail of the one of tail a, both
// of its tail_key: a text shorter than eight bytes is all in its tail,
// zeros below it, and a longer one must end in the same eight bytes.
bool may_end(uint64_t a, uint64_t e)
{
  if (e == 0)
    return true;
  const int unused = std::countr_zero(e) / 8;  // zero bytes below the text
  if (unused == 0)
    return a == e;
  const uint64_t text = ~uint64_t{0} << (8 * unused);
  return (a & text) == e && (a & ~text) != 0;
}

// Whether b is the tail of a, which is longer (lengths with the NUL).
bool is_suffix(const elf_strtab_entry *a, const elf_strtab_entry *b)
{
  if (a->len <= b->len)
    return false;
  return memcmp(a->root.string + (a->len - b->len), b->root.string, static_cast<size_t>(b->len - 1)) == 0;
}

// Every offset was asked for as often as its string was referenced.
void refs_all_taken(const elf_strtab_hash *tab)
{
  for (size_t i = 1; i < tab->size; i++)
    OXL_ASSERT(tab->refs[i] == 0);
}

// The indices that stand for additions put off are this bit and their
// number; the table's own stay below it.
constexpr size_t LATER_BIT = size_t{1} << 31;
// The index of an addition put off that was not made.
constexpr uint32_t LATER_NONE = 0xffffffff;

}  // namespace

struct elf_strtab_later {
  const char *str;
  uint64_t hash;
};

elf_strtab_hash *_oxl_elf_strtab_init()
{
  auto *table = static_cast<elf_strtab_hash *>(oxl_zmalloc(sizeof(elf_strtab_hash)));
  if (table == nullptr)
    return nullptr;
  if (!oxl_hash_table_init(&table->table, elf_strtab_hash_newfunc, sizeof(elf_strtab_entry))) {
    free(table);
    return nullptr;
  }
  // The strings are kept in order of addition: the table only finds them,
  // and names much alike must not share its chains.
  table->table.hash_func = _oxl_spread_name_hash;
  table->sec_size = 0;
  table->size = 1;
  table->alloced = INITIAL_SLOTS;
  table->array = static_cast<elf_strtab_entry **>(oxl_malloc2(table->alloced, sizeof(elf_strtab_entry *)));
  if (table->array == nullptr) {
    oxl_hash_table_free(&table->table);
    free(table);
    return nullptr;
  }
  table->array[0] = nullptr;
  return table;
}

void _oxl_elf_strtab_free(elf_strtab_hash *tab)
{
  if (tab == nullptr)
    return;
  oxl_hash_table_free(&tab->table);
  free(tab->array);
  free(tab->text);
  free(tab->offsets);
  free(tab->refs);
  free(tab->later);
  free(tab->later_index);
  free(tab->unhashed);
  free(tab);
}

namespace {

// The index of a string found or just entered, given one on first use.
size_t take_index(elf_strtab_hash *tab, elf_strtab_entry *entry, const char *str)
{
  if (entry->len == 0) {
    const size_t len = strlen(str) + 1;
    // The length must be a positive int, as tails are marked by its sign.
    if (len > 0x7fffffff) {
      oxl_assert("elf-strtab", __LINE__);
      oxl_set_error(oxl_error_bad_value);
      return ELF_STRTAB_FAILED;
    }
    if (tab->size >= LATER_BIT) {
      oxl_set_error(oxl_error_no_memory);
      return ELF_STRTAB_FAILED;
    }
    if (tab->size == tab->alloced) {
      // A failed growth keeps the table it had: the string stays without
      // an index, and the caller learns of the failure.
      auto *grown =
          static_cast<elf_strtab_entry **>(oxl_realloc2(tab->array, tab->alloced * 2, sizeof(elf_strtab_entry *)));
      if (grown == nullptr)
        return ELF_STRTAB_FAILED;
      tab->array = grown;
      tab->alloced *= 2;
    }
    entry->len = static_cast<int>(len);
    entry->u.index = tab->size++;
    tab->array[entry->u.index] = entry;
  }
  ++entry->refcount;
  return entry->u.index;
}

}  // namespace

namespace {

// Puts the entries of unique additions in the hash table, where any other
// addition must find them; false when the table lacks its buckets.
bool hash_unhashed(elf_strtab_hash *tab)
{
  oxl_hash_table *table = &tab->table;
  if (table->table == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  const size_t n = tab->unhashed_count;
  tab->unhashed_count = 0;
  const uint64_t entries = static_cast<uint64_t>(table->count) + n;
  if (entries < UINT32_MAX / 2)
    oxl_hash_table_reserve(table, static_cast<unsigned int>(entries));
  for (size_t i = 0; i < n; i++) {
    elf_strtab_entry *e = tab->array[tab->unhashed[i]];
    tab->adopt = e;
    // The entry itself is linked in: it cannot fail to be made.
    oxl_hash_insert(table, e->root.string, e->root.hash);
    tab->adopt = nullptr;
  }
  return true;
}

// The addition of a string of known hash, whatever waits.
size_t add_known(elf_strtab_hash *tab, const char *str, uint64_t hash)
{
  oxl_hash_table *table = &tab->table;
  if (tab->unhashed_count != 0 && !hash_unhashed(tab))
    return ELF_STRTAB_FAILED;
  if (table->table == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return ELF_STRTAB_FAILED;
  }
  oxl_hash_entry *found = table->table[hash % table->size];
  while (found != nullptr && (found->hash != hash || strcmp(found->string, str) != 0))
    found = found->next;
  if (found == nullptr)
    found = oxl_hash_insert(table, str, hash);
  if (found == nullptr)
    return ELF_STRTAB_FAILED;
  return take_index(tab, reinterpret_cast<elf_strtab_entry *>(found), str);
}

// Makes room for one more of n, doubling from a first 256; false when
// there is none.
template <typename T>
bool room_for_one(T *&list, size_t used, size_t &cap)
{
  if (used < cap)
    return true;
  const size_t want = cap != 0 ? cap * 2 : 256;
  auto *grown = static_cast<T *>(oxl_realloc2(list, want, sizeof(T)));
  if (grown == nullptr)
    return false;
  list = grown;
  cap = want;
  return true;
}

// The addition of a string no other unique addition has: one added
// otherwise is found in the hash table, and a new one's entry stays out of
// it, which then keeps only the few others.
size_t add_unique(elf_strtab_hash *tab, const char *str, uint64_t hash)
{
  oxl_hash_table *table = &tab->table;
  if (table->table == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return ELF_STRTAB_FAILED;
  }
  // An empty hash table, as a large link's .dynstr most often has, is not
  // looked in at all.
  oxl_hash_entry *found = table->count != 0 ? table->table[hash % table->size] : nullptr;
  while (found != nullptr && (found->hash != hash || strcmp(found->string, str) != 0))
    found = found->next;
  if (found != nullptr)
    return take_index(tab, reinterpret_cast<elf_strtab_entry *>(found), str);
  // Without room in the list the entry goes in the table at once.
  if (!room_for_one(tab->unhashed, tab->unhashed_count, tab->unhashed_cap))
    return add_known(tab, str, hash);
  if (tab->spare_left == 0) {
    // Blocks of a few entries first, then of up to a thousand: a large
    // link makes them by the hundred thousand.
    const size_t n = tab->spare_block == 0 ? 16 : std::min<size_t>(tab->spare_block * 2, 1024);
    tab->spare = static_cast<elf_strtab_entry *>(
        oxl_hash_allocate(table, static_cast<unsigned int>(n * sizeof(elf_strtab_entry))));
    if (tab->spare == nullptr)
      return ELF_STRTAB_FAILED;
    tab->spare_left = tab->spare_block = n;
  }
  elf_strtab_entry *entry = tab->spare++;
  --tab->spare_left;
  entry->root.next = nullptr;
  entry->root.string = str;
  entry->root.hash = hash;
  entry->len = 0;
  entry->refcount = 0;
  entry->u.index = static_cast<size_t>(-1);
  const size_t idx = take_index(tab, entry, str);
  if (idx != ELF_STRTAB_FAILED)
    tab->unhashed[tab->unhashed_count++] = static_cast<uint32_t>(idx);
  return idx;
}

// The bucket of a hash, or the first entry of its chain.
inline void fetch_ahead(const oxl_hash_table *table, uint64_t hash, bool chain)
{
  oxl_hash_entry *const *bucket = &table->table[hash % table->size];
  if (!chain)
    __builtin_prefetch(bucket);
  else if (*bucket != nullptr)
    __builtin_prefetch(*bucket);
}

// Makes the additions put off, in their order, with room made for them
// first: the buckets and the entries of a large run lie all over memory,
// so each string's bucket is fetched sixteen ahead of its turn, and its
// chain and text eight ahead.
bool make_later(elf_strtab_hash *tab)
{
  const size_t n = tab->later_count;
  if (n == 0)
    return !tab->later_failed;
  tab->later_count = 0;
  const elf_strtab_later *w = tab->later;
  uint32_t *index = tab->later_index + (tab->later_ids - n);
  const uint64_t entries = static_cast<uint64_t>(tab->table.count) + n;
  if (tab->table.table != nullptr && entries < UINT32_MAX / 2)
    oxl_hash_table_reserve(&tab->table, static_cast<unsigned int>(entries));
  if (tab->size + n > tab->alloced) {
    // The size growth by doubling would reach; without it, it grows so.
    size_t want = tab->alloced;
    while (want < tab->size + n)
      want *= 2;
    if (auto *grown = static_cast<elf_strtab_entry **>(oxl_realloc2(tab->array, want, sizeof(elf_strtab_entry *)))) {
      tab->array = grown;
      tab->alloced = want;
    }
  }
  const oxl_hash_table *table = &tab->table;
  const bool fetch = table->table != nullptr;
  constexpr size_t ahead = 16;
  for (size_t i = 0; fetch && i < n && i < ahead; i++)
    fetch_ahead(table, w[i].hash, false);
  for (size_t i = 0; i < n; i++) {
    if (fetch && i + ahead < n)
      fetch_ahead(table, w[i + ahead].hash, false);
    if (fetch && i + ahead / 2 < n) {
      fetch_ahead(table, w[i + ahead / 2].hash, true);
      __builtin_prefetch(w[i + ahead / 2].str);
    }
    const size_t idx = add_known(tab, w[i].str, w[i].hash);
    if (idx == ELF_STRTAB_FAILED)
      tab->later_failed = true;
    index[i] = idx == ELF_STRTAB_FAILED ? LATER_NONE : static_cast<uint32_t>(idx);
  }
  // A large run's list is not needed again.
  if (tab->later_cap > 4096) {
    free(tab->later);
    tab->later = nullptr;
    tab->later_cap = 0;
  }
  return !tab->later_failed;
}

// The table's own index of one that may stand for an addition put off;
// every addition waiting is made first.
size_t own_index(elf_strtab_hash *tab, size_t idx)
{
  if (tab->later_count != 0)
    make_later(tab);
  if (idx < LATER_BIT || idx >= 2 * LATER_BIT)
    return idx;
  const size_t n = idx - LATER_BIT;
  if (n >= tab->later_ids)
    return ELF_STRTAB_FAILED;
  return tab->later_index[n] == LATER_NONE ? ELF_STRTAB_FAILED : tab->later_index[n];
}

}  // namespace

size_t _oxl_elf_strtab_add(elf_strtab_hash *tab, const char *str, bool copy)
{
  if (*str == '\0')
    return 0;
  OXL_ASSERT(tab->sec_size == 0);
  if ((tab->later_count != 0 || tab->later_failed) && !make_later(tab))
    return ELF_STRTAB_FAILED;
  if (tab->unhashed_count != 0 && !hash_unhashed(tab))
    return ELF_STRTAB_FAILED;
  auto *entry = reinterpret_cast<elf_strtab_entry *>(oxl_hash_lookup(&tab->table, str, true, copy));
  if (entry == nullptr)
    return ELF_STRTAB_FAILED;
  return take_index(tab, entry, str);
}

uint64_t _oxl_elf_strtab_hash(const elf_strtab_hash *tab, const char *str)
{
  return tab->table.hash_func != nullptr ? tab->table.hash_func(str, nullptr) : oxl_hash_hash(str, nullptr);
}

namespace {

// An addition of known hash in its turn: those put off are made first.
template <size_t (*add)(elf_strtab_hash *, const char *, uint64_t)>
size_t add_in_turn(elf_strtab_hash *tab, const char *str, uint64_t hash)
{
  if (*str == '\0')
    return 0;
  OXL_ASSERT(tab->sec_size == 0);
  if ((tab->later_count != 0 || tab->later_failed) && !make_later(tab))
    return ELF_STRTAB_FAILED;
  return add(tab, str, hash);
}

}  // namespace

size_t _oxl_elf_strtab_add_hashed(elf_strtab_hash *tab, const char *str, uint64_t hash)
{
  return add_in_turn<add_known>(tab, str, hash);
}

size_t _oxl_elf_strtab_add_later(elf_strtab_hash *tab, const char *str, uint64_t hash)
{
  if (*str == '\0')
    return 0;
  OXL_ASSERT(tab->sec_size == 0);
  // Without room to wait, or numbers for it, the addition is made now.
  if (tab->later_ids >= LATER_BIT - 1 || tab->size + tab->later_count >= LATER_BIT - 1 ||
      !room_for_one(tab->later, tab->later_count, tab->later_cap) ||
      !room_for_one(tab->later_index, tab->later_ids, tab->later_ids_cap))
    return _oxl_elf_strtab_add_hashed(tab, str, hash);
  tab->later[tab->later_count++] = {str, hash};
  return LATER_BIT | tab->later_ids++;
}

size_t _oxl_elf_strtab_add_unique(elf_strtab_hash *tab, const char *str, uint64_t hash)
{
  return add_in_turn<add_unique>(tab, str, hash);
}

bool _oxl_elf_strtab_settle(elf_strtab_hash *tab)
{
  return make_later(tab);
}

void _oxl_elf_strtab_prefetch(const elf_strtab_hash *tab, uint64_t hash, bool chain)
{
  if (tab->table.table != nullptr)
    fetch_ahead(&tab->table, hash, chain);
}

void _oxl_elf_strtab_addref(elf_strtab_hash *tab, size_t idx)
{
  idx = own_index(tab, idx);
  if (idx == 0 || idx == static_cast<size_t>(-1))
    return;
  OXL_ASSERT(tab->sec_size == 0);
  if (!index_ok(tab, idx) || tab->sec_size != 0)
    return;
  ++tab->array[idx]->refcount;
}

void _oxl_elf_strtab_delref(elf_strtab_hash *tab, size_t idx)
{
  idx = own_index(tab, idx);
  if (idx == 0 || idx == static_cast<size_t>(-1))
    return;
  OXL_ASSERT(tab->sec_size == 0);
  if (!index_ok(tab, idx) || tab->sec_size != 0)
    return;
  elf_strtab_entry *e = tab->array[idx];
  if (e->refcount == 0) {
    oxl_assert("elf-strtab", __LINE__);
    return;
  }
  --e->refcount;
}

unsigned int _oxl_elf_strtab_refcount(elf_strtab_hash *tab, size_t idx)
{
  idx = own_index(tab, idx);
  if (idx == 0 || !index_ok(tab, idx))
    return 0;
  return tab->text != nullptr ? tab->refs[idx] : tab->array[idx]->refcount;
}

void _oxl_elf_strtab_clear_all_refs(elf_strtab_hash *tab)
{
  make_later(tab);
  for (size_t idx = 1; idx < tab->size; idx++)
    (tab->text != nullptr ? tab->refs[idx] : tab->array[idx]->refcount) = 0;
}

elf_strtab_save *_oxl_elf_strtab_save(elf_strtab_hash *tab)
{
  make_later(tab);
  const size_t slots = tab->size > 1 ? tab->size - 1 : 1;
  const oxl_size_type amt = sizeof(elf_strtab_save) + (slots - 1) * sizeof(unsigned int);
  auto *save = static_cast<elf_strtab_save *>(oxl_malloc(amt));
  if (save == nullptr)
    return nullptr;
  save->size = tab->size;
  for (size_t idx = 1; idx < tab->size; idx++)
    save->refcount[idx - 1] = _oxl_elf_strtab_refcount(tab, idx);
  return save;
}

void _oxl_elf_strtab_restore(elf_strtab_hash *tab, elf_strtab_save *save)
{
  const size_t curr_size = tab->size;
  if (save == nullptr || save->size > curr_size || tab->sec_size != 0) {
    // A snapshot from later than now cannot be rolled back to.
    oxl_assert("elf-strtab", __LINE__);
    return;
  }
  // Additions put off since are dropped as those made are: rolled back,
  // their strings may be gone.
  for (size_t i = tab->later_ids - tab->later_count; i < tab->later_ids; i++)
    tab->later_index[i] = LATER_NONE;
  tab->later_count = 0;
  // Unique additions rolled back are in the list last.
  while (tab->unhashed_count != 0 && tab->unhashed[tab->unhashed_count - 1] >= save->size)
    --tab->unhashed_count;
  for (size_t idx = 1; idx < save->size; idx++)
    tab->array[idx]->refcount = save->refcount[idx - 1];
  for (size_t idx = save->size; idx < curr_size; idx++) {
    // The entries stay in the hash table; added again, they take a new
    // index at the end.
    tab->array[idx]->refcount = 0;
    tab->array[idx]->len = 0;
  }
  tab->size = save->size;
}

oxl_size_type _oxl_elf_strtab_size(elf_strtab_hash *tab)
{
  make_later(tab);
  return tab->sec_size != 0 ? tab->sec_size : tab->size;
}

void _oxl_elf_strtab_finalize(elf_strtab_hash *tab)
{
  if (tab->sec_size != 0) {
    // Its offsets are given out already.
    oxl_assert("elf-strtab", __LINE__);
    return;
  }
  make_later(tab);
  // No addition comes after: the unique ones need no list.
  free(tab->unhashed);
  tab->unhashed = nullptr;
  tab->unhashed_count = tab->unhashed_cap = 0;
  // The referenced strings in the order of their reversed text.  No name
  // is looked up once the table is final, so the keys go where its buckets
  // were when they fit, at the peak of a large link's memory.  Room is
  // made for every string: counting the referenced ones first would be
  // one more walk over all the entries.
  const size_t most = tab->size - 1;
  oxl_hash_table *table = &tab->table;
  keyed *keys = nullptr;
  size_t room = 0;
  oxl_heap_ptr<keyed[]> own;
  if (most != 0 && tab->size <= UINT32_MAX) {
    if (table->table != nullptr && most <= table->size * sizeof(oxl_hash_entry *) / sizeof(keyed)) {
      keys = static_cast<keyed *>(static_cast<void *>(table->table));
      room = table->size * sizeof(oxl_hash_entry *) / sizeof(keyed);
      table->table = nullptr;
    } else {
      own.reset(static_cast<keyed *>(oxl_malloc2(most, sizeof(keyed))));
      keys = own.get();
      room = most;
    }
  }
  // The strings that share another's tail, as their keys' indices.
  keyed *tails = nullptr;
  size_t tail_count = 0;
  if (keys == nullptr) {
    // Without the room no tails are shared.
    for (size_t i = 1; i < tab->size; i++)
      if (tab->array[i]->refcount == 0)
        tab->array[i]->len = 0;
  } else {
    size_t amt = 0;
    for (size_t i = 1; i < tab->size; i++) {
      elf_strtab_entry *e = tab->array[i];
      if (e->refcount != 0) {
        new (&keys[amt++]) keyed(tail_key(e, i));
      } else {
        e->len = 0;
      }
    }
    if (amt != 0) {
      // What the keys leave of the buckets serves the sort.
      sort_keys(tab->array, keys, amt, keys + amt, room - amt);
      // The longest string ending with the others comes last among them.
      // The keys rule out almost every pair, so few entries are visited in
      // this order, which is all over memory.  The tails found are listed
      // in the keys already read, from the top down.
      keyed last = keys[amt - 1];
      for (size_t i = amt - 1; i-- > 0;) {
        const keyed k = keys[i];
        if (may_end(last.tail(), k.tail())) {
          elf_strtab_entry *owner = tab->array[last.idx];
          elf_strtab_entry *e = tab->array[k.idx];
          if (is_suffix(owner, e)) {
            e->u.suffix = owner;
            e->len = -e->len;
            keys[amt - 1 - tail_count++].idx = k.idx;
            continue;
          }
        }
        last = k;
      }
      tails = keys + amt - tail_count;
    }
  }

  // Offsets in index order; byte 0 is the leading NUL.
  oxl_size_type size = 1;
  for (size_t i = 1; i < tab->size; i++) {
    elf_strtab_entry *e = tab->array[i];
    if (e->refcount != 0 && e->len > 0) {
      e->u.offset = size;
      size += static_cast<oxl_size_type>(e->len);
    }
  }
  tab->sec_size = size;

  // A tail ends where its owner does.
  for (size_t t = 0; t < tail_count; t++) {
    elf_strtab_entry *e = tab->array[tails[t].idx];
    const elf_strtab_entry *owner = e->u.suffix;
    e->u.offset = owner->u.offset + static_cast<oxl_size_type>(owner->len) - static_cast<oxl_size_type>(-e->len);
  }
}

void _oxl_elf_strtab_keep_bytes(elf_strtab_hash *tab)
{
  if (tab->sec_size == 0 || tab->text != nullptr) {
    oxl_assert("elf-strtab", __LINE__);
    return;
  }
  // Only when it takes less than it frees: the section's bytes and twelve
  // bytes an index, against the entries, the buckets and the array (long
  // names that the table only points at can make it a loss).
  const uint64_t kept =
      tab->sec_size + static_cast<uint64_t>(tab->size) * (sizeof(oxl_size_type) + sizeof(unsigned int));
  const uint64_t freed = static_cast<uint64_t>(tab->size) * (sizeof(elf_strtab_entry) + sizeof(elf_strtab_entry *)) +
                         static_cast<uint64_t>(tab->table.size) * sizeof(oxl_hash_entry *);
  if (kept >= freed)
    return;
  oxl_heap_bytes text(static_cast<oxl_byte *>(oxl_malloc(tab->sec_size)));
  oxl_heap_ptr<oxl_size_type[]> offsets(static_cast<oxl_size_type *>(oxl_malloc2(tab->size, sizeof(oxl_size_type))));
  oxl_heap_ptr<unsigned int[]> refs(static_cast<unsigned int *>(oxl_malloc2(tab->size, sizeof(unsigned int))));
  if (!text || !offsets || !refs)
    return;
  text[0] = 0;
  offsets[0] = 0;
  refs[0] = 0;
  for (size_t i = 1; i < tab->size; i++) {
    const elf_strtab_entry *e = tab->array[i];
    // Finalizing left a length only to the strings it kept, whose offsets
    // may have been asked for already.
    refs[i] = e->refcount;
    offsets[i] = e->len != 0 ? e->u.offset : ELF_STRTAB_NO_OFFSET;
    if (e->len > 0)
      memcpy(text.get() + e->u.offset, e->root.string, static_cast<size_t>(e->len));
  }
  oxl_hash_table_free(&tab->table);
  free(tab->array);
  tab->array = nullptr;
  tab->alloced = 0;
  tab->text = text.release();
  tab->offsets = offsets.release();
  tab->refs = refs.release();
}

oxl_size_type _oxl_elf_strtab_offset(elf_strtab_hash *tab, size_t idx)
{
  idx = own_index(tab, idx);
  if (idx == 0)
    return 0;
  if (idx >= tab->size || tab->sec_size == 0) {
    oxl_assert("elf-strtab", __LINE__);
    return ELF_STRTAB_NO_OFFSET;
  }
  if (tab->text != nullptr) {
    unsigned int &refs = tab->refs[idx];
    OXL_ASSERT(refs > 0);
    if (refs > 0)
      --refs;
    return tab->offsets[idx];
  }
  elf_strtab_entry *e = tab->array[idx];
  OXL_ASSERT(e->refcount > 0);
  if (e->refcount > 0)
    --e->refcount;
  return e->u.offset;
}

const char *_oxl_elf_strtab_text_at(elf_strtab_hash *tab, oxl_size_type offset)
{
  if (tab->sec_size == 0 || offset >= tab->sec_size)
    return nullptr;
  if (offset == 0)
    return "";
  if (tab->text != nullptr)
    return reinterpret_cast<const char *>(tab->text) + offset;
  for (size_t i = 1; i < tab->size; i++) {
    // Entries without bytes were dropped when the table was finalized.
    const elf_strtab_entry *e = tab->array[i];
    if (e->len == 0)
      continue;
    const oxl_size_type len = static_cast<oxl_size_type>(e->len > 0 ? e->len : -e->len);
    if (offset >= e->u.offset && offset - e->u.offset < len)
      return e->root.string + (offset - e->u.offset);
  }
  return nullptr;
}

bool _oxl_elf_strtab_emit_to(elf_strtab_hash *tab, oxl_byte *buf, oxl_size_type size)
{
  if (size != tab->sec_size || size == 0)
    return false;
  if (tab->text != nullptr) {
    refs_all_taken(tab);
    memcpy(buf, tab->text, static_cast<size_t>(size));
    return true;
  }
  buf[0] = 0;
  oxl_size_type at = 1;
  for (size_t i = 1; i < tab->size; i++) {
    const elf_strtab_entry *e = tab->array[i];
    OXL_ASSERT(e->refcount == 0);
    if (e->len <= 0)
      continue;
    const oxl_size_type len = static_cast<oxl_size_type>(e->len);
    if (at > size || len > size - at)
      return false;
    memcpy(buf + at, e->root.string, static_cast<size_t>(len));
    at += len;
  }
  OXL_ASSERT(at == size);
  return at == size;
}

bool _oxl_elf_strtab_emit(oxl *abfd, elf_strtab_hash *tab)
{
  // The names go out through one small buffer: a large output's symbol
  // string table holds megabytes of them, and a copy of it all would only
  // be written once and freed.
  constexpr size_t CHUNK = 64 * 1024;
  const oxl_size_type size = tab->sec_size;
  if (size == 0) {
    oxl_assert("elf-strtab", __LINE__);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  if (tab->text != nullptr) {
    refs_all_taken(tab);
    return oxl_bwrite(tab->text, size, abfd) == size;
  }
  oxl_heap_bytes buf(static_cast<oxl_byte *>(oxl_malloc(CHUNK)));
  if (!buf)
    return false;
  size_t used = 0;
  oxl_size_type at = 0;
  const auto put = [&](const char *bytes, oxl_size_type len) {
    if (at > size || len > size - at) {
      oxl_assert("elf-strtab", __LINE__);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    at += len;
    if (used + len > CHUNK) {
      if (used != 0 && oxl_bwrite(buf.get(), used, abfd) != used)
        return false;
      used = 0;
      if (len > CHUNK)
        return oxl_bwrite(bytes, len, abfd) == len;
    }
    memcpy(buf.get() + used, bytes, static_cast<size_t>(len));
    used += static_cast<size_t>(len);
    return true;
  };
  if (!put("", 1))
    return false;
  for (size_t i = 1; i < tab->size; i++) {
    const elf_strtab_entry *e = tab->array[i];
    OXL_ASSERT(e->refcount == 0);
    if (e->len > 0 && !put(e->root.string, static_cast<oxl_size_type>(e->len)))
      return false;
  }
  if (at != size) {
    oxl_assert("elf-strtab", __LINE__);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  return used == 0 || oxl_bwrite(buf.get(), used, abfd) == used;
}
