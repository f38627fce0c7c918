// The pretty printer: text built in memory, with a line prefix, optional
// wrapping at blanks, and the engine's message formats.
//
// A message is formatted in two phases.  pp_format splits the format into
// chunks (even entries literal text, odd entries argument directives) and
// formats every argument into its chunk; pp_output_formatted_text then
// writes the chunks out, wrapping and prefixing as it goes.  Between the two
// the diagnostic engine sets the message's prefix.  Each pp_format pushes
// its own chunk array and each output pops the newest, so a complete
// format-and-output pair may run between the phases of another message.
//
// Directives: %% %< %> %' %R %m, and with an argument each
//   %c %d %i %o %u %x (flags l, ll or w), %s, %p, %r (a colour name),
//   %Z (int array and count), %.Ns and %.*s (text of a length), and the
//   flags q (quote the argument), + and #.  %n$ numbers the arguments
//   (all or none of a format's directives); at most 29 directives.
// Conversions it does not know go to the printer's format_decoder.
#ifndef DIAG_PRETTY_PRINT_H
#define DIAG_PRETTY_PRINT_H

#include <diag/diagnostic-color.h>
#include <diag/line-map.h>
#include <support/obstack.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

class rich_location;
class pretty_printer;

// Arguments slots of one format: 30 numbered arguments at most.
constexpr int PP_NL_ARGMAX = 30;

// The arguments of one format call.
class text_info {
public:
  const char *format;
  va_list *args;
  int saved_errno;  // errno when the call was set up, for %m
  void **data;      // a caller's pointer a format decoder may set
  rich_location *richloc;

  // Sets range index of the rich location.
  void set_location(unsigned index, source_location location, bool show_caret);
  // The primary location for index 0, else 0.
  source_location get_location(unsigned index) const;
};

enum diagnostic_prefixing_rule_t {
  DIAGNOSTICS_SHOW_PREFIX_ONCE = 0,
  DIAGNOSTICS_SHOW_PREFIX_NEVER = 1,
  DIAGNOSTICS_SHOW_PREFIX_EVERY_LINE = 2,
};

struct pp_wrapping_mode_t {
  diagnostic_prefixing_rule_t prefixing_rule;
  int line_cutoff;  // ideal line width; <= 0 means no wrapping
};

// One format in progress, allocated in the chunk obstack.
struct chunk_array {
  chunk_array *prev_array;
  const char *chunks[PP_NL_ARGMAX * 2];  // null-terminated
};

struct output_buffer {
  output_buffer();
  ~output_buffer();
  output_buffer(const output_buffer &) = delete;
  output_buffer &operator=(const output_buffer &) = delete;

  obstack text_obstack;
  obstack chunk_obstack;
  obstack *current_obstack;  // chunk_obstack while arguments are formatted
  chunk_array *chunk_arrays;
  FILE *stream;
  int line_length;
  char digit_buffer[128];
  bool flush_enabled;
  // While arguments are formatted: the printer's own wrapping mode.
  bool formatting_arguments;
  pp_wrapping_mode_t saved_wrapping;
};

// Formats a conversion pp_format does not know: (printer, text, the
// conversion character, precision 0-2, wide, plus, hash, quote flag (may be
// cleared), the argument's chunk slot).  False is an internal error.
typedef bool (*printer_fn)(pretty_printer *pp, text_info *text, const char *spec, int precision, bool wide, bool plus,
                           bool hash, bool *quote, const char **buffer_ptr);

// Runs on the formatted chunks after the second phase.
class format_postprocessor {
public:
  virtual ~format_postprocessor() {}
  virtual void handle(pretty_printer *pp) = 0;
};

class pretty_printer {
public:
  explicit pretty_printer(int maximum_length = 0);
  virtual ~pretty_printer();
  pretty_printer(const pretty_printer &) = delete;
  pretty_printer &operator=(const pretty_printer &) = delete;

  output_buffer *buffer;
  char *prefix;  // owned
  int padding;   // non-zero: a space is due before the next item
  int maximum_length;
  int indent_skip;
  pp_wrapping_mode_t wrapping;
  printer_fn format_decoder;
  ::format_postprocessor *format_postprocessor;  // owned
  bool emitted_prefix;
  bool need_newline;
  bool translate_identifiers;
  bool show_color;
};

// ---- Prefix and width -------------------------------------------------------

// Takes ownership of the text (null allowed).
void pp_set_prefix(pretty_printer *pp, char *prefix);
// The prefix, no longer owned by the printer.
char *pp_take_prefix(pretty_printer *pp);
void pp_destroy_prefix(pretty_printer *pp);
void pp_set_line_maximum_length(pretty_printer *pp, int length);
void pp_set_real_maximum_length(pretty_printer *pp);
inline int pp_remaining_character_count_for_line(pretty_printer *pp)
{
  return pp->maximum_length - pp->buffer->line_length;
}
inline bool pp_is_wrapping_line(const pretty_printer *pp)
{
  return pp->wrapping.line_cutoff > 0;
}

// ---- Output -----------------------------------------------------------------

void pp_emit_prefix(pretty_printer *pp);
void pp_append_text(pretty_printer *pp, const char *start, const char *end);
void pp_string(pretty_printer *pp, const char *text);
void pp_character(pretty_printer *pp, int c);
void pp_newline(pretty_printer *pp);
void pp_indent(pretty_printer *pp);
void pp_newline_and_indent(pretty_printer *pp, int n);
void pp_maybe_space(pretty_printer *pp);
void pp_separate_with(pretty_printer *pp, char c);
void pp_begin_quote(pretty_printer *pp, bool show_color);
void pp_end_quote(pretty_printer *pp, bool show_color);
// Printable bytes as they are, every other byte as \xNN.
void pp_quoted_string(pretty_printer *pp, const char *text, size_t length);
inline void pp_quoted_string(pretty_printer *pp, const char *text)
{
  pp_quoted_string(pp, text, strlen(text));
}
inline void pp_space(pretty_printer *pp)
{
  pp_character(pp, ' ');
}
inline void pp_colon(pretty_printer *pp)
{
  pp_character(pp, ':');
}
inline void pp_comma(pretty_printer *pp)
{
  pp_character(pp, ',');
}
void pp_decimal_int(pretty_printer *pp, int value);
void pp_unsigned_wide_integer(pretty_printer *pp, uint64_t value);
void pp_wide_integer(pretty_printer *pp, int64_t value);
void pp_wide_integer(pretty_printer *pp, uint64_t value);
void pp_wide_integer(pretty_printer *pp, uint16_t value);

// The text built so far, NUL-terminated; valid until the next output.
const char *pp_formatted_text(pretty_printer *pp);
// The last character built, or null.
const char *pp_last_position_in_text(const pretty_printer *pp);
void pp_clear_output_area(pretty_printer *pp);
void pp_write_text_to_stream(pretty_printer *pp);
// Escaped for a label of the dot language; escapes record punctuation too
// when for_record.
void pp_write_text_as_dot_label_to_stream(pretty_printer *pp, bool for_record);
void pp_flush(pretty_printer *pp);
void pp_really_flush(pretty_printer *pp);
void pp_newline_and_flush(pretty_printer *pp);

// ---- Formatting -------------------------------------------------------------

void pp_format(pretty_printer *pp, text_info *text);
// Gives up a format whose arguments are being formatted (a report that
// started inside it): the printer writes its own text again, with its own
// wrapping.
void pp_abandon_argument_formatting(pretty_printer *pp);
void pp_output_formatted_text(pretty_printer *pp);
void pp_printf(pretty_printer *pp, const char *format, ...);
void pp_format_verbatim(pretty_printer *pp, text_info *text);
void pp_verbatim(pretty_printer *pp, const char *format, ...);

// ---- Locale -----------------------------------------------------------------

extern const char *open_quote;
extern const char *close_quote;
extern bool locale_utf8;
extern const char *locale_encoding;
extern void *(*identifier_to_locale_alloc)(size_t);
extern void (*identifier_to_locale_free)(void *);

// The text in the locale's character set: the text itself, or a block from
// identifier_to_locale_alloc holding a converted or escaped copy.
const char *identifier_to_locale(const char *text);
// One UTF-8 character of the first len bytes: the bytes used, or 0 (value
// all ones) for an invalid sequence.
size_t decode_utf8_char(const unsigned char *p, size_t len, unsigned int *value);
// Display width of the text in the current locale.
int velk_gettext_width(const char *text);
// A new string of as many spaces as the text is wide.
char *get_spaces(const char *text);

#endif
