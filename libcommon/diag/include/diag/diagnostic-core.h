// The reporting functions of the compiler-family programs.
//
// Every message goes through the process-wide diagnostic context
// (global_dc, <diag/diagnostic.h>).  Formats are translated through the
// message catalogue and use the pretty printer's directives (%s %d %u %c
// %m %qs %q.*s %<...%> and the others of <diag/pretty-print.h>), so they
// are not printf formats.  A message located at 0 (input_location in these
// programs) starts with the program name: "prog: error: text".
#ifndef DIAG_DIAGNOSTIC_CORE_H
#define DIAG_DIAGNOSTIC_CORE_H

#include <diag/line-map.h>

#include <cstdarg>
#include <cstdio>

// The kind of a message; also a classification of an option.
enum diagnostic_t {
  DIAG_UNSPECIFIED = 0,  // as a classification: keep the kind reported
  DIAG_IGNORED = 1,      // as a classification: drop the message
  DIAG_FATAL = 2,
  DIAG_ICE = 3,
  DIAG_ERROR = 4,
  DIAG_SORRY = 5,
  DIAG_WARNING = 6,
  DIAG_ANACHRONISM = 7,
  DIAG_NOTE = 8,
  DIAG_DEBUG = 9,
  DIAG_PEDWARN = 10,
  DIAG_PERMERROR = 11,
  DIAG_WERROR = 12,  // counter slot of warnings turned into errors
  DIAG_ICE_NOBT = 13,
  DIAG_LAST = 14,
  DIAG_POP = 15,  // pop record of the classification history
};

// Exit statuses of the ends of a run.
constexpr int FATAL_EXIT_CODE = 1;
constexpr int ICE_EXIT_CODE = 4;

struct diagnostic_context;
class rich_location;

extern diagnostic_context *global_dc;
// The running program's name, set at start-up; the location text of every
// message that has no file.
extern const char *progname;
// The location that error, warning, sorry and internal_error report at.
extern source_location input_location;

// Each entry that takes a location or a rich location also takes an int,
// so that a literal 0 (no location) is not ambiguous.
void error(const char *format, ...);
void error_at(source_location location, const char *format, ...);
void error_at(rich_location *richloc, const char *format, ...);
void error_at(int location, const char *format, ...);
void error_n(source_location location, int n, const char *singular, const char *plural, ...);
// Warnings return whether they were shown; option 0 ties them to no option.
bool warning(int option, const char *format, ...);
bool warning_at(source_location location, int option, const char *format, ...);
bool warning_at(rich_location *richloc, int option, const char *format, ...);
bool warning_at(int location, int option, const char *format, ...);
bool warning_n(source_location location, int option, int n, const char *singular, const char *plural, ...);
bool warning_n(rich_location *richloc, int option, int n, const char *singular, const char *plural, ...);
bool warning_n(int location, int option, int n, const char *singular, const char *plural, ...);
bool pedwarn(source_location location, int option, const char *format, ...);
bool pedwarn(rich_location *richloc, int option, const char *format, ...);
bool pedwarn(int location, int option, const char *format, ...);
bool permerror(source_location location, const char *format, ...);
bool permerror(rich_location *richloc, const char *format, ...);
bool permerror(int location, const char *format, ...);
void inform(source_location location, const char *format, ...);
void inform(rich_location *richloc, const char *format, ...);
void inform(int location, const char *format, ...);
void inform_n(source_location location, int n, const char *singular, const char *plural, ...);
void sorry(const char *format, ...);
[[noreturn]] void fatal_error(source_location location, const char *format, ...);
[[noreturn]] void internal_error(const char *format, ...);
[[noreturn]] void internal_error_no_backtrace(const char *format, ...);
bool emit_diagnostic(diagnostic_t kind, source_location location, int option, const char *format, ...);
bool emit_diagnostic_valist(diagnostic_t kind, source_location location, int option, const char *format,
                            va_list *args);
// The translated format verbatim (no prefix), then a newline.
void verbatim(const char *format, ...);
// The translated printf format to the stream: no prefix, nothing counted.
void fnotice(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Whether an error or an unimplemented-feature message was counted.
bool seen_error();

// The internal error "in FUNCTION, at FILE:LINE"; never returns.
[[noreturn]] void fancy_abort(const char *file, int line, const char *function);

// Assertions of the compiler-family code end in an internal error.
#define velk_assert(EXPR) ((void)(!(EXPR) ? fancy_abort(__FILE__, __LINE__, __func__), 0 : 0))
#define velk_checking_assert(EXPR) velk_assert(EXPR)
#define velk_unreachable() fancy_abort(__FILE__, __LINE__, __func__)

// Sets the locale for character types and messages, binds the message
// catalogue and chooses the quotation marks; once, before any message.
void velk_init_libintl();

#endif
