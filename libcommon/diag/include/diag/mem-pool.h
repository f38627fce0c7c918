// A pool of 64 KiB blocks that serves as the chunk allocator of obstacks:
// an obstack begun with mempool_obstack_chunk_alloc and
// mempool_obstack_chunk_free recycles its exactly-64 KiB chunks through
// the pool's free list instead of the heap.  Blocks given back stay in the
// pool until clear_free_list or the end of the process.
#ifndef DIAG_MEM_POOL_H
#define DIAG_MEM_POOL_H

#include <cstddef>

class memory_block_pool {
public:
  static constexpr size_t block_size = 65536;

  constexpr memory_block_pool() : blocks(nullptr) {}

  // A block of block_size bytes, from the free list when it has one.
  static void *allocate();
  static void release(void *block);
  // Frees every block of the free list.
  static void clear_free_list();

  struct block_list {
    block_list *m_next;
  };
  block_list *blocks;  // the free list, linked through each block's first word

  static memory_block_pool instance;
};

// Exactly 65536 bytes come from the pool, any other size from xmalloc.
void *mempool_obstack_chunk_alloc(size_t size);
// A chunk's size is its first word (the chunk's end address) minus its
// address: a 65536-byte chunk goes back to the pool, any other is freed.
void mempool_obstack_chunk_free(void *chunk);

#endif
