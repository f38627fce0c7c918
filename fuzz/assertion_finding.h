// The library reports a failed internal check and goes on, so an input
// that reaches one would pass a fuzz target unnoticed.  Targets that run
// library code in process stop on such a report: it is a finding, like a
// crash.  (Targets that run the link driver look for the report's text in
// its standard error, see link_driver_case.h.)
#pragma once
#include <cstdio>
#include <cstdlib>

#include "oxl.h"

namespace fuzz_findings {

[[noreturn]] inline void assertion_is_finding(const char *fmt, const char *pkg, const char *file, int line)
{
  fputs("internal check reached: ", stderr);
  fprintf(stderr, fmt, pkg, file, line);
  fputc('\n', stderr);
  abort();
}

inline void watch_assertions()
{
  oxl_set_assert_handler(assertion_is_finding);
}

}  // namespace fuzz_findings
