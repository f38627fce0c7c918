/*
 * Checks the message formatter and its output helpers against literal expected text, mostly with
 * tables of cases walked in a loop. The printer tests build a fresh pretty_printer, set its
 * fields, print into its buffer and read the result with pp_formatted_text. Settings such as
 * colour, prefix rule and cutoff are put in place before the text goes in, because they shape it
 * on the way. Checks that end the process or change the locale run in a run_child lambda, whose
 * outcome comes back as exit status or captured output.
 */
#include "diag_test.h"

#include <diag/diagnostic-core.h>
#include <diag/pretty-print.h>
#include <korvel/config.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace diag_test;

namespace {

template <typename... Args>
std::string format(const char *f, Args... args)
{
  // The printer is local; the returned std::string copies its text before the printer is
  // destroyed.
  pretty_printer pp;
  pp_printf(&pp, f, args...);
  return pp_formatted_text(&pp);
}

TEST(PrettyPrint, Directives)
{
  int values[] = {1, 2, 3};
  // got is filled while the table is built, so the formatting is over before the loop compares
  // anything. In %.*s a precision of -1 means no limit, while 2 cuts abcdef to ab. %2$.*1$s takes
  // its precision from argument 1 and its string from argument 2. %Z takes a pointer and a count,
  // and a count of 0 prints nothing. The flags + and # are accepted but change nothing, which
  // gives 5ff.
  struct Case {
    std::string got;
    const char *expected;
  } cases[] = {
      {format("%s and %d", "t", 5), "t and 5"},
      {format("%2$s %1$d", 5, "t"), "t 5"},
      {format("%.*s|%.3s", -1, "abcdef", "abcdef"), "abcdef|abc"},
      {format("%.*s", 2, "abcdef"), "ab"},
      {format("%2$.*1$s", 3, "abcdef"), "abc"},
      {format("%qs", "a\x01z"), "'a\\x01z'"},
      {format("%<x%> %'"), "'x' '"},
      {format("%wx %x %wd %wu %wo", uint64_t(255), 255u, INT64_MIN, UINT64_MAX, uint64_t(8)),
       "0xff ff -9223372036854775808 18446744073709551615 10"},
      {format("%llu %lu %ld %lld %i %o %lx", 18446744073709551615ULL, 7UL, -5L, -6LL, -3, 8u, 0xabUL),
       "18446744073709551615 7 -5 -6 -3 10 ab"},
      {format("%lo %llo %llx %p", 8UL, 64ULL, 0xfedcba9876543210ULL, reinterpret_cast<void *>(0x1f)),
       "10 100 fedcba9876543210 0x1f"},
      {format("%Z|%Z", values, 3u, values, 0u), "1, 2, 3|"},
      {format("%c%qc%c", 'x', 1, ' '), "x'\\x01' "},
      {format("100%%"), "100%"},
      {format("%r%s%R", "error", "t"), "t"},
      {format("%+d%#x", 5, 255u), "5ff"},
      {format(""), ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.expected);
}

TEST(PrettyPrint, SavedErrno)
{
  pretty_printer pp;
  va_list *no_args = nullptr;
  text_info text = {"%m", no_args, ENOENT, nullptr, nullptr};
  // errno is set to a different error than the one stored in text, so the check fails if %m reads
  // the live errno instead of the stored ENOENT.
  errno = EACCES;
  pp_format(&pp, &text);
  pp_output_formatted_text(&pp);
  EXPECT_STREQ(pp_formatted_text(&pp), "No such file or directory");
}

TEST(PrettyPrint, Colours)
{
  pretty_printer pp;
  pp.show_color = true;
  pp_printf(&pp, "%r%s%R %qs %<q%>", "error", "t", "u");
  EXPECT_STREQ(pp_formatted_text(&pp), "\033[01;31m\033[Kt\033[m\033[K '\033[01m\033[Ku\033[m\033[K' "
                                       "'\033[01m\033[Kq\033[m\033[K'");
}

// Records the chunks after the arguments are formatted.
class chunk_recorder : public format_postprocessor {
public:
  explicit chunk_recorder(std::vector<std::string> *out) : m_out(out) {}
  void handle(pretty_printer *pp) override
  {
    for (const char **c = pp->buffer->chunk_arrays->chunks; *c; c++)
      m_out->push_back(*c);
  }

private:
  std::vector<std::string> *m_out;
};

TEST(PrettyPrint, Chunks)
{
  // Literal text and formatted arguments alternate, beginning with literal text, so a format that
  // opens with %s has an empty first chunk. Nothing is added after a final directive.
  struct Case {
    const char *format;
    std::vector<std::string> chunks;
  } cases[] = {
      {"%s and %d", {"", "t", " and ", "5"}},
      {"%s and %d!", {"", "t", " and ", "5", "!"}},
      {"plain", {"plain"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> chunks;
    pretty_printer pp;
    pp.format_postprocessor = new chunk_recorder(&chunks);
    pp_printf(&pp, c.format, "t", 5);
    EXPECT_EQ(chunks, c.chunks) << c.format;
  }
}

TEST(PrettyPrint, DirectiveLimit)
{
  std::string f29, f30;
  for (int i = 0; i < 29; i++)
    f29 += "%d";
  f30 = f29 + "%d";
  child_result ok = run_child([&] {
    init_engine();
    std::string s = format(f29.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                           23, 24, 25, 26, 27, 28, 29);
    _exit(s == "1234567891011121314151617181920212223242526272829" ? 0 : 9);
  });
  EXPECT_EQ(ok.status, 0);
  child_result too_many = run_child([&] {
    init_engine();
    format(f30.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
           27, 28, 29, 30);
  });
  EXPECT_EQ(too_many.status, ICE_EXIT_CODE);
}

TEST(PrettyPrint, MalformedFormatsAreInternalErrors)
{
  // Among the rules broken here: positional and plain directives do not mix, no argument may be
  // skipped (%2$s alone) or used twice (%1$s %1$d), and %K needs a decoder.
  const char *formats[] = {
      "%1$s %s", "%s %1$s", "%",     "%l",  "%.5d", "%.*d",      "%llld",    "%wld",
      "%qqs",    "%2$s",    "%31$s", "%1s", "%K",   "%1$s %1$d", "%2$.*2$s",
  };
  for (const char *f : formats) {
    child_result r = run_child([&] {
      init_engine();
      format(f, "a", "b");
    });
    EXPECT_EQ(r.status, ICE_EXIT_CODE) << f;
    // rfind with position 0 is a prefix test; what follows the prefix is left open.
    EXPECT_EQ(r.err.rfind("prog: internal compiler error: in ", 0), 0u) << f << ": " << r.err;
  }
}

TEST(PrettyPrint, FormatDecoder)
{
  pretty_printer pp;
  pp.format_decoder = [](pretty_printer *p, text_info *text, const char *spec, int precision, bool wide, bool plus,
                         bool hash, bool *quote, const char **) {
    // Reading through the pointer advances the argument list for the printer too, so the second %K
    // gets 2.
    int v = va_arg(*text->args, int);
    char out[32];
    // For %ll+#qK the digits are precision 2, wide 0, plus 1, hash 1 and quote 1, giving
    // <K20111=2>. The opening quote is already out by then, so clearing *quote holds back only the
    // closing one.
    snprintf(out, sizeof out, "<%c%d%d%d%d%d=%d>", *spec, precision, wide, plus, hash, *quote, v);
    pp_string(p, out);
    *quote = false;  // no closing quote
    return true;
  };
  pp_printf(&pp, "%K %ll+#qK", 1, 2);
  EXPECT_STREQ(pp_formatted_text(&pp), "<K00000=1> '<K20111=2>");
}

TEST(PrettyPrint, LineWidthWithPrefix)
{
  // A prefix on each line takes room from the text: a cutoff of 20 less 15 characters of prefix
  // leaves 5 columns, and the width becomes 20 + 32 = 52. A cutoff of 60 leaves 45 and stays as it
  // is. A prefix shown once does not widen the line, and a cutoff of 0 stays 0.
  struct Case {
    diagnostic_prefixing_rule_t rule;
    int cutoff;
    const char *prefix;
    int expected;
  } cases[] = {
      {DIAGNOSTICS_SHOW_PREFIX_EVERY_LINE, 20, "123456789012345", 52},
      {DIAGNOSTICS_SHOW_PREFIX_ONCE, 20, "123456789012345", 20},
      {DIAGNOSTICS_SHOW_PREFIX_EVERY_LINE, 60, "123456789012345", 60},
      {DIAGNOSTICS_SHOW_PREFIX_EVERY_LINE, 0, "123456789012345", 0},
  };
  for (const Case &c : cases) {
    pretty_printer pp;
    pp.wrapping.prefixing_rule = c.rule;
    pp_set_prefix(&pp, xstrdup(c.prefix));
    pp_set_line_maximum_length(&pp, c.cutoff);
    EXPECT_EQ(pp.maximum_length, c.expected);
  }
}

TEST(PrettyPrint, Wrapping)
{
  // At cutoff 10 the first two words and their blanks fill the line exactly, so cccc moves down.
  // With a prefix shown once, the next line is indented by the prefix's 3 columns. A cutoff of 0
  // means no wrapping, and the newline goes out as plain text.
  struct Case {
    int cutoff;
    diagnostic_prefixing_rule_t rule;
    const char *prefix;
    const char *text;
    const char *expected;
  } cases[] = {
      {10, DIAGNOSTICS_SHOW_PREFIX_ONCE, nullptr, "aaaa bbbb cccc", "aaaa bbbb \ncccc"},
      // A run longer than the line stands on a line of its own; a space at
      // the wrap point only ends the line.
      {5, DIAGNOSTICS_SHOW_PREFIX_ONCE, nullptr, "ab verylongword cd", "ab \nverylongword\ncd"},
      // Prefixes go at the start of each wrapped line, not inside a text
      // appended whole.
      {100, DIAGNOSTICS_SHOW_PREFIX_EVERY_LINE, "p: ", "a\nb", "p: a\np: b"},
      {100, DIAGNOSTICS_SHOW_PREFIX_ONCE, "p: ", "a\nb", "p: a\n   b"},
      {0, DIAGNOSTICS_SHOW_PREFIX_EVERY_LINE, "p: ", "a\nb", "p: a\nb"},
      {0, DIAGNOSTICS_SHOW_PREFIX_NEVER, "p: ", "a\nb", "a\nb"},
  };
  for (const Case &c : cases) {
    pretty_printer pp(c.cutoff);
    pp.wrapping.prefixing_rule = c.rule;
    pp_set_prefix(&pp, c.prefix ? xstrdup(c.prefix) : nullptr);
    pp_string(&pp, c.text);
    EXPECT_STREQ(pp_formatted_text(&pp), c.expected) << c.text;
  }
}

TEST(PrettyPrint, OutputHelpers)
{
  pretty_printer pp;
  EXPECT_EQ(pp_last_position_in_text(&pp), nullptr);
  pp_string(&pp, "ab");
  EXPECT_STREQ(pp_formatted_text(&pp), "ab");
  EXPECT_EQ(*pp_last_position_in_text(&pp), 'b');
  // The text goes on after it was looked at.
  pp_string(&pp, "cd");
  EXPECT_STREQ(pp_formatted_text(&pp), "abcd");
  // The indentation is indent_skip plus the argument, 2 + 1 = 3 blanks. The first pp_maybe_space
  // adds a fourth and uses up the padding, so the second adds none; pp_separate_with writes the
  // comma and a blank of its own.
  pp.indent_skip = 2;
  pp_newline_and_indent(&pp, 1);
  pp.padding = 1;
  pp_maybe_space(&pp);
  pp_maybe_space(&pp);
  pp_separate_with(&pp, ',');
  pp_quoted_string(&pp, "t\tz");
  pp_wide_integer(&pp, UINT64_MAX);
  pp_wide_integer(&pp, uint16_t(65535));
  pp_wide_integer(&pp, int64_t(-1));
  EXPECT_STREQ(pp_formatted_text(&pp), "abcd\n    , t\\x09z1844674407370955161565535-1");
  pp_clear_output_area(&pp);
  EXPECT_STREQ(pp_formatted_text(&pp), "");
}

TEST(PrettyPrint, Streams)
{
  // Both kinds escape the quote and the backslash and rewrite the newline. Only a record label
  // also escapes the bar, the brace and the blank.
  struct Case {
    bool for_record;
    const char *expected;
  } cases[] = {
      {true, "a\\|b\\ \\{\\\"c\\\\d\\l\\\ne"},
      {false, "a|b {\\\"c\\\\d\\l\\\ne"},
  };
  for (const Case &c : cases) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    pretty_printer pp;
    pp.buffer->stream = stream;
    pp_string(&pp, "a|b {\"c\\d\ne");
    pp_write_text_as_dot_label_to_stream(&pp, c.for_record);
    // The memory stream's text is complete only after a flush or close, and the buffer is then the
    // caller's to free.
    fclose(stream);
    EXPECT_STREQ(text, c.expected);
    free(text);
  }

  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  pretty_printer pp;
  pp.buffer->stream = stream;
  // With flushing disabled pp_flush keeps the text in the buffer, so size is 0 even after fflush.
  // pp_really_flush writes regardless. The later newline is held back again, which leaves kept
  // alone in the stream.
  pp.buffer->flush_enabled = false;
  pp_string(&pp, "kept");
  pp_flush(&pp);
  fflush(stream);
  EXPECT_EQ(size, 0u);
  pp_really_flush(&pp);
  pp_newline_and_flush(&pp);
  fclose(stream);
  EXPECT_STREQ(text, "kept");
  free(text);

  // A trailing backslash cannot be escaped in a label.
  child_result r = run_child([] {
    init_engine();
    pretty_printer p;
    p.buffer->stream = stdout;
    pp_string(&p, "a\\");
    pp_write_text_as_dot_label_to_stream(&p, false);
  });
  EXPECT_EQ(r.status, ICE_EXIT_CODE);
}

TEST(PrettyPrint, QuotesByLocale)
{
  struct Case {
    const char *locale;
    const char *expected;
  } cases[] = {
      {"C", "'x'"},
      {"C.UTF-8", "\xe2\x80\x98x\xe2\x80\x99"},
  };
  for (const Case &c : cases) {
    // The locale applies to the whole process, so it is set in a child, and before
    // velk_init_libintl, which reads it from the environment.
    child_result r = run_child([&] {
      setenv("LC_ALL", c.locale, 1);
      velk_init_libintl();
      printf("%s", format("%qs", "x").c_str());
    });
    EXPECT_EQ(r.out, c.expected) << c.locale;
  }
}

TEST(PrettyPrint, IdentifierToLocale)
{
  // A stray byte or a control character becomes an octal escape, a valid character outside ASCII
  // \U and eight hex digits. The literal is split after \xff because b would be read as another
  // hex digit.
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a\xff"
       "b",
       "a\\377b"},
      {"a\x01", "a\\001"},
      // Valid UTF-8 without a locale to convert to.
      {"\xc3\xa9t\xc3\xa9", "\\U000000e9t\\U000000e9"},
  };
  for (const Case &c : cases) {
    const char *got = identifier_to_locale(c.text);
    EXPECT_STREQ(got, c.expected);
    // The result may be the input pointer itself, here a string literal that must not be freed.
    if (got != c.text)
      identifier_to_locale_free(const_cast<char *>(got));
  }
  // ASCII is handed back as it is.
  const char *same = "same";
  EXPECT_EQ(identifier_to_locale(same), same);

  child_result r = run_child([] {
    setenv("LC_ALL", "C.UTF-8", 1);
    velk_init_libintl();
    const char *t = "\xc3\xa9";
    _exit(identifier_to_locale(t) == t ? 0 : 9);
  });
  EXPECT_EQ(r.status, 0);
}

TEST(PrettyPrint, DecodeUtf8)
{
  struct Case {
    const char *bytes;
    size_t len;
    size_t used;
    unsigned value;
  } cases[] = {
      {"A", 1, 1, 0x41},
      {"\xc3\xa9", 2, 2, 0xe9},
      {"\xf4\x8f\xbf\xbf", 4, 4, 0x10ffff},
      {"\xc0\x80", 2, 0, ~0u},      // overlong
      {"\xe0\x80\xbf", 3, 0, ~0u},  // overlong
      {"\xed\xa0\x80", 3, 0, ~0u},  // surrogate
      {"\xe2\x82", 2, 0, ~0u},      // cut short
      {"\xc3\x28", 2, 0, ~0u},      // bad continuation
      {"\xfe\x80\x80\x80\x80\x80\x80", 7, 0, ~0u},
      {"\x80", 1, 0, ~0u},
  };
  for (const Case &c : cases) {
    // Starting at 0 shows that a failing decode writes ~0u itself.
    unsigned value = 0;
    EXPECT_EQ(decode_utf8_char(reinterpret_cast<const unsigned char *>(c.bytes), c.len, &value), c.used) << c.len;
    EXPECT_EQ(value, c.value);
  }
}

TEST(PrettyPrint, DisplayWidth)
{
  child_result r = run_child([] {
    setlocale(LC_ALL, "C.UTF-8");
    char *spaces = get_spaces("\xc3\xa9t\xc3\xa9");
    bool ok = velk_gettext_width("abc") == 3 && velk_gettext_width("\xc3\xa9") == 1 &&
              // Not valid in the locale: a column per byte.
              velk_gettext_width("\xff\xfe") == 2 && strcmp(spaces, "   ") == 0;
    free(spaces);
    _exit(ok ? 0 : 9);
  });
  EXPECT_EQ(r.status, 0);
}

}  // namespace
