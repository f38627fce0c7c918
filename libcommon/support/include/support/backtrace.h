// Stack backtraces with source positions and function names, read from the
// running program's own ELF file and DWARF debug information.
//
// A caller makes one state with backtrace_create_state and keeps it for the
// life of the process; the first lookup reads the executable and every
// loaded shared object (once), later lookups reuse what was read.  The
// library takes all its memory from anonymous mappings, never from malloc,
// so that it can still report after the heap went bad.
//
// Failures go to the caller's error callback (data, message, error number):
// a positive number is an errno value, 0 means the message stands alone,
// -1 means that debug information or a symbol table is missing, which a
// caller may treat as not worth reporting.
#ifndef SUPPORT_BACKTRACE_H
#define SUPPORT_BACKTRACE_H

#include <cstddef>
#include <cstdint>

struct backtrace_context;

// Told of every failure; errnum as above.
typedef void (*backtrace_error_callback)(void *data, const char *msg, int errnum);

// Called once per source position, innermost first: filename null and
// lineno 0 when unknown, function null when unknown.  Non-zero stops the
// walk.
typedef int (*backtrace_full_callback)(void *data, uintptr_t pc, const char *filename, int lineno,
                                       const char *function);

// The symbol covering pc (null, 0, 0 when none does).
typedef void (*backtrace_syminfo_callback)(void *data, uintptr_t pc, const char *symname, uintptr_t symval,
                                           uintptr_t symsize);

// The lookups a state installs once the executable has been read.
typedef int (*backtrace_fileline_fn)(backtrace_context *state, uintptr_t pc, backtrace_full_callback callback,
                                     backtrace_error_callback error_callback, void *data);
typedef void (*backtrace_syminfo_fn)(backtrace_context *state, uintptr_t addr, backtrace_syminfo_callback callback,
                                     backtrace_error_callback error_callback, void *data);

struct backtrace_free_block;

struct backtrace_context {
  const char *executable_name;            // not copied; null: found through /proc
  int threaded;                           // may be used from several threads at once
  void *lock_word;                        // unused
  backtrace_fileline_fn fileline_lookup;  // null until the executable was read
  void *fileline_lookup_data;             // the modules' DWARF data
  backtrace_syminfo_fn symbol_lookup;
  void *symbol_lookup_data;  // the modules' symbol tables
  int fileline_init_failed;  // reading failed once; final
  int alloc_lock;            // threaded: 0 free, 1 held
  backtrace_free_block *free_list;
};

// A new state, or null after the error callback was told "mmap".  filename
// names the executable (null: the running program) and must outlive the
// state.  The state is never freed.
backtrace_context *backtrace_create_state(const char *filename, int threaded, backtrace_error_callback error_callback,
                                          void *data);

// Walks the calling thread's stack, skip frames above the caller first
// (0: the first frame reported is the caller's).  Returns the last non-zero
// value of a callback, or 0 when the walk ran to the end.
int backtrace_full(backtrace_context *state, int skip, backtrace_full_callback callback,
                   backtrace_error_callback error_callback, void *data);

// The source positions of one pc: the callback's result, or 0 when the
// executable could not be read.
int backtrace_pcinfo(backtrace_context *state, uintptr_t pc, backtrace_full_callback callback,
                     backtrace_error_callback error_callback, void *data);

// The symbol covering addr: 1, or 0 when the executable could not be read.
int backtrace_syminfo(backtrace_context *state, uintptr_t addr, backtrace_syminfo_callback callback,
                      backtrace_error_callback error_callback, void *data);

#endif
