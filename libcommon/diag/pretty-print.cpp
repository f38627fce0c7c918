// The pretty printer: output buffer, prefixes, wrapping and the two-phase
// message formatting.
#include <diag/diagnostic-color.h>
#include <diag/diagnostic-core.h>
#include <diag/mem-pool.h>
#include <diag/pretty-print.h>
#include <diag/rich-location.h>
#include <diag/input.h>
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

// ---- Output buffer ----------------------------------------------------------

output_buffer::output_buffer()
    : current_obstack(&text_obstack), chunk_arrays(nullptr), stream(stderr), line_length(0), digit_buffer(),
      flush_enabled(true), formatting_arguments(false), saved_wrapping()
{
  // Both obstacks use the pool hooks, so chunks of the pool's block size are recycled between
  // printers.
  _obstack_begin(&text_obstack, 0, 0, mempool_obstack_chunk_alloc, mempool_obstack_chunk_free);
  _obstack_begin(&chunk_obstack, 0, 0, mempool_obstack_chunk_alloc, mempool_obstack_chunk_free);
}

output_buffer::~output_buffer()
{
  // A null object releases the whole obstack, chunks included; neither can be used afterwards.
  _obstack_free(&chunk_obstack, nullptr);
  _obstack_free(&text_obstack, nullptr);
}

namespace {

// Appends bytes, keeping the line length.
void pp_append_r(pretty_printer *pp, const char *start, size_t length)
{
  output_buffer *b = pp->buffer;
  obstack_grow(b->current_obstack, start, length);
  // Counts bytes, not display columns, since the last newline: appending "ab\ncd" leaves 2
  // whatever the length was before.
  for (size_t i = 0; i < length; i++) {
    if (start[i] == '\n')
      b->line_length = 0;
    else
      b->line_length++;
  }
}

void pp_clear_state(pretty_printer *pp)
{
  // Makes the next output start like a new message: under DIAGNOSTICS_SHOW_PREFIX_ONCE the full
  // prefix is due again, and the accumulated indentation is gone.
  pp->emitted_prefix = false;
  pp->indent_skip = 0;
}

// Formats into the digit buffer and writes it.
template <typename... Args>
void pp_scalar(pretty_printer *pp, const char *format, Args... args)
{
  // snprintf cuts anything longer than the digit buffer. The result goes through pp_string, so a
  // number can wrap like other text.
  snprintf(pp->buffer->digit_buffer, sizeof pp->buffer->digit_buffer, format, args...);
  pp_string(pp, pp->buffer->digit_buffer);
}

// Wrapping only: runs of non-blank characters, each on a new line when it
// does not fit on the current one.
void pp_wrap_text(pretty_printer *pp, const char *start, const char *end)
{
  while (start != end) {
    const char *p = start;
    while (p != end && !ISBLANK(*p) && *p != '\n')
      ++p;
    // The comparison includes equality: with 5 characters left, a run of 4 stays and a run of 5
    // moves down. A run longer than a whole line is not split.
    if (p - start >= pp_remaining_character_count_for_line(pp))
      pp_newline(pp);
    pp_append_text(pp, start, p);
    start = p;
    // At most one blank and one newline are consumed per turn. Further blanks are met as empty
    // runs, so the loop still advances.
    if (start != end && ISBLANK(*start)) {
      pp_space(pp);
      ++start;
    }
    if (start != end && *start == '\n') {
      pp_newline(pp);
      ++start;
    }
  }
}

void pp_maybe_wrap_text(pretty_printer *pp, const char *start, const char *end)
{
  if (pp_is_wrapping_line(pp))
    pp_wrap_text(pp, start, end);
  else
    pp_append_text(pp, start, end);
}

}  // namespace

// ---- Printer ----------------------------------------------------------------

pretty_printer::pretty_printer(int maximum_length)
    : buffer(new output_buffer), prefix(nullptr), padding(0), maximum_length(0),
      indent_skip(0), wrapping{DIAGNOSTICS_SHOW_PREFIX_ONCE, maximum_length}, format_decoder(nullptr),
      format_postprocessor(nullptr), emitted_prefix(false), need_newline(false), translate_identifiers(true),
      show_color(false)
{
  // Nothing is freed here; the call is for its side effect of deriving maximum_length from the
  // cutoff just stored in wrapping.
  pp_set_prefix(this, nullptr);
}

pretty_printer::~pretty_printer()
{
  // The printer owns its postprocessor, buffer and prefix. The prefix is released with free, so it
  // must come from the malloc family.
  delete format_postprocessor;
  delete buffer;
  free(prefix);
}

void pp_set_prefix(pretty_printer *pp, char *prefix)
{
  // Takes ownership of the new prefix and frees the old one, so a pointer the caller still needs
  // must first be fetched with pp_take_prefix.
  free(pp->prefix);
  pp->prefix = prefix;
  // The prefix length enters the maximum, so this must follow the assignment.
  pp_set_real_maximum_length(pp);
  pp->emitted_prefix = false;
  pp->indent_skip = 0;
}

char *pp_take_prefix(pretty_printer *pp)
{
  // Ownership passes to the caller, who must free the result; it is null if no prefix was set.
  char *prefix = pp->prefix;
  pp->prefix = nullptr;
  return prefix;
}

void pp_destroy_prefix(pretty_printer *pp)
{
  free(pp->prefix);
  pp->prefix = nullptr;
}

void pp_set_line_maximum_length(pretty_printer *pp, int length)
{
  pp->wrapping.line_cutoff = length;
  pp_set_real_maximum_length(pp);
}

void pp_set_real_maximum_length(pretty_printer *pp)
{
  int cutoff = pp->wrapping.line_cutoff;
  // The prefix does not repeat on each line under these rules, so the cutoff is used as it is. A
  // cutoff of zero or less also passes through unchanged.
  if (cutoff <= 0 || pp->wrapping.prefixing_rule == DIAGNOSTICS_SHOW_PREFIX_ONCE ||
      pp->wrapping.prefixing_rule == DIAGNOSTICS_SHOW_PREFIX_NEVER) {
    pp->maximum_length = cutoff;
    return;
  }
  // With a cutoff of 80, a prefix of 10 leaves 70 and the maximum stays 80; a prefix of 60 leaves
  // only 20, so the maximum becomes 112.
  int prefix_length = pp->prefix ? static_cast<int>(strlen(pp->prefix)) : 0;
  // Too little room after the prefix: give the line some more.
  pp->maximum_length = cutoff - prefix_length < 32 ? cutoff + 32 : cutoff;
}

void pp_emit_prefix(pretty_printer *pp)
{
  if (!pp->prefix)
    return;
  switch (pp->wrapping.prefixing_rule) {
  case DIAGNOSTICS_SHOW_PREFIX_ONCE:
    // The prefix was already written for this message, so later lines get indent_skip spaces in
    // its place.
    if (pp->emitted_prefix) {
      pp_indent(pp);
      return;
    }
    // Sets up the indentation of the lines that follow: starting from 0, they are indented by 3,
    // however long the prefix is.
    pp->indent_skip += 3;
    [[fallthrough]];
  case DIAGNOSTICS_SHOW_PREFIX_EVERY_LINE:
    pp_append_r(pp, pp->prefix, strlen(pp->prefix));
    pp->emitted_prefix = true;
    return;
  default:
    return;
  }
}

void pp_append_text(pretty_printer *pp, const char *start, const char *end)
{
  // A length of zero marks the start of a line, the one place where a prefix or indentation is
  // due. When wrapping, the blanks that led to the break are dropped so they don't add to the
  // indentation.
  if (pp->buffer->line_length == 0) {
    pp_emit_prefix(pp);
    if (pp_is_wrapping_line(pp))
      while (start != end && *start == ' ')
        ++start;
  }
  pp_append_r(pp, start, end - start);
}

void pp_string(pretty_printer *pp, const char *text)
{
  pp_maybe_wrap_text(pp, text, text + strlen(text));
}

void pp_character(pretty_printer *pp, int c)
{
  // A full line is broken before the character is added, and whitespace that would open the new
  // line is swallowed.
  if (pp_is_wrapping_line(pp) && pp_remaining_character_count_for_line(pp) <= 0) {
    pp_newline(pp);
    if (ISSPACE(c))
      return;
  }
  // Writes straight to the obstack: unlike pp_append_text, this emits no prefix at the start of a
  // line.
  obstack_grow_byte(pp->buffer->current_obstack, static_cast<char>(c));
  pp->buffer->line_length++;
}

void pp_newline(pretty_printer *pp)
{
  obstack_grow_byte(pp->buffer->current_obstack, '\n');
  pp->need_newline = false;
  // The zero length makes the next pp_append_text emit the prefix or indentation.
  pp->buffer->line_length = 0;
}

void pp_indent(pretty_printer *pp)
{
  for (int i = 0; i < pp->indent_skip; i++)
    pp_space(pp);
}

void pp_newline_and_indent(pretty_printer *pp, int n)
{
  // The change to indent_skip lasts beyond this line, so a later call with the negated n undoes
  // it.
  pp->indent_skip += n;
  pp_newline(pp);
  pp_indent(pp);
  pp->need_newline = false;
}

void pp_maybe_space(pretty_printer *pp)
{
  // Clearing padding makes one request yield one space, however often this is called.
  if (pp->padding != 0) {
    pp_space(pp);
    pp->padding = 0;
  }
}

void pp_separate_with(pretty_printer *pp, char c)
{
  pp_character(pp, c);
  pp_space(pp);
}

void pp_begin_quote(pretty_printer *pp, bool show_color)
{
  // The colour starts inside the opening quote and pp_end_quote stops it before the closing one,
  // so the quote marks stay uncoloured.
  pp_string(pp, open_quote);
  pp_string(pp, colorize_start(show_color, "quote"));
}

void pp_end_quote(pretty_printer *pp, bool show_color)
{
  pp_string(pp, colorize_stop(show_color));
  pp_string(pp, close_quote);
}

void pp_quoted_string(pretty_printer *pp, const char *text, size_t length)
{
  // Printable bytes are gathered into runs and written together; each other byte becomes a hex
  // escape. "a", tab, "b" gives a\x09b.
  const char *run = text;
  const char *end = text + length;
  for (const char *p = text; p < end; p++) {
    if (ISPRINT(*p))
      continue;
    if (run != p)
      pp_maybe_wrap_text(pp, run, p);
    char escape[5];
    // Four characters and the terminator fill the array exactly. Without the unsigned cast, a
    // negative char such as 0x80 would widen to ffffff80 and be cut to \xff.
    snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(*p));
    pp_maybe_wrap_text(pp, escape, escape + 4);
    run = p + 1;
  }
  if (run != end)
    pp_maybe_wrap_text(pp, run, end);
}

void pp_decimal_int(pretty_printer *pp, int value)
{
  pp_scalar(pp, "%d", value);
}

void pp_unsigned_wide_integer(pretty_printer *pp, uint64_t value)
{
  pp_scalar(pp, "%" PRIu64, value);
}

void pp_wide_integer(pretty_printer *pp, int64_t value)
{
  pp_scalar(pp, "%" PRId64, value);
}

// Unsigned values keep their sign: the largest 64-bit value is not -1.
void pp_wide_integer(pretty_printer *pp, uint64_t value)
{
  pp_scalar(pp, "%" PRIu64, value);
}

void pp_wide_integer(pretty_printer *pp, uint16_t value)
{
  // A uint16_t is promoted to int when passed through the variable arguments; the cast makes the
  // type match %u.
  pp_scalar(pp, "%u", static_cast<unsigned>(value));
}

const char *pp_formatted_text(pretty_printer *pp)
{
  // The terminator sits just past the object, so that later output
  // continues the text instead of hiding behind it.
  obstack *o = pp->buffer->current_obstack;
  obstack_grow_byte(o, '\0');
  // The pointer returned below is valid only until more output is added or the area is cleared,
  // since growth can move the object and overwrites the terminator.
  o->free_pos--;
  return static_cast<const char *>(obstack_base(o));
}

const char *pp_last_position_in_text(const pretty_printer *pp)
{
  const obstack *o = pp->buffer->current_obstack;
  if (o->free_pos == o->object_start)
    return nullptr;
  return o->free_pos - 1;
}

void pp_clear_output_area(pretty_printer *pp)
{
  obstack *o = pp->buffer->current_obstack;
  // Frees back to the start of the unfinished object, which drops the text but leaves the obstack
  // ready for more.
  obstack_free(o, obstack_base(o));
  pp->buffer->line_length = 0;
}

void pp_write_text_to_stream(pretty_printer *pp)
{
  fputs(pp_formatted_text(pp), pp->buffer->stream);
  pp_clear_output_area(pp);
}

void pp_write_text_as_dot_label_to_stream(pretty_printer *pp, bool for_record)
{
  const char *text = pp_formatted_text(pp);
  FILE *fp = pp->buffer->stream;
  for (const char *p = text; *p; p++) {
    bool escape_char;
    switch (*p) {
    case '\n':
      // A left-justified line break of the label.
      fputs("\\l\\\n", fp);
      // Continues the outer loop, skipping the output code below, because the break has already
      // been written in full.
      continue;
    case '|':
    case '{':
    case '}':
    case '<':
    case '>':
    case ' ':
      // These characters are structural only in record labels: a|b becomes a\|b for a record and
      // stays a|b otherwise.
      escape_char = for_record;
      break;
    case '\\':
      velk_assert(p[1] != '\0');
      escape_char = true;
      break;
    case '"':
      escape_char = true;
      break;
    default:
      escape_char = false;
      break;
    }
    if (escape_char)
      fputc('\\', fp);
    fputc(*p, fp);
  }
  pp_clear_output_area(pp);
}

void pp_flush(pretty_printer *pp)
{
  // The prefix state is reset even when flushing is disabled; the text then stays in the buffer
  // until a later flush.
  pp_clear_state(pp);
  if (!pp->buffer->flush_enabled)
    return;
  pp_write_text_to_stream(pp);
  fflush(pp->buffer->stream);
}

void pp_really_flush(pretty_printer *pp)
{
  // Ignores flush_enabled, so text held back by pp_flush is written out here.
  pp_clear_state(pp);
  pp_write_text_to_stream(pp);
  fflush(pp->buffer->stream);
}

void pp_newline_and_flush(pretty_printer *pp)
{
  pp_newline(pp);
  pp_flush(pp);
  pp->need_newline = false;
}

// ---- Formatting -------------------------------------------------------------

namespace {

// Ends the chunk being built in the chunk obstack.
const char *finish_chunk(output_buffer *b)
{
  // The terminator must go in before obstack_finish, which fixes the object's address. Callers can
  // then keep the pointer until the obstack is freed back past it.
  obstack_grow_byte(&b->chunk_obstack, '\0');
  return static_cast<const char *>(obstack_finish(&b->chunk_obstack));
}

void grow_string(output_buffer *b, const char *s)
{
  obstack_grow(&b->chunk_obstack, s, strlen(s));
}

}  // namespace

void pp_format(pretty_printer *pp, text_info *text)
{
  output_buffer *buffer = pp->buffer;
  // Allocated before any chunk of this message, so that pp_output_formatted_text can release the
  // array and all its chunks with a single free. Arrays are stacked through prev_array.
  chunk_array *array = static_cast<chunk_array *>(obstack_alloc(&buffer->chunk_obstack, sizeof(chunk_array)));
  array->prev_array = buffer->chunk_arrays;
  buffer->chunk_arrays = array;
  const char **args = array->chunks;

  // Phase 1: split the format; formatters[n] is the slot of argument n.
  const char **formatters[PP_NL_ARGMAX] = {};
  unsigned chunk = 0;
  unsigned curarg = 0;
  bool any_numbered = false, any_unnumbered = false;
  auto store_chunk = [&](const char *text_of_chunk) {
    // At most PP_NL_ARGMAX * 2 - 1 chunks are stored, so the closing null lands at index
    // PP_NL_ARGMAX * 2 - 1 at the latest.
    velk_assert(chunk < PP_NL_ARGMAX * 2 - 1);
    args[chunk++] = text_of_chunk;
  };

  // Literal text and directives alternate, with literals at even indexes: "a %d b" is split into
  // "a ", "d" and " b". An empty literal is stored too, which keeps the alternation.
  const char *p = text->format;
  for (;;) {
    while (*p != '\0' && *p != '%') {
      obstack_grow_byte(&buffer->chunk_obstack, *p);
      p++;
    }
    if (*p == '\0')
      break;
    // Directives that take no argument add to the current literal and continue the loop, so "100%%
    // of %d" yields just "100% of " and "d".
    switch (*++p) {
    case '\0':
      velk_unreachable();
    case '%':
      obstack_grow_byte(&buffer->chunk_obstack, '%');
      p++;
      continue;
    case '<':
      grow_string(buffer, open_quote);
      grow_string(buffer, colorize_start(pp->show_color, "quote"));
      p++;
      continue;
    case '>':
      grow_string(buffer, colorize_stop(pp->show_color));
      grow_string(buffer, close_quote);
      p++;
      continue;
    case '\'':
      grow_string(buffer, close_quote);
      p++;
      continue;
    case 'R':
      grow_string(buffer, colorize_stop(pp->show_color));
      p++;
      continue;
    case 'm':
      grow_string(buffer, xstrerror(text->saved_errno));
      p++;
      continue;
    default:
      break;
    }

    // An argument directive.
    store_chunk(finish_chunk(buffer));
    unsigned argno;
    if (ISDIGIT(*p)) {
      char *end;
      long n = strtol(p, &end, 10);
      velk_assert(*end == '$' && n >= 1 && n <= PP_NL_ARGMAX);
      p = end + 1;
      argno = static_cast<unsigned>(n - 1);
      any_numbered = true;
      // The two styles cannot be mixed, because curarg is not advanced by numbered directives.
      velk_assert(!any_unnumbered);
    } else {
      argno = curarg++;
      any_unnumbered = true;
      velk_assert(!any_numbered);
    }
    velk_assert(argno < PP_NL_ARGMAX);
    velk_assert(!formatters[argno]);
    // This slot is still empty; the directive text is stored there once it has been parsed, and
    // phase 2 replaces it with the formatted argument.
    formatters[argno] = &args[chunk];

    // Flags and length modifiers, then the conversion character.
    char c;
    do {
      c = *p;
      // Must come before the loop condition: strchr also matches the terminating null, so the loop
      // would run past the end of the format.
      velk_assert(c != '\0');
      // The conversion character is copied as well, since the loop ends only after appending it:
      // %qs is stored as "qs".
      obstack_grow_byte(&buffer->chunk_obstack, c);
      p++;
    } while (strchr("qwl+#", c));

    if (c == '.') {
      if (*p == '*') {
        obstack_grow_byte(&buffer->chunk_obstack, *p++);
        if (any_numbered) {
          // %M$.*N$s: the precision is argument N = M - 1.
          char *end;
          long n = strtol(p, &end, 10);
          velk_assert(ISDIGIT(*p) && *end == '$' && n == long(argno));
          p = end + 1;
          velk_assert(argno >= 1 && !formatters[argno - 1]);
          formatters[argno - 1] = formatters[argno];
        } else {
          // The precision is this argument, the text the next.
          velk_assert(argno + 1 < PP_NL_ARGMAX && !formatters[argno + 1]);
          formatters[argno + 1] = formatters[argno];
          // Skips the text argument: after a leading %.*s, arguments 0 and 1 share the slot and
          // the next directive takes argument 2.
          curarg++;
        }
        velk_assert(*p == 's');
        obstack_grow_byte(&buffer->chunk_obstack, *p++);
      } else {
        velk_assert(ISDIGIT(*p));
        while (ISDIGIT(*p))
          obstack_grow_byte(&buffer->chunk_obstack, *p++);
        velk_assert(*p == 's');
        obstack_grow_byte(&buffer->chunk_obstack, *p++);
      }
    }
    // The format ends with this directive; the store after the loop saves it, and no empty literal
    // follows.
    if (*p == '\0')
      break;
    store_chunk(finish_chunk(buffer));
  }
  store_chunk(finish_chunk(buffer));
  args[chunk] = nullptr;
  // Numbered arguments leave no gap.
  {
    unsigned used = 0;
    while (used < PP_NL_ARGMAX && formatters[used])
      used++;
    // Arguments are read in order with va_arg, which needs each type, so an unused number in the
    // middle could not be stepped over.
    for (unsigned i = used; i < PP_NL_ARGMAX; i++)
      velk_assert(!formatters[i]);
  }

  // Phase 2: format every argument into its slot, in argument order.
  buffer->current_obstack = &buffer->chunk_obstack;
  pp_wrapping_mode_t old_wrapping = pp->wrapping;
  // The previous values are put back at the end. The copy of the wrapping mode in the buffer is
  // what pp_abandon_argument_formatting restores if formatting is left midway.
  bool outer_formatting = buffer->formatting_arguments;
  pp_wrapping_mode_t outer_wrapping = buffer->saved_wrapping;
  buffer->formatting_arguments = true;
  buffer->saved_wrapping = old_wrapping;
  // Arguments are built without wrapping or prefixes; both are applied when the finished chunks
  // are written with the old mode back in force.
  pp->wrapping.line_cutoff = 0;
  pp->wrapping.prefixing_rule = DIAGNOSTICS_SHOW_PREFIX_NEVER;

  for (unsigned argno = 0; argno < PP_NL_ARGMAX && formatters[argno]; argno++) {
    // Reads the directive from the slot that its result will overwrite at the end of this turn.
    const char *d = *formatters[argno];
    bool quote = false, wide = false, plus = false, hash = false;
    int precision = 0;
    for (;; d++) {
      if (*d == 'q') {
        velk_assert(!quote);
        quote = true;
      } else if (*d == '+') {
        velk_assert(!plus);
        plus = true;
      } else if (*d == '#') {
        velk_assert(!hash);
        hash = true;
      } else if (*d == 'w') {
        velk_assert(!wide);
        wide = true;
      } else if (*d == 'l') {
        // Counts the l modifiers: none reads an int, one a long and two a long long. The w
        // modifier selects 64 bits by itself and excludes l.
        velk_assert(precision < 2);
        precision++;
      } else {
        break;
      }
    }
    velk_assert(!wide || precision == 0);

    if (quote)
      pp_begin_quote(pp, pp->show_color);

    // A reference, so each va_arg advances the caller's list, and a format_decoder reading through
    // text continues at the right argument.
    va_list &ap = *text->args;
    switch (*d) {
    case 'r':
      pp_string(pp, colorize_start(pp->show_color, va_arg(ap, const char *)));
      break;
    case 'c': {
      int chr = va_arg(ap, int);
      // Only quoted characters are escaped; unquoted ones are written as they are.
      if (quote && !ISPRINT(chr)) {
        char one = static_cast<char>(chr);
        pp_quoted_string(pp, &one, 1);
      } else {
        pp_character(pp, chr);
      }
      break;
    }
    case 'd':
    case 'i':
      if (wide)
        pp_scalar(pp, "%" PRId64, va_arg(ap, int64_t));
      else if (precision == 0)
        pp_scalar(pp, "%d", va_arg(ap, int));
      else if (precision == 1)
        pp_scalar(pp, "%ld", va_arg(ap, long));
      else
        pp_scalar(pp, "%lld", va_arg(ap, long long));
      break;
    case 'o':
      if (wide)
        pp_scalar(pp, "%" PRIo64, va_arg(ap, uint64_t));
      else if (precision == 0)
        pp_scalar(pp, "%o", va_arg(ap, unsigned));
      else if (precision == 1)
        pp_scalar(pp, "%lo", va_arg(ap, unsigned long));
      else
        pp_scalar(pp, "%llo", va_arg(ap, unsigned long long));
      break;
    case 'u':
      if (wide)
        pp_scalar(pp, "%" PRIu64, va_arg(ap, uint64_t));
      else if (precision == 0)
        pp_scalar(pp, "%u", va_arg(ap, unsigned));
      else if (precision == 1)
        pp_scalar(pp, "%lu", va_arg(ap, unsigned long));
      else
        pp_scalar(pp, "%llu", va_arg(ap, unsigned long long));
      break;
    case 'x':
      // Only the wide form uses the # flag: 255 is printed as 0xff here and as ff by the other
      // forms.
      if (wide)
        pp_scalar(pp, "%#" PRIx64, va_arg(ap, uint64_t));
      else if (precision == 0)
        pp_scalar(pp, "%x", va_arg(ap, unsigned));
      else if (precision == 1)
        pp_scalar(pp, "%lx", va_arg(ap, unsigned long));
      else
        pp_scalar(pp, "%llx", va_arg(ap, unsigned long long));
      break;
    case 's': {
      const char *s = va_arg(ap, const char *);
      if (quote)
        pp_quoted_string(pp, s);
      else
        pp_string(pp, s);
      break;
    }
    case 'p':
      pp_scalar(pp, "%p", va_arg(ap, void *));
      break;
    // Consumes two arguments, a pointer to int and a count. Separators go only between values, and
    // a count of zero prints nothing.
    case 'Z': {
      int *values = va_arg(ap, int *);
      unsigned count = va_arg(ap, unsigned);
      for (unsigned i = 0; i < count; i++) {
        pp_scalar(pp, "%i", values[i]);
        if (i + 1 < count) {
          pp_comma(pp);
          pp_space(pp);
        }
      }
      break;
    }
    case '.': {
      int n;
      if (d[1] == '*') {
        // The precision and the text share one slot.
        velk_assert(argno + 1 < PP_NL_ARGMAX && formatters[argno + 1] == formatters[argno]);
        // Moves on to the text argument so that the loop does not visit it again. The result still
        // lands correctly, because both entries point to the same slot.
        argno++;
        n = va_arg(ap, int);
      } else {
        // atoi stops at the s, so ".10s" gives 10.
        n = atoi(d + 1);
      }
      const char *s = va_arg(ap, const char *);
      // Only the first n bytes need exist.
      size_t length = n < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(n));
      pp_append_text(pp, s, s + length);
      break;
    }
    default: {
      velk_assert(pp->format_decoder != nullptr);
      // The decoder gets quote by address, and the value it leaves there decides whether the
      // closing quote is written.
      bool ok = pp->format_decoder(pp, text, d, precision, wide, plus, hash, &quote, formatters[argno]);
      velk_assert(ok);
      break;
    }
    }

    if (quote)
      pp_end_quote(pp, pp->show_color);
    *formatters[argno] = finish_chunk(buffer);
  }

  // Runs after every slot has been filled but before current_obstack is switched back, so anything
  // it prints still goes to the chunk obstack.
  if (pp->format_postprocessor)
    pp->format_postprocessor->handle(pp);

  buffer->current_obstack = &buffer->text_obstack;
  // The bytes counted so far went into chunks, not onto the output line. pp_output_formatted_text
  // asserts both this zero and the text obstack.
  buffer->line_length = 0;
  pp->wrapping = old_wrapping;
  buffer->formatting_arguments = outer_formatting;
  buffer->saved_wrapping = outer_wrapping;
  pp_clear_state(pp);
}

void pp_abandon_argument_formatting(pretty_printer *pp)
{
  output_buffer *buffer = pp->buffer;
  // Outside argument formatting there is nothing to undo, so the call has no effect then.
  if (!buffer->formatting_arguments)
    return;
  pp->wrapping = buffer->saved_wrapping;
  buffer->formatting_arguments = false;
  // Drops the partly built argument, which begins at obstack_base.
  obstack_free(&buffer->chunk_obstack, obstack_base(&buffer->chunk_obstack));
  buffer->current_obstack = &buffer->text_obstack;
  buffer->line_length = 0;
}

void pp_output_formatted_text(pretty_printer *pp)
{
  output_buffer *buffer = pp->buffer;
  velk_assert(buffer->current_obstack == &buffer->text_obstack);
  velk_assert(buffer->line_length == 0);
  chunk_array *array = buffer->chunk_arrays;
  velk_assert(array != nullptr);
  // Going through pp_string applies the prefix and wrapping to literals and arguments alike.
  for (unsigned i = 0; array->chunks[i]; i++)
    pp_string(pp, array->chunks[i]);
  // Must be read before the free below, which releases the array along with everything allocated
  // after it.
  buffer->chunk_arrays = array->prev_array;
  obstack_free(&buffer->chunk_obstack, array);
}

void pp_printf(pretty_printer *pp, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  // errno is saved before formatting starts, as calls made while formatting could change it; %m
  // reads the saved value.
  text_info text = {format, &ap, errno, nullptr, nullptr};
  pp_format(pp, &text);
  pp_output_formatted_text(pp);
  va_end(ap);
}

void pp_format_verbatim(pretty_printer *pp, text_info *text)
{
  pp_wrapping_mode_t old_wrapping = pp->wrapping;
  pp->wrapping.line_cutoff = 0;
  pp->wrapping.prefixing_rule = DIAGNOSTICS_SHOW_PREFIX_NEVER;
  // pp_format puts back the mode it found, which is the disabled one set here, so the output step
  // also runs without wrapping or a prefix.
  pp_format(pp, text);
  pp_output_formatted_text(pp);
  pp->wrapping = old_wrapping;
}

void pp_verbatim(pretty_printer *pp, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  text_info text = {format, &ap, errno, nullptr, nullptr};
  pp_format_verbatim(pp, &text);
  va_end(ap);
}

// ---- text_info --------------------------------------------------------------

void text_info::set_location(unsigned index, source_location location, bool show_caret)
{
  // Needs a text_info built with a rich location; pp_printf and pp_verbatim pass null for it.
  velk_assert(richloc != nullptr);
  richloc->set_range(line_table, index, location, show_caret);
}

source_location text_info::get_location(unsigned index) const
{
  velk_assert(richloc != nullptr);
  // Only index 0 is looked up; any other index yields location 0.
  return index == 0 ? richloc->get_loc(0) : 0;
}
