// The allocation entry points of collected memory in a build without a
// collector: plain heap calls.  Finalizers cannot be honoured, so passing
// one is an internal error.
#ifndef DIAG_VELKGC_H
#define DIAG_VELKGC_H

#include <cstddef>

void *velkgc_internal_alloc(size_t size, void (*finalizer)(void *), size_t element_size, size_t count);
// As velkgc_internal_alloc, zero-filled.
void *velkgc_internal_cleared_alloc(size_t size, void (*finalizer)(void *), size_t element_size, size_t count);
void *velkgc_realloc_stat(void *block, size_t size);
void velkgc_free(void *block);
size_t velkgc_round_alloc_size(size_t size);
void velkgc_grow();

#endif
