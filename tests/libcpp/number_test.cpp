// Number classification and interpretation as a table: a spelling in a
// language gives the flag word, the messages and (for integers) the value.
#include "cpp_test.h"

#include <functional>

using cpp_test::join;
using cpp_test::Reader;

namespace {

// The flag word spelled out: category, width, radix, then the other bits.
std::string flag_names(unsigned f)
{
  // The masked category is used directly as an index, so this order has to follow the values of
  // the category constants.
  static const char *const categories[] = {"invalid", "integer", "floating"};
  std::string s = categories[f & CPP_N_CATEGORY];
  // The whole word is compared, not just the category. An invalid result with leftover bits would
  // go on to the table, gain names and fail against a row that expects plain "invalid".
  if (f == CPP_NUM_INVALID)
    return s;
  struct bit {
    unsigned value;
    const char *name;
  };
  // The order here is the order of words in the expected strings, whatever order the suffix
  // letters had: 42uLL reads "integer large decimal unsigned". Moving an entry means rewriting the
  // rows.
  static const bit bits[] = {
      {CPP_NUM_SMALL, "small"},     {CPP_NUM_MEDIUM, "medium"},     {CPP_NUM_LARGE, "large"},
      {CPP_NUM_DECIMAL, "decimal"}, {CPP_NUM_HEX, "hex"},           {CPP_NUM_OCTAL, "octal"},
      {CPP_NUM_BINARY, "binary"},   {CPP_NUM_UNSIGNED, "unsigned"}, {CPP_NUM_IMAGINARY, "imaginary"},
      {CPP_NUM_DFLOAT, "dfloat"},   {CPP_NUM_DEFAULT, "default"},   {CPP_NUM_MD_W, "w"},
      {CPP_NUM_MD_Q, "q"},          {CPP_NUM_FRACT, "fract"},       {CPP_NUM_ACCUM, "accum"},
      {CPP_NUM_FLOATN, "floatn"},   {CPP_NUM_FLOATNX, "floatnx"},   {CPP_NUM_USERDEF, "userdef"},
  };
  for (const bit &b : bits)
    if (f & b.value)
      s += std::string(" ") + b.name;
  // For these two kinds the bits from CPP_FLOATN_SHIFT up carry the width from the suffix, so
  // 1.0f64x ends in "floatnx 64".
  if (f & (CPP_NUM_FLOATN | CPP_NUM_FLOATNX))
    s += " " + std::to_string(f >> CPP_FLOATN_SHIFT);
  return s;
}

// One row of the table. The last two members have defaults, so most rows stop after diags; a row
// that needs setup but no value has to write nullptr in between.
struct number_case {
  const char *spelling;
  c_lang lang;
  const char *flags;
  const char *diags;
  // A null pointer means that the number is only classified and never interpreted.
  const char *value = nullptr;  // integers: "N" or "Nu"
  std::function<void(cpp_options &)> setup = {};
};

// The spelling as the token of a number (the lexer leaves some of them,
// such as a final digit separator, to other tokens).
void check(const number_case &c)
{
  // A Reader per case keeps the messages apart, and setup adjusts the options before anything is
  // read.
  Reader r(c.lang, c.setup);
  // This one-letter input is lexed just to get a real location for the handmade token. That is why
  // every expected message is at 1:1, whatever the spelling.
  ASSERT_TRUE(r.start("x\n")) << c.spelling;
  const cpp_token *x = cpp_get_token(r.pfile);
  cpp_token token = {};
  token.kind = CPP_NUMBER;
  token.location = x->location;
  // The token points at the row's own spelling and the length leaves out the null.
  token.value.str.text = reinterpret_cast<const unsigned char *>(c.spelling);
  token.value.str.len = static_cast<unsigned>(strlen(c.spelling));
  const cpp_token *t = &token;
  const char *suffix = nullptr;
  // The flag word found here is also what cpp_interpret_integer needs below, so classification has
  // to come first.
  unsigned flags = cpp_classify_number(r.pfile, t, &suffix, t->location);
  EXPECT_EQ(flag_names(flags), c.flags) << c.spelling;
  // A user-defined literal must also hand back where its suffix begins; for other results the
  // pointer isn't looked at.
  if (flags & CPP_NUM_USERDEF)
    EXPECT_TRUE(suffix != nullptr) << c.spelling;
  if (c.value) {
    cpp_num n = cpp_interpret_integer(r.pfile, t, flags);
    // Just the low part of the result is compared. The u is added for unsigned results, so the
    // signedness is checked along with the value.
    EXPECT_EQ(std::to_string(n.low) + (n.unsignedp ? "u" : ""), c.value) << c.spelling;
  }
  // Messages are compared last, so those of classification and of interpretation are checked
  // together.
  EXPECT_EQ(join(r.diags), c.diags) << c.spelling;
}

// Integers are checked around the 64-bit limit. 18446744073709551615 is the largest unsigned
// value: in decimal it becomes unsigned with a message, in hex without one. One more gives a
// message and wraps to 0. The flag word still says small, since it describes the suffix and not
// the size of the value.
TEST(Numbers, ClassificationAndValues)
{
  // The languages matter most for shared suffixes. 1.0f16 is a 16-bit floatn in C, a user-defined
  // literal in CXX and invalid in LANG_ZUNCXX; 1i is imaginary in C and LANG_CXX11 but
  // user-defined in CXX.
  const c_lang C = LANG_ZUNC17, CXX = LANG_ZUNCXX14;
  // Shared by the rows whose extension is accepted in silence otherwise: the flags stay the same
  // and only a pedwarn is added, as 0b11 shows against 0b101.
  auto pedantic = [](cpp_options &o) { o.pedantic = 1; };
  // Letters of a doubled suffix must agree in case, so LL and dd pass while lL and dD don't. A
  // leading zero means octal only once the number proves to be an integer: 09 has a bad digit, but
  // 09.5 is a decimal floating constant. A hex constant with a point needs an exponent with
  // digits, so 0x1.8 and 0x1p fail and 0x1p-3 passes. Fixed-point suffixes turn even whole numbers
  // into the floating category, as in 2k. A user-defined integer is reported as large and
  // unsigned, so 3_km has the value 3u.
  const number_case cases[] = {
      {"7", C, "integer small decimal", "", "7"},
      {"0x1f", C, "integer small hex", "", "31"},
      {"0777", C, "integer small octal", "", "511"},
      {"0b101", C, "integer small binary", "", "5"},
      {"42uLL", C, "integer large decimal unsigned", "", "42u"},
      {"1LL", C, "integer large decimal", "", "1"},
      {"1lL", C, "invalid", "error 1:1 invalid suffix \"lL\" on integer constant"},
      {"1uu", C, "invalid", "error 1:1 invalid suffix \"uu\" on integer constant"},
      {"1LuL", C, "invalid", "error 1:1 invalid suffix \"LuL\" on integer constant"},
      {"18446744073709551615", C, "integer small decimal",
       "pedwarn 1:1 integer constant is so large that it is unsigned", "18446744073709551615u"},
      {"18446744073709551615", LANG_ZUNC89, "integer small decimal",
       "warning 1:1 integer constant is so large that it is unsigned", "18446744073709551615u"},
      {"0xffffffffffffffff", C, "integer small hex", "", "18446744073709551615u"},
      {"18446744073709551616", C, "integer small decimal", "pedwarn 1:1 integer constant is too large for its type",
       "0"},
      {"09", C, "invalid", "error 1:1 invalid digit \"9\" in octal constant"},
      {"09.5", C, "floating decimal default", ""},
      {"0b102", C, "invalid", "error 1:1 invalid digit \"2\" in binary constant"},
      {"0b1.0", C, "invalid", "error 1:1 invalid prefix \"0b\" for floating constant"},
      {"0x.p1", C, "invalid", "error 1:1 no digits in hexadecimal floating constant"},
      {"0x1.8", C, "invalid", "error 1:1 hexadecimal floating constants require an exponent"},
      {"0x1p", C, "invalid", "error 1:1 exponent has no digits"},
      {"0x1p-3", C, "floating hex default", ""},
      {"1e+5", C, "floating decimal default", ""},
      {"1.2.3", C, "invalid", "error 1:1 too many decimal points in number"},
      {"0x", C, "invalid", "error 1:1 invalid suffix \"x\" on integer constant"},
      // Floating suffixes.
      {"1.0f", C, "floating small decimal", ""},
      {"1.0L", C, "floating large decimal", ""},
      {"1.0w", C, "floating decimal w", ""},
      {"1.0q", C, "floating decimal q", ""},
      {"1.0dd", C, "floating medium decimal dfloat", ""},
      {"1.0DF", C, "floating small decimal dfloat", ""},
      {"1.0dD", C, "invalid", "error 1:1 invalid suffix \"dD\" on floating constant"},
      {"0x1p0df", C, "invalid", "error 1:1 invalid suffix \"df\" with hexadecimal floating constant"},
      {"1.0f16", C, "floating decimal floatn 16", ""},
      {"1.0f64x", C, "floating decimal floatnx 64", ""},
      {"1.0f96", C, "invalid", "error 1:1 invalid suffix \"f96\" on floating constant"},
      {"1.0f48x", C, "invalid", "error 1:1 invalid suffix \"f48x\" on floating constant"},
      {"1.0f16", CXX, "floating large decimal userdef", ""},
      {"1.0f16", LANG_ZUNCXX, "invalid", "error 1:1 invalid suffix \"f16\" on floating constant"},
      {"1.0fl", C, "invalid", "error 1:1 invalid suffix \"fl\" on floating constant"},
      // Fixed-point.
      {"2k", C, "floating decimal accum", ""},
      {"0.5ulr", C, "floating medium decimal unsigned fract", ""},
      {"1hk", C, "floating small decimal accum", ""},
      {"07llK", C, "floating large decimal accum", ""},
      {"1lLk", C, "invalid", "error 1:1 invalid suffix \"lLk\" on integer constant"},
      // Imaginary numbers and user-defined suffixes.
      {"1i", C, "integer small decimal imaginary", ""},
      {"2.0if", C, "floating small decimal imaginary", ""},
      {"1i", CXX, "integer large decimal unsigned userdef", "", "1u"},
      {"2.0if", CXX, "floating large decimal userdef", ""},
      {"3_km", LANG_CXX11, "integer large decimal unsigned userdef", "", "3u"},
      {"1i", LANG_CXX11, "integer small decimal imaginary", ""},
      // Digit separators (C++14 and later).
      {"1'000", CXX, "integer small decimal", "", "1000"},
      {"0x'1", CXX, "invalid", "error 1:1 digit separator after base indicator"},
      {"1''0", CXX, "invalid", "error 1:1 adjacent digit separators"},
      {"1'.0", CXX, "invalid", "error 1:1 digit separator adjacent to decimal point"},
      {"1.'0", CXX, "invalid", "error 1:1 digit separator adjacent to decimal point"},
      {"1e'5", CXX, "invalid", "error 1:1 digit separator adjacent to exponent"},
      {"1'", CXX, "invalid", "error 1:1 digit separator outside digit sequence"},
      {"1e5'", CXX, "invalid", "error 1:1 digit separator outside digit sequence"},
      // Pedantic and traditional messages.
      {"0b11", C, "integer small binary", "pedwarn 1:1 binary constants are a VELK extension", "3", pedantic},
      {"0b11", LANG_CXX11, "integer small binary",
       "pedwarn 1:1 binary constants are a C++14 feature or VELK extension", "3", pedantic},
      {"1.0d", C, "floating medium decimal", "pedwarn 1:1 suffix for double constant is a VELK extension", nullptr,
       pedantic},
      {"2i", C, "integer small decimal imaginary", "pedwarn 1:1 imaginary constants are a VELK extension", nullptr,
       pedantic},
      {"0x1p1", LANG_STDC89, "floating hex default", "pedwarn 1:1 use of C99 hexadecimal floating constant", nullptr,
       pedantic},
      {"2k", C, "floating decimal accum", "pedwarn 1:1 fixed-point constants are a VELK extension", nullptr, pedantic},
      {"1.0dl", C, "floating large decimal dfloat", "pedwarn 1:1 decimal float constants are a VELK extension",
       nullptr, pedantic},
      {"1LL", LANG_ZUNC89, "integer large decimal", "pedwarn[7] 1:1 use of C99 long long integer constant", "1",
       [](cpp_options &o) { o.warn_long_long = 1; }},
      {"1LL", C, "integer large decimal", "warning[7] 1:1 use of C99 long long integer constant", "1",
       [](cpp_options &o) { o.warn_long_long = 1; }},
      {"1u", C, "integer small decimal unsigned", "warning[6] 1:1 traditional C rejects the \"u\" suffix", "1u",
       [](cpp_options &o) { o.warn_traditional = 1; }},
  };
  for (const number_case &c : cases)
    check(c);
}

TEST(Numbers, SuffixInterpretersAndUserDefinedLiterals)
{
  Reader r(LANG_ZUNCXX14);
  ASSERT_TRUE(r.start(""));
  EXPECT_EQ(cpp_interpret_int_suffix(r.pfile, "ull", 3), CPP_NUM_UNSIGNED | CPP_NUM_LARGE);
  // A result of 0 means that the letters aren't a built-in suffix. In this language il is left to
  // user-defined literals, like the i of 1i under CXX in the table.
  EXPECT_EQ(cpp_interpret_int_suffix(r.pfile, "il", 2), 0u);
  EXPECT_EQ(cpp_interpret_float_suffix(r.pfile, "F", 1), CPP_NUM_SMALL);
  // No suffix at all is valid and has its own flag, so it can't be confused with the 0 for an
  // unknown one.
  EXPECT_EQ(cpp_interpret_float_suffix(r.pfile, "", 0), CPP_NUM_DEFAULT);
  cpp_token t = {};
  t.kind = CPP_STRING_USERDEF;
  // The suffix starts after the last quote, not the second one: of the nine characters the quote
  // after b is the last, which leaves _s.
  t.value.str.text = reinterpret_cast<const unsigned char *>("u8\"a\"b\"_s");
  t.value.str.len = 9;
  EXPECT_STREQ(cpp_get_userdef_suffix(&t), "_s");
  t.value.str.text = reinterpret_cast<const unsigned char *>("abc");
  t.value.str.len = 3;
  // Text without any quote has no suffix, and the result is an empty string rather than a null
  // pointer.
  EXPECT_STREQ(cpp_get_userdef_suffix(&t), "");
  // Each literal kind and its user-defined form; any other kind stays.
  const cpp_ttype strings[][2] = {{CPP_STRING, CPP_STRING_USERDEF},
                                  {CPP_WSTRING, CPP_WSTRING_USERDEF},
                                  {CPP_STRING16, CPP_STRING16_USERDEF},
                                  {CPP_STRING32, CPP_STRING32_USERDEF},
                                  {CPP_UTF8STRING, CPP_UTF8STRING_USERDEF}};
  // Each pair holds the plain kind first and its user-defined form second; the loops below index
  // them as k[0] and k[1].
  const cpp_ttype chars[][2] = {{CPP_CHAR, CPP_CHAR_USERDEF},
                                {CPP_WCHAR, CPP_WCHAR_USERDEF},
                                {CPP_CHAR16, CPP_CHAR16_USERDEF},
                                {CPP_CHAR32, CPP_CHAR32_USERDEF},
                                {CPP_UTF8CHAR, CPP_UTF8CHAR_USERDEF}};
  // Adding and removing must undo each other for every pair, and the predicates must tell strings
  // from characters.
  for (const auto &k : strings) {
    EXPECT_EQ(cpp_userdef_string_add_type(k[0]), k[1]);
    EXPECT_EQ(cpp_userdef_string_remove_type(k[1]), k[0]);
    EXPECT_TRUE(cpp_userdef_string_p(k[1]));
    EXPECT_FALSE(cpp_userdef_string_p(k[0]) || cpp_userdef_char_p(k[1]));
    // The character functions must return a string kind unchanged, so a caller may apply them
    // without testing the kind first.
    EXPECT_EQ(cpp_userdef_char_add_type(k[0]), k[0]);
  }
  for (const auto &k : chars) {
    EXPECT_EQ(cpp_userdef_char_add_type(k[0]), k[1]);
    EXPECT_EQ(cpp_userdef_char_remove_type(k[1]), k[0]);
    EXPECT_TRUE(cpp_userdef_char_p(k[1]));
    EXPECT_FALSE(cpp_userdef_char_p(k[0]) || cpp_userdef_string_p(k[1]));
    // The same holds the other way round: removing the string form leaves a user-defined character
    // kind as it is.
    EXPECT_EQ(cpp_userdef_string_remove_type(k[1]), k[1]);
  }
  // A kind that is no literal at all passes through too.
  EXPECT_EQ(cpp_userdef_char_remove_type(CPP_NAME), CPP_NAME);
}

}  // namespace
