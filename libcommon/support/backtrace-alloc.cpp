// The backtrace library's allocator and growable vectors.  Memory comes
// from anonymous mappings and goes back to a short free list kept inside
// the freed blocks (at most 16 of them; what does not fit is dropped), so
// that the library never calls malloc and still works after the heap was
// damaged.  Large page-aligned blocks are unmapped.
#include "backtrace-internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

void (*backtrace_map_observer)(void *base, size_t length, int mapped) = nullptr;

namespace {

size_t page_size()
{
  static const size_t size = static_cast<size_t>(getpagesize());
  return size;
}

constexpr size_t round_up(size_t n, size_t unit)
{
  return (n + unit - 1) & ~(unit - 1);
}

// Takes the allocator's lock of a threaded state; an unthreaded state
// needs none.
bool take_lock(backtrace_context *state)
{
  if (!state->threaded)
    return true;
  return backtrace_atomic<int>(state->alloc_lock).exchange(1, std::memory_order_acquire) == 0;
}

void drop_lock(backtrace_context *state)
{
  if (state->threaded)
    backtrace_atomic<int>(state->alloc_lock).store(0, std::memory_order_release);
}

// Puts a block on the free list.  A full list makes room by forgetting its
// smallest block, unless the new one is no larger.
void free_locked(backtrace_context *state, void *addr, size_t size)
{
  if (size < sizeof(backtrace_free_block))
    return;
  int count = 0;
  backtrace_free_block **smallest = nullptr;
  for (backtrace_free_block **pp = &state->free_list; *pp != nullptr; pp = &(*pp)->next) {
    count++;
    if (smallest == nullptr || (*pp)->size < (*smallest)->size)
      smallest = pp;
  }
  if (count >= BACKTRACE_FREE_LIST_MAX) {
    if (size <= (*smallest)->size)
      return;
    *smallest = (*smallest)->next;
  }
  auto *block = static_cast<backtrace_free_block *>(addr);
  block->next = state->free_list;
  block->size = size;
  state->free_list = block;
}

}  // namespace

void *backtrace_alloc(backtrace_context *state, size_t size, backtrace_error_callback error_callback, void *data)
{
  // Sizes this large cannot be mapped; refuse them before rounding wraps.
  if (size > SIZE_MAX / 2) {
    if (error_callback != nullptr)
      error_callback(data, "mmap", ENOMEM);
    return nullptr;
  }
  void *ret = nullptr;
  if (take_lock(state)) {
    for (backtrace_free_block **pp = &state->free_list; *pp != nullptr; pp = &(*pp)->next) {
      if ((*pp)->size >= size) {
        backtrace_free_block *p = *pp;
        *pp = p->next;
        size_t want = round_up(size, 8);
        if (want < p->size)
          free_locked(state, reinterpret_cast<char *>(p) + want, p->size - want);
        ret = p;
        break;
      }
    }
    drop_lock(state);
  }
  if (ret == nullptr) {
    size_t ask = round_up(size == 0 ? 1 : size, page_size());
    void *page = mmap(nullptr, ask, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
      if (error_callback != nullptr)
        error_callback(data, "mmap", errno);
      return nullptr;
    }
    if (backtrace_map_observer != nullptr)
      backtrace_map_observer(page, ask, 1);
    size_t want = round_up(size, 8);
    if (want < ask)
      backtrace_free(state, static_cast<char *>(page) + want, ask - want, error_callback, data);
    ret = page;
  }
  return ret;
}

void backtrace_free(backtrace_context *state, void *addr, size_t size, backtrace_error_callback, void *)
{
  if (addr == nullptr)
    return;
  size_t page = page_size();
  if (size >= 16 * 4096 && reinterpret_cast<uintptr_t>(addr) % page == 0 && size % page == 0) {
    if (munmap(addr, size) == 0) {
      if (backtrace_map_observer != nullptr)
        backtrace_map_observer(addr, size, 0);
      return;
    }
  }
  // A listed block must be aligned for its record; a caller's odd start
  // only costs the bytes before the next 8-byte boundary.
  uintptr_t start = reinterpret_cast<uintptr_t>(addr);
  uintptr_t aligned = (start + 7) & ~static_cast<uintptr_t>(7);
  if (aligned - start >= size)
    return;
  size -= aligned - start;
  if (!take_lock(state))
    return;
  free_locked(state, reinterpret_cast<void *>(aligned), size);
  drop_lock(state);
}

void *backtrace_vector_grow(backtrace_context *state, size_t size, backtrace_error_callback error_callback, void *data,
                            backtrace_vector *vec)
{
  if (size > vec->spare) {
    size_t page = page_size();
    if (size > SIZE_MAX / 64 || vec->size > SIZE_MAX / 4 - size) {
      if (error_callback != nullptr)
        error_callback(data, "mmap", ENOMEM);
      return nullptr;
    }
    size_t need = vec->size + size;
    size_t alc;
    if (vec->size == 0)
      alc = 16 * size;
    else if (need < page)
      alc = 2 * need > page ? page : 2 * need;
    else
      alc = round_up(2 * need, page);
    void *base = backtrace_alloc(state, alc, error_callback, data);
    if (base == nullptr)
      return nullptr;
    if (vec->base != nullptr) {
      if (vec->size != 0)
        memcpy(base, vec->base, vec->size);
      backtrace_free(state, vec->base, vec->size + vec->spare, error_callback, data);
    }
    vec->base = base;
    vec->spare = alc - vec->size;
  }
  void *ret = static_cast<char *>(vec->base) + vec->size;
  vec->size += size;
  vec->spare -= size;
  return ret;
}

void *backtrace_vector_finish(backtrace_context *, backtrace_vector *vec, backtrace_error_callback, void *)
{
  void *ret = vec->base;
  vec->base = static_cast<char *>(vec->base) + vec->size;
  vec->size = 0;
  return ret;
}

int backtrace_vector_release(backtrace_context *state, backtrace_vector *vec, backtrace_error_callback error_callback,
                             void *data)
{
  size_t used = round_up(vec->size, 8);
  size_t total = vec->size + vec->spare;
  if (vec->base != nullptr && used < total)
    backtrace_free(state, static_cast<char *>(vec->base) + used, total - used, error_callback, data);
  vec->spare = 0;
  return 1;
}
