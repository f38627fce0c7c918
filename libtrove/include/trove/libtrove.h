// The support library's everyday helpers: allocation that ends the program
// when memory runs out, program exit, string and file-name helpers,
// argument vectors and response files, and temporary files.
#ifndef TROVE_LIBTROVE_H
#define TROVE_LIBTROVE_H

#include <cstddef>
#include <cstdio>

// ---- Checked allocation and program exit --------------------------------

// Records the program name used in the out-of-memory message (the pointer
// is kept, not the text).  Call it first thing in main.
void xmalloc_set_program_name(const char *name);

// Allocation that never returns null: on failure the program prints the
// out-of-memory message and exits with status 1.  A size of 0 is served as
// one byte.
void *xmalloc(size_t size) __attribute__((malloc, returns_nonnull));
void *xcalloc(size_t count, size_t size) __attribute__((malloc, returns_nonnull));
void *xrealloc(void *old, size_t size) __attribute__((returns_nonnull));
char *xstrdup(const char *text) __attribute__((malloc, returns_nonnull));

// Prints the out-of-memory message for a request of size bytes and exits.
[[noreturn]] void xmalloc_failed(size_t size);

// Runs _xexit_cleanup (when set) and then exit(status).
[[noreturn]] void xexit(int status);
extern void (*_xexit_cleanup)();

// strerror that never returns null.
const char *xstrerror(int errnum);

// ---- Temporary files ----------------------------------------------------

// The directory for temporary files, ending in '/': the first usable of
// TMPDIR, TMP, TEMP, /tmp, /var/tmp, /usr/tmp, else ".".  Chosen once per
// process.
const char *choose_tmpdir();

// Creates a new empty file named directory + prefix ("cc" when null) +
// six unique characters + suffix (none when null) and returns its name in
// a heap block the caller frees; the caller also removes the file.  A file
// that cannot be created ends the process with a message (abort).
char *make_temp_file_with_prefix(const char *prefix, const char *suffix);
char *make_temp_file(const char *suffix);

#endif
