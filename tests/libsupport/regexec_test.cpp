// The matcher, the search loop and the interfaces: tables of pattern, text
// and flags against the result and the match positions, the two-piece
// text, registers, and the limits that end a runaway search.
#include "regex_probe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace rxprobe;

// Runs patterns on texts through the rxprobe helpers and checks the library's three interfaces.
// exec goes through xregcomp and xregexec and yields 0, an error code, or -1 minus a compile
// error; search and match use the positional calls and yield a position or a length; comp and
// exec_static use the one pattern kept inside the library. Spans are byte offsets with the end
// excluded, and -1, -1 stands for a group without a match. The last tests tighten the step and
// failure-stack limits to tell exhaustion from a mismatch.
const char *const VERSION = "^([1-9][0-9]*|0)(\\.([1-9][0-9]*|0))*$";

// A result of 1 is ERR_NOMATCH. "08" fails because a 0 must stand alone as a number, which leaves
// the 8 in front of '$'. The text with a trailing newline fails because without NEWLINE '$'
// accepts only the end of the text.
TEST(RegexExec, DriverVersionPattern)
{
  struct Case {
    const char *text;
    int result;
  };
  const Case cases[] = {
      {"8.3.0", 0}, {"10", 0}, {"0", 0},  {"0.0", 0},  {"1.20.300", 0}, {"08", 1},      {"1..2", 1},
      {"1.", 1},    {"", 1},   {".1", 1}, {"1.02", 1}, {"1a", 1},       {"8.3.0\n", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(exec(VERSION, EXTENDED | NOSUB, c.text).result, c.result) << '"' << c.text << '"';
}

TEST(RegexExec, MatchPositions)
{
  const int E = EXTENDED, B = 0;
  const Spans none;
  struct Case {
    const char *pattern;
    int cflags;
    const char *text;
    int eflags;
    int result;
    // A match always brings three entries, as the helper copies the whole array. On a failure the
    // helper returns no entries, hence none.
    Spans spans;  // three entries asked for
  };
  // The leftmost start wins first, then the longest match from there: "x*" on "yxx" gives the
  // empty match at 0. "(a|ab)(c|bcd)" on "abcd" prefers a + bcd with 4 bytes over ab + c with 3.
  // For "\\(a*\\)b\\1$" on "aaba", start 0 would need "aa" again after the b, so the match begins
  // at 1 with the group at 1 to 2. "[[:a]" has no closing ":]", so '[', ':' and 'a' are plain
  // members of the list.
  const Case cases[] = {
      // Longest of the alternatives.
      {"a|ab", E, "abc", 0, 0, {{0, 2}, {-1, -1}, {-1, -1}}},
      {"(a|ab)(c|bcd)", E, "abcd", 0, 0, {{0, 4}, {0, 1}, {1, 4}}},
      {"x*", E, "xxxy", 0, 0, {{0, 3}, {-1, -1}, {-1, -1}}},
      {"x*", E, "yxx", 0, 0, {{0, 0}, {-1, -1}, {-1, -1}}},
      {"", E, "abc", 0, 0, {{0, 0}, {-1, -1}, {-1, -1}}},
      // A group that took no part, and entries beyond the groups.
      {"(a)|b", E, "b", 0, 0, {{0, 1}, {-1, -1}, {-1, -1}}},
      {"(a)|(b)", E, "xb", 0, 0, {{1, 2}, {-1, -1}, {1, 2}}},
      {"x{2,3}", E, "xxxx", 0, 0, {{0, 3}, {-1, -1}, {-1, -1}}},
      {"x{2}", E, "x", 0, 1, none},
      {"(ab){2}c", E, "abababc", 0, 0, {{2, 7}, {4, 6}, {-1, -1}}},
      {"a{0}b", E, "ab", 0, 0, {{1, 2}, {-1, -1}, {-1, -1}}},
      // A loop whose body matches empty ends; the group keeps what its
      // last non-empty pass matched.
      {"(a*)*", E, "b", 0, 0, {{0, 0}, {-1, -1}, {-1, -1}}},
      {"(a*)*b", E, "aab", 0, 0, {{0, 3}, {0, 2}, {-1, -1}}},
      {"((a*)b)*c", E, "abbc", 0, 0, {{0, 4}, {2, 3}, {2, 2}}},
      {"((a)*)*b", E, "aab", 0, 0, {{0, 3}, {0, 2}, {1, 2}}},
      {"(a*(b*))*c", E, "abc", 0, 0, {{0, 3}, {0, 2}, {1, 2}}},
      {"(a|b)*c", E, "abbac", 0, 0, {{0, 5}, {3, 4}, {-1, -1}}},
      {"(a|ab)*", E, "ababa", 0, 0, {{0, 5}, {4, 5}, {-1, -1}}},
      {"(ab|a)*b", E, "abab", 0, 0, {{0, 4}, {2, 3}, {-1, -1}}},
      // Anchors and newlines.
      {"^b", E | NEWLINE, "a\nb", 0, 0, {{2, 3}, {-1, -1}, {-1, -1}}},
      {"^b", E, "a\nb", 0, 1, none},
      {"a$", E | NEWLINE, "a\nb", 0, 0, {{0, 1}, {-1, -1}, {-1, -1}}},
      {"a$", E, "a\nb", 0, 1, none},
      {"^a", E, "a", NOTBOL, 1, none},
      {"a$", E, "a", NOTEOL, 1, none},
      {"a.c", E, "a\nc", 0, 0, {{0, 3}, {-1, -1}, {-1, -1}}},
      {"a.c", E | NEWLINE, "a\nc", 0, 1, none},
      {"a[^x]c", E | NEWLINE, "a\nc", 0, 1, none},
      {"a[^x]c", E, "a\nc", 0, 0, {{0, 3}, {-1, -1}, {-1, -1}}},
      {"a$b", B, "xa$b", 0, 0, {{1, 4}, {-1, -1}, {-1, -1}}},
      {"a^b", B, "a^b", 0, 0, {{0, 3}, {-1, -1}, {-1, -1}}},
      // Case folding.
      {"AbC", E | ICASE, "xaBcx", 0, 0, {{1, 4}, {-1, -1}, {-1, -1}}},
      {"[A-C]+", E | ICASE, "xbCaZ", 0, 0, {{1, 4}, {-1, -1}, {-1, -1}}},
      {"[[:upper:]]+", E | ICASE, "xyZ", 0, 0, {{0, 3}, {-1, -1}, {-1, -1}}},
      {"(a)\\1", E | ICASE, "aA", 0, 0, {{0, 2}, {0, 1}, {-1, -1}}},
      {"abc", E, "ABC", 0, 1, none},
      // Back references and basic syntax.
      {"\\(ab\\)\\1", B, "xababy", 0, 0, {{1, 5}, {1, 3}, {-1, -1}}},
      {"\\(a*\\)b\\1", B, "aabaa", 0, 0, {{0, 5}, {0, 2}, {-1, -1}}},
      {"\\(a*\\)b\\1$", B, "aaba", 0, 0, {{1, 4}, {1, 2}, {-1, -1}}},
      {"a\\{2\\}", B, "aaa", 0, 0, {{0, 2}, {-1, -1}, {-1, -1}}},
      {"a+", B, "aa+", 0, 0, {{1, 3}, {-1, -1}, {-1, -1}}},
      {"a\\+", B, "baa", 0, 0, {{1, 3}, {-1, -1}, {-1, -1}}},
      {"a|b", B, "xa|b", 0, 0, {{1, 4}, {-1, -1}, {-1, -1}}},
      // Brackets.
      {"[]a]+", E, "x]a]", 0, 0, {{1, 4}, {-1, -1}, {-1, -1}}},
      {"[^]a]", E, "]ab", 0, 0, {{2, 3}, {-1, -1}, {-1, -1}}},
      {"[a-]+", E, "x-a-", 0, 0, {{1, 4}, {-1, -1}, {-1, -1}}},
      {"[[:digit:][:space:]]+", E, "ab1 2c", 0, 0, {{2, 5}, {-1, -1}, {-1, -1}}},
      {"[[:alpha:]_][[:alnum:]_]*", E, "9 _x9!", 0, 0, {{2, 5}, {-1, -1}, {-1, -1}}},
      {"[[:punct:]]", E, "ab,c", 0, 0, {{2, 3}, {-1, -1}, {-1, -1}}},
      {"[[=b=][.c.]]+", E, "abcd", 0, 0, {{1, 3}, {-1, -1}, {-1, -1}}},
      {"[[:alpha:]", E, "x", 0, -1 - ERR_EBRACK, none},
      {"[[:a]", E, "[:a", 0, 0, {{0, 1}, {-1, -1}, {-1, -1}}},
      // Word operators.
      {"\\bfoo\\b", E, "a foo b", 0, 0, {{2, 5}, {-1, -1}, {-1, -1}}},
      {"\\bfoo\\b", E, "afoo", 0, 1, none},
      {"\\Boo", E, "foo", 0, 0, {{1, 3}, {-1, -1}, {-1, -1}}},
      {"\\<b", E, "ab b", 0, 0, {{3, 4}, {-1, -1}, {-1, -1}}},
      {"a\\>", E, "ab a", 0, 0, {{3, 4}, {-1, -1}, {-1, -1}}},
      {"\\w+", E, "  ab_1 ", 0, 0, {{2, 6}, {-1, -1}, {-1, -1}}},
      {"\\W+", E, "ab -+c", 0, 0, {{2, 5}, {-1, -1}, {-1, -1}}},
      {"\\`a", E, "ba", 0, 1, none},
      {"a\\'", E, "ab", 0, 1, none},
      {"a\\'", E, "ba", 0, 0, {{1, 2}, {-1, -1}, {-1, -1}}},
      // '.*' before a newline.
      {"a.*\nb", E & ~0, "xa12\nb", 0, 0, {{1, 6}, {-1, -1}, {-1, -1}}},
      {"a.*\nb", E | NEWLINE, "a12\nb", 0, 0, {{0, 5}, {-1, -1}, {-1, -1}}},
  };
  for (const Case &c : cases) {
    Exec e = exec(c.pattern, c.cflags, c.text, 3, c.eflags);
    EXPECT_EQ(e.result, c.result) << '"' << c.pattern << "\" on \"" << c.text << '"';
    EXPECT_EQ(e.spans, c.spans) << '"' << c.pattern << "\" on \"" << c.text << '"';
  }
}

TEST(RegexExec, NoSubLeavesThePositionsAlone)
{
  Exec e = exec("(a)b", EXTENDED | NOSUB, "xab", 2);
  EXPECT_EQ(e.result, 0);
  // -7 is what the helper puts in beforehand, so both entries were left untouched although the
  // search succeeded.
  EXPECT_EQ(e.spans, (Spans{{-7, -7}, {-7, -7}}));
  // Without NOSUB but with no entries asked for, the match is still reported.
  e = exec("(a)b", EXTENDED, "xab", 0);
  EXPECT_EQ(e.result, 0);
  EXPECT_TRUE(e.spans.empty());
}

// Searches rewrite loops and reset interval counters: the second search of
// the same record gives the same answer.
TEST(RegexExec, RepeatedSearchesAgree)
{
  // Paired with texts by index, so both arrays must keep the same length and order. Each pattern
  // has to match its text, since the loop expects a result of 0.
  const char *const patterns[] = {"x{2,3}", "(ab){1,2}c", "a*b", "(a|b)*c", "[a-c]*d", "x{2,}y"};
  const char *const texts[] = {"xxxx", "zababcd", "aaab", "abbacx", "abcabcd", "xxxxy"};
  for (size_t i = 0; i < std::size(patterns); ++i) {
    auto [first, second] = exec_twice(patterns[i], EXTENDED, texts[i], 2);
    EXPECT_EQ(first.result, 0) << patterns[i];
    // A second search that failed would return no spans, so this comparison covers its result too.
    EXPECT_EQ(first.spans, second.spans) << patterns[i];
  }
  auto [first, second] = exec_twice("x{2,3}", EXTENDED, "xxxx", 1);
  // Pins the actual answer as well, because two equally wrong searches would agree: at most three
  // of the four x are taken.
  EXPECT_EQ(first.spans, (Spans{{0, 3}}));
}

// match returns the length matched, so "a|ab" on "abc" gives 2 for the longest and 1 when
// FIRST_MATCH stops at the first alternative that fits. The loop in "a*" still takes all three
// bytes under that bit.
TEST(RegexExec, FirstMatchSyntaxTakesTheFirstAlternative)
{
  EXPECT_EQ(match("a|ab", POSIX_EXTENDED, "abc", 0).result, 2);
  EXPECT_EQ(match("a|ab", POSIX_EXTENDED | FIRST_MATCH, "abc", 0).result, 1);
  EXPECT_EQ(match("a*", POSIX_EXTENDED | FIRST_MATCH, "aaa", 0).result, 3);
  EXPECT_EQ(match("b", POSIX_EXTENDED, "abc", 0).result, -1);
  EXPECT_EQ(match("b", POSIX_EXTENDED, "abc", 1).result, 1);
  // Position 4 lies beyond the three bytes of text and gives -1, like a mismatch.
  EXPECT_EQ(match("b", POSIX_EXTENDED, "abc", 4).result, -1);
}

TEST(RegexSearch, RangesInBothDirections)
{
  struct Case {
    const char *pattern;
    const char *text;
    // range is a distance, and both ends are tried: start 4 with range -2 tries 4, 3 and 2, so it
    // misses the 'a' at 1.
    int start, range;
    int result;
  };
  // The first match in the direction of the search is the one reported. Going back from 5 in
  // "axxaxx" finds the 'a' at 3, not the one at 0. A range that runs over either end is clipped,
  // but a start outside the text gives -1 even when the range would lead back into it. A start
  // equal to the length is valid, as the empty match of "x*" at 3 shows.
  const Case cases[] = {
      {"a", "xaxxxx", 0, 6, 1},
      {"a", "xaxxxx", 2, 4, -1},
      // Backwards: start, start - 1, ... down to start + range.
      {"a", "xaxxxx", 4, -4, 1},
      {"a", "xaxxxx", 4, -2, -1},
      {"a", "axxaxx", 5, -5, 3},
      {"a", "xaxxxx", 4, -100, 1},  // clipped at 0
      {"a", "xxxxa", 0, 100, 4},    // clipped at the end
      {"a", "xxa", 4, 1, -1},       // start beyond the text
      {"a", "xxa", -1, 3, -1},
      {"x*", "abc", 3, 0, 3},  // empty match at the end
      {"^a", "ba", 0, 2, -1},  // anchored: one position only
      {"^a", "ab", 1, 1, -1},
      {"\\`a", "ab", 0, 2, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(search(c.pattern, POSIX_EXTENDED, c.text, c.start, c.range).result, c.result)
        << c.pattern << " in " << c.text << " from " << c.start << " range " << c.range;
}

TEST(RegexSearch, TextInTwoPieces)
{
  struct Case {
    const char *pattern;
    const char *piece1, *piece2;
    // All three count through the joined text, as if piece2 followed piece1 directly.
    int start, range, stop;
    int result;
    Spans regs;  // the first two registers
  };
  // The joint between the pieces must not be noticeable: "(ab)\\1" on "xa" and "bab" has its
  // group, 1 to 3, across it and repeats it in piece2. stop acts as the end of the text. With stop
  // 3, "d" at 3 would have to end at 4 and is not found, while "c$" matches at 2 because '$' holds
  // at 3.
  const Case cases[] = {
      {"bc", "ab", "cd", 0, 4, 4, 1, {{1, 3}, {-1, -1}}},
      {"(b)(cd)", "ab", "cd", 0, 4, 4, 1, {{1, 4}, {1, 2}}},
      {"(.)\\1", "xa", "ay", 0, 4, 4, 1, {{1, 3}, {1, 2}}},
      {"(ab)\\1", "xa", "bab", 0, 5, 5, 1, {{1, 5}, {1, 3}}},
      {"d", "ab", "cd", 0, 4, 3, -1, {}},  // the match may not pass stop
      {"c$", "ab", "cd", 0, 4, 3, 2, {{2, 3}, {-1, -1}}},
      {"abcd", "", "abcd", 0, 4, 4, 0, {{0, 4}, {-1, -1}}},
      {"abcd", "abcd", "", 0, 4, 4, 0, {{0, 4}, {-1, -1}}},
      {"b+c", "abb", "bc", 0, 5, 5, 1, {{1, 5}, {-1, -1}}},
  };
  for (const Case &c : cases) {
    Search s = search(c.pattern, POSIX_EXTENDED, c.piece1, c.piece2, c.start, c.range, c.stop);
    EXPECT_EQ(s.result, c.result) << c.pattern;
    // Registers exist only after a match. The size check comes first because the comparison builds
    // a range of two entries.
    if (s.result >= 0) {
      ASSERT_GE(s.regs.size(), 2u);
      EXPECT_EQ(Spans(s.regs.begin(), s.regs.begin() + 2), c.regs) << c.pattern;
    }
  }
}

TEST(RegexSearch, RegistersAllocatedOrGrown)
{
  // Allocated by the search: at least 30, the rest unused.
  Search s = search("(a)(b)", POSIX_EXTENDED, "xab", 0, 3);
  ASSERT_EQ(s.result, 1);
  // Two groups need far fewer, so the entries from 3 on show how unused registers are filled: with
  // -1, -1.
  ASSERT_EQ(s.regs.size(), 30u);
  EXPECT_EQ(s.regs[0], std::make_pair(1, 3));
  EXPECT_EQ(s.regs[2], std::make_pair(2, 3));
  EXPECT_EQ(s.regs[3], std::make_pair(-1, -1));
  // The caller's registers grow to the groups plus two.
  s = search_owned("(a)(b)(c)", POSIX_EXTENDED, "abc", 2);
  ASSERT_EQ(s.result, 0);
  // Three groups plus two make five registers: the whole match, the groups, and a last one that
  // stays -1, -1.
  EXPECT_EQ(s.regs, (Spans{{0, 3}, {0, 1}, {1, 2}, {2, 3}, {-1, -1}}));
  s = search_owned("(a)", POSIX_EXTENDED, "a", 6);
  // Six registers are already more than the 1 + 2 needed, so the count stays as the caller set it.
  EXPECT_EQ(s.regs.size(), 6u);
}

// The steps depend on each other, since the pattern stays in the library from one call to the
// next. The first check needs a process in which no pattern has been compiled yet. exec_static
// gives 1 for a match and 0 for none, also when there is no pattern.
TEST(RegexSinglePattern, CompileAndExecute)
{
  EXPECT_STREQ(comp(nullptr, 0), "No previous regular expression");
  EXPECT_EQ(exec_static("abc"), 0);
  // Under syntax 0 a plain '+' is an operator, so "abbc" matches below and "ac" does not.
  EXPECT_EQ(comp("b+c", 0), nullptr);
  // With a pattern in place, a null argument succeeds and keeps it, as the next two calls confirm.
  EXPECT_EQ(comp(nullptr, 0), nullptr);
  EXPECT_EQ(exec_static("abbc"), 1);
  EXPECT_EQ(exec_static("ac"), 0);
  // A failed compile leaves no pattern behind.
  EXPECT_STREQ(comp("(b", POSIX_EXTENDED), "Unmatched ( or \\(");
  // The earlier "b+c" is gone too: the failed compile did not fall back to it.
  EXPECT_STREQ(comp(nullptr, 0), "No previous regular expression");
  EXPECT_EQ(exec_static("abbc"), 0);
  EXPECT_EQ(comp("^x", 0), nullptr);
  EXPECT_EQ(exec_static("a\nx"), 1);  // the static pattern anchors at newlines
}

// A search that runs out of its failure stack or of its steps reports an
// internal failure, never "no match".
TEST(RegexLimits, ExhaustionIsNotNoMatch)
{
  // Every pass of the loop leaves failure points behind.
  std::string xs(50000, 'x');
  EXPECT_EQ(exec("(x|y)*z", EXTENDED, xs).result, ERR_ESPACE);
  // The same pattern on 100 bytes fits the limits, so the search can try everything and truly
  // report that nothing matches.
  EXPECT_EQ(exec_limited("(x|y)*z", EXTENDED, std::string(100, 'x'), 1u << 20, 4000), ERR_NOMATCH);
  // Only the failure stack is smaller here, 10 instead of 4000, so it is the stack and not the
  // steps that gives out.
  EXPECT_EQ(exec_limited("(x|y)*z", EXTENDED, std::string(100, 'x'), 1u << 20, 10), ERR_ESPACE);
  // Backtracking without end.
  std::string as(40, 'a');
  // Nested loops can split 40 bytes in a vast number of ways, and with no 'b' in the text each of
  // them fails, so the search has to be cut off.
  EXPECT_EQ(exec("(a*)*b", EXTENDED, as).result, ERR_ESPACE);
  // Four bytes leave few enough ways to split them that the search ends by itself, within 100000
  // steps.
  EXPECT_EQ(exec_limited("(a*)*b", EXTENDED, "aaaa", 100000, 4000), ERR_NOMATCH);
  // The base budget is 0, so the search lives on what the text brings with it: 5 bytes at 64 steps
  // each are 320.
  EXPECT_EQ(exec_limited("abc", EXTENDED, "xxabc", 0, 4000), 0);  // the per-byte allowance
  EXPECT_EQ(exec_limited("((a*)*)*b", EXTENDED, "aaaaaaaaaaaa", 1000, 4000), ERR_ESPACE);
  // 1 << 21 is 2097152 steps. These two checks pin the defaults that the cases above were chosen
  // for.
  EXPECT_EQ(default_steps(), 1ul << 21);
  EXPECT_EQ(steps_per_byte(), 64u);
}

TEST(RegexLimits, LinearPatternsOnLongTextsStayWithinTheBudget)
{
  // Long enough that work growing with the square of the length, about 40 billion steps, would run
  // far past the budget.
  std::string text(200000, 'a');
  text += 'b';
  EXPECT_EQ(exec("a*b", EXTENDED, text).result, 0);
  EXPECT_EQ(exec("[^b]*b$", EXTENDED, text).result, 0);
  // Uses a shorter text because this kind of loop leaves failure points behind on its passes;
  // 50000 bytes exhaust the stack in the test above.
  EXPECT_EQ(exec("(a|c)*b", EXTENDED, std::string(5000, 'a') + "b").result, 0);
}

}  // namespace
