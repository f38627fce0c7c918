// Obstacks: pools in which one object at a time grows at the end of the
// current chunk and is then finished, and in which freeing an object frees
// everything allocated after it.
//
// Every chunk starts with an obstack_chunk header (its end address, then
// the chunk that was current before it); objects follow, each starting at
// an address rounded up by align_mask.  Chunk release functions may read a
// chunk's size as its first word minus its address.
//
// The common operations (grow, finish, free within the current chunk) are
// the inline functions below, working directly on the record's fields;
// only a change of chunk calls out of line.  A growing object may move to
// a new chunk whenever it grows, so keep no pointer into an unfinished
// object across a grow; a finished object never moves.
#ifndef SUPPORT_OBSTACK_H
#define SUPPORT_OBSTACK_H

#include <trove/libtrove.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct obstack_chunk {
  char *end;                // just past the chunk
  obstack_chunk *previous;  // the chunk that was current before, or null
};

// Flags of obstack::flags.
constexpr unsigned char OBSTACK_EXTRA_ARG = 0x01;     // the chunk functions take alloc_arg first
constexpr unsigned char OBSTACK_MAYBE_EMPTY = 0x02;   // the chunk may end with an empty object
constexpr unsigned char OBSTACK_ALLOC_FAILED = 0x04;  // cleared at begin, otherwise unused

// The chunk functions, in their two calling forms.
union obstack_alloc_fn {
  void *(*plain)(size_t size);
  void *(*with_arg)(void *arg, size_t size);
};
union obstack_release_fn {
  void (*plain)(void *block);
  void (*with_arg)(void *arg, void *block);
};

struct obstack {
  size_t default_chunk_bytes;    // size of an ordinary new chunk
  obstack_chunk *current_chunk;  // holds the growing object; chained through previous
  char *object_start;            // first byte of the growing object
  char *free_pos;                // end of the growing object, first unused byte
  char *chunk_end;               // just past the current chunk
  union {
    uintptr_t i;
    void *p;
  } scratch;          // for callers' inline use; never read here
  size_t align_mask;  // object alignment minus one
  obstack_alloc_fn alloc_chunk;
  obstack_release_fn release_chunk;
  void *alloc_arg;  // first argument of both when OBSTACK_EXTRA_ARG
  unsigned char flags;
};

// Starts a pool: a chunk size of 0 means 4064 bytes, an alignment of 0
// means 16 (alignments are powers of two).  Both return 1.
int _obstack_begin(obstack *h, size_t size, size_t alignment, void *(*alloc_chunk)(size_t),
                   void (*release_chunk)(void *));
int _obstack_begin_1(obstack *h, size_t size, size_t alignment, void *(*alloc_chunk)(void *, size_t),
                     void (*release_chunk)(void *, void *), void *alloc_arg);

// Moves the growing object to a new chunk with room for at least length
// more bytes.
void _obstack_newchunk(obstack *h, size_t length);

// Frees obj and everything allocated after it; a null obj releases every
// chunk.  An address that belongs to no chunk aborts the process.
void _obstack_free(obstack *h, void *obj);

// 1 when some chunk c has c < obj <= c.end, else 0.
int _obstack_allocated_p(obstack *h, void *obj);

// Bytes of all chunks, headers included.
size_t _obstack_memory_used(obstack *h);

// Prints "memory exhausted" on standard error and exits with status 1.
[[noreturn]] void print_and_abort();

// Called when a chunk cannot be obtained; must not return.
extern void (*obstack_alloc_failed_handler)();

// ---- Inline operations ------------------------------------------------------

inline int obstack_specify_allocation(obstack *h, size_t size, size_t alignment, void *(*alloc_chunk)(size_t),
                                      void (*release_chunk)(void *))
{
  return _obstack_begin(h, size, alignment, alloc_chunk, release_chunk);
}

// A pool whose chunks come from xmalloc and go back to free.
inline int obstack_begin(obstack *h, size_t size)
{
  return _obstack_begin(h, size, 0, xmalloc, free);
}

inline int obstack_init(obstack *h)
{
  return obstack_begin(h, 0);
}

inline void *obstack_base(const obstack *h)
{
  return h->object_start;
}

inline void *obstack_next_free(const obstack *h)
{
  return h->free_pos;
}

inline size_t obstack_object_size(const obstack *h)
{
  return static_cast<size_t>(h->free_pos - h->object_start);
}

// Bytes left in the current chunk.
inline size_t obstack_room(const obstack *h)
{
  return static_cast<size_t>(h->chunk_end - h->free_pos);
}

inline size_t obstack_memory_used(obstack *h)
{
  return _obstack_memory_used(h);
}

// Makes room for n more bytes of the growing object.
inline void obstack_make_room(obstack *h, size_t n)
{
  if (obstack_room(h) < n)
    _obstack_newchunk(h, n);
}

// Adds n uninitialised bytes to the growing object.
inline void obstack_blank(obstack *h, size_t n)
{
  obstack_make_room(h, n);
  h->free_pos += n;
}

inline void obstack_grow(obstack *h, const void *data, size_t n)
{
  obstack_make_room(h, n);
  if (n != 0)
    memcpy(h->free_pos, data, n);
  h->free_pos += n;
}

// The n bytes and a NUL.
inline void obstack_grow0(obstack *h, const void *data, size_t n)
{
  obstack_make_room(h, n + 1);
  if (n != 0)
    memcpy(h->free_pos, data, n);
  h->free_pos[n] = 0;
  h->free_pos += n + 1;
}

inline void obstack_grow_byte(obstack *h, int c)
{
  if (h->free_pos == h->chunk_end)
    _obstack_newchunk(h, 1);
  *h->free_pos++ = static_cast<char>(c);
}

// A pointer or an int, stored byte for byte (the object need not be
// aligned for it).
inline void obstack_ptr_grow(obstack *h, const void *p)
{
  obstack_grow(h, &p, sizeof p);
}

inline void obstack_int_grow(obstack *h, int v)
{
  obstack_grow(h, &v, sizeof v);
}

// Ends the growing object and returns its start; the next object starts at
// the following aligned address (or at the chunk's end).
inline void *obstack_finish(obstack *h)
{
  char *result = h->object_start;
  if (h->free_pos == result)
    h->flags |= OBSTACK_MAYBE_EMPTY;
  uintptr_t chunk = reinterpret_cast<uintptr_t>(h->current_chunk);
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(h->free_pos) + h->align_mask) & ~uintptr_t(h->align_mask);
  if (aligned - chunk > reinterpret_cast<uintptr_t>(h->chunk_end) - chunk)
    h->free_pos = h->chunk_end;
  else
    h->free_pos += aligned - reinterpret_cast<uintptr_t>(h->free_pos);
  h->object_start = h->free_pos;
  return result;
}

inline void *obstack_alloc(obstack *h, size_t n)
{
  obstack_blank(h, n);
  return obstack_finish(h);
}

inline void *obstack_copy(obstack *h, const void *data, size_t n)
{
  obstack_grow(h, data, n);
  return obstack_finish(h);
}

// The n bytes of s and a NUL, finished.
inline char *obstack_copy_string(obstack *h, const char *s, size_t n)
{
  obstack_grow0(h, s, n);
  return static_cast<char *>(obstack_finish(h));
}

// Frees obj and everything after it (null: every chunk).
inline void obstack_free(obstack *h, void *obj)
{
  uintptr_t p = reinterpret_cast<uintptr_t>(obj);
  if (reinterpret_cast<uintptr_t>(h->current_chunk) < p && p < reinterpret_cast<uintptr_t>(h->chunk_end)) {
    h->object_start = h->free_pos = static_cast<char *>(obj);
  } else {
    _obstack_free(h, obj);
  }
}

#endif
