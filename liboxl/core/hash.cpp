// The chained, string-keyed hash table with its own arena, and the string
// table for writing built on it.  Entries carry their full 64-bit hash, so
// chain walks compare hashes before keys and growth never rehashes a key.

#include "oxl-internal.h"

#include <trove/objalloc.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

unsigned int oxl_default_hash_table_size = 4051;

// Sizes tables grow to.
static const unsigned int growth_primes[] = {
    31,       61,       127,       251,       509,       1021,       2039,       4093,        8191,    16381,
    32749,    65521,    131071,    262139,    524287,    1048573,    2097143,    4194301,     8388593, 16777213,
    33554393, 67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u,
};
static_assert(sizeof growth_primes / sizeof growth_primes[0] == 28);

uint64_t oxl_hash_hash(const char *string, unsigned int *lenp)
{
  const auto *s = reinterpret_cast<const unsigned char *>(string);
  uint64_t hash = 0;
  unsigned int c;
  while ((c = *s++) != '\0') {
    hash += c + (c << 17);
    hash ^= hash >> 2;
  }
  unsigned int len = static_cast<unsigned int>(s - reinterpret_cast<const unsigned char *>(string) - 1);
  hash += static_cast<uint32_t>(len + (len << 17));
  hash ^= hash >> 2;
  if (lenp != nullptr)
    *lenp = len;
  return hash;
}

// The arena a table that borrowed its first buckets makes at its first
// need.  Such tables are a handle's own, of a few entries at most: one
// chunk holds a small object's.
constexpr size_t borrowed_room_chunk = 8192 - 32;

// The table's arena, made now if the table has none yet.
static objalloc *own_room(oxl_hash_table *table, size_t chunk_size = borrowed_room_chunk)
{
  if (table->memory == nullptr) [[unlikely]]
    table->memory = objalloc_create_sized(chunk_size);
  return static_cast<objalloc *>(table->memory);
}

// ---- Populating ahead -------------------------------------------------------------
//
// The host clears a fresh huge page at its first touch, a few milliseconds
// each, and the thread that touches it waits.  A large table maps its
// blocks a little before it needs them and hands them to a worker that
// touches a byte of each page, so that the host clears them there.  The
// worker stores zero into memory still zero that nothing else uses until
// its owner claims it back, which takes it off the queue and waits for a
// page the worker may be on: after the claim the memory is the owner's
// alone, as it is after the worker is stopped.  The pages come by faults
// and not by advice to the host, which would hold the whole address space
// against the owner's own mappings while it clears.

struct oxl_populater {
  struct job {
    char *start;
    size_t size;
  };
  static constexpr int max_jobs = 16;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;
  pthread_cond_t idle = PTHREAD_COND_INITIALIZER;  // the worker left a piece
  job jobs[max_jobs];                              // in the order given
  int count = 0;
  char *busy = nullptr;  // the piece the worker is on, busy_size bytes
  size_t busy_size = 0;
  bool stop = false;
  bool own_thread = false;  // started with the queue, else lent by its owner
  pthread_t thread;
};

namespace {

// One queue in the process at a time.
std::atomic<bool> populater_running{false};

constexpr size_t small_page = 4096;

bool overlaps(const char *a, size_t a_size, const char *b, size_t b_size)
{
  return a < b + b_size && b < a + a_size;
}

// Does the first piece of the queue: called, and returns, with the lock
// held.  A huge page at a time, so that a claim waits for no more than one.
void populate_piece(oxl_populater *p)
{
  oxl_populater::job &j = p->jobs[0];
  char *const start = j.start;
  const size_t size = j.size < OBJALLOC_HUGE_PAGE ? j.size : OBJALLOC_HUGE_PAGE;
  j.start += size;
  j.size -= size;
  if (j.size == 0) {
    p->count--;
    memmove(p->jobs, p->jobs + 1, static_cast<size_t>(p->count) * sizeof p->jobs[0]);
  }
  p->busy = start;
  p->busy_size = size;
  pthread_mutex_unlock(&p->lock);
  for (size_t at = 0; at < size; at += small_page)
    static_cast<volatile char *>(start)[at] = 0;
  pthread_mutex_lock(&p->lock);
  p->busy = nullptr;
  pthread_cond_broadcast(&p->idle);
}

}  // namespace

void _oxl_populater_run(oxl_populater *p)
{
  pthread_mutex_lock(&p->lock);
  for (;;) {
    while (p->count == 0 && !p->stop)
      pthread_cond_wait(&p->work, &p->lock);
    if (p->stop)
      break;
    populate_piece(p);
  }
  pthread_mutex_unlock(&p->lock);
}

static void *populate_worker(void *arg)
{
  _oxl_populater_run(static_cast<oxl_populater *>(arg));
  return nullptr;
}

bool _oxl_populater_step(oxl_populater *p)
{
  pthread_mutex_lock(&p->lock);
  const bool any = p->count != 0 && !p->stop;
  if (any)
    populate_piece(p);
  pthread_mutex_unlock(&p->lock);
  return any;
}

oxl_populater *_oxl_populater_start(bool thread)
{
  bool expected = false;
  if (!populater_running.compare_exchange_strong(expected, true))
    return nullptr;
  auto *p = new (std::nothrow) oxl_populater;
  if (p != nullptr && !thread)
    return p;
  if (p != nullptr) {
    p->own_thread = true;
    if (_oxl_start_workers(&p->thread, 1, populate_worker, p, 64 * 1024, 0) == 1)
      return p;
  }
  delete p;
  populater_running.store(false);
  return nullptr;
}

void _oxl_populater_halt(oxl_populater *p)
{
  pthread_mutex_lock(&p->lock);
  p->stop = true;
  p->count = 0;
  pthread_cond_broadcast(&p->work);
  pthread_mutex_unlock(&p->lock);
}

void _oxl_populater_add(oxl_populater *p, void *start, size_t size)
{
  if (p == nullptr || size == 0)
    return;
  pthread_mutex_lock(&p->lock);
  if (p->count < oxl_populater::max_jobs) {
    p->jobs[p->count++] = {static_cast<char *>(start), size};
    pthread_cond_signal(&p->work);
  }
  pthread_mutex_unlock(&p->lock);
}

void _oxl_populater_claim(oxl_populater *p, void *start, size_t size)
{
  if (p == nullptr)
    return;
  auto *const at = static_cast<char *>(start);
  pthread_mutex_lock(&p->lock);
  // What lies before or beyond the range is still the worker's to do (a
  // part that finds no room in the queue is left to first touch).
  oxl_populater::job kept[oxl_populater::max_jobs];
  int count = 0;
  for (int i = 0; i < p->count; i++) {
    const oxl_populater::job j = p->jobs[i];
    if (!overlaps(j.start, j.size, at, size)) {
      kept[count++] = j;
      continue;
    }
    if (j.start < at && count < oxl_populater::max_jobs)
      kept[count++] = {j.start, static_cast<size_t>(at - j.start)};
    if (j.start + j.size > at + size && count < oxl_populater::max_jobs)
      kept[count++] = {at + size, static_cast<size_t>(j.start + j.size - (at + size))};
  }
  memcpy(p->jobs, kept, static_cast<size_t>(count) * sizeof kept[0]);
  p->count = count;
  while (p->busy != nullptr && overlaps(p->busy, p->busy_size, at, size))
    pthread_cond_wait(&p->idle, &p->lock);
  pthread_mutex_unlock(&p->lock);
}

void _oxl_populater_wait(oxl_populater *p)
{
  pthread_mutex_lock(&p->lock);
  while (p->count != 0 || p->busy != nullptr)
    pthread_cond_wait(&p->idle, &p->lock);
  pthread_mutex_unlock(&p->lock);
}

void _oxl_populater_stop(oxl_populater *p)
{
  if (p == nullptr)
    return;
  _oxl_populater_halt(p);
  if (p->own_thread)
    pthread_join(p->thread, nullptr);
  pthread_mutex_destroy(&p->lock);
  pthread_cond_destroy(&p->work);
  pthread_cond_destroy(&p->idle);
  delete p;
  populater_running.store(false);
}

// ---- Huge-page blocks -------------------------------------------------------------
//
// A link's tables grow to tens of megabytes, written once from end to
// end; on small pages each 4 KiB costs a fault.  Once a table is large,
// its entries and its bucket arrays come from blocks of whole huge pages
// of their own (the system may still give small pages: it is advice).
// The blocks stay until the table is freed: the arena's block release
// (undoing the symbols of an unneeded library) leaves them alone, and
// what it drops of them stays unused.

namespace {

constexpr size_t huge_page = OBJALLOC_HUGE_PAGE;
// Entries come from the arena until the table holds this many.
constexpr unsigned int huge_entries_from = 4096;
constexpr size_t entry_block_size = 4 * huge_page;
// Bucket arrays of this size or more come from huge-page blocks: those
// of a huge page or more one of their own, smaller ones (which a table
// makes one after the other as it grows) share one.
constexpr size_t huge_buckets_from = 128 * 1024;

// A large link's table has a worker populate its entry blocks a little
// ahead of its entries, and maps the bucket array of its next growth when
// it is most of the way there, to have it populated meanwhile (see
// above).

struct huge_block_list {
  struct block {
    void *start;
    size_t size;
  };
  block *blocks;
  size_t count, cap;
  char *next_entry;  // the room left in the last entry block
  size_t entry_room;
  char *next_buckets;  // the same for bucket arrays
  size_t buckets_room;
  oxl_populater *populater;  // null: none
  char *claim_at;            // the next huge page of the entry block in use to claim
  char *spare_entries;       // the next entry block, mapped ahead
  char *ready_buckets;       // a bucket block mapped ahead, ready_size bytes
  size_t ready_size;
  unsigned int ready_for;  // the table size it was mapped for
};

char *const never = reinterpret_cast<char *>(UINTPTR_MAX);

}  // namespace

// A zeroed block of size bytes (a multiple of huge_page) starting on a
// huge-page boundary, recorded in the table's list; null: none.
static void *map_huge_block(oxl_hash_table *table, size_t size)
{
  auto *list = static_cast<huge_block_list *>(table->huge_blocks);
  if (list == nullptr) {
    list = static_cast<huge_block_list *>(calloc(1, sizeof(huge_block_list)));
    if (list == nullptr)
      return nullptr;
    table->huge_blocks = list;
  }
  if (list->count == list->cap) {
    const size_t cap = list->cap == 0 ? 16 : list->cap * 2;
    auto *grown = static_cast<huge_block_list::block *>(realloc(list->blocks, cap * sizeof(huge_block_list::block)));
    if (grown == nullptr)
      return nullptr;
    list->blocks = grown;
    list->cap = cap;
  }
  void *block = objalloc_map_huge(size);
  if (block == nullptr)
    return nullptr;
  list->blocks[list->count++] = {block, size};
  return block;
}

static void unmap_huge_blocks(oxl_hash_table *table)
{
  auto *list = static_cast<huge_block_list *>(table->huge_blocks);
  if (list == nullptr)
    return;
  if (list->populater != nullptr) {
    _oxl_populater_serve_arenas(nullptr);
    _oxl_populater_stop(list->populater);
  }
  for (size_t i = 0; i < list->count; i++)
    objalloc_unmap_huge(list->blocks[i].start, list->blocks[i].size);
  free(list->blocks);
  free(list);
  table->huge_blocks = nullptr;
}

static void populate_pool_block(void *populater, void *start, size_t size)
{
  _oxl_populater_add(static_cast<oxl_populater *>(populater), start, size);
}

static void claim_pool_block(void *populater, void *start, size_t size)
{
  _oxl_populater_claim(static_cast<oxl_populater *>(populater), start, size);
}

constexpr objalloc_populate_hook pool_hook = {populate_pool_block, claim_pool_block};

void _oxl_populater_serve_arenas(oxl_populater *populater)
{
  objalloc_set_populate(populater != nullptr ? &pool_hook : nullptr, populater);
}

// Each huge page of the entry blocks is handed over to be populated when
// the entries reach the page before it (the next block mapped for it
// where the page lies beyond the block in use) and claimed back before
// the first entry in it is given out: filling a page takes the table far
// longer than the host takes to clear the next, and what is populated and
// never used is one huge page at most.
constexpr size_t entry_pages = entry_block_size / huge_page;
constexpr size_t pages_ahead = 1;

// Hands over page k of the entry block in use, or of the next block past
// its end.
static void populate_entry_page(huge_block_list *list, oxl_hash_table *table, char *block, size_t k)
{
  if (list->populater == nullptr)
    return;
  if (k < entry_pages) {
    _oxl_populater_add(list->populater, block + k * huge_page, huge_page);
    return;
  }
  if (list->spare_entries == nullptr &&
      (list->spare_entries = static_cast<char *>(map_huge_block(table, entry_block_size))) == nullptr)
    return;
  _oxl_populater_add(list->populater, list->spare_entries + (k - entry_pages) * huge_page, huge_page);
}

// The next entry block, taken into use now: the one mapped ahead, or a new
// one (the first of a table starts the worker); null: none.
static char *next_entry_block(oxl_hash_table *table)
{
  auto *list = static_cast<huge_block_list *>(table->huge_blocks);
  char *block = list != nullptr ? list->spare_entries : nullptr;
  if (block != nullptr) {
    list->spare_entries = nullptr;
  } else {
    const bool first = list == nullptr || list->next_entry == nullptr;
    block = static_cast<char *>(map_huge_block(table, entry_block_size));
    if (block == nullptr)
      return nullptr;
    list = static_cast<huge_block_list *>(table->huge_blocks);
    if (first) {
      list->populater = _oxl_populater_start();
      if (list->populater != nullptr)
        _oxl_populater_serve_arenas(list->populater);
    }
    // Its first page is needed at once.
    for (size_t k = 1; k < pages_ahead; k++)
      populate_entry_page(list, table, block, k);
  }
  list->claim_at = list->populater != nullptr ? block : never;
  return block;
}

// The entries reached the huge page at claim_at of the block in use.
static void entries_reach_page(huge_block_list *list, oxl_hash_table *table)
{
  char *const page = list->claim_at;
  char *const block = list->next_entry + list->entry_room - entry_block_size;
  const auto k = static_cast<size_t>(page - block) / huge_page;
  _oxl_populater_claim(list->populater, page, huge_page);
  populate_entry_page(list, table, block, k + pages_ahead);
  list->claim_at = k + 1 < entry_pages ? page + huge_page : never;
}

void *_oxl_hash_allocate_entry(oxl_hash_table *table, unsigned int size)
{
  if (table->count < huge_entries_from)
    return oxl_hash_allocate(table, size);
  const size_t n = (size + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
  auto *list = static_cast<huge_block_list *>(table->huge_blocks);
  if (list == nullptr || list->entry_room < n) {
    char *block = n <= entry_block_size ? next_entry_block(table) : nullptr;
    if (block == nullptr)
      return oxl_hash_allocate(table, size);
    list = static_cast<huge_block_list *>(table->huge_blocks);
    list->next_entry = block;
    list->entry_room = entry_block_size;
  }
  void *ret = list->next_entry;
  list->next_entry += n;
  list->entry_room -= n;
  if (list->next_entry > list->claim_at) [[unlikely]]
    entries_reach_page(list, table);
  return ret;
}

// A zeroed bucket array of alloc bytes, at least huge_buckets_from, on huge
// pages; null: none.
static oxl_hash_entry **huge_buckets(oxl_hash_table *table, size_t alloc)
{
  auto *list = static_cast<huge_block_list *>(table->huge_blocks);
  // The block mapped ahead for this growth, where it fits.
  auto take_ready = [list](size_t size) -> char * {
    if (list == nullptr || list->ready_buckets == nullptr || list->ready_size != size)
      return nullptr;
    char *block = list->ready_buckets;
    list->ready_buckets = nullptr;
    _oxl_populater_claim(list->populater, block, size);
    return block;
  };
  if (alloc >= huge_page) {
    const size_t size = (alloc + huge_page - 1) & ~(huge_page - 1);
    char *block = take_ready(size);
    return reinterpret_cast<oxl_hash_entry **>(block != nullptr ? block : map_huge_block(table, size));
  }
  alloc = (alloc + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
  if (list == nullptr || list->buckets_room < alloc) {
    char *block = take_ready(huge_page);
    if (block == nullptr)
      block = static_cast<char *>(map_huge_block(table, huge_page));
    if (block == nullptr)
      return nullptr;
    list = static_cast<huge_block_list *>(table->huge_blocks);
    list->next_buckets = block;
    list->buckets_room = huge_page;
  }
  auto **ret = reinterpret_cast<oxl_hash_entry **>(list->next_buckets);
  list->next_buckets += alloc;
  list->buckets_room -= alloc;
  return ret;
}

// The size of the growth list a table grows to for want buckets; 0: none.
static unsigned int growth_size(uint64_t want)
{
  for (unsigned int p : growth_primes)
    if (p >= want)
      return p;
  return 0;
}

// The buckets a table of this size asks for when it next grows by itself.
static uint64_t next_growth(const oxl_hash_table *table)
{
  // A table walked in the order of making may take any size: it at least
  // doubles, where the next size of the list may be only a little larger
  // (the default size lies just below one) and each step moves every entry.
  return table->made != nullptr ? uint64_t{table->size} * 2 : table->size + 1;
}

// Maps the huge-page block the table's next growth will take its buckets
// from, if it is one, and has it populated.
static void map_ready_buckets(oxl_hash_table *table)
{
  auto *list = static_cast<huge_block_list *>(table->huge_blocks);
  if (list->populater == nullptr || list->ready_for == table->size)
    return;
  list->ready_for = table->size;
  const size_t alloc = size_t{growth_size(next_growth(table))} * sizeof(oxl_hash_entry *);
  if (alloc < huge_buckets_from || list->ready_buckets != nullptr)
    return;
  size_t size = huge_page;
  if (alloc >= huge_page)
    size = (alloc + huge_page - 1) & ~(huge_page - 1);
  else if (list->buckets_room >= alloc)
    return;
  auto *block = static_cast<char *>(map_huge_block(table, size));
  if (block == nullptr)
    return;
  list->ready_buckets = block;
  list->ready_size = size;
  _oxl_populater_add(list->populater, block, size);
}

bool oxl_hash_table_init_n(oxl_hash_table *table, oxl_hash_newfunc_type newfunc, unsigned int entsize,
                           unsigned int size)
{
  return _oxl_hash_table_init_chunked(table, newfunc, entsize, size, 0);
}

bool _oxl_hash_table_init_chunked(oxl_hash_table *table, oxl_hash_newfunc_type newfunc, unsigned int entsize,
                                  unsigned int size, size_t chunk_size, objalloc *buckets_room)
{
  table->memory = nullptr;
  table->huge_blocks = nullptr;
  if (buckets_room == nullptr && own_room(table, chunk_size) == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  size_t alloc = static_cast<size_t>(size) * sizeof(oxl_hash_entry *);
  objalloc *room = buckets_room != nullptr ? buckets_room : static_cast<objalloc *>(table->memory);
  table->table = static_cast<oxl_hash_entry **>(objalloc_alloc(room, alloc));
  if (table->table == nullptr) {
    if (table->memory != nullptr)
      objalloc_free(static_cast<objalloc *>(table->memory));
    table->memory = nullptr;
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  memset(table->table, 0, alloc);
  table->size = size;
  table->entsize = entsize;
  table->count = 0;
  table->frozen = 0;
  table->pending = 0;
  table->pending_lookups = 0;
  table->pending_starts = 0;
  table->newfunc = newfunc;
  table->hash_func = nullptr;
  table->made = nullptr;
  table->made_count = 0;
  table->made_cap = 0;
  return true;
}

bool oxl_hash_table_keep_order(oxl_hash_table *table)
{
  OXL_ASSERT(table->count == 0 && table->made == nullptr);
  table->made_cap = 1024;
  table->made = static_cast<oxl_hash_entry **>(malloc(table->made_cap * sizeof(oxl_hash_entry *)));
  if (table->made == nullptr) {
    table->made_cap = 0;
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  return true;
}

// Appends a new entry to the table's order of making.
static bool note_made(oxl_hash_table *table, oxl_hash_entry *entry)
{
  if (table->made_count == table->made_cap) {
    if (table->made_cap > UINT_MAX / 2) {
      oxl_set_error(oxl_error_no_memory);
      return false;
    }
    const unsigned int cap = table->made_cap * 2;
    auto *grown = static_cast<oxl_hash_entry **>(realloc(table->made, cap * sizeof(oxl_hash_entry *)));
    if (grown == nullptr) {
      oxl_set_error(oxl_error_no_memory);
      return false;
    }
    table->made = grown;
    table->made_cap = cap;
  }
  table->made[table->made_count++] = entry;
  return true;
}

bool oxl_hash_table_init(oxl_hash_table *table, oxl_hash_newfunc_type newfunc, unsigned int entsize)
{
  return oxl_hash_table_init_n(table, newfunc, entsize, oxl_default_hash_table_size);
}

void oxl_hash_table_free(oxl_hash_table *table)
{
  if (table->memory != nullptr)
    objalloc_free(static_cast<objalloc *>(table->memory));
  table->memory = nullptr;
  table->table = nullptr;
  table->size = 0;
  table->count = 0;
  table->pending = 0;
  table->pending_lookups = 0;
  table->pending_starts = 0;
  free(table->made);
  table->made = nullptr;
  table->made_count = 0;
  table->made_cap = 0;
  unmap_huge_blocks(table);
}

// Moves every entry to the smallest bucket array of the growth list with
// at least want buckets; none, or no memory for it: the table is frozen
// as it is.
static void grow(oxl_hash_table *table, uint64_t want)
{
  const unsigned int newsize = growth_size(want);
  if (newsize == 0) {
    table->frozen = 1;
    return;
  }
  // A large array comes zeroed from the system and is not cleared again.
  size_t alloc = static_cast<size_t>(newsize) * sizeof(oxl_hash_entry *);
  oxl_hash_entry **newtable = nullptr;
  if (alloc >= huge_buckets_from)
    newtable = huge_buckets(table, alloc);
  if (newtable == nullptr) {
    objalloc *room = own_room(table);
    newtable = room != nullptr ? static_cast<oxl_hash_entry **>(objalloc_zalloc(room, alloc)) : nullptr;
  }
  if (newtable == nullptr) {
    table->frozen = 1;
    return;
  }
  // The entries lie all over the arena and their new buckets all over the
  // new array: both are loaded ahead of their turn, the entry first, so
  // that the moves do not wait for memory one after the other.
  constexpr unsigned int ahead = 16;
  if (table->made != nullptr && table->made_count == table->count) {
    // In the order of making, which reads the entries in the order they
    // were written; each chain comes out newest first, as insertion leaves
    // it.  An entry's new bucket is worked out once, when it is loaded
    // ahead, and kept in a ring until its move.
    oxl_hash_entry *const *made = table->made;
    const unsigned int n = table->made_count;
    unsigned int bucket[ahead];
    auto look_ahead = [&](unsigned int i) {
      const auto b = static_cast<unsigned int>(made[i]->hash % newsize);
      bucket[i % ahead] = b;
      __builtin_prefetch(&newtable[b], 1);
    };
    auto move = [&](unsigned int i) {
      oxl_hash_entry *e = made[i];
      const unsigned int b = bucket[i % ahead];
      e->next = newtable[b];
      newtable[b] = e;
    };
    for (unsigned int i = 0; i < n && i < ahead; i++)
      __builtin_prefetch(made[i], 1);
    for (unsigned int i = 0; i < n && i < ahead / 2; i++)
      look_ahead(i);
    unsigned int i = 0;
    for (; i + ahead < n; i++) {
      __builtin_prefetch(made[i + ahead], 1);
      look_ahead(i + ahead / 2);
      move(i);
    }
    for (; i < n; i++) {
      if (i + ahead / 2 < n)
        look_ahead(i + ahead / 2);
      move(i);
    }
    table->table = newtable;
    table->size = newsize;
    return;
  }
  oxl_hash_entry **const old = table->table;
  const unsigned int size = table->size;
  // Here the first entry of a bucket to come, and then its second (each
  // move reads the entry after the one it moves) and its new bucket: most
  // chains hold two entries or fewer.
  auto look_ahead = [&](unsigned int hi) {
    if (old[hi + ahead] != nullptr)
      __builtin_prefetch(old[hi + ahead], 1);
    if (const oxl_hash_entry *first = old[hi + ahead / 2]) {
      if (first->next != nullptr)
        __builtin_prefetch(first->next, 1);
      __builtin_prefetch(&newtable[first->hash % newsize], 1);
    }
  };
  auto move = [&](unsigned int hi) {
    while (old[hi] != nullptr) {
      // Entries of one hash move together, in their order.
      oxl_hash_entry *chain = old[hi];
      oxl_hash_entry *chain_end = chain;
      while (chain_end->next != nullptr && chain_end->next->hash == chain->hash)
        chain_end = chain_end->next;
      old[hi] = chain_end->next;
      unsigned int ni = static_cast<unsigned int>(chain->hash % newsize);
      chain_end->next = newtable[ni];
      newtable[ni] = chain;
    }
  };
  unsigned int hi = 0;
  for (; hi + ahead < size; hi++) {
    look_ahead(hi);
    move(hi);
  }
  for (; hi < size; hi++)
    move(hi);
  table->table = newtable;
  table->size = newsize;
}

void oxl_hash_table_reserve(oxl_hash_table *table, unsigned int count)
{
  const uint64_t want = static_cast<uint64_t>(count) * 4 / 3 + 1;
  if (table->table != nullptr && !table->frozen && want > table->size)
    grow(table, want);
}

// The lookup once the key's hash is known; len is the key's length, or 0
// when not yet known.
__attribute__((always_inline)) static inline oxl_hash_entry *
lookup_with_hash(oxl_hash_table *table, const char *string, uint64_t hash, unsigned int len, bool create, bool copy)
{
  unsigned int index = static_cast<unsigned int>(hash % table->size);
  for (oxl_hash_entry *hashp = table->table[index]; hashp != nullptr; hashp = hashp->next)
    if (hashp->hash == hash && strcmp(hashp->string, string) == 0)
      return hashp;

  if (!create)
    return nullptr;
  if (copy) {
    if (len == 0)
      len = static_cast<unsigned int>(strlen(string));
    objalloc *room = own_room(table);
    auto *n = room != nullptr ? static_cast<char *>(objalloc_alloc(room, len + 1u)) : nullptr;
    if (n == nullptr) {
      oxl_set_error(oxl_error_no_memory);
      return nullptr;
    }
    memcpy(n, string, len + 1u);
    string = n;
  }
  return oxl_hash_insert(table, string, hash);
}

oxl_hash_entry *oxl_hash_lookup(oxl_hash_table *table, const char *string, bool create, bool copy)
{
  if (string == nullptr) {
    oxl_assert(__FILE__, __LINE__);
    string = "";
  }
  if (table->table == nullptr) {
    if (create)
      oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  unsigned int len;
  uint64_t hash = table->hash_func != nullptr ? table->hash_func(string, &len) : oxl_hash_hash(string, &len);
  return lookup_with_hash(table, string, hash, len, create, copy);
}

oxl_hash_entry *oxl_hash_lookup_hashed(oxl_hash_table *table, const char *string, uint64_t hash, bool create,
                                       bool copy)
{
  if (table->table == nullptr || string == nullptr)
    return oxl_hash_lookup(table, string, create, copy);
  // The length is needed only for a copy of a new key.
  return lookup_with_hash(table, string, hash, 0, create, copy);
}

oxl_hash_entry *oxl_hash_insert(oxl_hash_table *table, const char *string, uint64_t hash)
{
  oxl_hash_entry *hashp = table->newfunc(nullptr, table, string);
  if (hashp == nullptr)
    return nullptr;
  if (table->made != nullptr && !note_made(table, hashp))
    return nullptr;
  hashp->string = string;
  hashp->hash = hash;
  unsigned int index = static_cast<unsigned int>(hash % table->size);
  hashp->next = table->table[index];
  table->table[index] = hashp;
  table->count++;

  if (!table->frozen && table->count > table->size * 3u / 4u)
    grow(table, next_growth(table));
  else if (table->huge_blocks != nullptr && table->count > table->size / 2u + table->size / 8u)
    map_ready_buckets(table);
  return hashp;
}

void oxl_hash_rename(oxl_hash_table *table, const char *string, oxl_hash_entry *ent)
{
  oxl_hash_entry **pph = &table->table[ent->hash % table->size];
  while (*pph != nullptr && *pph != ent)
    pph = &(*pph)->next;
  if (*pph == nullptr)
    OXL_ABORT();
  *pph = ent->next;

  if (string == nullptr) {
    oxl_assert(__FILE__, __LINE__);
    string = "";
  }
  ent->string = string;
  ent->hash = table->hash_func != nullptr ? table->hash_func(string, nullptr) : oxl_hash_hash(string, nullptr);
  unsigned int index = static_cast<unsigned int>(ent->hash % table->size);
  ent->next = table->table[index];
  table->table[index] = ent;
}

void oxl_hash_replace(oxl_hash_table *table, oxl_hash_entry *old, oxl_hash_entry *nw)
{
  for (oxl_hash_entry **pph = &table->table[old->hash % table->size]; *pph != nullptr; pph = &(*pph)->next)
    if (*pph == old) {
      *pph = nw;
      // Rare (a symbol given a warning), so a search of the order will do.
      for (unsigned int i = table->made_count; table->made != nullptr && i-- > 0;)
        if (table->made[i] == old) {
          table->made[i] = nw;
          break;
        }
      return;
    }
  OXL_ABORT();
}

void *oxl_hash_allocate(oxl_hash_table *table, unsigned int size)
{
  objalloc *room = own_room(table);
  void *ret = room != nullptr ? objalloc_alloc(room, size) : nullptr;
  if (ret == nullptr && size != 0)
    oxl_set_error(oxl_error_no_memory);
  return ret;
}

oxl_hash_entry *oxl_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *)
{
  if (entry == nullptr)
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(oxl_hash_entry)));
  return entry;
}

void oxl_hash_traverse(oxl_hash_table *table, bool (*func)(oxl_hash_entry *, void *), void *info)
{
  table->frozen = 1;
  if (table->made != nullptr) {
    // Entries made by the function are visited too.
    for (unsigned int i = 0; i < table->made_count; i++)
      if (!func(table->made[i], info))
        break;
    table->frozen = 0;
    return;
  }
  for (unsigned int i = 0; i < table->size; i++)
    for (oxl_hash_entry *p = table->table[i]; p != nullptr; p = p->next)
      if (!func(p, info))
        goto out;
out:
  table->frozen = 0;
}

unsigned int oxl_hash_set_default_size(unsigned int wanted)
{
  static const unsigned int sizes[] = {31, 61, 127, 251, 509, 1021, 2039, 4091, 8191, 16381, 32749, 65537};
  static_assert(sizeof sizes / sizeof sizes[0] == 12);
  unsigned int chosen = 65537;
  for (unsigned int s : sizes)
    if (s >= wanted) {
      chosen = s;
      break;
    }
  oxl_default_hash_table_size = chosen;
  return chosen;
}

// ---- String tables ---------------------------------------------------------------

namespace {

struct strtab_hash_entry {
  oxl_hash_entry root;
  oxl_size_type index;  // offset in the output, all ones until assigned
  strtab_hash_entry *next_entry;
};

constexpr oxl_size_type UNASSIGNED = static_cast<oxl_size_type>(-1);

}  // namespace

struct oxl_strtab {
  oxl_hash_table table;
  oxl_size_type size;
  strtab_hash_entry *first;
  strtab_hash_entry *last;
  bool length_prefix;  // a 2-byte length before each string
};

static oxl_hash_entry *strtab_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *string)
{
  if (entry == nullptr) {
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(strtab_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = oxl_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *ret = reinterpret_cast<strtab_hash_entry *>(entry);
    ret->index = UNASSIGNED;
    ret->next_entry = nullptr;
  }
  return entry;
}

static oxl_strtab *stringtab_init(bool length_prefix)
{
  auto *table = static_cast<oxl_strtab *>(oxl_zmalloc(sizeof(oxl_strtab)));
  if (table == nullptr)
    return nullptr;
  if (!oxl_hash_table_init(&table->table, strtab_hash_newfunc, sizeof(strtab_hash_entry))) {
    free(table);
    return nullptr;
  }
  table->length_prefix = length_prefix;
  return table;
}

oxl_strtab *_oxl_stringtab_init()
{
  return stringtab_init(false);
}
oxl_strtab *_oxl_xcoff_stringtab_init()
{
  return stringtab_init(true);
}

void _oxl_stringtab_free(oxl_strtab *table)
{
  oxl_hash_table_free(&table->table);
  free(table);
}

oxl_size_type _oxl_stringtab_add(oxl_strtab *tab, const char *str, bool hash, bool copy)
{
  strtab_hash_entry *entry;
  if (hash) {
    entry = reinterpret_cast<strtab_hash_entry *>(oxl_hash_lookup(&tab->table, str, true, copy));
    if (entry == nullptr)
      return UNASSIGNED;
  } else {
    entry = static_cast<strtab_hash_entry *>(oxl_hash_allocate(&tab->table, sizeof(strtab_hash_entry)));
    if (entry == nullptr)
      return UNASSIGNED;
    memset(entry, 0, sizeof *entry);
    if (!copy) {
      entry->root.string = str;
    } else {
      size_t len = strlen(str) + 1;
      auto *n = static_cast<char *>(oxl_hash_allocate(&tab->table, static_cast<unsigned int>(len)));
      if (n == nullptr)
        return UNASSIGNED;
      memcpy(n, str, len);
      entry->root.string = n;
    }
    entry->index = UNASSIGNED;
    entry->next_entry = nullptr;
  }

  if (entry->index != UNASSIGNED)
    return entry->index;

  entry->index = tab->size;
  tab->size += strlen(str) + 1;
  if (tab->length_prefix) {
    entry->index += 2;
    tab->size += 2;
  }
  if (tab->first == nullptr)
    tab->first = entry;
  else
    tab->last->next_entry = entry;
  tab->last = entry;
  return entry->index;
}

oxl_size_type _oxl_stringtab_size(oxl_strtab *tab)
{
  return tab->size;
}

bool _oxl_stringtab_emit(oxl *abfd, oxl_strtab *tab)
{
  for (strtab_hash_entry *entry = tab->first; entry != nullptr; entry = entry->next_entry) {
    const char *str = entry->root.string;
    size_t len = strlen(str) + 1;
    if (tab->length_prefix) {
      oxl_byte buf[2];
      abfd->target->data_put_16(len, buf);
      if (oxl_bwrite(buf, 2, abfd) != 2)
        return false;
    }
    if (oxl_bwrite(str, len, abfd) != len)
      return false;
  }
  return true;
}
