// Line cleaning (splices, trigraphs, line ends), the line search, the
// token stream's look-ahead and the buffer pool.
#include "cpp_test.h"

#include <random>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
// With the address sanitizer, touching a poisoned byte is reported even inside a live allocation
// such as a vector's storage.
#define POISON(p, n) __asan_poison_memory_region(p, n)
#define UNPOISON(p, n) __asan_unpoison_memory_region(p, n)
#endif
#endif
#ifndef POISON
// Without the sanitizer the macros only evaluate their arguments, so the search test still
// compares results but can't notice a stray read.
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using cpp_test::join;
using cpp_test::lex;
using cpp_test::Reader;

namespace {

// One row: text is lexed in lang, and tokens and diags hold the whole expected output. An empty
// string there means that nothing may come out.
struct clean_case {
  const char *text;
  c_lang lang;
  int warn_trigraphs;  // -1: as the language leaves it
  const char *tokens;
  const char *diags;
};

TEST(LineCleaning, SplicesTrigraphsAndLineEnds)
{
  // The source spells ?\? so that the compiler building the test can't replace the trigraph
  // itself. The same text can end differently by language: in LANG_STDC99 the trigraph in the //
  // comment becomes a backslash, which joins the next line to the comment and leaves no token,
  // while in LANG_ZUNC17 the comment ends at the newline and x is lexed.
  const clean_case cases[] = {
      {"a\\  \nb", LANG_ZUNC17, -1, "NAME ab", "warning 1:2 backslash and newline separated by space"},
      {"a\\\nb", LANG_ZUNC17, -1, "NAME ab", ""},
      {"/* a\\ \nb */ c", LANG_ZUNC17, -1, "NAME c", ""},
      {"a\\\r\nb", LANG_ZUNC17, -1, "NAME ab", ""},
      {"x ?\?/\ny", LANG_STDC89, -1, "NAME x | NAME y", ""},
      {"?\?=define X 1\nX", LANG_STDC89, -1, "NUMBER 1", ""},
      {"a ?\?= b", LANG_ZUNC17, -1, "NAME a | QUESTION ? | QUESTION ? | ASSIGN = | NAME b",
       "warning[4] 1:3 trigraph ?\?= ignored, use -trigraphs to enable"},
      {"a ?\?( b", LANG_STDC99, 1, "NAME a | OPEN_BRACKET [ | NAME b", "warning[4] 1:3 trigraph ?\?( converted to ["},
      {"a ?\?? ?", LANG_STDC99, 1, "NAME a | QUESTION ? | QUESTION ? | QUESTION ? | QUESTION ?", ""},
      {"// c ?\?/\nx", LANG_STDC99, 1, "", "warning[4] 1:6 trigraph ?\?/ converted to \\"},
      {"// c ?\?/\nx", LANG_ZUNC17, 1, "NAME x", "warning[4] 1:6 trigraph ?\?/ ignored, use -trigraphs to enable"},
      {"/* ?\?= */ x", LANG_ZUNC17, 1, "NAME x", ""},
      {"a\r\nb\r\n", LANG_ZUNC17, -1, "NAME a | NAME b", ""},
      {"a\rb\r", LANG_ZUNC17, -1, "NAME a | NAME b", ""},
      {"a\nb", LANG_ZUNC17, -1, "NAME a | NAME b", ""},
      {"a\\\n", LANG_ZUNC17, -1, "NAME a", "pedwarn 1:2 backslash-newline at end of file"},
      {"", LANG_ZUNC17, -1, "", ""},
  };
  for (const clean_case &c : cases) {
    // The -1 must not be stored: the option is set through an unsigned char, which would turn it
    // into 255.
    cpp_test::LexResult r = lex(c.text, c.lang, [&](cpp_options &o) {
      if (c.warn_trigraphs >= 0)
        o.warn_trigraphs = static_cast<unsigned char>(c.warn_trigraphs);
    });
    EXPECT_EQ(join(r.tokens), c.tokens) << c.text;
    EXPECT_EQ(join(r.diags), c.diags) << c.text;
  }
}

TEST(LineCleaning, LinesAreCountedThroughSplices)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("a \\\n\\\n b\nc\r\nd\re"));
  int lines[] = {1, 3, 4, 5, 6};
  for (int line : lines) {
    const cpp_token *t = cpp_get_token(r.pfile);
    EXPECT_EQ(expand_location(t->location).line, line) << r.describe(t);
  }
  EXPECT_EQ(cpp_get_token(r.pfile)->kind, CPP_EOF);
}

TEST(LineCleaning, EmptyInputIsEndOfFileAtALineStart)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start(""));
  const cpp_token *t = cpp_get_token(r.pfile);
  EXPECT_EQ(t->kind, CPP_EOF);
  EXPECT_TRUE(t->flags & LINE_START);
  // And it stays so.
  EXPECT_EQ(cpp_get_token(r.pfile)->kind, CPP_EOF);
}

// The vector search reads nothing before the start of its text nor after
// the newline sentinel, whatever the alignment: the bytes around the text
// are poisoned in the sanitizer tree.
TEST(LineSearch, StaysInsideItsBufferAtEveryAlignment)
{
  _cpp_init_lexer();
  // The default-range seed is fixed, so a failing offset and length come up again on the next run.
  std::mt19937 rng(2718);
  const char alphabet[] = "abc ?\\\r\n=/(";
  for (size_t offset = 0; offset < 32; offset++) {
    // An SSE2 vector has 16 bytes: 32 successive offsets cover each alignment to it twice, and the
    // lengths include 15, 16 and 17 to fall just short of, on and past one vector.
    for (size_t len : {0u, 1u, 5u, 15u, 16u, 17u, 31u, 47u, 100u}) {
      std::vector<unsigned char> block(offset + len + 64);
      unsigned char *s = block.data() + offset;
      for (size_t i = 0; i < len; i++)
        s[i] = static_cast<unsigned char>(alphabet[rng() % (sizeof alphabet - 4)]);
      if (len > 2 && rng() % 2)
        s[rng() % len] = static_cast<unsigned char>("?\\\r\n"[rng() % 4]);
      // The sentinel stands at the limit given to both searches, so even a text without any stop
      // character has a place to stop.
      s[len] = '\n';
      // The expected result comes from a plain loop over the four stop characters, which needs no
      // limit because of the sentinel.
      const unsigned char *expected = s;
      while (*expected != '\n' && *expected != '\r' && *expected != '\\' && *expected != '?')
        expected++;
      POISON(block.data(), offset);
      // The length always comes to 63: the 64 spare bytes less the sentinel, which must stay
      // readable.
      POISON(s + len + 1, block.size() - offset - len - 1);
      const unsigned char *got = search_line_sse2(s, s + len);
      const unsigned char *slow = search_line_acc_char(s, s + len);
      // The poison is lifted before the vector is destroyed at the end of the pass, so that it
      // can't outlast the block.
      UNPOISON(block.data(), block.size());
      EXPECT_EQ(got, expected) << offset << " " << len;
      EXPECT_EQ(slow, expected);
    }
  }
}

TEST(TokenStream, PeekGivesTokensBackAndTempTokensKeepLookAhead)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("a b\nc d\n"));
  // Peeking counts from the next unread token, crosses line ends (index 2 is c on the second line)
  // and gives EOF past the end. The final read still starts at a, so no peek consumed anything.
  EXPECT_EQ(r.describe(cpp_peek_token(r.pfile, 0)), "NAME a");
  EXPECT_EQ(r.describe(cpp_peek_token(r.pfile, 2)), "NAME c");
  EXPECT_EQ(r.describe(cpp_peek_token(r.pfile, 9)), "EOF ");
  EXPECT_EQ(join(r.tokens()), "NAME a | NAME b | NAME c | NAME d");
}

TEST(TokenStream, ForcedLocations)
{
  Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("a b\nc\n"));
  // The location is handed over by address, so the variable has to live until forcing is stopped.
  // The third token then shows its own position again.
  source_location forced = BUILTINS_LOCATION;
  cpp_force_token_locations(r.pfile, &forced);
  EXPECT_EQ(cpp_get_token(r.pfile)->location, BUILTINS_LOCATION);
  EXPECT_EQ(cpp_get_token(r.pfile)->location, BUILTINS_LOCATION);
  cpp_stop_forcing_token_locations(r.pfile);
  expanded_location c = expand_location(cpp_get_token(r.pfile)->location);
  EXPECT_EQ(c.line, 2);
  EXPECT_EQ(c.column, 1);
}

TEST(BufferPool, ReusesFreedBuffersOfFittingSize)
{
  Reader r(LANG_ZUNC17);
  _cpp_buff *b = _cpp_get_buff(r.pfile, 100);
  EXPECT_EQ(static_cast<size_t>(b->limit - b->base), 8000u);
  _cpp_release_buff(r.pfile, b);
  // 100 fits a free buffer of 8000 (at most 8000 + 150); 6000 does too.
  EXPECT_EQ(_cpp_get_buff(r.pfile, 6000), b);
  _cpp_release_buff(r.pfile, b);
  // The released 8000-byte buffer is too small for this request, so another one must come. Its
  // size is 20001 rounded up to a multiple of 8.
  _cpp_buff *big = _cpp_get_buff(r.pfile, 20001);
  EXPECT_NE(big, b);
  EXPECT_EQ(static_cast<size_t>(big->limit - big->base), 20008u);
  // Extending keeps the uncommitted bytes.
  memcpy(big->cur, "xyz", 3);
  // The buffer pointer is passed by address because extending may put another buffer in its place.
  // The check therefore reads through the updated pointer.
  _cpp_extend_buff(r.pfile, &big, 50000);
  EXPECT_EQ(memcmp(big->base, "xyz", 3), 0);
  EXPECT_GE(static_cast<size_t>(big->limit - big->base), 50000u);
  _cpp_release_buff(r.pfile, big);
}

}  // namespace
