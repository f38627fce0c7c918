// The diagnostic engine: set-up, classification, the report path, the exit
// policy and the reporting functions.
#include <diag/diagnostic.h>
#include <diag/diagnostic-color.h>
#include <diag/edit-context.h>
#include <diag/input.h>
#include <diag/intl.h>
#include <diag/rich-location.h>
#include <korvel/config.h>
#include <support/backtrace.h>
#include <support/libsupport.h>
#include <trove/demangle.h>
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

// Decides whether and as what kind a compiler message is printed, prints it, and then returns or
// ends the process. The reporting functions pack their variadic arguments into a diagnostic_info
// and pass it to diagnostic_report_diagnostic with global_dc. That function filters, reclassifies
// and counts it, formats it between the starter and finalizer hooks, and hands the final kind to
// diagnostic_action_after_output. The context is the shared state: diagnostic_initialize must fill
// it before the first report, and its lock detects a report made while another is being printed.
// Classification changes form a history that is searched backwards by location.
diagnostic_context global_diagnostic_context;
diagnostic_context *global_dc = &global_diagnostic_context;
const char *progname;
const char *const bug_report_url = KORVEL_BUGURL;
// A backtrace ends at the first of these functions. The names are compared with demangled text, so
// they are written with their scope but without parameters.
const char *const bt_stop[4] = {"main", "toplev::main", "execute_one_pass", "compile_file"};

namespace {

// Indexed by diagnostic_t, so the rows must stay in the order of the enumeration. N_ only marks a
// text for the message catalogue; the lookup happens in translate, when a prefix is built.
const char *const diagnostic_kind_text[] = {
    "",
    "",
    N_("fatal error: "),
    N_("internal compiler error: "),
    N_("error: "),
    N_("sorry, unimplemented: "),
    N_("warning: "),
    N_("anachronism: "),
    N_("note: "),
    N_("debug: "),
    N_("pedwarn: "),
    N_("permerror: "),
    N_("error: "),
    N_("internal compiler error: "),
    "must-not-happen",
};
// A kind added without a row stops the build instead of letting an index run past the table. The
// extra one is the row of DIAG_LAST itself.
static_assert(sizeof diagnostic_kind_text / sizeof *diagnostic_kind_text == DIAG_LAST + 1);

// Same index as the text table. A null entry means the kind is printed without colour, and callers
// must test for it before calling colorize_start.
const char *const diagnostic_kind_color[] = {
    nullptr, nullptr, "error", "error", "error", "error", "warning", "warning",
    "note",  "note",  nullptr, nullptr, nullptr, "error", nullptr,
};
static_assert(sizeof diagnostic_kind_color / sizeof *diagnostic_kind_color == DIAG_LAST + 1);

// The engine's own source file, recognised in backtraces.
constexpr const char engine_source_name[] = "diagnostic.cpp";

// Translation that leaves the empty text alone (its translation is the
// catalogue's header).
const char *translate(const char *msgid)
{
  return *msgid ? _(msgid) : msgid;
}

// ":line", ":line:column" or nothing.  Lines are unsigned: a #line may
// name any number up to 2^32 - 1.
const char *maybe_line_and_column(unsigned line, int col)
{
  // The result lives in one static buffer that the next call overwrites, so a caller must use or
  // copy it before calling again.
  static char result[32];
  if (line) {
    // A zero column picks the shorter format, and printf ignores the spare argument. The longest
    // text, ":4294967295:-2147483648", has 23 characters and fits.
    size_t l = snprintf(result, sizeof result, col ? ":%u:%d" : ":%u", line, col);
    velk_checking_assert(l < sizeof result);
  } else {
    result[0] = '\0';
  }
  return result;
}

const char *program_name()
{
  return progname ? progname : "";
}

// A report may come after diagnostic_finish released the printer (from an
// exit handler, say): it gets a fresh one.
pretty_printer *context_printer(diagnostic_context *context)
{
  if (!context->printer)
    context->printer = new pretty_printer();
  return context->printer;
}

// Whether the index names an entry of the classification array.
bool option_index_ok(const diagnostic_context *context, int option_index)
{
  // After diagnostic_finish the array is null and the counts are zero, so every index is refused
  // and option_kind answers DIAG_UNSPECIFIED.
  return context->option_kinds && option_index >= 0 && option_index < context->option_count &&
         option_index < context->option_kinds_allocated;
}

diagnostic_t option_kind(const diagnostic_context *context, int option_index)
{
  return option_index_ok(context, option_index) ? context->option_kinds[option_index] : DIAG_UNSPECIFIED;
}

bool option_is_enabled(const diagnostic_context *context, int option_index)
{
  // Without an option_enabled hook each option counts as enabled.
  return !context->option_enabled || context->option_enabled(option_index, context->option_state) != 0;
}

// ---- Backtraces -------------------------------------------------------------

int bt_callback(void *data, uintptr_t pc, const char *file, int line, const char *function)
{
  // The counter belongs to diagnostic_action_after_output, which starts it at zero and looks at it
  // after the walk. Returning 0 continues the walk, any other value ends it.
  int *count = static_cast<int *>(data);
  if (!file && !function)
    return 0;
  // The reporting machinery itself is not shown.
  if (*count == 0 && file && strcmp(lbasename(file), engine_source_name) == 0)
    return 0;
  // At most 20 frames are shown, which keeps runaway recursion from flooding the output. Frames
  // skipped above do not use up the limit.
  if (*count >= 20)
    return 1;
  ++*count;
  char *alc = nullptr;
  if (function) {
    // The demangler returns allocated text, or null for a name it cannot demangle; in that case
    // the raw name is used and free gets a null pointer, which is harmless.
    alc = cplus_demangle_v3(function, DEMANGLE_VERBOSE | DEMANGLE_ANSI | DEMANGLE_PARAMS | DEMANGLE_ZUN_V3);
    if (alc)
      function = alc;
    for (const char *stop : bt_stop) {
      size_t len = strlen(stop);
      // The character after the match must end the name or open a parameter list: "main" stops at
      // "main" and "main(int, char**)", but not at "main_loop".
      if (strncmp(function, stop, len) == 0 && (function[len] == '\0' || function[len] == '(')) {
        free(alc);
        return 1;
      }
    }
  }
  fprintf(stderr, "0x%lx %s\n\t%s:%d\n", static_cast<unsigned long>(pc), function ? function : "???",
          file ? file : "???", line);
  // The name printed above may point into this buffer, so it is released only after the output.
  free(alc);
  return 0;
}

void bt_err_callback(void *, const char *message, int errnum)
{
  // The backtrace library passes a negative number when there is no debug information. That is no
  // failure worth a message, so the report just goes on without a stack.
  if (errnum < 0)
    return;
  fprintf(stderr, "%s%s%s\n", message, errnum == 0 ? "" : ": ", errnum == 0 ? "" : xstrerror(errnum));
}

// The stack of the running program, read through the backtrace library.
void default_print_backtrace(diagnostic_context *, int skip, diagnostic_backtrace_frame_fn frame,
                             diagnostic_backtrace_error_fn error, void *data)
{
  // The null file name lets the library find the running executable itself, and the 0 says that
  // the state is not shared between threads.
  backtrace_context *state = backtrace_create_state(nullptr, 0, error, nullptr);
  // One more frame to skip: this function's own.
  if (state != nullptr)
    backtrace_full(state, skip + 1, frame, error, data);
}

[[noreturn]] void error_recursion(diagnostic_context *context)
{
  // This brings out what the interrupted report had already put in the printer, before the notice
  // goes straight to stderr. At a lock of 3 or more the printer is left alone.
  if (context->lock < 3)
    pp_newline_and_flush(context_printer(context));
  fnotice(stderr, "Internal compiler error: Error reporting routines re-entered.\n");
  // For DIAG_ICE this call ends the process itself, by abort or exit. The abort after it backs up
  // the [[noreturn]] promise.
  diagnostic_action_after_output(context, DIAG_ICE);
  abort();
}

// ---- Parseable fix-its --------------------------------------------------------

void print_escaped_string(pretty_printer *pp, const char *text)
{
  velk_assert(pp && text);
  pp_character(pp, '"');
  for (const char *ch = text; *ch; ch++) {
    // Where char is signed, a byte from 0x80 up would be negative; the conversion keeps the shifts
    // below on the range 0 to 255.
    unsigned char c = static_cast<unsigned char>(*ch);
    switch (c) {
    case '\\':
      pp_string(pp, "\\\\");
      break;
    case '\t':
      pp_string(pp, "\\t");
      break;
    case '\n':
      pp_string(pp, "\\n");
      break;
    case '"':
      pp_string(pp, "\\\"");
      break;
    default:
      if (ISPRINT(c)) {
        pp_character(pp, c);
      } else {
        // Room for the backslash, three octal digits and the terminator. Byte 0xC3 gives 3, 0 and
        // 3, so it is written as \303. The fixed three digits keep a digit that follows in the
        // text from being read as part of the escape.
        char octal[5];
        snprintf(octal, sizeof octal, "\\%o%o%o", (c >> 6) & 7, (c >> 3) & 7, c & 7);
        pp_string(pp, octal);
      }
      break;
    }
  }
  pp_character(pp, '"');
}

// Writes one line for each hint in a form that tools can read, such as
// fix-it:"a.c":{3:5-3:8}:"foo". The file name and the replacement are escaped, so a newline or
// quote in them cannot break the line format.
void print_parseable_fixits(pretty_printer *pp, rich_location *richloc)
{
  velk_assert(pp && richloc);
  for (unsigned i = 0; i < richloc->get_num_fixit_hints(); i++) {
    const fixit_hint *hint = richloc->get_fixit_hint(i);
    expanded_location start = expand_location(hint->get_start_loc());
    expanded_location next = expand_location(hint->get_next_loc());
    // A hint at an unknown location names no file to edit.
    if (!start.file)
      continue;
    pp_string(pp, "fix-it:");
    print_escaped_string(pp, start.file);
    pp_printf(pp, ":{%u:%i-%u:%i}:", static_cast<unsigned>(start.line), start.column, static_cast<unsigned>(next.line),
              next.column);
    print_escaped_string(pp, hint->get_string());
    pp_newline(pp);
  }
}

// The line of the last location of an including map, column 0.
unsigned last_source_line(const line_maps *set, const line_map_ordinary *map)
{
  // The maps lie in one array ordered by start location, so a map ends one location before its
  // successor starts. The last map has no successor and ends at the highest location handed out so
  // far.
  const line_map_ordinary *first = set->info_ordinary.maps;
  size_t index = map - first;
  source_location last;
  if (index + 1 < set->info_ordinary.used)
    last = first[index + 1].start_location - 1;
  else
    last = set->highest_location;
  // A map that covers no locations would give an end before its own start, and SOURCE_LINE must be
  // given a location inside the map.
  if (last < map->start_location)
    last = map->start_location;
  return SOURCE_LINE(map, last);
}

}  // namespace

// ---- Set-up and end -----------------------------------------------------------

void diagnostic_initialize(diagnostic_context *context, int option_count)
{
  // The printer has to exist before diagnostic_set_caret_max_width is called below, because both
  // the argument and the terminal test read it.
  context->printer = new pretty_printer();
  memset(context->kind_counts, 0, sizeof context->kind_counts);
  context->warnings_are_errors = false;
  // A negative count becomes zero; passed on to xcalloc it would turn into a huge unsigned size.
  context->option_count = option_count > 0 ? option_count : 0;
  context->option_kinds = static_cast<diagnostic_t *>(xcalloc(context->option_count, sizeof(diagnostic_t)));
  context->option_kinds_allocated = context->option_count;
  context->show_caret = false;
  diagnostic_set_caret_max_width(context, context->printer->wrapping.line_cutoff);
  for (char &c : context->caret_chars)
    c = '^';
  context->show_option = false;
  context->abort_on_error = false;
  context->show_column = false;
  context->pedantic_errors = false;
  context->permissive = false;
  context->permissive_option = 0;
  context->fatal_errors = false;
  context->inhibit_warnings = false;
  context->warn_system_headers = false;
  context->max_errors = 0;
  context->internal_error_hook = nullptr;
  context->starter = default_diagnostic_starter;
  context->start_span = default_diagnostic_start_span_fn;
  context->finalizer = default_diagnostic_finalizer;
  // These three hooks are optional and tested for null before use, unlike starter and finalizer,
  // which are called without a test and so need defaults.
  context->option_enabled = nullptr;
  context->option_state = nullptr;
  context->option_name = nullptr;
  context->last_location = UNKNOWN_LOCATION;
  context->last_module = nullptr;
  context->client_data = nullptr;
  context->lock = 0;
  context->inhibit_notes = false;
  context->colorize_source = false;
  context->show_ruler = false;
  context->parseable_fixits = false;
  context->edit_context_ptr = nullptr;
  context->print_backtrace = default_print_backtrace;
}

void diagnostic_color_init(diagnostic_context *context, int value)
{
  // A negative value means that no choice was made.
  if (value < 0)
    value = DIAGNOSTICS_COLOR_AUTO;
  context_printer(context)->show_color = colorize_init(static_cast<diagnostic_color_rule_t>(value));
}

void diagnostic_finish(diagnostic_context *context)
{
  // DIAG_WERROR counts the warnings that were raised to errors. The closing line is printed only
  // if there were any, and its wording depends on whether all warnings or just chosen ones are
  // raised.
  if (context->kind_counts[DIAG_WERROR] && context->printer) {
    pp_verbatim(context->printer,
                context->warnings_are_errors ? _("%s: all warnings being treated as errors")
                                             : _("%s: some warnings being treated as errors"),
                program_name());
    pp_newline_and_flush(context->printer);
  }
  diagnostic_file_cache_fini();
  free(context->option_kinds);
  // Pointers and counts are reset as they are released, so a second call, for instance from an
  // exit handler after a fatal error, frees nothing twice.
  context->option_kinds = nullptr;
  context->option_count = 0;
  context->option_kinds_allocated = 0;
  delete context->printer;
  context->printer = nullptr;
  delete context->edit_context_ptr;
  context->edit_context_ptr = nullptr;
}

int get_terminal_width()
{
  // Leading decimal digits count, as atoi would take them.
  if (const char *s = getenv("COLUMNS")) {
    char *end;
    errno = 0;
    long value = strtol(s, &end, 10);
    // COLUMNS="120x" gives 120. An empty, zero, negative or out-of-range value is ignored and the
    // terminal is asked instead.
    if (end != s && errno == 0 && value > 0 && value <= INT_MAX)
      return static_cast<int>(value);
  }
  struct winsize w;
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
    return w.ws_col;
  // INT_MAX stands for "no limit" when neither source gives a width.
  return INT_MAX;
}

void diagnostic_set_caret_max_width(diagnostic_context *context, int value)
{
  // Zero asks for the width to be worked out from the output stream; a stream that is not a
  // terminal gets no limit. An explicit value is taken as a width, and in both cases one column is
  // kept free.
  if (value == 0) {
    FILE *stream = context->printer ? context->printer->buffer->stream : stderr;
    value = isatty(fileno(stream)) ? get_terminal_width() - 1 : INT_MAX;
  } else {
    value = value - 1;
  }
  // A value of 80 gives 79. A value of 1 gives 0, which leaves no room at all and is therefore
  // treated as no limit.
  context->caret_max_width = value <= 0 ? INT_MAX : value;
}

// ---- Classification -----------------------------------------------------------

diagnostic_t diagnostic_classify_diagnostic(diagnostic_context *context, int option_index, diagnostic_t new_kind,
                                            source_location where)
{
  if (!option_index_ok(context, option_index) || static_cast<unsigned>(new_kind) >= DIAG_LAST)
    return DIAG_UNSPECIFIED;

  diagnostic_t old_kind = context->option_kinds[option_index];
  // A change without a location applies to the whole run, so it goes straight into the array and
  // leaves no entry in the history.
  if (where == UNKNOWN_LOCATION) {
    context->option_kinds[option_index] = new_kind;
    return old_kind;
  }

  // The command line's state is remembered before the first change at a
  // location.
  if (old_kind == DIAG_UNSPECIFIED) {
    old_kind = !option_is_enabled(context, option_index) ? DIAG_IGNORED
               : context->warnings_are_errors            ? DIAG_ERROR
                                                         : DIAG_WARNING;
    // The resolved kind is stored because diagnostic_report_diagnostic falls back to this array
    // for locations that no history entry covers, such as code before the first change.
    context->option_kinds[option_index] = old_kind;
  }
  // The return value is the kind in force just before this change, so the newest entry for the
  // option wins over the stored one.
  for (int i = context->history_length - 1; i >= 0; i--) {
    const classification_change &c = context->classification_history[i];
    if (c.kind == DIAG_POP) {
      // A pop entry keeps in its option field the history length at the matching push. With a push
      // at length 1, a change at index 1 and the pop at index 2, i becomes 1 and the loop's
      // decrement moves on to 0, so the popped change is passed over.
      i = c.option;
      continue;
    }
    if (c.option == option_index) {
      old_kind = c.kind;
      break;
    }
  }
  context->classification_history = static_cast<classification_change *>(
      xrealloc(context->classification_history, (context->history_length + 1) * sizeof(classification_change)));
  // Entries are appended and never sorted. The backward search takes the first one that fits, so
  // changes have to be recorded in source order.
  context->classification_history[context->history_length++] = {where, option_index, new_kind};
  return old_kind;
}

void diagnostic_push_diagnostics(diagnostic_context *context, source_location)
{
  context->push_stack = static_cast<int *>(xrealloc(context->push_stack, (context->push_depth + 1) * sizeof(int)));
  // A push adds nothing to the history; it only remembers how long the history was, for the
  // matching pop to return to.
  context->push_stack[context->push_depth++] = context->history_length;
}

void diagnostic_pop_diagnostics(diagnostic_context *context, source_location where)
{
  // A pop without a push jumps to 0, which ends the backward search and so returns to the state
  // before any located change.
  int jump_to = 0;
  if (context->push_depth > 0)
    jump_to = context->push_stack[--context->push_depth];
  context->classification_history = static_cast<classification_change *>(
      xrealloc(context->classification_history, (context->history_length + 1) * sizeof(classification_change)));
  context->classification_history[context->history_length++] = {where, jump_to, DIAG_POP};
}

// ---- Reporting ----------------------------------------------------------------

void diagnostic_set_info_translated(diagnostic_info *diagnostic, const char *format, va_list *args,
                                    rich_location *richloc, diagnostic_t kind)
{
  velk_assert(richloc != nullptr);
  // Taken before anything else here can change errno, so that the message can still refer to the
  // caller's error.
  diagnostic->message.saved_errno = errno;
  diagnostic->message.format = format;
  // Only a pointer to the caller's argument list is kept. The diagnostic must be reported before
  // the caller runs va_end.
  diagnostic->message.args = args;
  diagnostic->message.data = nullptr;
  diagnostic->message.richloc = richloc;
  diagnostic->richloc = richloc;
  diagnostic->data = nullptr;
  diagnostic->kind = kind;
  diagnostic->option_index = 0;
}

void diagnostic_set_info(diagnostic_info *diagnostic, const char *format, va_list *args, rich_location *richloc,
                         diagnostic_t kind)
{
  // The catalogue lookup may change errno, which the next call records for the message, so the
  // value is put back in between.
  int saved = errno;
  const char *translated = _(format);
  errno = saved;
  diagnostic_set_info_translated(diagnostic, translated, args, richloc, kind);
}

bool diagnostic_report_diagnostic(diagnostic_context *context, diagnostic_info *diagnostic)
{
  source_location location = diagnostic->richloc->get_loc(0);
  diagnostic_t orig_kind = diagnostic->kind;

  // These tests use the kind as it was requested. A warning that would later be raised to an error
  // is therefore still silenced by inhibit_warnings or by lying in a system header.
  if (diagnostic->kind == DIAG_WARNING || diagnostic->kind == DIAG_PEDWARN) {
    if (context->inhibit_warnings)
      return false;
    if (!context->warn_system_headers && linemap_location_in_system_header_p(line_table, location))
      return false;
  }
  if (diagnostic->kind == DIAG_PEDWARN) {
    diagnostic->kind = context->pedantic_errors ? DIAG_ERROR : DIAG_WARNING;
    // A pedwarn takes on its new kind as the original one too. With pedantic_errors it counts as a
    // plain error; otherwise it is a warning, and raising it later counts as DIAG_WERROR.
    orig_kind = diagnostic->kind;
  }
  if (diagnostic->kind == DIAG_NOTE && context->inhibit_notes)
    return false;

  if (context->lock > 0) {
    // One internal error while a report is printed goes through; anything
    // else ends the process.
    if ((diagnostic->kind == DIAG_ICE || diagnostic->kind == DIAG_ICE_NOBT) && context->lock == 1) {
      pretty_printer *pp = context_printer(context);
      // The interrupted report may have left half-formatted arguments in the printer. They are
      // dropped so that they do not mix with the internal error's text.
      pp_abandon_argument_formatting(pp);
      pp_newline_and_flush(pp);
    } else
      error_recursion(context);
  }

  // This comes before the option's own classification, so an option explicitly classified as a
  // warning turns back into one below.
  if (context->warnings_are_errors && diagnostic->kind == DIAG_WARNING)
    diagnostic->kind = DIAG_ERROR;

  // Option 0 means that no option controls the message. The permissive option only labels
  // permerrors, whose kind diagnostic_impl has already chosen, so it must not be looked up here.
  if (diagnostic->option_index && diagnostic->option_index != context->permissive_option) {
    if (!option_is_enabled(context, diagnostic->option_index))
      return false;
    bool decided = false;
    for (int i = context->history_length - 1; i >= 0; i--) {
      const classification_change &c = context->classification_history[i];
      // A negative result means that the change lies after the diagnostic's location and does not
      // yet apply to it.
      if (linemap_compare_locations(line_table, c.location, location) < 0)
        continue;
      if (c.kind == DIAG_POP) {
        // Continues just before the matching push, with the same index arithmetic as in
        // diagnostic_classify_diagnostic.
        i = c.option;
        continue;
      }
      // An entry for option 0 applies to any option. The search stops at the first fitting entry
      // even if its kind is DIAG_UNSPECIFIED; the stored classification then decides.
      if (c.option == 0 || c.option == diagnostic->option_index) {
        if (c.kind != DIAG_UNSPECIFIED) {
          diagnostic->kind = c.kind;
          decided = true;
        }
        break;
      }
    }
    if (!decided) {
      diagnostic_t k = option_kind(context, diagnostic->option_index);
      if (k != DIAG_UNSPECIFIED)
        diagnostic->kind = k;
    }
    if (diagnostic->kind == DIAG_IGNORED)
      return false;
  }

  // The limit is tested before the new report is printed. With max_errors at 2, two errors appear
  // and the next report that is not a note ends the run. Notes are exempt so that those belonging
  // to the last error still come out.
  if (diagnostic->kind != DIAG_NOTE)
    diagnostic_check_max_errors(context, false);

  // From here on a nested report counts as re-entry. Each return of false lies above this line, so
  // the lock never has to be undone for a suppressed diagnostic.
  context->lock++;
  pretty_printer *pp = context_printer(context);

  if (diagnostic->kind == DIAG_ICE || diagnostic->kind == DIAG_ICE_NOBT) {
    // The counts still exclude the present report, so this asks about earlier errors only. Raised
    // warnings are counted under DIAG_WERROR and do not cut the internal error short, and
    // abort_on_error keeps the full report.
    if ((context->kind_counts[DIAG_ERROR] > 0 || context->kind_counts[DIAG_SORRY] > 0) && !context->abort_on_error) {
      expanded_location s = expand_location(location);
      // Without a file the line starts with the program's name.
      if (s.file)
        fnotice(stderr, "%s:%u: confused by earlier errors, bailing out\n", s.file, static_cast<unsigned>(s.line));
      else
        fnotice(stderr, "%s: confused by earlier errors, bailing out\n", program_name());
      exit(ICE_EXIT_CODE);
    }
    if (context->internal_error_hook)
      context->internal_error_hook(context, diagnostic->message.format, diagnostic->message.args);
  }

  // A warning raised to an error is counted apart, so seen_error does not report it and
  // diagnostic_finish can tell that the closing line is needed.
  if (diagnostic->kind == DIAG_ERROR && orig_kind == DIAG_WARNING)
    context->kind_counts[DIAG_WERROR]++;
  else
    context->kind_counts[diagnostic->kind]++;

  diagnostic->data = nullptr;
  // Gives code that runs during formatting a place to leave data for the starter and finalizer,
  // which receive the same diagnostic.
  diagnostic->message.data = &diagnostic->data;
  // Formatting comes first and output later: the starter sets the prefix in between, so the
  // message text follows it.
  pp_format(pp, &diagnostic->message);
  context->starter(context, diagnostic);
  pp_output_formatted_text(pp);
  if (context->show_option && context->option_name) {
    // The hook sees both the requested and the final kind, so its text can tell a raised warning
    // from an ordinary one. A null result prints no brackets; other text is freed here and must
    // come from malloc.
    if (char *option_text = context->option_name(context, diagnostic->option_index, orig_kind, diagnostic->kind)) {
      const char *color = diagnostic_get_color_for_kind(diagnostic->kind);
      const char *cs = color ? colorize_start(pp->show_color, color) : "";
      const char *ce = color ? colorize_stop(pp->show_color) : "";
      pp_string(pp, " [");
      pp_string(pp, cs);
      pp_string(pp, option_text);
      pp_string(pp, ce);
      pp_character(pp, ']');
      free(option_text);
    }
  }
  context->finalizer(context, diagnostic);
  if (context->parseable_fixits) {
    print_parseable_fixits(pp, diagnostic->richloc);
    pp_flush(pp);
  }
  // Does not return for fatal and internal errors, nor for errors under fatal_errors or
  // abort_on_error, so the steps below run only when compilation goes on.
  diagnostic_action_after_output(context, diagnostic->kind);
  diagnostic->data = nullptr;

  if (context->edit_context_ptr && diagnostic->richloc->fixits_can_be_auto_applied_p())
    context->edit_context_ptr->add_fixits(diagnostic->richloc);

  context->lock--;
  return true;
}

void diagnostic_append_note(diagnostic_context *context, source_location location, const char *format, ...)
{
  // Prints directly instead of going through diagnostic_report_diagnostic. It touches neither the
  // lock nor the counts, so a hook can call it while a report is being printed, where inform would
  // end in error_recursion.
  if (context->inhibit_notes)
    return;
  va_list ap;
  va_start(ap, format);
  rich_location richloc(line_table, location);
  diagnostic_info diagnostic;
  diagnostic_set_info(&diagnostic, format, &ap, &richloc, DIAG_NOTE);
  pretty_printer *pp = context_printer(context);
  // The running report's prefix is set aside and put back afterwards; otherwise destroying the
  // note's prefix would lose it.
  char *saved_prefix = pp_take_prefix(pp);
  pp_set_prefix(pp, diagnostic_build_prefix(context, &diagnostic));
  pp_format(pp, &diagnostic.message);
  pp_output_formatted_text(pp);
  pp_destroy_prefix(pp);
  pp_set_prefix(pp, saved_prefix);
  diagnostic_show_locus(context, &richloc, DIAG_NOTE);
  va_end(ap);
}

void diagnostic_check_max_errors(diagnostic_context *context, bool flush)
{
  if (!context->max_errors)
    return;
  // Raised warnings count towards the limit as well as errors and unimplemented features.
  int count = context->kind_counts[DIAG_ERROR] + context->kind_counts[DIAG_SORRY] + context->kind_counts[DIAG_WERROR];
  if (count >= context->max_errors) {
    fnotice(stderr, "compilation terminated due to -fmax-errors=%u.\n", static_cast<unsigned>(context->max_errors));
    if (flush)
      diagnostic_finish(context);
    exit(FATAL_EXIT_CODE);
  }
}

void diagnostic_action_after_output(diagnostic_context *context, diagnostic_t kind)
{
  switch (kind) {
  case DIAG_DEBUG:
  case DIAG_NOTE:
  case DIAG_ANACHRONISM:
  case DIAG_WARNING:
    break;

  case DIAG_ERROR:
  case DIAG_SORRY:
    if (context->abort_on_error)
      abort();
    // The printer is finished before exit so that the closing line about raised warnings still
    // appears.
    if (context->fatal_errors) {
      fnotice(stderr, "compilation terminated due to -Wfatal-errors.\n");
      diagnostic_finish(context);
      exit(FATAL_EXIT_CODE);
    }
    break;

  case DIAG_ICE:
  case DIAG_ICE_NOBT: {
    int count = 0;
    // The 2 skips this function and diagnostic_report_diagnostic, and default_print_backtrace adds
    // one for itself. bt_callback drops further leading frames from this source file.
    if (kind == DIAG_ICE && context->print_backtrace)
      context->print_backtrace(context, 2, bt_callback, bt_err_callback, &count);
    if (context->abort_on_error)
      abort();
    fnotice(stderr, "Please submit a full bug report,\nwith preprocessed source if appropriate.\n");
    if (count > 0)
      fnotice(stderr, "Please include the complete backtrace with any bug report.\n");
    fnotice(stderr, "See %s for instructions.\n", bug_report_url);
    exit(ICE_EXIT_CODE);
  }

  case DIAG_FATAL:
    if (context->abort_on_error)
      abort();
    diagnostic_finish(context);
    fnotice(stderr, "compilation terminated.\n");
    exit(FATAL_EXIT_CODE);

  // Kinds such as DIAG_PEDWARN and DIAG_PERMERROR are turned into errors or warnings before a
  // report gets here.
  default:
    velk_unreachable();
  }
}

// ---- Prefixes and default hooks -------------------------------------------------

const char *diagnostic_get_color_for_kind(diagnostic_t kind)
{
  // The cast turns a negative kind into a large number, so one comparison covers both ends of the
  // table.
  return static_cast<unsigned>(kind) <= DIAG_LAST ? diagnostic_kind_color[kind] : nullptr;
}

char *build_message_string(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  char *str = xvasprintf(format, ap);
  va_end(ap);
  // The text is allocated by xvasprintf and belongs to the caller, which also holds for the prefix
  // builders based on this function.
  return str;
}

char *file_name_as_prefix(diagnostic_context *context, const char *file)
{
  bool show_color = context_printer(context)->show_color;
  return build_message_string("%s%s:%s ", colorize_start(show_color, "locus"), file, colorize_stop(show_color));
}

char *diagnostic_get_location_text(diagnostic_context *context, expanded_location s)
{
  bool show_color = context_printer(context)->show_color;
  const char *locus_cs = colorize_start(show_color, "locus");
  const char *locus_ce = colorize_stop(show_color);
  // A location without a file is shown under the program's name, as for messages about the command
  // line.
  const char *file = s.file ? s.file : program_name();
  unsigned line = strcmp(file, _("<built-in>")) == 0 ? 0 : static_cast<unsigned>(s.line);
  int col = context->show_column ? s.column : 0;
  const char *line_col = maybe_line_and_column(line, col);
  return build_message_string("%s%s%s:%s", locus_cs, file, line_col, locus_ce);
}

char *diagnostic_build_prefix(diagnostic_context *context, const diagnostic_info *diagnostic)
{
  // The bound leaves out DIAG_LAST, whose row in the text table is only a placeholder.
  velk_assert(static_cast<unsigned>(diagnostic->kind) < DIAG_LAST);
  const char *text = translate(diagnostic_kind_text[diagnostic->kind]);
  const char *color = diagnostic_kind_color[diagnostic->kind];
  bool show_color = context_printer(context)->show_color;
  const char *text_cs = color ? colorize_start(show_color, color) : "";
  const char *text_ce = color ? colorize_stop(show_color) : "";
  expanded_location s = diagnostic->richloc->get_expanded_location(0);
  char *location_text = diagnostic_get_location_text(context, s);
  // The kind's text ends in its own colon and space, giving for instance "foo.c:12:5: error: "
  // ready for the message to follow.
  char *result = build_message_string("%s %s%s%s", location_text, text_cs, text, text_ce);
  free(location_text);
  return result;
}

void default_diagnostic_starter(diagnostic_context *context, diagnostic_info *diagnostic)
{
  // The include chain is printed before the new prefix is set, so its lines do not carry this
  // diagnostic's location and kind.
  diagnostic_report_current_module(context, diagnostic->richloc->get_loc(0));
  pp_set_prefix(context_printer(context), diagnostic_build_prefix(context, diagnostic));
}

void default_diagnostic_start_span_fn(diagnostic_context *context, expanded_location exploc)
{
  pretty_printer *pp = context_printer(context);
  // The location text serves as the prefix and forms the whole line above a span of source.
  pp_set_prefix(pp, diagnostic_get_location_text(context, exploc));
  pp_string(pp, "");
  pp_newline(pp);
}

void default_diagnostic_finalizer(diagnostic_context *context, diagnostic_info *diagnostic)
{
  diagnostic_show_locus(context, diagnostic->richloc, diagnostic->kind);
  // Ends the life of the prefix that the starter set. A custom starter or finalizer has to keep
  // this pairing.
  pp_destroy_prefix(context->printer);
  pp_flush(context->printer);
}

void diagnostic_report_current_module(diagnostic_context *context, source_location where)
{
  pretty_printer *pp = context_printer(context);
  if (pp->need_newline) {
    pp_newline(pp);
    pp->need_newline = false;
  }
  // Reserved locations, up to BUILTINS_LOCATION, lie in no file, so there is no include chain to
  // show.
  if (where <= BUILTINS_LOCATION || !line_table)
    return;
  const line_map_ordinary *map = nullptr;
  linemap_resolve_location(line_table, where, RESOLVE_DEFINITION_LOCATION, &map);
  if (!map || map == context->last_module)
    return;
  // Remembered even if the file was not included from anywhere, so the chain is printed again only
  // when the next diagnostic falls in a different map.
  context->last_module = map;
  // Walks outwards from the innermost includer and prints, for example, "In file included from
  // b.h:3," and then "from a.c:1:" on the next line. The comma is written before each further
  // entry, so only the last one gets the colon.
  const line_map_ordinary *includer = linemap_included_from_linemap(line_table, map);
  if (!includer)
    return;
  pp_verbatim(pp, "In file included from %r%s%s%R", "locus", includer->file_name,
              maybe_line_and_column(last_source_line(line_table, includer), 0));
  while ((includer = linemap_included_from_linemap(line_table, includer)) != nullptr)
    pp_verbatim(pp, ",\n                 from %r%s%s%R", "locus", includer->file_name,
                maybe_line_and_column(last_source_line(line_table, includer), 0));
  pp_verbatim(pp, ":");
  pp_newline(pp);
}

const char *trim_filename(const char *path)
{
  // The path of this source file serves as the sample: whatever directories it shares with the
  // argument are cut off.
  static const char this_file[] = __FILE__;
  const char *p = path;
  const char *q = this_file;
  while (p[0] == '.' && p[1] == '.' && p[2] == '/')
    p += 3;
  while (q[0] == '.' && q[1] == '.' && q[2] == '/')
    q += 3;
  while (*p == *q && *p != '\0' && *q != '\0')
    p++, q++;
  // The match may end inside a name, so it backs up to the last slash. With this file as
  // "src/diag/diagnostic.cpp", "src/diag/diagram.cpp" matches up to "src/diag/diag" and gives
  // "diagram.cpp", while "src/parse/decl.cpp" gives "parse/decl.cpp". The result points into the
  // argument and allocates nothing.
  while (p > path && p[-1] != '/')
    p--;
  return p;
}

// ---- Reporting functions ----------------------------------------------------------

namespace {

bool diagnostic_impl(rich_location *richloc, int option, const char *gmsgid, va_list *ap, diagnostic_t kind)
{
  diagnostic_info diagnostic;
  // A permerror becomes a warning or an error here, before the report path sees it. Its option
  // index lets the output name the option that relaxes it.
  if (kind == DIAG_PERMERROR) {
    diagnostic_set_info(&diagnostic, gmsgid, ap, richloc, global_dc->permissive ? DIAG_WARNING : DIAG_ERROR);
    diagnostic.option_index = global_dc->permissive_option;
  } else {
    diagnostic_set_info(&diagnostic, gmsgid, ap, richloc, kind);
    // For other kinds the option is dropped, so an error or note cannot be disabled or
    // reclassified through one.
    if (kind == DIAG_WARNING || kind == DIAG_PEDWARN)
      diagnostic.option_index = option;
  }
  return diagnostic_report_diagnostic(global_dc, &diagnostic);
}

bool diagnostic_n_impl(rich_location *richloc, int option, int n, const char *singular, const char *plural,
                       va_list *ap, diagnostic_t kind)
{
  diagnostic_info diagnostic;
  int saved = errno;
  // Plural forms depend on the magnitude, so -1 selects the same form as 1. Widening before the
  // negation avoids overflow for INT_MIN where long is wider than int.
  const char *format = ngettext(singular, plural, static_cast<unsigned long>(n < 0 ? -static_cast<long>(n) : n));
  errno = saved;
  diagnostic_set_info_translated(&diagnostic, format, ap, richloc, kind);
  if (kind == DIAG_WARNING)
    diagnostic.option_index = option;
  return diagnostic_report_diagnostic(global_dc, &diagnostic);
}

// The entries that take a location give it a rich location of its own.
bool report_at(source_location location, int option, diagnostic_t kind, const char *format, va_list *ap)
{
  rich_location richloc(line_table, location);
  return diagnostic_impl(&richloc, option, format, ap, kind);
}

bool report_n_at(source_location location, int option, diagnostic_t kind, int n, const char *singular,
                 const char *plural, va_list *ap)
{
  rich_location richloc(line_table, location);
  return diagnostic_n_impl(&richloc, option, n, singular, plural, ap, kind);
}

}  // namespace

bool emit_diagnostic(diagnostic_t kind, source_location location, int option, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  bool ret = report_at(location, option, kind, format, &ap);
  va_end(ap);
  return ret;
}

bool emit_diagnostic_valist(diagnostic_t kind, source_location location, int option, const char *format, va_list *args)
{
  // The caller started the list and stays responsible for va_end.
  return report_at(location, option, kind, format, args);
}

void inform(source_location location, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  report_at(location, 0, DIAG_NOTE, format, &ap);
  va_end(ap);
}

void inform(rich_location *richloc, const char *format, ...)
{
  velk_assert(richloc != nullptr);
  va_list ap;
  va_start(ap, format);
  diagnostic_impl(richloc, 0, format, &ap, DIAG_NOTE);
  va_end(ap);
}

void inform_n(source_location location, int n, const char *singular, const char *plural, ...)
{
  va_list ap;
  va_start(ap, plural);
  report_n_at(location, 0, DIAG_NOTE, n, singular, plural, &ap);
  va_end(ap);
}

// Like the other functions that return bool, returns true if the diagnostic was printed and false
// if it was suppressed. Callers can use that to add an explanatory note only when the main message
// appeared.
bool warning(int option, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  bool ret = report_at(input_location, option, DIAG_WARNING, format, &ap);
  va_end(ap);
  return ret;
}

bool warning_at(source_location location, int option, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  bool ret = report_at(location, option, DIAG_WARNING, format, &ap);
  va_end(ap);
  return ret;
}

bool warning_at(rich_location *richloc, int option, const char *format, ...)
{
  velk_assert(richloc != nullptr);
  va_list ap;
  va_start(ap, format);
  bool ret = diagnostic_impl(richloc, option, format, &ap, DIAG_WARNING);
  va_end(ap);
  return ret;
}

bool warning_n(source_location location, int option, int n, const char *singular, const char *plural, ...)
{
  va_list ap;
  va_start(ap, plural);
  bool ret = report_n_at(location, option, DIAG_WARNING, n, singular, plural, &ap);
  va_end(ap);
  return ret;
}

bool warning_n(rich_location *richloc, int option, int n, const char *singular, const char *plural, ...)
{
  velk_assert(richloc != nullptr);
  va_list ap;
  va_start(ap, plural);
  bool ret = diagnostic_n_impl(richloc, option, n, singular, plural, &ap, DIAG_WARNING);
  va_end(ap);
  return ret;
}

bool pedwarn(source_location location, int option, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  bool ret = report_at(location, option, DIAG_PEDWARN, format, &ap);
  va_end(ap);
  return ret;
}

bool pedwarn(rich_location *richloc, int option, const char *format, ...)
{
  velk_assert(richloc != nullptr);
  va_list ap;
  va_start(ap, format);
  bool ret = diagnostic_impl(richloc, option, format, &ap, DIAG_PEDWARN);
  va_end(ap);
  return ret;
}

bool permerror(source_location location, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  bool ret = report_at(location, 0, DIAG_PERMERROR, format, &ap);
  va_end(ap);
  return ret;
}

// Takes no option, since diagnostic_impl supplies the permissive one.
bool permerror(rich_location *richloc, const char *format, ...)
{
  velk_assert(richloc != nullptr);
  va_list ap;
  va_start(ap, format);
  bool ret = diagnostic_impl(richloc, 0, format, &ap, DIAG_PERMERROR);
  va_end(ap);
  return ret;
}

void error(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  report_at(input_location, 0, DIAG_ERROR, format, &ap);
  va_end(ap);
}

void error_n(source_location location, int n, const char *singular, const char *plural, ...)
{
  va_list ap;
  va_start(ap, plural);
  report_n_at(location, 0, DIAG_ERROR, n, singular, plural, &ap);
  va_end(ap);
}

void error_at(source_location location, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  report_at(location, 0, DIAG_ERROR, format, &ap);
  va_end(ap);
}

void error_at(rich_location *richloc, const char *format, ...)
{
  velk_assert(richloc != nullptr);
  va_list ap;
  va_start(ap, format);
  diagnostic_impl(richloc, 0, format, &ap, DIAG_ERROR);
  va_end(ap);
}

void sorry(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  report_at(input_location, 0, DIAG_SORRY, format, &ap);
  va_end(ap);
}

bool seen_error()
{
  // A nonzero count means true. Warnings raised to errors are not included, as they are counted
  // under DIAG_WERROR.
  return global_dc->kind_counts[DIAG_ERROR] || global_dc->kind_counts[DIAG_SORRY];
}

void fatal_error(source_location location, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  report_at(location, 0, DIAG_FATAL, format, &ap);
  va_end(ap);
  // Not reached: a fatal error carries no option that could suppress it, and its action after
  // output always aborts or exits.
  velk_unreachable();
}

void internal_error(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  report_at(input_location, 0, DIAG_ICE, format, &ap);
  va_end(ap);
  velk_unreachable();
}

// Differs from internal_error only in the kind, for which diagnostic_action_after_output prints no
// stack. The exit code and the request for a bug report are the same.
void internal_error_no_backtrace(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  report_at(input_location, 0, DIAG_ICE_NOBT, format, &ap);
  va_end(ap);
  velk_unreachable();
}

// ---- The same entries for a literal location number ----------------------------

void error_at(int location, const char *format, ...)
{
  // A literal 0 converts equally well to a location number and to a null rich_location pointer,
  // which would make the call ambiguous. An exact match on int settles it, and the cast leads back
  // to the common path.
  va_list ap;
  va_start(ap, format);
  report_at(static_cast<source_location>(location), 0, DIAG_ERROR, format, &ap);
  va_end(ap);
}

bool warning_at(int location, int option, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  bool ret = report_at(static_cast<source_location>(location), option, DIAG_WARNING, format, &ap);
  va_end(ap);
  return ret;
}

bool warning_n(int location, int option, int n, const char *singular, const char *plural, ...)
{
  va_list ap;
  va_start(ap, plural);
  bool ret = report_n_at(static_cast<source_location>(location), option, DIAG_WARNING, n, singular, plural, &ap);
  va_end(ap);
  return ret;
}

bool pedwarn(int location, int option, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  bool ret = report_at(static_cast<source_location>(location), option, DIAG_PEDWARN, format, &ap);
  va_end(ap);
  return ret;
}

bool permerror(int location, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  bool ret = report_at(static_cast<source_location>(location), 0, DIAG_PERMERROR, format, &ap);
  va_end(ap);
  return ret;
}

void inform(int location, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  report_at(static_cast<source_location>(location), 0, DIAG_NOTE, format, &ap);
  va_end(ap);
}

void verbatim(const char *format, ...)
{
  // Saved before the catalogue lookup can change errno, and handed to the printer with the text.
  int saved = errno;
  va_list ap;
  va_start(ap, format);
  text_info text = {_(format), &ap, saved, nullptr, nullptr};
  pretty_printer *pp = context_printer(global_dc);
  // Bypasses the report path: no kind, location, filtering or counting applies to this text.
  pp_format_verbatim(pp, &text);
  pp_newline_and_flush(pp);
  va_end(ap);
}

void fnotice(FILE *stream, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  // Writes straight to the stream without the context's printer, so it also works while a report
  // is half printed or after the printer was released.
  vfprintf(stream, _(format), ap);
  va_end(ap);
}

void fancy_abort(const char *file, int line, const char *function)
{
  // Does not return, since internal_error ends the process. The trimmed path keeps the message
  // free of the build directory's leading part.
  internal_error("in %s, at %s:%d", function, trim_filename(file), line);
}
