// String and character literals: escapes, the execution widths, character
// constants, and the source range of every byte, also as the diagnostics'
// substring locations reach it.
#include "cpp_test.h"

using cpp_test::join;
using cpp_test::Reader;

namespace {

// Bytes become two uppercase digits each with single spaces between, so an empty result gives an
// empty string.
std::string hex(const unsigned char *p, size_t n)
{
  std::string s;
  // The longest piece is a space, two digits and the null, which fills the four bytes exactly.
  char buf[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", p[i]);
    s += buf;
  }
  return s;
}

// One row: spelling is the literal as it stands in source, with prefix and quotes, and bytes is
// the result in hex, terminator included.
struct string_case {
  const char *spelling;
  cpp_ttype kind;
  bool pedantic;
  const char *bytes;
  const char *diags;
};

TEST(Literals, StringsWithEveryEscape)
{
  // Wide results are expected with the high byte first. Values too large for the character are cut
  // to its width: \x100 and \400 are both 256 and leave 00, and u"\x12345" keeps 23 45. An octal
  // escape takes three digits at most, so \1234 is 0123 (53) followed by the character 4 (34).
  // U+1F600 takes four bytes in UTF-8 but the pair D83D DE00 in UTF-16. In the raw string, )x
  // doesn't end the literal because the delimiter is xy.
  const string_case cases[] = {
      {"\"\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"\\?\\e\\E\"", CPP_STRING, false, "07 08 0C 0A 0D 09 0B 5C 27 22 3F 1B 1B 00",
       ""},
      {"\"\\(\\{\\[\\%\"", CPP_STRING, false, "28 7B 5B 25 00", ""},
      {"\"\\(\"", CPP_STRING, true, "28 00", "pedwarn unknown escape sequence: '\\('"},
      {"\"\\e\"", CPP_STRING, true, "1B 00", "pedwarn non-ISO-standard escape sequence, '\\e'"},
      {"\"\\x100\"", CPP_STRING, false, "00 00", "pedwarn hex escape sequence out of range"},
      {"\"\\x41g\"", CPP_STRING, false, "41 67 00", ""},
      {"\"\\x\"", CPP_STRING, false, "00", "error \\x used with no following hex digits"},
      {"\"\\400\"", CPP_STRING, false, "00 00", "pedwarn octal escape sequence out of range"},
      {"\"\\1234\"", CPP_STRING, false, "53 34 00", ""},
      {"\"\\0\"", CPP_STRING, false, "00 00", ""},
      {"\"\\q\"", CPP_STRING, false, "71 00", "pedwarn unknown escape sequence: '\\q'"},
      {"\"\\\x01\"", CPP_STRING, false, "01 00", "pedwarn unknown escape sequence: '\\001'"},
      {"\"\\u00e9\"", CPP_STRING, false, "C3 A9 00", ""},
      {"\"\\U0001F600\"", CPP_STRING, false, "F0 9F 98 80 00", ""},
      {"\"\\u12\"", CPP_STRING, false, "01 00", "error incomplete universal character name \\u12"},
      {"\"\\uD800\"", CPP_STRING, false, "01 00", "error \\uD800 is not a valid universal character"},
      {"\"\\U0010FFFF\"", CPP_STRING, false, "F4 8F BF BF 00", ""},
      {"R\"(a\\nb)\"", CPP_STRING, false, "61 5C 6E 62 00", ""},
      {"R\"xy(a)x)xy\"", CPP_STRING, false, "61 29 78 00", ""},
      {"L\"x\"", CPP_WSTRING, false, "00 00 00 78 00 00 00 00", ""},
      {"u\"\\U0001F600\"", CPP_STRING16, false, "D8 3D DE 00 00 00", ""},
      {"U\"a\"", CPP_STRING32, false, "00 00 00 61 00 00 00 00", ""},
      {"u8\"\\xff\"", CPP_UTF8STRING, false, "FF 00", ""},
      {"L\"\\x12345678\"", CPP_WSTRING, false, "12 34 56 78 00 00 00 00", ""},
      {"u\"\\x12345\"", CPP_STRING16, false, "23 45 00 00", "pedwarn hex escape sequence out of range"},
  };
  for (const string_case &c : cases) {
    // A new Reader for each row keeps the collected messages apart, so diags is compared with this
    // row's output alone.
    Reader r(LANG_ZUNCXX11, [&](cpp_options &o) { o.pedantic = c.pedantic; });
    // The conversions depend on options such as wide character width and byte order, so they are
    // set up after the Reader's options are in place.
    cpp_init_iconv(r.pfile);
    cpp_string from = {static_cast<unsigned>(strlen(c.spelling)), reinterpret_cast<const unsigned char *>(c.spelling)};
    cpp_string to = {0, nullptr};
    EXPECT_TRUE(cpp_interpret_string(r.pfile, &from, 1, &to, c.kind)) << c.spelling;
    EXPECT_EQ(hex(to.text, to.len), c.bytes) << c.spelling;
    EXPECT_EQ(join(r.diags), c.diags) << c.spelling;
    // The result's text is allocated for the caller, who has to free it. The cast is needed
    // because cpp_string holds a pointer to const.
    free(const_cast<unsigned char *>(to.text));
  }
}

TEST(Literals, AdjacentStringsAndLittleEndianWide)
{
  Reader r(LANG_ZUNC17, [](cpp_options &o) { o.bytes_big_endian = false; });
  cpp_init_iconv(r.pfile);
  // The lengths count the quotes, not the C string's null. The two literals become one string with
  // a single terminator at its end.
  cpp_string from[2] = {{3, reinterpret_cast<const unsigned char *>("\"a\"")},
                        {3, reinterpret_cast<const unsigned char *>("\"b\"")}};
  cpp_string to;
  ASSERT_TRUE(cpp_interpret_string(r.pfile, from, 2, &to, CPP_STRING));
  EXPECT_EQ(hex(to.text, to.len), "61 62 00");
  free(const_cast<unsigned char *>(to.text));
  cpp_string wide = {4, reinterpret_cast<const unsigned char *>("L\"x\"")};
  ASSERT_TRUE(cpp_interpret_string(r.pfile, &wide, 1, &to, CPP_WSTRING));
  // With the low byte first, the 78 of x leads its four bytes; the other test expects it last.
  EXPECT_EQ(hex(to.text, to.len), "78 00 00 00 00 00 00 00");
  free(const_cast<unsigned char *>(to.text));
  // Without translation a narrow literal keeps its bytes.
  ASSERT_TRUE(cpp_interpret_string_notranslate(r.pfile, from, 1, &to, CPP_WSTRING));
  // Only the first literal is passed here, with count 1. The type asks for a wide string, yet the
  // result has one byte per character.
  EXPECT_EQ(hex(to.text, to.len), "61 00");
  free(const_cast<unsigned char *>(to.text));
}

// One row: value is the constant after any sign extension, chars_seen is the count reported back,
// and unsignedp tells whether the value is to be taken as unsigned.
struct charconst_case {
  const char *spelling;
  cpp_ttype kind;
  bool unsigned_char;
  cppchar_t value;
  unsigned chars_seen;
  int unsignedp;
  const char *diags;
};

TEST(Literals, CharacterConstants)
{
  // Narrow characters are packed eight bits at a time, the first one highest: 'ab' is 0x61 * 256 +
  // 0x62 = 0x6162. With five characters the first is pushed out, so 'abcde' leaves 0x62636465 and
  // a count of 4. A wide constant keeps just its last character, so L'ab' is 0x62 with a count of
  // 1. The byte \377 is 255 or, where char is signed, extends to 0xFFFFFFFF.
  const charconst_case cases[] = {
      {"'a'", CPP_CHAR, false, 0x61, 1, 0, ""},
      {"'ab'", CPP_CHAR, false, 0x6162, 2, 0, "warning[5] multi-character character constant"},
      {"'abcde'", CPP_CHAR, false, 0x62636465, 4, 0, "warning character constant too long for its type"},
      {"'\\377'", CPP_CHAR, false, 0xFFFFFFFF, 1, 0, ""},
      {"'\\377'", CPP_CHAR, true, 255, 1, 1, ""},
      {"u'\\xFFFF'", CPP_CHAR16, false, 65535, 1, 1, ""},
      {"U'\\U0001F600'", CPP_CHAR32, false, 0x1F600, 1, 1, ""},
      {"L'ab'", CPP_WCHAR, false, 0x62, 1, 1, "warning character constant too long for its type"},
      {"''", CPP_CHAR, false, 0, 0, 0, "error empty character constant"},
      {"L''", CPP_WCHAR, false, 0, 0, 0, "error empty character constant"},
      {"u8''", CPP_UTF8CHAR, false, 0, 0, 0, "error empty character constant"},
      {"u8'a'", CPP_UTF8CHAR, false, 0x61, 1, 0, ""},
  };
  for (const charconst_case &c : cases) {
    // The u8 character constants need C++17, hence this language for the whole table.
    Reader r(LANG_ZUNCXX17, [&](cpp_options &o) { o.unsigned_char = c.unsigned_char; });
    cpp_init_iconv(r.pfile);
    cpp_token token = {};
    token.kind = c.kind;
    token.value.str = {static_cast<unsigned>(strlen(c.spelling)), reinterpret_cast<const unsigned char *>(c.spelling)};
    // 99 matches no expected result, so an output that is left unset shows up, also for the empty
    // constants, which must report 0 for both.
    unsigned seen = 99;
    int unsignedp = 99;
    EXPECT_EQ(cpp_interpret_charconst(r.pfile, &token, &seen, &unsignedp), c.value) << c.spelling;
    EXPECT_EQ(seen, c.chars_seen) << c.spelling;
    EXPECT_EQ(unsignedp, c.unsignedp) << c.spelling;
    EXPECT_EQ(join(r.diags), c.diags) << c.spelling;
  }
  // A signed wide character sign-extends from its width.
  Reader r(LANG_ZUNCXX17, [](cpp_options &o) {
    o.unsigned_wchar = false;
    o.wchar_precision = 16;
  });
  cpp_init_iconv(r.pfile);
  cpp_token token = {};
  token.kind = CPP_WCHAR;
  // The nine characters are the L, two quotes, the backslash, the x and four digits. At a width of
  // 16 bits the top bit of 0xFFFF is the sign, so the result fills up to 0xFFFFFFFF.
  token.value.str = {9, reinterpret_cast<const unsigned char *>("L'\\xFFFF'")};
  unsigned seen;
  int unsignedp;
  EXPECT_EQ(cpp_interpret_charconst(r.pfile, &token, &seen, &unsignedp), 0xFFFFFFFFu);
  EXPECT_EQ(unsignedp, 0);
}

TEST(Literals, SourceRangesOfEveryByte)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("x = \"a\" \"b\" \"\\u00e9\";\n"));
  // Tokens are copied, so the test doesn't depend on the lexer's pointers staying valid while it
  // reads on to the end.
  std::vector<cpp_token> toks;
  for (const cpp_token *t = cpp_get_token(r.pfile); t->kind != CPP_EOF; t = cpp_get_token(r.pfile))
    toks.push_back(*t);
  ASSERT_EQ(toks.size(), 6u);

  // Interprets the given literals as one string and lists a start-finish column pair for each
  // resulting byte. The strings and readers must stay in the same order, since each reader
  // supplies the locations for the string at its index.
  auto columns = [&](std::vector<const cpp_token *> lits) {
    std::vector<cpp_string> strs;
    std::vector<cpp_string_location_reader> readers;
    for (const cpp_token *t : lits) {
      strs.push_back(t->value.str);
      readers.emplace_back(t->location, line_table);
    }
    cpp_substring_ranges ranges;
    const char *err =
        cpp_interpret_string_ranges(r.pfile, strs.data(), readers.data(), strs.size(), &ranges, CPP_STRING);
    EXPECT_EQ(err, nullptr);
    std::string s;
    for (int i = 0; i < ranges.get_num_ranges(); i++)
      s += std::to_string(expand_location(ranges.get_range(i).m_start).column) + "-" +
           std::to_string(expand_location(ranges.get_range(i).m_finish).column) + " ";
    return s;
  };
  // The terminator is placed at the closing quote of the last literal: a is at column 6, b at 10
  // and that quote at 11.
  EXPECT_EQ(columns({&toks[2], &toks[3]}), "6-6 10-10 11-11 ");
  // The escape fills columns 14 to 19 and yields two UTF-8 bytes, so both report the whole escape.
  EXPECT_EQ(columns({&toks[4]}), "14-19 14-19 20-20 ");

  // Ranges assume one byte per source byte.
  cpp_string_location_reader reader(toks[2].location, line_table);
  cpp_substring_ranges ranges;
  EXPECT_STREQ(cpp_interpret_string_ranges(r.pfile, &toks[2].value.str, &reader, 1, &ranges, CPP_WSTRING),
               "execution character set != source character set");
}

// The diagnostics find the location of part of a string through the
// reader: its tracking level and its interpretation of the literal.
TEST(Literals, SubstringLocationsOfTheDiagnostics)
{
  // Level 2 is the one at which the lookup works; at 0 it must return its reason instead of a
  // location.
  for (int track : {2, 0}) {
    Reader r(LANG_ZUNC17, [&](cpp_options &o) { o.track_macro_expansion = static_cast<unsigned char>(track); });
    ASSERT_TRUE(r.start("x = \"a\\u00e9b\";\n"));
    const cpp_token *t = cpp_get_token(r.pfile);
    while (t->kind != CPP_STRING)
      t = cpp_get_token(r.pfile);
    // Bytes: a, the two of U+00E9 (both the whole escape), b.
    source_location loc = 0;
    // The three indexes count bytes of the result, for caret, start and finish. Byte 0 is a at
    // column 6, bytes 1 and 2 are the escape at columns 7 to 12, and byte 3 is b at column 13.
    // Hence the caret is at 13 and the range runs from 7 to 13.
    const char *err = get_source_location_for_substring(r.pfile, nullptr, t->location, CPP_STRING, 3, 1, 3, &loc);
    if (track == 0) {
      EXPECT_STREQ(err, "track_macro_expansion != 2");
      continue;
    }
    ASSERT_EQ(err, nullptr);
    source_range range = get_range_from_loc(line_table, loc);
    EXPECT_EQ(expand_location(loc).column, 13);
    EXPECT_EQ(expand_location(range.m_start).column, 7);
    EXPECT_EQ(expand_location(range.m_finish).column, 13);
    // Source lines cached by the lookup are dropped, so they can't be served for another test's
    // input.
    diagnostic_file_cache_fini();
  }
}

TEST(Literals, RangesOfAWideLiteralWithAByteWideSet)
{
  // At 8 bits a wide character is one byte, so the one-to-one rule that rejected CPP_WSTRING above
  // is met.
  Reader r(LANG_ZUNC17, [](cpp_options &o) { o.wchar_precision = 8; });
  ASSERT_TRUE(r.start("L\"x\"\n"));
  const cpp_token *t = cpp_get_token(r.pfile);
  cpp_string_location_reader reader(t->location, line_table);
  cpp_substring_ranges ranges;
  EXPECT_EQ(cpp_interpret_string_ranges(r.pfile, &t->value.str, &reader, 1, &ranges, CPP_WSTRING), nullptr);
  // One range is for x at column 3, after the prefix and the quote, and one for the terminator at
  // the closing quote.
  ASSERT_EQ(ranges.get_num_ranges(), 2);
  EXPECT_EQ(expand_location(ranges.get_range(0).m_start).column, 3);
  EXPECT_EQ(expand_location(ranges.get_range(1).m_start).column, 4);
}

}  // namespace
