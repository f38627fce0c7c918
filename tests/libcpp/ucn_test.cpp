// Universal character names: the generated ranges, identifier checks per
// language, and normalisation.
#include "cpp_test.h"

using cpp_test::join;
using cpp_test::lex;

namespace {

TEST(Ucn, TheTableCoversEveryCodePointInOrder)
{
  ASSERT_GT(ucnranges_count, 1000u);
  // Rows are compared by their ends alone: if a row starts right after the previous row's end,
  // strictly rising ends leave no gap and no overlap.
  for (unsigned i = 1; i < ucnranges_count; i++) {
    ASSERT_LT(ucnranges[i - 1].end, ucnranges[i].end) << i;
    // Rows are maximal runs.
    EXPECT_FALSE(ucnranges[i - 1].flags == ucnranges[i].flags && ucnranges[i - 1].combine == ucnranges[i].combine)
        << i;
  }
  EXPECT_EQ(ucnranges[ucnranges_count - 1].end, 0x10FFFFu);
}

TEST(Ucn, PinnedRows)
{
  struct row {
    cppchar_t c;
    unsigned short flags;
    unsigned char combine;
  };
  // Several entries are the two ends of one run, such as the Hangul vowels 0x1161 and 0x1175, so a
  // boundary that is off by one shows up.
  const row rows[] = {
      {0x00, 0x0E0, 0},   {0xA7, 0x0E0, 0},    {0xA8, 0x068, 0},     {0xAA, 0x069, 0},   {0xC0, 0x0ED, 0},
      {0xD6, 0x0ED, 0},   {0x300, 0x1F8, 230}, {0x301, 0x1F8, 230},  {0x338, 0x1F8, 1},  {0x660, 0x0EB, 0},
      {0x669, 0x0EB, 0},  {0x1161, 0x1EC, 0},  {0x1175, 0x1EC, 0},   {0x11A8, 0x1EC, 0}, {0x11C2, 0x1EC, 0},
      {0xAC00, 0x0E9, 0}, {0xD7A3, 0x0E9, 0},  {0x10FFFF, 0x0E0, 0},
  };
  for (const row &r : rows) {
    const ucnrange *u = _cpp_ucn_lookup(r.c);
    EXPECT_EQ(u->flags, r.flags) << std::hex << r.c;
    EXPECT_EQ(u->combine, r.combine) << std::hex << r.c;
  }
  // U+00A8 has other flags (0x068 against 0x0E0), so the row must stop at U+00A7 itself.
  EXPECT_EQ(_cpp_ucn_lookup(0xA7)->end, 0xA7u);
  EXPECT_EQ(_cpp_ucn_lookup(0xAC00)->end, 0xD7A3u);
}

TEST(Ucn, Compositions)
{
  bool known;
  EXPECT_TRUE(check_nfc('A', 0x301, &known));
  EXPECT_TRUE(known);
  EXPECT_TRUE(check_nfc('<', 0x338, &known));
  // 'b' has no composed form with U+0301, while 'A' with it gives U+00C1. The result is false both
  // for this pair and for 'a' with 'b'; known tells the two apart.
  EXPECT_FALSE(check_nfc('b', 0x301, &known));
  EXPECT_TRUE(known);
  EXPECT_FALSE(check_nfc('a', 'b', &known));
  EXPECT_FALSE(known);
}

// One spelling with its language mode and what lexing it must give. Both expected strings are in
// the form join() returns, so an empty diags demands silence.
struct ucn_case {
  const char *text;
  c_lang lang;
  bool pedantic;
  const char *tokens;
  const char *diags;
};

TEST(Ucn, Identifiers)
{
  // The NFC rows turn on combining order and composition. U+0301 (class 230) before U+0323 (class
  // 220) is out of order and warns, while the reverse order does not; 'a' with U+0301 warns
  // because U+00E1 exists. Where an escape has only two digits, or the language is C89, the
  // backslash becomes a token of its own and nothing is reported.
  const ucn_case cases[] = {
      {"\\u00c1", LANG_STDC99, false, "NAME \\U000000c1", ""},
      {"\\u0300x", LANG_ZUNC11, false, "NAME \\U00000300x",
       "error 1:1 universal character \\u0300 is not valid at the start of an identifier"},
      {"x\\u0300", LANG_ZUNC11, false, "NAME x\\U00000300", ""},
      {"x\\u0301\\u0323", LANG_ZUNC11, false, "NAME x\\U00000301\\U00000323",
       "warning[16] 1:1 `x\\U00000301\\U00000323' is not in NFC"},
      {"x\\u0323\\u0301", LANG_ZUNC11, false, "NAME x\\U00000323\\U00000301", ""},
      {"a\\u0301", LANG_ZUNC11, false, "NAME a\\U00000301", "warning[16] 1:1 `a\\U00000301' is not in NFC"},
      {"x\\u00a8", LANG_ZUNC11, false, "NAME x\\U000000a8", ""},
      {"\\u0041", LANG_ZUNC17, false, "NAME A", "error 1:1 \\u0041 is not a valid universal character"},
      {"\\u0041", LANG_ZUNCXX14, false, "NAME A",
       "error 1:1 universal character \\u0041 is not valid in an identifier"},
      {"\\u0024", LANG_ZUNC17, false, "NAME $", "pedwarn 1:1 '$' in identifier or number"},
      {"x\\U0010FFFF", LANG_ZUNC17, false, "NAME x\\U0010ffff",
       "error 1:1 universal character \\U0010FFFF is not valid in an identifier"},
      {"x\\U00110000", LANG_ZUNC17, false, "NAME x\\U00110000",
       "error 1:1 universal character \\U00110000 is not valid in an identifier"},
      {"a\\u12", LANG_ZUNC17, false, "NAME a | OTHER \\ | NAME u12", ""},
      {"x\\uD800", LANG_ZUNC17, false, "NAME x\\U0000d800", "error 1:1 \\uD800 is not a valid universal character"},
      {"x\\u00a8", LANG_STDC99, true, "NAME x\\U000000a8",
       "error 1:1 universal character \\u00a8 is not valid in an identifier"},
      {"x\\u00a8", LANG_STDC99, false, "NAME x\\U000000a8", ""},
      {"\\u1161", LANG_ZUNCXX14, false, "NAME \\U00001161", ""},
      {"\\u1100\\u1161", LANG_ZUNCXX14, false, "NAME \\U00001100\\U00001161",
       "warning[16] 1:1 `\\U00001100\\U00001161' is not in NFC"},
      {"\\u00c1", LANG_STDC89, false, "OTHER \\ | NAME u00c1", ""},
  };
  for (const ucn_case &c : cases) {
    cpp_test::LexResult r = lex(c.text, c.lang, [&](cpp_options &o) { o.pedantic = c.pedantic; });
    EXPECT_EQ(join(r.tokens), c.tokens) << c.text;
    EXPECT_EQ(join(r.diags), c.diags) << c.text;
  }
}

TEST(Ucn, NormalisationLevelsAndTheirWarnings)
{
  // U+00A8 is in NFC but not in NFKC.
  cpp_test::LexResult r = lex("x\\u00a8", LANG_ZUNC11, [](cpp_options &o) { o.warn_normalize = normalized_KC; });
  EXPECT_EQ(join(r.diags), "warning[16] 1:1 `x\\U000000a8' is not in NFKC");
  // The same text warns in the Identifiers test, where this option is left alone, so the silence
  // here comes from the option.
  r = lex("a\\u0301", LANG_ZUNC11, [](cpp_options &o) { o.warn_normalize = normalized_none; });
  EXPECT_EQ(join(r.diags), "");
}

TEST(Ucn, LanguageWarnings)
{
  cpp_test::Reader r(LANG_STDC89);
  // The string is interpreted directly, without lexing it first, so the character set conversion
  // has to be set up by hand.
  cpp_init_iconv(r.pfile);
  // Eight counts the two quotes and the six characters of the escape, without the terminating
  // null.
  cpp_string s = {8, reinterpret_cast<const unsigned char *>("\"\\u00e9\"")};
  cpp_string to;
  ASSERT_TRUE(cpp_interpret_string(r.pfile, &s, 1, &to, CPP_STRING));
  // The interpreted text is allocated for the caller, who must free it.
  free(const_cast<unsigned char *>(to.text));
  EXPECT_EQ(join(r.diags), "warning universal character names are only valid in C++ and C99");
}

}  // namespace
