// TEMPORARY stand-in (see README) for the diagnostics engine.
#include <diag/diagnostic.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Formats diagnostics with printf rules and ends the process on the fatal ones. fancy_abort goes
// through internal_error, so a failed check exits with status 4, while fatal_error exits with 1;
// both prefix progname.
location_t input_location;
const char *progname = "";
struct diagnostic_context {
  int unused;
};
static diagnostic_context the_context;
diagnostic_context *global_dc = &the_context;

void fnotice(FILE *stream, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  vfprintf(stream, format, ap);
  va_end(ap);
}

void fatal_error(location_t, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  fprintf(stderr, "%s: fatal error: ", progname);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fprintf(stderr, "\ncompilation terminated.\n");
  exit(1);
}

void internal_error(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  fprintf(stderr, "%s: internal compiler error: ", progname);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fprintf(stderr, "\n");
  exit(4);
}

void fancy_abort(const char *file, int line, const char *function)
{
  // Without a slash base is null, and the name is printed whole.
  const char *base = strrchr(file, '/');
  internal_error("in %s, at %s:%d", function, base ? base + 1 : file, line);
}

void velk_init_libintl()
{
  // LC_NUMERIC is left alone, so numbers are still formatted as in the C locale.
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
}

void diagnostic_initialize(diagnostic_context *, int) {}
