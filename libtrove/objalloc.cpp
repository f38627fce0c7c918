// The chunked arena.  Small requests are carved from 4064-byte chunks;
// requests of 512 bytes or more that do not fit get a chunk of their own,
// which records where the current small chunk stood when it was made so
// that objalloc_free_block can tell which big chunks came after a block.
#include <trove/objalloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

struct chunk {
  chunk *next;        // the chunk made before this one
  char *current_ptr;  // null for a small chunk; see above for a big one
};
static_assert(sizeof(chunk) == 16);

constexpr size_t CHUNK_HEADER_SIZE = sizeof(chunk);
constexpr size_t CHUNK_SIZE = 4096 - 32;
constexpr size_t BIG_REQUEST = 512;
// Zeroed requests from this size on come from calloc, which clears only
// memory that is not fresh from the system.
constexpr size_t FRESH_REQUEST = 64 * 1024;

char *chunk_start(chunk *c)
{
  return reinterpret_cast<char *>(c);
}

char *chunk_data(chunk *c)
{
  return chunk_start(c) + CHUNK_HEADER_SIZE;
}

// The record before the first chunk, rounded so that the chunk keeps the
// alignment malloc gives.
constexpr size_t RECORD_SIZE = (sizeof(objalloc) + alignof(max_align_t) - 1) & ~(alignof(max_align_t) - 1);

// The bytes of a small chunk: the first one, in the record's allocation,
// has a size of its own.
size_t small_size(const objalloc *o, const chunk *c)
{
  return reinterpret_cast<const char *>(c) == reinterpret_cast<const char *>(o) + RECORD_SIZE ? o->first_size
                                                                                              : o->chunk_size;
}

bool small_contains(const objalloc *o, chunk *c, uintptr_t b)
{
  uintptr_t start = reinterpret_cast<uintptr_t>(c);
  return start < b && b < start + small_size(o, c);
}

unsigned int space_after(const objalloc *o, chunk *small, char *ptr)
{
  return static_cast<unsigned int>(chunk_start(small) + small_size(o, small) - ptr);
}

}  // namespace

// Arenas come and go by the thousand (a handle for each archive member,
// with its section table): the last few freed are kept, record and first
// chunk, for the next of the same chunk size, sparing a malloc and a free
// each.  Not under the address sanitizer, which must see every block go.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TROVE_ARENA_NO_SPARES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TROVE_ARENA_NO_SPARES 1
#endif

namespace {
#ifndef TROVE_ARENA_NO_SPARES
constexpr int SPARE_ARENAS = 4;
objalloc *spare_arenas[SPARE_ARENAS];
#endif
}  // namespace

void *objalloc_map_huge(size_t size)
{
  // Mapped a huge page longer, then trimmed to the aligned part.
  void *p = mmap(nullptr, size + OBJALLOC_HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (at + OBJALLOC_HUGE_PAGE - 1) & ~(OBJALLOC_HUGE_PAGE - 1);
  if (start > at)
    munmap(p, start - at);
  if (at + OBJALLOC_HUGE_PAGE > start)
    munmap(reinterpret_cast<void *>(start + size), at + OBJALLOC_HUGE_PAGE - start);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void *>(start);
}

void objalloc_unmap_huge(void *block, size_t size)
{
  munmap(block, size);
}

// A program that keeps thousands of arenas of the usual size alive (one
// for each input of a large link) would touch a fresh page of the heap
// for each, a page fault apiece.  Past a few hundred alive, their records
// with the first chunk come from blocks on huge pages, a fault for some
// hundreds of them, and go back to a list for the next ones; the
// blocks stay for the program's life.  Not under the address sanitizer.
namespace {
#ifndef TROVE_ARENA_NO_SPARES
constexpr size_t POOLED_SIZE = RECORD_SIZE + OBJALLOC_POOLED_FIRST;
static_assert(POOLED_SIZE % alignof(max_align_t) == 0);
constexpr size_t POOL_BLOCK = size_t{8} << 20;
constexpr size_t POOL_FROM = 256;  // arenas of the size alive before the pool serves
constexpr int POOL_BLOCKS = 64;

struct arena_pool {
  size_t alive;  // arenas of POOLED_SIZE, wherever they came from
  void *free_list;
  char *next;  // the room left in the last block
  size_t room;
  char *spare;     // the next block, mapped ahead
  char *claim_at;  // the next huge page of the block in use to claim back, if any
  uintptr_t blocks[POOL_BLOCKS];
  int nblocks;
};
arena_pool pool;

bool pooled(const void *p)
{
  const auto at = reinterpret_cast<uintptr_t>(p);
  for (int i = 0; i < pool.nblocks; i++)
    if (at - pool.blocks[i] < POOL_BLOCK)
      return true;
  return false;
}

const objalloc_populate_hook *populate_hook;
void *populate_arg;

char *pool_map()
{
  if (pool.nblocks == POOL_BLOCKS)
    return nullptr;
  auto *block = static_cast<char *>(objalloc_map_huge(POOL_BLOCK));
  if (block != nullptr)
    pool.blocks[pool.nblocks++] = reinterpret_cast<uintptr_t>(block);
  return block;
}

// Each huge page of the blocks is handed over to be populated when the
// records reach the page before it, the next block mapped for it where
// the page lies beyond the block in use, and claimed back just before the
// first record in it is given out.  What is populated and never used is
// one huge page at most.
constexpr size_t HUGE_PAGE = OBJALLOC_HUGE_PAGE;
constexpr size_t POOL_PAGES = POOL_BLOCK / HUGE_PAGE;
constexpr size_t PAGES_AHEAD = 1;

// Hands over page k of the block in use, or of the next block past its
// end.
void populate_page(char *block, size_t k)
{
  if (populate_hook == nullptr)
    return;
  if (k < POOL_PAGES) {
    populate_hook->add(populate_arg, block + k * HUGE_PAGE, HUGE_PAGE);
    return;
  }
  if (pool.spare == nullptr && (pool.spare = pool_map()) == nullptr)
    return;
  populate_hook->add(populate_arg, pool.spare + (k - POOL_PAGES) * HUGE_PAGE, HUGE_PAGE);
}

// The records reached the huge page at claim_at of the block in use.
void reach_page()
{
  char *const page = pool.claim_at;
  char *const block = pool.next + pool.room - POOL_BLOCK;
  const auto k = static_cast<size_t>(page - block) / HUGE_PAGE;
  if (populate_hook != nullptr)
    populate_hook->claim(populate_arg, page, HUGE_PAGE);
  populate_page(block, k + PAGES_AHEAD);
  pool.claim_at = k + 1 < POOL_PAGES ? page + HUGE_PAGE : nullptr;
}

void *pool_take()
{
  if (void *p = pool.free_list) {
    pool.free_list = *static_cast<void **>(p);
    return p;
  }
  if (pool.room < POOLED_SIZE) {
    char *block = pool.spare;
    pool.spare = nullptr;
    if (block == nullptr) {
      if ((block = pool_map()) == nullptr)
        return nullptr;
      // Its first page is needed at once.
      for (size_t k = 1; k < PAGES_AHEAD; k++)
        populate_page(block, k);
    }
    pool.next = block;
    pool.room = POOL_BLOCK;
    pool.claim_at = block;
  }
  void *p = pool.next;
  pool.next += POOLED_SIZE;
  pool.room -= POOLED_SIZE;
  if (pool.claim_at != nullptr && pool.next > pool.claim_at) [[unlikely]]
    reach_page();
  return p;
}
#endif

// The record and first chunk of a new arena, bytes in all.
void *record_alloc(size_t bytes)
{
#ifndef TROVE_ARENA_NO_SPARES
  if (bytes == POOLED_SIZE) {
    void *p = ++pool.alive > POOL_FROM ? pool_take() : nullptr;
    return p != nullptr ? p : malloc(bytes);
  }
#endif
  return malloc(bytes);
}

void record_free(objalloc *o)
{
#ifndef TROVE_ARENA_NO_SPARES
  if (RECORD_SIZE + o->first_size == POOLED_SIZE) {
    pool.alive--;
    if (pooled(o)) {
      *reinterpret_cast<void **>(o) = pool.free_list;
      pool.free_list = o;
      return;
    }
  }
#endif
  free(o);
}

}  // namespace

void objalloc_set_populate(const objalloc_populate_hook *hook, void *arg)
{
#ifndef TROVE_ARENA_NO_SPARES
  populate_hook = hook;
  populate_arg = arg;
  // With no room in use, the next block is the first to need pages.
  if (pool.room < POOLED_SIZE)
    for (size_t k = 0; k < PAGES_AHEAD; k++)
      populate_page(nullptr, POOL_PAGES + k);
#else
  (void)hook;
  (void)arg;
#endif
}

// The arena record and its first chunk are one allocation: an arena costs
// one malloc, and the first chunk (the oldest, never freed by
// objalloc_free_block) goes with the record.
objalloc *objalloc_create()
{
  return objalloc_create_sized(CHUNK_SIZE);
}

objalloc *objalloc_create_sized(size_t chunk_size)
{
  if (chunk_size < CHUNK_SIZE)
    chunk_size = CHUNK_SIZE;
  if (chunk_size > OBJALLOC_MAX_CHUNK)
    chunk_size = OBJALLOC_MAX_CHUNK;
  return objalloc_create_small(chunk_size, chunk_size);
}

objalloc *objalloc_create_small(size_t first_size, size_t chunk_size)
{
  if (chunk_size < CHUNK_SIZE)
    chunk_size = CHUNK_SIZE;
  if (chunk_size > OBJALLOC_MAX_CHUNK)
    chunk_size = OBJALLOC_MAX_CHUNK;
  first_size = (first_size + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
  if (first_size < CHUNK_HEADER_SIZE + OBJALLOC_ALIGN)
    first_size = CHUNK_HEADER_SIZE + OBJALLOC_ALIGN;
  if (first_size > chunk_size)
    first_size = chunk_size;
  void *block = nullptr;
#ifndef TROVE_ARENA_NO_SPARES
  for (objalloc *&spare : spare_arenas)
    if (spare != nullptr && spare->chunk_size == chunk_size && spare->first_size == first_size) {
      block = spare;
      spare = nullptr;
      break;
    }
#endif
  if (block == nullptr)
    block = record_alloc(RECORD_SIZE + first_size);
  if (!block)
    return nullptr;
  objalloc *o = static_cast<objalloc *>(block);
  chunk *c = reinterpret_cast<chunk *>(static_cast<char *>(block) + RECORD_SIZE);
  c->next = nullptr;
  c->current_ptr = nullptr;
  o->chunks = c;
  o->current_ptr = chunk_data(c);
  o->current_space = static_cast<unsigned int>(first_size - CHUNK_HEADER_SIZE);
  o->chunk_size = static_cast<unsigned int>(chunk_size);
  o->first_size = static_cast<unsigned int>(first_size);
  return o;
}

// A chunk of its own for a block of n bytes.  One of some megabytes is
// asked to sit on huge pages before anything touches it (only advice:
// where the system has none to give, nothing changes).
static void *big_chunk(objalloc *o, size_t n, bool zero)
{
  chunk *c = static_cast<chunk *>(zero ? calloc(1, n + CHUNK_HEADER_SIZE) : malloc(n + CHUNK_HEADER_SIZE));
  if (!c)
    return nullptr;
  c->next = static_cast<chunk *>(o->chunks);
  c->current_ptr = o->current_ptr;
  o->chunks = c;
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
  const auto start = (reinterpret_cast<uintptr_t>(chunk_data(c)) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const auto end = (reinterpret_cast<uintptr_t>(chunk_data(c)) + n) & ~(HUGE_PAGE - 1);
  if (end > start && end - start >= HUGE_PAGE)
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#endif
  return chunk_data(c);
}

void *_objalloc_alloc(objalloc *o, size_t len)
{
  size_t n = len == 0 ? OBJALLOC_ALIGN : (len + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
  // Rounding or adding the header wrapped around.
  if (len > n + CHUNK_HEADER_SIZE)
    return nullptr;

  if (n <= o->current_space) {
    void *p = o->current_ptr;
    o->current_ptr += n;
    o->current_space -= static_cast<unsigned int>(n);
    return p;
  }

  if (n >= BIG_REQUEST)
    return big_chunk(o, n, false);

  chunk *c = static_cast<chunk *>(malloc(o->chunk_size));
  if (!c)
    return nullptr;
  c->next = static_cast<chunk *>(o->chunks);
  c->current_ptr = nullptr;
  o->chunks = c;
  o->current_ptr = chunk_data(c) + n;
  o->current_space = static_cast<unsigned int>(o->chunk_size - CHUNK_HEADER_SIZE - n);
  return chunk_data(c);
}

void *objalloc_zalloc(objalloc *o, size_t len)
{
  size_t n = len == 0 ? OBJALLOC_ALIGN : (len + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
  if (len > n + CHUNK_HEADER_SIZE)
    return nullptr;
  // Large blocks are where clearing costs: calloc knows when its memory
  // comes fresh from the system and is zero already.
  if (n < FRESH_REQUEST || n <= o->current_space) {
    void *p = objalloc_alloc(o, len);
    if (p != nullptr)
      memset(p, 0, len);
    return p;
  }
  return big_chunk(o, n, true);
}

void objalloc_free(objalloc *o)
{
  chunk *c = static_cast<chunk *>(o->chunks);
  // The oldest chunk lives in the record's allocation.
  while (c->next) {
    chunk *next = c->next;
    free(c);
    c = next;
  }
#ifndef TROVE_ARENA_NO_SPARES
  for (objalloc *&spare : spare_arenas)
    if (spare == nullptr) {
      spare = o;
      return;
    }
#endif
  record_free(o);
}

void objalloc_free_block(objalloc *o, void *block)
{
  uintptr_t b = reinterpret_cast<uintptr_t>(block);
  chunk *head = static_cast<chunk *>(o->chunks);

  // Find the chunk holding the block; small is the oldest small chunk
  // newer than it.
  chunk *p = nullptr;
  chunk *small = nullptr;
  for (chunk *c = head; c; c = c->next) {
    if (c->current_ptr == nullptr) {
      if (small_contains(o, c, b)) {
        p = c;
        break;
      }
      small = c;
    } else if (b == reinterpret_cast<uintptr_t>(chunk_data(c))) {
      p = c;
      break;
    }
  }
  if (!p)
    abort();

  if (p->current_ptr == nullptr) {
    // Every chunk down to small goes; after it only big chunks made while
    // p was current remain, and those made after the block go too.
    chunk *q = head;
    while (small) {
      chunk *next = q->next;
      if (q == small)
        small = nullptr;
      free(q);
      q = next;
    }
    while (q != p && reinterpret_cast<uintptr_t>(q->current_ptr) > b) {
      chunk *next = q->next;
      free(q);
      q = next;
    }
    o->chunks = q;
    o->current_ptr = static_cast<char *>(block);
    o->current_space = space_after(o, p, o->current_ptr);
  } else {
    // A big chunk: it and everything newer go; the arena returns to where
    // it stood when the chunk was made.
    char *restored = p->current_ptr;
    chunk *q = head;
    while (q != p) {
      chunk *next = q->next;
      free(q);
      q = next;
    }
    chunk *rest = p->next;
    free(p);
    o->chunks = rest;
    chunk *cur = rest;
    while (cur->current_ptr != nullptr)
      cur = cur->next;
    o->current_ptr = restored;
    o->current_space = space_after(o, cur, restored);
  }
}
