// #if expressions as a table: each expression of an #if line with the
// value the reader computed (its bottom stack entry, in the default 64-bit
// precision unless a case sets another) and the diagnostics beside it.
#include "cpp_test.h"

#include <functional>

using cpp_test::join;
using cpp_test::Reader;

namespace {

// "N" for a signed value, "Nu" for an unsigned one (the low part; the
// high part is shown as "H:" before it when set).
std::string describe(const cpp_num &n, size_t precision)
{
  std::string s;
  if (n.high)
    s = std::to_string(n.high) + ":";
  if (n.unsignedp || n.high) {
    s += std::to_string(n.low) + (n.unsignedp ? "u" : "");
  } else {
    cpp_num e = cpp_num_sign_extend(n, precision);
    s += std::to_string(static_cast<long long>(e.low));
  }
  return s;
}

struct expr_case {
  const char *expr;
  const char *value;  // null: not checked (a syntax error)
  const char *diags;
  c_lang lang = LANG_ZUNC17;
  std::function<void(cpp_options &)> setup = {};
};

void check(const expr_case &c)
{
  Reader r(c.lang, c.setup);
  ASSERT_TRUE(r.start(std::string("#define X 1\n#if ") + c.expr + "\n#endif\n")) << c.expr;
  r.tokens();
  if (c.value)
    EXPECT_EQ(describe(r.pfile->op_stack->value, r.pfile->opts.precision), c.value) << c.expr;
  EXPECT_EQ(join(r.diags), c.diags) << c.expr;
}

TEST(Expr, ValuesAndMessages)
{
  auto pedantic = [](cpp_options &o) { o.pedantic = 1; };
  const expr_case cases[] = {
      // Arithmetic, precedence, signedness.
      {"2 * 3 - 10 / 3 % 4", "3", ""},
      {"1 + 2 << 3 >> 1 & 0xff | 1 ^ 3", "14", ""},
      {"~0u", "18446744073709551615u", ""},
      {"-1 < 0u", "0", ""},
      {"-1 < 0u", "0", "warning 2:5 the left operand of \"<\" changes sign when promoted", LANG_ZUNC17,
       [](cpp_options &o) { o.warn_num_sign_change = 1; }},
      {"(1 ? -1 : 0u) < 0", "0", ""},
      {"1 ? 2 : 3", "2", ""},
      {"0 ? 2 : 3", "3", ""},
      {"-7 / 2", "-3", ""},
      {"-7 % 2", "-1", ""},
      {"7 % -2", "1", ""},
      {"!0 + !5 + ~-1", "1", ""},
      // Overflow in 64 bits.
      {"9223372036854775807 + 1", "-9223372036854775808", "pedwarn 2:28 integer overflow in preprocessor expression"},
      {"18446744073709551615u + 1", "0u", ""},
      {"-9223372036854775807 - 1", "-9223372036854775808", ""},
      {"(-9223372036854775807 - 1) / -1", "-9223372036854775808",
       "pedwarn 2:36 integer overflow in preprocessor expression"},
      {"0x7fffffffffffffff * 2", "-2", "pedwarn 2:27 integer overflow in preprocessor expression"},
      {"-(-9223372036854775807 - 1)", "-9223372036854775808",
       "pedwarn 2:32 integer overflow in preprocessor expression"},
      {"1 << 64", "0", "pedwarn 2:12 integer overflow in preprocessor expression"},
      {"1u << 64", "0u", ""},
      {"-1 >> 70", "-1", ""},
      {"1 << -1", "0", ""},
      {"8 >> -2", "32", ""},
      {"1 << 63", "-9223372036854775808", "pedwarn 2:12 integer overflow in preprocessor expression"},
      // Other precisions.
      {"2147483647 + 1", "-2147483648", "pedwarn 2:19 integer overflow in preprocessor expression", LANG_ZUNC17,
       [](cpp_options &o) { o.precision = 32; }},
      {"4294967295", "4294967295u", "pedwarn 2:5 integer constant is so large that it is unsigned", LANG_ZUNC17,
       [](cpp_options &o) { o.precision = 32; }},
      {"18446744073709551615u * 16 + 15", "15:18446744073709551615u", "", LANG_ZUNC17,
       [](cpp_options &o) { o.precision = 128; }},
      {"(0x10000000000000000 - 1) / 0x100000000", "4294967295", "", LANG_ZUNC17,
       [](cpp_options &o) { o.precision = 100; }},
      // A divisor whose top bit lies high in its low part, in a precision
      // between 64 and 128 bits.
      {"0x10000000000000000 / 0x1000000000000", "65536", "", LANG_ZUNC17, [](cpp_options &o) { o.precision = 100; }},
      // Short circuits: nothing is diagnosed in what is not evaluated.
      {"1 || (1/0)", "1", ""},
      {"0 && (1/0)", "0", ""},
      {"1 ? 1 : 1/0", "1", ""},
      {"1/0", "1", "error 2:6 division by zero in #if"},
      {"0 && x", "0", "", LANG_ZUNC17, [](cpp_options &o) { o.warn_undef = 1; }},
      {"x", "0", "warning[13] 2:5 \"x\" is not defined, evaluates to 0", LANG_ZUNC17,
       [](cpp_options &o) { o.warn_undef = 1; }},
      // defined, true and false.
      {"defined X + defined ( X ) + defined Y", "2", ""},
      {"defined 3", nullptr, "error 2:13 operator \"defined\" requires an identifier"},
      {"defined(X", nullptr, "error 2:14 missing ')' after \"defined\""},
      {"defined and", nullptr,
       "error 2:13 operator \"defined\" requires an identifier | "
       "error 2:13 (\"and\" is an alternative token for \"&&\" in C++)",
       LANG_ZUNCXX14},
      {"true + false", "1", "", LANG_ZUNCXX14},
      {"true", "0", ""},
      // Numbers and character constants.
      {"1.0", nullptr, "error 2:5 floating constant in preprocessor expression"},
      {"1i", nullptr, "error 2:5 imaginary number in preprocessor expression"},
      {"1_km", "1u", "error 2:5 user-defined literal in preprocessor expression", LANG_CXX11},
      {"'a'", "97", ""},
      {"'\\377'", "-1", ""},
      {"'\\377'", "255u", "", LANG_ZUNC17, [](cpp_options &o) { o.unsigned_char = 1; }},
      {"L'\\xffffffff'", "4294967295u", ""},
      // Syntax errors, each one message.
      {"", nullptr, "error 2:5 #if with no expression"},
      {"1 + (2", nullptr, "error 2:9 missing ')' in expression"},
      {"2)", nullptr, "error 2:6 missing '(' in expression"},
      {"( )", nullptr, "error 2:7 missing expression between '(' and ')'"},
      {"1 ? 2", nullptr, "error 2:10 '?' without following ':'"},
      {"1 : 2", nullptr, "error 2:7  ':' without preceding '?'"},
      {"1 2", nullptr, "error 2:7 missing binary operator before token \"2\""},
      {"1 = 2", nullptr, "error 2:7 token \"=\" is not valid in preprocessor expressions"},
      {"+", nullptr, "error 2:6 operator '+' has no right operand"},
      {"* 2", nullptr, "error 2:5 operator '*' has no left operand"},
      {"1 (", nullptr, "error 2:7 missing binary operator before token \"(\""},
      // Pedantic and traditional warnings.
      {"1, 2", "2", "pedwarn[21] 2:9 comma operator in operand of #if", LANG_ZUNC17, pedantic},
      {"0 && (1, 2)", "0", "", LANG_ZUNC17, pedantic},
      {"0 && (1, 2)", "0", "pedwarn[21] 2:15 comma operator in operand of #if", LANG_ZUNC89, pedantic},
      {"+1", "1", "warning[6] 2:7 traditional C rejects the unary plus operator", LANG_ZUNC17,
       [](cpp_options &o) { o.warn_traditional = 1; }},
  };
  for (const expr_case &c : cases)
    check(c);
}

// Each pair of neighbouring priority levels, tighter first: the lower
// operator is written first, so that giving both one level (or swapping
// them) reduces the left pair first and gives the other value.
TEST(Expr, EachLevelBindsTighterThanTheNext)
{
  const expr_case cases[] = {
      {"!0 * 5", "5", ""},                                      // unary before multiplicative, not !(0 * 5)
      {"1 + 2 * 3", "7", ""},                                   // multiplicative before additive
      {"9 - 4 / 2", "7", ""},      {"1 << 2 + 1", "8", ""},     // additive before shifts, not (1 << 2) + 1
      {"16 >> 3 - 1", "4", ""},    {"1 < 2 << 3", "1", ""},     // shifts before relational, not (1 < 2) << 3
      {"0 == 1 < 0", "1", ""},                                  // relational before equality
      {"2 & 2 == 2", "0", ""},                                  // equality before &
      {"1 ^ 3 & 2", "3", ""},                                   // & before ^
      {"1 | 1 ^ 1", "1", ""},                                   // ^ before |
      {"0 && 0 | 1", "0", ""},                                  // | before &&
      {"1 || 0 && 0", "1", ""},                                 // && before ||
      {"1 ? 0 : 0 || 1", "0", ""},                              // || before ?:, also after the ':'
      {"1 || 0 ? 2 : 3", "2", ""}, {"1 ? 2 : 3 , 0", "0", ""},  // ?: before the comma
  };
  for (const expr_case &c : cases)
    check(c);
}

TEST(Expr, Assertions)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("#assert machine(arm)\n#assert machine(arm)\n#if #machine(arm) && #machine && !#cpu(x)\nyes\n"
                      "#endif\n#unassert machine\n#if #machine\nno\n#endif\n"));
  EXPECT_EQ(join(r.tokens()), "NAME yes");
  EXPECT_EQ(join(r.diags),
            "warning[1] 1:2 #assert is a deprecated VELK extension | "
            "warning[1] 2:2 #assert is a deprecated VELK extension | warning 2:20 \"machine\" re-asserted | "
            "warning[1] 3:5 assertions are a deprecated extension | "
            "warning[1] 3:22 assertions are a deprecated extension | "
            "warning[1] 3:35 assertions are a deprecated extension | "
            "warning[1] 6:2 #unassert is a deprecated VELK extension | "
            "warning[1] 7:5 assertions are a deprecated extension");
}

TEST(Expr, ElifWithNoExpressionAndUnevaluatedElif)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("#if 0\n#elif\n#endif\n#if 1\n#elif 1/0\n#endif\n"));
  r.tokens();
  EXPECT_EQ(join(r.diags), "error 2:6 #elif with no expression");
}

TEST(Expr, OnlyNotDefinedMakesAGuardCandidate)
{
  const char *guard_lines[] = {"#if !defined G\n#endif\n", "#if ! defined ( G )\n#endif\n"};
  for (const char *text : guard_lines) {
    Reader r(LANG_ZUNC17);
    ASSERT_TRUE(r.start(text));
    r.tokens();
    ASSERT_NE(r.pfile->guard_candidate, nullptr) << text;
    EXPECT_STREQ(reinterpret_cast<const char *>(NODE_NAME(r.pfile->guard_candidate)), "G");
  }
  const char *other_lines[] = {"#if !defined G && 1\n#endif\n", "#if defined G\n#endif\n",
                               "#if !defined G + 0\n#endif\n"};
  for (const char *text : other_lines) {
    Reader r(LANG_ZUNC17);
    ASSERT_TRUE(r.start(text));
    r.tokens();
    EXPECT_EQ(r.pfile->guard_candidate, nullptr) << text;
  }
}

TEST(Expr, SignExtension)
{
  cpp_num n = {0, 0x80, false, false};
  EXPECT_EQ(cpp_num_sign_extend(n, 8).low, ~0ULL << 7);
  EXPECT_EQ(cpp_num_sign_extend(n, 8).high, ~0ULL);
  n.unsignedp = true;
  EXPECT_EQ(cpp_num_sign_extend(n, 8).low, 0x80u);
  cpp_num big = {1ULL << 35, 0, false, false};
  EXPECT_EQ(cpp_num_sign_extend(big, 100).high, ~0ULL << 35);
  EXPECT_EQ(cpp_num_sign_extend(big, 128).high, 1ULL << 35);
}

}  // namespace
