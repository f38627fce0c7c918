// The 64 KiB block pool and the collector-less allocation entry points.
#include <diag/diagnostic-core.h>
#include <diag/mem-pool.h>
#include <diag/velkgc.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>

// Keeps released blocks of one fixed size on a singly linked list and hands them out again before
// asking xmalloc. The obstack hooks send chunks of exactly that size through the list and pass
// other sizes to xmalloc and free. The velkgc functions wrap the malloc family, so their memory
// lives until it is explicitly freed or reallocated.
constinit memory_block_pool memory_block_pool::instance;

void *memory_block_pool::allocate()
{
  block_list *b = instance.blocks;
  if (!b)
    return xmalloc(block_size);
  instance.blocks = b->m_next;
  return b;
}

void memory_block_pool::release(void *block)
{
  block_list *b = static_cast<block_list *>(block);
  // The link overwrites the first bytes of the block, so the list needs no memory of its own.
  b->m_next = instance.blocks;
  instance.blocks = b;
}

void memory_block_pool::clear_free_list()
{
  while (block_list *b = instance.blocks) {
    instance.blocks = b->m_next;
    free(b);
  }
}

void *mempool_obstack_chunk_alloc(size_t size)
{
  if (size == memory_block_pool::block_size)
    return memory_block_pool::allocate();
  return xmalloc(size);
}

void mempool_obstack_chunk_free(void *chunk)
{
  // An obstack chunk starts with its end address.
  char *end;
  memcpy(&end, chunk, sizeof end);
  if (static_cast<size_t>(end - static_cast<char *>(chunk)) == memory_block_pool::block_size)
    memory_block_pool::release(chunk);
  else
    free(chunk);
}

void *velkgc_internal_alloc(size_t size, void (*finalizer)(void *), size_t, size_t)
{
  // Nothing here would ever run a finalizer, so callers must not pass one.
  velk_assert(finalizer == nullptr);
  return xmalloc(size);
}

void *velkgc_internal_cleared_alloc(size_t size, void (*finalizer)(void *), size_t, size_t)
{
  velk_assert(finalizer == nullptr);
  return xcalloc(size, 1);
}

void *velkgc_realloc_stat(void *block, size_t size)
{
  return xrealloc(block, size);
}

void velkgc_free(void *block)
{
  free(block);
}

size_t velkgc_round_alloc_size(size_t size)
{
  return size;
}

void velkgc_grow() {}
