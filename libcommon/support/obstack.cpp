// The out-of-line obstack operations: beginning a pool, moving the growing
// object to a new chunk, freeing back to an object, and the queries.
#include <support/obstack.h>

#include <cstdio>

void (*obstack_alloc_failed_handler)() = print_and_abort;

namespace {

constexpr size_t DEFAULT_CHUNK_BYTES = 4064;
constexpr size_t DEFAULT_ALIGN_MASK = 15;

uintptr_t address(const void *p)
{
  return reinterpret_cast<uintptr_t>(p);
}

// First object position of a chunk: just after the header, aligned on the
// absolute address.
char *first_object(obstack_chunk *c, size_t mask)
{
  char *p = reinterpret_cast<char *>(c) + sizeof(obstack_chunk);
  return p + (((address(p) + mask) & ~uintptr_t(mask)) - address(p));
}

// The handler must not return; should one do so anyway, stop here rather
// than go on with no chunk.
[[noreturn]] void alloc_failed()
{
  obstack_alloc_failed_handler();
  abort();
}

obstack_chunk *call_alloc(obstack *h, size_t size)
{
  void *p = (h->flags & OBSTACK_EXTRA_ARG) ? h->alloc_chunk.with_arg(h->alloc_arg, size) : h->alloc_chunk.plain(size);
  return static_cast<obstack_chunk *>(p);
}

void call_release(obstack *h, obstack_chunk *c)
{
  if (h->flags & OBSTACK_EXTRA_ARG)
    h->release_chunk.with_arg(h->alloc_arg, c);
  else
    h->release_chunk.plain(c);
}

bool chunk_holds(const obstack_chunk *c, const void *obj)
{
  return address(c) < address(obj) && address(obj) <= address(c->end);
}

int begin(obstack *h, size_t size, size_t alignment)
{
  h->align_mask = alignment == 0 ? DEFAULT_ALIGN_MASK : alignment - 1;
  // A chunk smaller than its header and the alignment slack could not hold
  // even an empty object.
  size_t least = sizeof(obstack_chunk) + h->align_mask;
  h->default_chunk_bytes = size == 0 ? DEFAULT_CHUNK_BYTES : size < least ? least : size;
  obstack_chunk *c = call_alloc(h, h->default_chunk_bytes);
  if (c == nullptr)
    alloc_failed();
  h->current_chunk = c;
  h->object_start = h->free_pos = first_object(c, h->align_mask);
  h->chunk_end = c->end = reinterpret_cast<char *>(c) + h->default_chunk_bytes;
  c->previous = nullptr;
  h->flags &= static_cast<unsigned char>(~(OBSTACK_MAYBE_EMPTY | OBSTACK_ALLOC_FAILED));
  return 1;
}

}  // namespace

int _obstack_begin(obstack *h, size_t size, size_t alignment, void *(*alloc_chunk)(size_t),
                   void (*release_chunk)(void *))
{
  h->alloc_chunk.plain = alloc_chunk;
  h->release_chunk.plain = release_chunk;
  h->alloc_arg = nullptr;
  h->flags = 0;
  return begin(h, size, alignment);
}

int _obstack_begin_1(obstack *h, size_t size, size_t alignment, void *(*alloc_chunk)(void *, size_t),
                     void (*release_chunk)(void *, void *), void *alloc_arg)
{
  h->alloc_chunk.with_arg = alloc_chunk;
  h->release_chunk.with_arg = release_chunk;
  h->alloc_arg = alloc_arg;
  h->flags = OBSTACK_EXTRA_ARG;
  return begin(h, size, alignment);
}

void _obstack_newchunk(obstack *h, size_t length)
{
  obstack_chunk *old = h->current_chunk;
  size_t s = static_cast<size_t>(h->free_pos - h->object_start);
  size_t sum1 = s + length;
  size_t sum2 = sum1 + h->align_mask;
  size_t proposed = sum2 + s / 8 + 100;
  // The 100 bytes cover the header; a proposal that wrapped around would
  // leave a chunk too small for the object.
  if (sum1 < s || sum2 < sum1 || proposed < sum2)
    alloc_failed();
  size_t size = proposed;
  if (size < h->default_chunk_bytes)
    size = h->default_chunk_bytes;
  obstack_chunk *c = call_alloc(h, size);
  if (c == nullptr)
    alloc_failed();

  c->previous = old;
  h->chunk_end = c->end = reinterpret_cast<char *>(c) + size;
  h->current_chunk = c;
  char *start = first_object(c, h->align_mask);
  if (s != 0)
    memcpy(start, h->object_start, s);

  // The moved object was all the old chunk held: the chunk goes.
  if (old != nullptr && !(h->flags & OBSTACK_MAYBE_EMPTY) && h->object_start == first_object(old, h->align_mask)) {
    c->previous = old->previous;
    call_release(h, old);
  }
  h->object_start = start;
  h->free_pos = start + s;
  h->flags &= static_cast<unsigned char>(~OBSTACK_MAYBE_EMPTY);
}

void _obstack_free(obstack *h, void *obj)
{
  obstack_chunk *c = h->current_chunk;
  while (c != nullptr && !chunk_holds(c, obj)) {
    obstack_chunk *previous = c->previous;
    call_release(h, c);
    c = previous;
    h->flags |= OBSTACK_MAYBE_EMPTY;
  }
  if (c != nullptr) {
    h->object_start = h->free_pos = static_cast<char *>(obj);
    h->chunk_end = c->end;
    h->current_chunk = c;
  } else if (obj != nullptr) {
    abort();
  } else {
    // Every chunk is gone.  Leave no pointer to them behind, so that a
    // second full free releases nothing twice and a grow starts afresh.
    h->current_chunk = nullptr;
    h->object_start = h->free_pos = h->chunk_end = nullptr;
  }
}

int _obstack_allocated_p(obstack *h, void *obj)
{
  for (obstack_chunk *c = h->current_chunk; c != nullptr; c = c->previous)
    if (chunk_holds(c, obj))
      return 1;
  return 0;
}

size_t _obstack_memory_used(obstack *h)
{
  size_t total = 0;
  for (obstack_chunk *c = h->current_chunk; c != nullptr; c = c->previous)
    total += static_cast<size_t>(c->end - reinterpret_cast<char *>(c));
  return total;
}

void print_and_abort()
{
  fprintf(stderr, "%s\n", "memory exhausted");
  exit(1);
}
