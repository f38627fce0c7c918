// The diagnostic engine: the context every message goes through.
//
// A report decides whether the message is shown and with which kind
// (warnings as errors, pedantic errors, permissive errors, the per-option
// classification from the command line and the classifications recorded at
// source locations), counts it, formats it with the context's printer, puts
// the location and kind prefix in front, shows the source, optionally
// prints machine-readable fix-its and hands them to the edit context, and
// applies the exit policy: fatal errors and the error limits end the run
// with status 1, internal errors with status 4.
//
// Callers configure the context by setting its fields and hooks after
// diagnostic_initialize.
#ifndef DIAG_DIAGNOSTIC_H
#define DIAG_DIAGNOSTIC_H

#include <diag/diagnostic-core.h>
#include <diag/line-map.h>
#include <diag/pretty-print.h>

#include <cstdarg>
#include <cstdint>

class edit_context;
struct diagnostic_context;

// One message, built on the caller's stack.
struct diagnostic_info {
  text_info message;
  rich_location *richloc;  // owned by the caller
  void *data;              // for format decoders; null while reporting
  diagnostic_t kind;
  int option_index;  // 0: not controlled by an option
};

// A classification at a location; a pop record has kind DIAG_POP and holds
// in option the history length saved by the matching push.
struct classification_change {
  source_location location;
  int option;
  diagnostic_t kind;
};

typedef void (*diagnostic_starter_fn)(diagnostic_context *context, diagnostic_info *diagnostic);
typedef void (*diagnostic_start_span_fn)(diagnostic_context *context, expanded_location exploc);
typedef diagnostic_starter_fn diagnostic_finalizer_fn;

// The stack walk of an internal error.  The walker calls frame(data, pc,
// file or null, line or 0, function or null) for each source position,
// innermost first, after skipping `skip` frames, and stops when it returns
// non-zero; it reports its own failures through error(data, message,
// errno value, 0 or -1 for missing debug information).
typedef int (*diagnostic_backtrace_frame_fn)(void *data, uintptr_t pc, const char *file, int line,
                                             const char *function);
typedef void (*diagnostic_backtrace_error_fn)(void *data, const char *message, int errnum);
typedef void (*diagnostic_backtrace_fn)(diagnostic_context *context, int skip, diagnostic_backtrace_frame_fn frame,
                                        diagnostic_backtrace_error_fn error, void *data);

struct diagnostic_context {
  pretty_printer *printer;
  int kind_counts[DIAG_LAST];  // slot DIAG_WERROR counts warnings made errors
  bool warnings_are_errors;
  int option_count;
  diagnostic_t *option_kinds;  // option_count entries, 0 when unclassified
  classification_change *classification_history;
  int history_length;
  int *push_stack;
  int push_depth;
  bool show_caret;
  int caret_max_width;
  char caret_chars[3];  // caret of the first three ranges
  bool show_option;
  bool abort_on_error;
  bool show_column;
  bool pedantic_errors;
  bool permissive;
  int permissive_option;
  bool fatal_errors;
  bool inhibit_warnings;
  bool warn_system_headers;
  int max_errors;  // 0: no limit
  diagnostic_starter_fn starter;
  diagnostic_start_span_fn start_span;
  diagnostic_finalizer_fn finalizer;
  void (*internal_error_hook)(diagnostic_context *context, const char *format, va_list *args);
  // Non-zero when the option is on; null: every option is on.
  int (*option_enabled)(int option_index, void *option_state);
  void *option_state;
  // A heap text naming the option (freed by the engine), or null.
  char *(*option_name)(diagnostic_context *context, int option_index, diagnostic_t orig_kind, diagnostic_t kind);
  void *client_data;
  source_location last_location;         // of the last source display
  const line_map_ordinary *last_module;  // whose include chain was printed last
  int lock;                              // depth of reports in progress
  bool inhibit_notes;
  bool colorize_source;
  bool show_ruler;
  bool parseable_fixits;
  edit_context *edit_context_ptr;  // owned
  // Takes the backtrace of an internal error (diagnostic_initialize installs
  // the walk of the running program); null: none is printed.
  diagnostic_backtrace_fn print_backtrace;
  // Entries allocated in option_kinds (option_count may be changed later).
  int option_kinds_allocated;
};

extern diagnostic_context global_diagnostic_context;
// The bug-report address (a build setting).
extern const char *const bug_report_url;
// Function names that end the backtrace of an internal error.
extern const char *const bt_stop[4];

// ---- Set-up and end -------------------------------------------------------

void diagnostic_initialize(diagnostic_context *context, int option_count);
// Colour by rule (0 never, 1 always, 2 auto); negative: auto.
void diagnostic_color_init(diagnostic_context *context, int value);
void diagnostic_finish(diagnostic_context *context);
// 0 asks for the terminal's width; the stored width is value - 1, or
// unlimited when that is not positive.
void diagnostic_set_caret_max_width(diagnostic_context *context, int value);
int get_terminal_width();

// ---- Classification -------------------------------------------------------

diagnostic_t diagnostic_classify_diagnostic(diagnostic_context *context, int option_index, diagnostic_t new_kind,
                                            source_location where);
void diagnostic_push_diagnostics(diagnostic_context *context, source_location where);
void diagnostic_pop_diagnostics(diagnostic_context *context, source_location where);

// ---- Reporting ------------------------------------------------------------

void diagnostic_set_info(diagnostic_info *diagnostic, const char *format, va_list *args, rich_location *richloc,
                         diagnostic_t kind);
void diagnostic_set_info_translated(diagnostic_info *diagnostic, const char *format, va_list *args,
                                    rich_location *richloc, diagnostic_t kind);
// True when the message was output.
bool diagnostic_report_diagnostic(diagnostic_context *context, diagnostic_info *diagnostic);
// A note inside the report in progress: not counted, no hooks, no flush.
void diagnostic_append_note(diagnostic_context *context, source_location location, const char *format, ...);
void diagnostic_check_max_errors(diagnostic_context *context, bool flush);
void diagnostic_action_after_output(diagnostic_context *context, diagnostic_t kind);

// ---- Prefixes and default hooks -------------------------------------------

char *diagnostic_build_prefix(diagnostic_context *context, const diagnostic_info *diagnostic);
char *diagnostic_get_location_text(diagnostic_context *context, expanded_location s);
void default_diagnostic_starter(diagnostic_context *context, diagnostic_info *diagnostic);
void default_diagnostic_start_span_fn(diagnostic_context *context, expanded_location exploc);
void default_diagnostic_finalizer(diagnostic_context *context, diagnostic_info *diagnostic);
void diagnostic_report_current_module(diagnostic_context *context, source_location where);
char *file_name_as_prefix(diagnostic_context *context, const char *file);
const char *diagnostic_get_color_for_kind(diagnostic_t kind);
char *build_message_string(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The path without the build-relative prefix and the directory it shares
// with the engine's own source.
const char *trim_filename(const char *path);

// The source display under a message (the newline that ends the message
// text, then the source lines when the context shows carets).
void diagnostic_show_locus(diagnostic_context *context, rich_location *richloc, diagnostic_t kind);

#endif
