// The program of the internal-error backtrace tests: an internal error
// reported from inside a chain with an inlined step, or from the bottom of
// a deep recursion.  The lines marked "@name" are where the expected
// output's line numbers come from.
//
//   iceprog chain   internal_error from ice::fail, via step (inlined) and run_pass
//   iceprog deep    internal_error at the bottom of 31 calls of dive
#include <diag/diagnostic-color.h>
#include <diag/diagnostic.h>

#include <cstring>

namespace ice {

__attribute__((noinline)) void fail(int how)
{
  internal_error("boom %d", how);  // @fail
}

}  // namespace ice

static inline __attribute__((always_inline)) void step(int how)
{
  ice::fail(how);  // @step
}

extern "C" __attribute__((noinline)) void run_pass(int how)
{
  step(how);  // @run_pass
}

__attribute__((noinline)) int dive(int depth)
{
  if (depth < 0)
    return 0;
  if (depth == 0)
    internal_error("deep");    // @deep
  return dive(depth - 1) + 1;  // @dive
}

int main(int argc, char **argv)
{
  progname = "iceprog";
  diagnostic_initialize(global_dc, 0);
  diagnostic_color_init(global_dc, DIAGNOSTICS_COLOR_NO);
  if (argc > 1 && strcmp(argv[1], "deep") == 0)
    return dive(30);
  run_pass(1);
  return 0;
}
