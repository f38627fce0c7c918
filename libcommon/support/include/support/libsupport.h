// Small helpers of the compiler-side programs: streams whose locking the
// caller manages, raising the stack limit, and allocation helpers that
// never return null (they end the program when memory runs out).
#ifndef SUPPORT_LIBSUPPORT_H
#define SUPPORT_LIBSUPPORT_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// ---- Streams with caller-managed locking ----------------------------------
// As fopen, fdopen and freopen, with the stream switched to caller-managed
// locking on success.  Null on failure, errno as the open left it.
FILE *fopen_unlocked(const char *path, const char *mode);
FILE *fdopen_unlocked(int fd, const char *mode);
FILE *freopen_unlocked(const char *path, const char *mode, FILE *stream);

// Switches a stream (null is ignored), or the three standard streams.
void unlock_stream(FILE *stream);
void unlock_std_streams();

// ---- Standard descriptors ----------------------------------------------------
// A standard descriptor (0, 1 or 2) that is closed when a program starts
// would be taken by the next file it opens, and what it prints would land
// in that file.  Each closed one gets /dev/null opened the wrong way round
// (standard input for writing, the outputs for reading), so that using it
// fails as using a closed descriptor does.
void hold_standard_descriptors();

// ---- Stack limit --------------------------------------------------------------
// Raises the soft stack-size limit to wanted bytes, or to the hard limit
// when that is lower; does nothing when the soft limit is unlimited,
// already high enough or already at the hard limit.
void stack_limit_increase(unsigned long wanted);

// ---- Allocation helpers ---------------------------------------------------------

// A block of alloc_size bytes: the first copy_size (at most alloc_size) from
// src, the rest zero.
void *xmemdup(const void *src, size_t copy_size, size_t alloc_size) __attribute__((malloc, returns_nonnull));

// The first min(n, strlen(s)) characters of s and a NUL; s need not be
// terminated within n bytes.
char *xstrndup(const char *s, size_t n) __attribute__((malloc, returns_nonnull));

// The formatted text in a heap block of exactly its size.
char *xvasprintf(const char *format, va_list args) __attribute__((format(printf, 1, 0), returns_nonnull));

// An upper bound, NUL included, of what vsprintf makes of format and args
// (the caller's args stay unconsumed).  Counts the conversions
// d i o u x X c s p n e E f F g G a A with the flags "-+ #0", widths,
// precisions and the length modifiers h hh l ll L j z t.
int libtrove_vprintf_buffer_size(const char *format, va_list args);

#endif
