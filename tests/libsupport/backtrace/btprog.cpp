// The program that the backtrace tests build in several ways (PIE or not,
// DWARF 2 to 4, 64-bit DWARF, function sections, compressed or separate
// debug information) and run.  It prints one line per frame,
//   <function> <file base name>:<line>
// ("??" for what is unknown), and "error <message> <number>" for each
// report of the library.  The lines marked "@name" are where the expected
// output's line numbers come from.
//
//   btprog walk [debug root]   the stack of an inlined call chain
//   btprog stop                a callback that stops the walk at once
//   btprog syminfo             the symbol of a function's address
//   btprog nowhere             a pc outside every module
//   btprog missing             a state naming an executable that does not exist
//   btprog notelf              a state naming a file that is not ELF, asked
//                              three times
#include "backtrace-internal.h"

#include <cstdio>
#include <cstring>

namespace {

backtrace_context *state;

void on_error(void *, const char *msg, int errnum)
{
  printf("error %s %d\n", msg, errnum);
}

int print_frame(void *, uintptr_t, const char *file, int line, const char *function)
{
  const char *base = file != nullptr ? strrchr(file, '/') : nullptr;
  printf("%s %s:%d\n", function != nullptr ? function : "??", base != nullptr ? base + 1 : file ? file : "??", line);
  return function != nullptr && strcmp(function, "main") == 0;
}

int first_only(void *, uintptr_t, const char *, int, const char *function)
{
  printf("first %s\n", function != nullptr ? function : "??");
  return 1;
}

void print_symbol(void *data, uintptr_t pc, const char *name, uintptr_t value, uintptr_t size)
{
  printf("symbol %s at-start %d sized %d pc-match %d\n", name != nullptr ? name : "??",
         value == reinterpret_cast<uintptr_t>(data), size != 0, pc == reinterpret_cast<uintptr_t>(data));
}

}  // namespace

namespace bt {

// A C++ function: its name comes from the linkage name.
__attribute__((noinline)) int leaf(int how)
{
  if (how == 1)
    return backtrace_full(state, 0, first_only, on_error, nullptr);
  return backtrace_full(state, 0, print_frame, on_error, nullptr);  // @leaf
}

}  // namespace bt

static inline __attribute__((always_inline)) int inner(int how)
{
  return bt::leaf(how) + 1;  // @inner
}

static inline __attribute__((always_inline)) int outer(int how)
{
  return inner(how) + 2;  // @outer
}

extern "C" __attribute__((noinline)) int caller(int how)
{
  return outer(how) + 3;  // @caller
}

int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  if (argc > 2)
    backtrace_set_debug_root(argv[2]);
  const char *mode = argv[1];
  const char *name = strcmp(mode, "missing") == 0  ? "/nonexistent/btprog"
                     : strcmp(mode, "notelf") == 0 ? "/dev/null"
                                                   : nullptr;
  state = backtrace_create_state(name, 0, on_error, nullptr);
  if (state == nullptr)
    return 3;
  if (strcmp(mode, "stop") == 0) {
    printf("ret %d\n", caller(1) - 6);
  } else if (strcmp(mode, "syminfo") == 0) {
    auto pc = reinterpret_cast<uintptr_t>(&caller);
    backtrace_syminfo(state, pc, print_symbol, on_error, reinterpret_cast<void *>(pc));
  } else if (strcmp(mode, "notelf") == 0) {
    // The first lookup tries to load and fails; the failure is final.
    auto pc = reinterpret_cast<uintptr_t>(&caller);
    printf("ret %d\n", backtrace_pcinfo(state, pc, print_frame, on_error, nullptr));
    printf("ret %d\n", backtrace_pcinfo(state, pc, print_frame, on_error, nullptr));
    printf("ret %d\n", backtrace_syminfo(state, pc, print_symbol, on_error, nullptr));
  } else if (strcmp(mode, "nowhere") == 0) {
    backtrace_pcinfo(state, 16, print_frame, on_error, nullptr);
  } else {
    caller(0);  // @main
  }
  return 0;
}
