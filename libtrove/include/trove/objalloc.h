// A chunked bump arena.  Objects are never freed one by one: the whole
// arena goes at once, or an object together with everything allocated
// after it (objalloc_free_block).
#ifndef TROVE_OBJALLOC_H
#define TROVE_OBJALLOC_H

#include <cstddef>

struct objalloc {
  char *current_ptr;           // next free byte of the current small chunk
  unsigned int current_space;  // bytes left in it after current_ptr
  void *chunks;                // newest chunk; the list runs to the oldest
  unsigned int chunk_size;     // bytes of each small chunk, its header included
  unsigned int first_size;     // the same for the first one, made with the record
};

// Every object is aligned to this and at least this large.
constexpr size_t OBJALLOC_ALIGN = 8;

// A new arena with its first chunk, or null when memory runs out.
objalloc *objalloc_create();

// The largest small chunk an arena may ask for.
constexpr size_t OBJALLOC_MAX_CHUNK = 1 << 20;

// The same with small chunks of chunk_size bytes (raised to the usual size
// when smaller, capped at OBJALLOC_MAX_CHUNK): for an owner that allocates
// about that much at once, in one chunk.
objalloc *objalloc_create_sized(size_t chunk_size);

// The same with a first chunk of first_size bytes (at least its header and
// 8 more), for an owner that most often needs only a few bytes: one of
// thousands of small tables costs no more than it holds.
objalloc *objalloc_create_small(size_t first_size, size_t chunk_size);

// The slow path of objalloc_alloc: opens a new chunk.
void *_objalloc_alloc(objalloc *o, size_t len);

// len bytes, 8-aligned, or null when memory runs out or len is absurd.
inline void *objalloc_alloc(objalloc *o, size_t len)
{
  size_t n = len == 0 ? OBJALLOC_ALIGN : (len + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
  if (n >= len && n <= o->current_space) {
    void *p = o->current_ptr;
    o->current_ptr += n;
    o->current_space -= static_cast<unsigned int>(n);
    return p;
  }
  return _objalloc_alloc(o, len);
}

// The same, zero-filled.  A large block gets a chunk of its own straight
// from the system, already zero, and is not cleared again; one of many
// megabytes is also asked to sit on huge pages, so that touching it costs
// a fault per 2 MiB rather than per page.
void *objalloc_zalloc(objalloc *o, size_t len);

// Frees every chunk and the arena itself.
void objalloc_free(objalloc *o);

// The first chunk of an arena that a program keeps by the thousand (one
// per input file): with the record it takes 3.5 KiB, and past a few
// hundred alive such arenas come from a pool on huge pages (only the
// address sanitizer's builds go without).
constexpr size_t OBJALLOC_POOLED_FIRST = 3584 - 32;

// A program that can make fresh pages present on another thread before
// their first use hands the arena-record pool a hook for it: the pool
// then passes each huge page of its blocks to add a little before it
// needs the page (mapping its next block early for that), and to claim
// just before it takes the page into use, after which the other thread
// touches it no more.  Null: none.  Set, like every arena call, from the
// thread that makes the arenas.
struct objalloc_populate_hook {
  void (*add)(void *arg, void *start, size_t size);
  void (*claim)(void *arg, void *start, size_t size);
};
void objalloc_set_populate(const objalloc_populate_hook *hook, void *arg);

// Huge pages for memory written once from end to end (tens of megabytes
// of a large link's tables): size bytes, a multiple of the huge page,
// fresh and zero, starting on a huge-page boundary and advised onto huge
// pages (which the system may not give); null when there is no memory.
constexpr size_t OBJALLOC_HUGE_PAGE = size_t{2} << 20;
void *objalloc_map_huge(size_t size);
void objalloc_unmap_huge(void *block, size_t size);

// Frees block and everything allocated after it; the arena stays usable.
// A block that this arena did not hand out aborts the process.
void objalloc_free_block(objalloc *o, void *block);

#endif
