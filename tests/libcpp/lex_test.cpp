// Token lexing: kinds, digraphs and the '<::' rule, numbers, literals with
// prefixes and suffixes, raw strings, comments and fall-through comments.
#include "cpp_test.h"

#include <sstream>

using cpp_test::join;
using cpp_test::lex;
using cpp_test::Reader;

namespace {

// One source text in one language, with the tokens and diagnostics it must give. Entries are
// joined by " | ", and a token is shown as its kind, its spelling and then any flags in braces.
struct lex_case {
  // A C string, so a text with a null byte cannot go in a table; those cases call lex directly
  // with a length.
  const char *text;
  c_lang lang;
  const char *tokens;
  const char *diags;  // joined the same way; "" for none
};

// The source text is added to a failure message, since the table loops would otherwise not tell
// which case failed. An empty setup leaves the language's default options.
void check(const lex_case &c, const std::function<void(cpp_options &)> &setup = {})
{
  cpp_test::LexResult r = lex(c.text, c.lang, setup);
  EXPECT_EQ(join(r.tokens), c.tokens) << c.text;
  EXPECT_EQ(join(r.diags), c.diags) << c.text;
}

TEST(Lex, TokenKindsDigraphsAndLessColonColon)
{
  // From C++11 on, "<::" is read as "<" and "::" unless the next character is ":" or ">", so that
  // a<::b works as a template argument. "<:::" and "<::>" therefore still start with the digraph
  // "<:", and so does "<::" in C++98 and C. Strict C89 has no digraphs, so "%:" falls apart into
  // two tokens. The operators .*, ->* and :: exist only in the C++ cases. A non-ASCII character
  // gives one OTHER token for each of its bytes here.
  const lex_case cases[] = {
      {"a<::b", LANG_CXX11, "NAME a | LESS < | COLON_COLON :: | NAME b", ""},
      {"<:::", LANG_CXX11, "OPEN_BRACKET <: {digraph} | COLON_COLON ::", ""},
      {"<::>", LANG_CXX11, "OPEN_BRACKET <: {digraph} | CLOSE_BRACKET :> {digraph}", ""},
      {"<::", LANG_CXX98, "OPEN_BRACKET <: {digraph} | COLON :", ""},
      {"<::", LANG_ZUNC17, "OPEN_BRACKET <: {digraph} | COLON :", ""},
      {"x <% %> <: :> %: %:%:", LANG_ZUNC17,
       "NAME x | OPEN_BRACE <% {digraph} | CLOSE_BRACE %> {digraph} | OPEN_BRACKET <: {digraph} | "
       "CLOSE_BRACKET :> {digraph} | POUND %: {digraph} | POUND_POUND %:%: {digraph}",
       ""},
      {"<% %:", LANG_STDC89, "LESS < | PERCENT % | PERCENT % | COLON :", ""},
      {"a.*b ->* ::", LANG_ZUNC17, "NAME a | DOT . | STAR * | NAME b | ARROW -> | STAR * | COLON : | COLON :", ""},
      {"a.*b ->* ::", LANG_ZUNCXX14, "NAME a | DOT_STAR .* | NAME b | ARROW_STAR ->* | COLON_COLON ::", ""},
      {".5 .. ...", LANG_ZUNC17, "NUMBER .5 | DOT . | DOT . | ELLIPSIS ...", ""},
      {"a and b", LANG_ZUNCXX14, "NAME a | AMP_AMP and {named} | NAME b", ""},
      {"a and b", LANG_ZUNC17, "NAME a | NAME and | NAME b", ""},
      {"\\ @ `", LANG_ZUNC17, "OTHER \\ | AT_SIGN @ | OTHER `", ""},
      {"\xc3\xa9", LANG_ZUNC17, "OTHER \xc3 | OTHER \xa9", ""},
  };
  for (const lex_case &c : cases)
    check(c);
}

TEST(Lex, EveryOperator)
{
  // All 52 operator kinds but EOF, in value order, each once.
  std::string text, expected;
  // Relies on the operator kinds being numbered without gaps up to CPP_AT_SIGN, and on
  // token_spellings and kind_names being indexed by kind. A new operator placed in that range is
  // picked up without a change here.
  for (int k = 0; k <= CPP_AT_SIGN; k++) {
    if (k == CPP_EOF)
      continue;
    const char *spelling = token_spellings[k].name;
    // The space keeps neighbours apart; without it the longest match would fuse, say, "+" and "="
    // into one token.
    text += std::string(spelling) + " ";
    expected += (expected.empty() ? "" : " | ") + std::string(cpp_test::kind_names[k]) + " " + spelling;
  }
  // The leading x keeps an operator from being first on the line, where "#" would start a
  // directive. C++14 is used because several of the operators are not tokens in C.
  cpp_test::LexResult r = lex("x " + text, LANG_ZUNCXX14);
  // Must stop the test when there are no tokens, since erasing begin() of an empty vector is
  // undefined.
  ASSERT_FALSE(r.tokens.empty());
  r.tokens.erase(r.tokens.begin());
  EXPECT_EQ(join(r.tokens), expected);
}

TEST(Lex, Numbers)
{
  // A preprocessing number is looser than a valid constant: 1.2.3e-x is one token, because "e-"
  // continues it and its value is not examined. A sign after "p" continues the number only where
  // the language has hexadecimal floats, so C++11 splits 0x1p-3 into three tokens. The quote as
  // digit separator needs C++14 and a following digit, so the last quote in 1'000' starts an
  // unterminated character constant instead.
  const lex_case cases[] = {
      {"1e+5 0x1p-3 1'000", LANG_ZUNCXX14, "NUMBER 1e+5 | NUMBER 0x1p-3 | NUMBER 1'000", ""},
      {"0x1p-3", LANG_CXX11, "NUMBER 0x1p | MINUS - | NUMBER 3", ""},
      {"1'000", LANG_ZUNC17, "NUMBER 1 | OTHER '000", "pedwarn 1:2 missing terminating ' character"},
      {"1'000'", LANG_ZUNCXX14, "NUMBER 1'000 | OTHER '", "pedwarn 1:6 missing terminating ' character"},
      {"1.2.3e-x 0b101 1_a", LANG_ZUNC17, "NUMBER 1.2.3e-x | NUMBER 0b101 | NUMBER 1_a", ""},
      {"1$ 2\\u00c1", LANG_ZUNC17, "NUMBER 1$ | NUMBER 2\\u00c1", "pedwarn 1:1 '$' in identifier or number"},
  };
  for (const lex_case &c : cases)
    check(c);
}

TEST(Lex, IdentifiersAndDollars)
{
  check({"$x", LANG_ZUNC17, "NAME $x", "pedwarn 1:1 '$' in identifier or number"});
  // Two dollar names give one message, at the first of them: it is reported once per reader. The
  // check above it used a reader of its own and so reported as well.
  check({"$x $y", LANG_ZUNC17, "NAME $x | NAME $y", "pedwarn 1:1 '$' in identifier or number"});
  // With the option off, the dollar is a stray character and the identifier starts after it.
  check({"$x", LANG_ZUNC17, "OTHER $ | NAME x", ""}, [](cpp_options &o) { o.dollars_in_ident = 0; });
}

TEST(Lex, LiteralsAndPrefixes)
{
  // A prefix counts only where the language has it; otherwise it is an identifier followed by an
  // ordinary literal. L works even in strict C89, u and R do not exist in ZUNC89, and u8 before a
  // character constant needs C++17. In C++11 an identifier touching the closing quote becomes part
  // of the literal, with or without an underscore. An unterminated literal becomes an OTHER token
  // that takes the rest of the line, and assembler text gets no message for it.
  const lex_case cases[] = {
      {"u\"a\" U\"b\" L\"c\" u8\"d\" R\"(e)\" LR\"(f)\" uR\"x(g)x\" UR\"(h)\" u8R\"(i)\"", LANG_ZUNCXX11,
       "STRING16 u\"a\" | STRING32 U\"b\" | WSTRING L\"c\" | UTF8STRING u8\"d\" | STRING R\"(e)\" | "
       "WSTRING LR\"(f)\" | STRING16 uR\"x(g)x\" | STRING32 UR\"(h)\" | UTF8STRING u8R\"(i)\"",
       ""},
      {"u\"a\" R\"x\"", LANG_ZUNC89, "NAME u | STRING \"a\" | NAME R | STRING \"x\"", ""},
      {"'a' L'b' u'c' U'd'", LANG_STDC89, "CHAR 'a' | WCHAR L'b' | NAME u | CHAR 'c' | NAME U | CHAR 'd'", ""},
      {"u8'a'", LANG_ZUNCXX17, "UTF8CHAR u8'a'", ""},
      {"u8'a'", LANG_ZUNCXX14, "NAME u8 | CHAR 'a'", ""},
      {"\"s\"_x 's'x", LANG_ZUNCXX11, "STRING_USERDEF \"s\"_x | CHAR_USERDEF 's'x", ""},
      {"\"s\"_x", LANG_ZUNC17, "STRING \"s\" | NAME _x", ""},
      {"\"a\\\"b\" 'c\\'' \"no end", LANG_ZUNC17, "STRING \"a\\\"b\" | CHAR 'c\\'' | OTHER \"no end",
       "pedwarn 1:14 missing terminating \" character"},
      {"\"no end", LANG_ASM, "OTHER \"no end", ""},
  };
  for (const lex_case &c : cases)
    check(c);
}

// The three macros differ only in their names. M and __M are expanded and draw a warning placed at
// the literal, while _M stays a suffix although it is defined as a macro.
TEST(Lex, LiteralSuffixAndMacros)
{
  // A macro directly after a literal is not a suffix, except a name that
  // starts with one underscore and another character.
  check({"#define M 1\n#define __M 2\n#define _M 3\n\"s\"M \"s\"__M \"s\"_M", LANG_ZUNCXX11,
         "STRING \"s\" | NUMBER 1 | STRING \"s\" | NUMBER 2 | STRING_USERDEF \"s\"_M",
         "warning[19] 4:1 invalid suffix on literal; C++11 requires a space between literal and string macro | "
         "warning[19] 4:6 invalid suffix on literal; C++11 requires a space between literal and string macro"});
  // Before C++11 there are no literal suffixes, so M is expanded in any case. The warning, with a
  // number of its own, appears only because the compatibility option asks for it.
  check({"#define M 1\n\"s\"M", LANG_ZUNCXX, "STRING \"s\" | NUMBER 1",
         "warning[23] 2:1 C++11 requires a space between string literal and macro"},
        [](cpp_options &o) { o.warn_cxx11_compat = true; });
}

TEST(Lex, RawStrings)
{
  // The first two cases sit on either side of the limit: a delimiter of 16 characters is accepted,
  // one of 17 is not. After a bad delimiter, R is left as an OTHER token and reading resumes at
  // the quote as an ordinary string, which ends at the line if it is not closed. A ")x" ends the
  // literal only when the quote follows directly, so R"x(a)x b)x" runs to the second one. A
  // backslash before a newline stays in the text instead of joining the lines. An unterminated raw
  // string gives no token.
  const lex_case cases[] = {
      {"R\"0123456789abcdef(x)0123456789abcdef\"", LANG_ZUNCXX11, "STRING R\"0123456789abcdef(x)0123456789abcdef\"",
       ""},
      {"R\"0123456789abcdefg(x)0123456789abcdefg\"", LANG_ZUNCXX11,
       "OTHER R | STRING \"0123456789abcdefg(x)0123456789abcdefg\"",
       "error 1:20 raw string delimiter longer than 16 characters"},
      {"R\"x(a)x b)x\" c", LANG_ZUNCXX11, "STRING R\"x(a)x b)x\" | NAME c", ""},
      {"R\"a b(x)a b\"", LANG_ZUNCXX11, "OTHER R | STRING \"a b(x)a b\"",
       "error 1:5 invalid character ' ' in raw string delimiter"},
      {"R\"ab\ncd\"", LANG_ZUNCXX11, "OTHER R | OTHER \"ab | NAME cd | OTHER \"",
       "error 1:6 invalid new-line in raw string delimiter | pedwarn 1:2 missing terminating \" character | "
       "pedwarn 2:3 missing terminating \" character"},
      {"R\"(a\\\nb)\" c", LANG_ZUNCXX11, "STRING R\"(a\\\nb)\" | NAME c", ""},
      {"R\"(a\\  \nb)\"", LANG_ZUNCXX11, "STRING R\"(a\\ \nb)\"",
       "warning 1:5 backslash and newline separated by space"},
      {"R\"(line1\nline2)\" x", LANG_ZUNCXX11, "STRING R\"(line1\nline2)\" | NAME x", ""},
      {"R\"(abc", LANG_ZUNCXX11, "", "error 1:1 unterminated raw string"},
  };
  for (const lex_case &c : cases)
    check(c);
  // Trigraphs in a raw string are kept as written, and not reported.
  check({"R\"(?\?=)\" R\"(a?\?/\nb)\"", LANG_CXX11, "STRING R\"(?\?=)\" | STRING R\"(a?\?/\nb)\"", ""},
        [](cpp_options &o) { o.warn_trigraphs = 1; });
}

TEST(Lex, Comments)
{
  const lex_case cases[] = {
      {"/*/ x */ y", LANG_ZUNC17, "NAME y", ""},
      {"a //* c */ b", LANG_STDC89, "NAME a | SLASH / | NAME b", ""},
      {"a // c\nb // d\n", LANG_STDC89, "NAME a | NAME b",
       "error 1:3 C++ style comments are not allowed in ISO C90 | "
       "error 1:3 (this will be reported only once per input file)"},
      {"a // c\n", LANG_ZUNC89, "NAME a", ""},
      {"/* never ends", LANG_ZUNC17, "", "error 1:1 unterminated comment"},
      {"a /* two\nlines */ b", LANG_ZUNC17, "NAME a | NAME b", ""},
  };
  for (const lex_case &c : cases)
    check(c);
  // ZUNC89 accepts line comments silently, as in the table; pedantic turns that into a pedwarn,
  // again once for the file.
  check({"a // c\nb // d\n", LANG_ZUNC89, "NAME a | NAME b",
         "pedwarn 1:3 C++ style comments are not allowed in ISO C90 | "
         "pedwarn 1:3 (this will be reported only once per input file)"},
        [](cpp_options &o) { o.pedantic = 1; });
  check({"a // c\nb // d\n", LANG_ZUNC99, "NAME a | NAME b",
         "warning 1:3 C++ style comments are incompatible with C90 | "
         "warning 1:3 (this will be reported only once per input file)"},
        [](cpp_options &o) { o.warn_c90_c99_compat = 1; });
  check({"/* a /* b */ c // d \\\n e\nf", LANG_ZUNC17, "NAME c | NAME f",
         "warning[2] 1:6 \"/*\" within comment | warning[2] 1:16 multi-line comment"},
        [](cpp_options &o) { o.warn_comments = 1; });
  // Kept comments are tokens, and also go on the saved-comment list.
  Reader r(LANG_ZUNC17, [](cpp_options &o) { o.discard_comments = 0; });
  ASSERT_TRUE(r.start("a /* x */ b // c\n"));
  EXPECT_EQ(join(r.tokens()), "NAME a | COMMENT /* x */ | NAME b | COMMENT // c");
  cpp_comment_table *t = cpp_get_comments(r.pfile);
  // Stops the test on a wrong count, because the entries are indexed right after.
  ASSERT_EQ(t->count, 2);
  EXPECT_STREQ(t->entries[0].comment, "/* x */");
  EXPECT_STREQ(t->entries[1].comment, "// c");
}

TEST(Lex, LineCommentInADirectiveBecomesABlockComment)
{
  // Both options are needed: the first keeps comments as tokens, and the second keeps them when a
  // macro that holds one is expanded.
  Reader r(LANG_ZUNC17, [](cpp_options &o) {
    o.discard_comments = 0;
    o.discard_comments_in_macro_exp = 0;
  });
  ASSERT_TRUE(r.start("#define X // a/*b\nX"));
  EXPECT_EQ(join(r.tokens()), "COMMENT /* a|*b*/");
  cpp_hashnode *x = cpp_lookup(r.pfile, reinterpret_cast<const unsigned char *>("X"), 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(cpp_macro_definition(r.pfile, x)), "X /* a|*b*/");
}

TEST(Lex, FallThroughComments)
{
  struct fall_case {
    // The value given to warn_implicit_fallthrough, which selects how strictly the comment is
    // matched.
    int level;
    // The comment's content without its marks; the loop below adds those.
    const char *text;
    bool marked;
  };
  // Level 1 takes any text, and level 2 finds the phrase anywhere in any case, though not with
  // other words inside it. Level 3 wants one of a set of forms: "ELSE FALL THROUGH" matches but
  // "ELSE fall through" mixes cases, and more words may follow after a dash but not directly, as
  // in "fall thru ok". Level 4 accepts only the fixed marker words, with blanks around them.
  // Levels 0 and 5 mark nothing.
  const fall_case cases[] = {
      {3, "FALLTHRU", true},
      {3, "falls through", true},
      {3, "Else, fall through.", true},
      {3, "Intentionally fall through - see above", true},
      {3, "-fallthrough", true},
      {3, "lint -fallthrough", true},
      {3, " ... fall-thru! ", true},
      {3, "fall thru ok", false},
      {3, "ELSE fall through", false},
      {3, "ELSE FALL THROUGH", true},
      {4, "-fallthrough", true},
      {4, "@fallthrough@", true},
      {4, "lint -fallthrough ", true},
      {4, " FALLTHRU ", true},
      {4, "FALLTHROUGH", true},
      {4, "falls through", false},
      {2, "we Fall-Thru here", true},
      {2, "fall, then through", false},
      {1, "anything", true},
      {0, "FALLTHRU", false},
      {5, "FALLTHRU", false},
  };
  for (const fall_case &c : cases) {
    for (bool block : {true, false}) {
      // The line form needs the newline before x, or x would be part of the comment. The expected
      // tokens are the same for both forms.
      std::string text = block ? "/*" + std::string(c.text) + "*/ x" : "//" + std::string(c.text) + "\nx";
      cpp_test::LexResult r = lex(text, LANG_ZUNC17, [&](cpp_options &o) {
        o.warn_implicit_fallthrough = static_cast<unsigned char>(c.level);
      });
      EXPECT_EQ(join(r.tokens), c.marked ? "NAME x {fallthrough}" : "NAME x") << c.level << " " << text;
    }
  }
  // The mark goes to the next identifier only.
  cpp_test::LexResult r =
      lex("/* FALLTHRU */ ; x", LANG_ZUNC17, [](cpp_options &o) { o.warn_implicit_fallthrough = 3; });
  // The semicolon uses up the mark, so the x after it is plain.
  EXPECT_EQ(join(r.tokens), "SEMICOLON ; | NAME x");
}

TEST(Lex, PoisonedAndSpecialIdentifiers)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("bad __VA_ARGS__ __VA_OPT__\n"));
  cpp_hashnode *bad = cpp_lookup(r.pfile, reinterpret_cast<const unsigned char *>("bad"), 3);
  // The flags are looked at when the identifier is lexed, so they are set after start has prepared
  // the reader but before tokens() reads the line.
  bad->flags |= NODE_POISONED | NODE_DIAGNOSTIC;
  r.tokens();
  EXPECT_EQ(join(r.diags), "error 1:1 attempt to use poisoned \"bad\" | "
                           "pedwarn 1:5 __VA_ARGS__ can only appear in the expansion of a C99 variadic macro | "
                           "pedwarn 1:17 __VA_OPT__ can only appear in the expansion of a C++2a variadic macro");

  // In C the word stays a NAME, unlike the AMP_AMP it gives in C++; the option only adds the
  // warning.
  check({"and", LANG_ZUNC17, "NAME and", "warning[15] 1:1 identifier \"and\" is a special operator name in C++"},
        [](cpp_options &o) { o.warn_cxx_operator_names = 1; });
  check({"__VA_OPT__", LANG_CXX17, "NAME __VA_OPT__", "pedwarn 1:1 __VA_OPT__ is not available until C++2a"},
        [](cpp_options &o) { o.pedantic = 1; });
}

TEST(Lex, WhiteSpaceInDirectivesAndNulls)
{
  // The length is passed because a string built from the bare literal would stop at the null.
  // Outside a literal the null separates tokens like a space, so a and b do not merge.
  cpp_test::LexResult r = lex(std::string("a\0b", 3));
  EXPECT_EQ(join(r.tokens), "NAME a | NAME b");
  EXPECT_EQ(join(r.diags), "warning 1:2 null character(s) ignored");
  // Eight bytes, counting both quotes and the null. Here the null stays in the literal, and the
  // message points at the start of the literal and not at the null.
  r = lex(std::string("\"nul\0in\"", 8));
  // Just the count is compared, since the spelling holds a null byte.
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(join(r.diags), "warning 1:1 null character(s) preserved in literal");
  // The form feed is column 10, right after the nine characters of "#define X". It still separates
  // the name from its value, so X expands to 1.
  check({"#define X\f1\nX", LANG_ZUNC17, "NUMBER 1", "pedwarn 1:10 form feed in preprocessing directive"},
        [](cpp_options &o) { o.pedantic = 1; });
}

TEST(Lex, TokenLocationsCarryTheirRange)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("  abc + 12345\n"));
  const cpp_token *t = cpp_get_token(r.pfile);
  // A token's location also encodes where the token ends. Both ends are inclusive: abc after two
  // spaces covers columns 3 to 5.
  source_range range = get_range_from_loc(line_table, t->location);
  expanded_location start = expand_location(range.m_start);
  expanded_location finish = expand_location(range.m_finish);
  EXPECT_EQ(start.line, 1);
  EXPECT_EQ(start.column, 3);
  EXPECT_EQ(finish.column, 5);
  t = cpp_get_token(r.pfile);
  // The first of these two reads takes the "+", so that t ends up at the number. Its five digits
  // start in column 9 and end in column 13.
  t = cpp_get_token(r.pfile);
  range = get_range_from_loc(line_table, t->location);
  EXPECT_EQ(expand_location(range.m_start).column, 9);
  EXPECT_EQ(expand_location(range.m_finish).column, 13);
}

}  // namespace
