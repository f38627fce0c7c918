// The pattern compiler: every error code from the patterns that cause it,
// the exact byte code of the constructs, the size limits, and the error
// messages.
#include "regex_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace rxprobe;

// Compiles patterns through the rxprobe helpers and compares what comes out, table by table, with
// expected error codes, hex dumps of the byte code, fastmaps and message texts. Checks that take
// xregcomp flags go through comp_error or compile_record; checks of single syntax bits go through
// compiled, which hands back either the hex bytes or "error: " and the message in one string. The
// tests share no state of their own, and the helpers put back the library-wide settings they
// change, so the order of the tests does not matter.
TEST(RegexCompile, ErrorCodes)
{
  const int E = EXTENDED, B = 0;
  struct Case {
    const char *pattern;
    int cflags;
    int error;
  };
  // Several patterns differ only in what follows the fault. "a{2,1}" ends right after the bad
  // interval and gives ERR_EBRACE, while "a{2,1}b" has more pattern behind it and gives ERR_BADBR.
  // A bound above 32767 is ERR_BADBR even at the end, as "a{32768}" shows. In a bracket '-' is
  // plain at the edge, so "[a-]" compiles, but "[a-c-e]" would start a range from the end of
  // another and gives ERR_ERANGE.
  const Case cases[] = {
      {"*a", E, ERR_BADRPT},
      {"*a", B, 0},  // a literal star
      {"a|*b", E, ERR_BADRPT},
      {"(+a)", E, ERR_BADRPT},
      {"a{2,1}", E, ERR_EBRACE},
      {"a{2,1}b", E, ERR_BADBR},
      {"a{1", E, ERR_EBRACE},
      {"a{,3}", E, ERR_EBRACE},
      {"a{,3}b", E, ERR_BADBR},
      {"a{99999}", E, ERR_BADBR},
      {"a{32768}", E, ERR_BADBR},
      {"a{32767}", E, 0},
      {"a{1,x}", E, ERR_BADBR},
      {"a{", E, ERR_EBRACE},
      {"{1}", E, ERR_BADRPT},
      {"a\\{1", B, ERR_EBRACE},
      {"a\\{1}", B, ERR_EBRACE},
      {"a\\{1}b", B, ERR_BADBR},
      {"a\\{1\\}", B, 0},
      {"a{1}", B, 0},  // plain braces are literal in basic syntax
      {"[z-a]", E, ERR_ERANGE},
      {"[z-a]", B, ERR_ERANGE},
      {"[a-]", E, 0},
      {"[]a]", E, 0},
      {"[a-c-e]", E, ERR_ERANGE},
      {"[a-", E, ERR_ERANGE},
      {"[[:alpha:]-z]", E, ERR_ERANGE},
      {"[[:alpha:]-]", E, 0},
      {"[[:foo:]]", E, ERR_ECTYPE},
      {"[[:xdigits:]]", E, ERR_ECTYPE},
      {"[[:alpha:", E, ERR_EBRACK},
      {"[[:alpha:]", E, ERR_EBRACK},
      {"[[=ab=]]", E, ERR_ECOLLATE},
      {"[[.a.]b]", E, 0},
      {"[[=a=]]", E, 0},
      {"[abc", E, ERR_EBRACK},
      {"[", E, ERR_EBRACK},
      {"[^", E, ERR_EBRACK},
      {"a\\", E, ERR_EESCAPE},
      {"\\", B, ERR_EESCAPE},
      {"(a", E, ERR_EPAREN},
      {"((a)", E, ERR_EPAREN},
      {"\\(a", B, ERR_EPAREN},
      {"a)", E, 0},             // a lone close-group is a literal
      {"a\\)", B, ERR_EPAREN},  // reported as its opening counterpart
      {"\\(a\\)\\2", B, ERR_ESUBREG},
      {"\\(a\\1\\)", B, 0},  // the group is still open: a digit
      {"(a)\\2", E, ERR_ESUBREG},
      {"a**", E, 0},
      {"a+?", E, 0},
      {"^*", E, ERR_BADRPT},
      {"^*", B, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(comp_error(c.pattern, c.cflags), c.error) << '"' << c.pattern << "\" flags " << c.cflags;
}

// Errors that xregcomp does not give under its two syntaxes.
TEST(RegexCompile, ErrorsUnderOtherSyntaxBits)
{
  struct Case {
    const char *pattern;
    unsigned long syntax;
    // Holds either hex code or an error text, since compiled returns both through one string. A
    // case can therefore expect a malformed pattern to compile.
    const char *want;
  };
  // Clearing UNMATCHED_RPAREN_LITERAL turns "a)" from a literal into an error. "{1}" becomes text
  // only where FREE_OPERATORS is absent; POSIX_EXTENDED includes that bit, so "{1}b" gets counter
  // code around an empty body, where 15 02 00 jumps two bytes ahead, just over its own count.
  const Case cases[] = {
      {"a\\)", POSIX_BASIC, "error: Unmatched ) or \\)"},
      {"a)", POSIX_EXTENDED & ~UNMATCHED_RPAREN_LITERAL, "error: Unmatched ) or \\)"},
      {"a*\\", POSIX_BASIC, "error: Trailing backslash"},
      {"[\\", ESCAPE_IN_LISTS, "error: Trailing backslash"},
      // Malformed intervals taken as text.
      {"a{1", POSIX_EXTENDED | BAD_INTERVAL_LITERAL, "02 03 61 7b 31"},
      {"{1}", INTERVALS | PLAIN_BRACES | BAD_INTERVAL_LITERAL, "02 03 7b 31 7d"},
      // With free operators a leading interval applies to nothing.
      {"{1}b", POSIX_EXTENDED | BAD_INTERVAL_LITERAL, "17 05 00 01 00 15 02 00 01 00 02 01 62"},
      // A leading operator that applies to nothing.
      {"*a", FREE_OPERATORS, "02 01 61"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compiled(c.pattern, c.syntax), c.want) << c.pattern;
}

// An operation is an opcode byte followed by its operands. 02 takes a length and the literal
// bytes. Jump operands are signed 16-bit, low byte first, and count from the byte after the
// operand. In a*, "0f 06 00 02 01 61 12 f7 ff", the 0f operand ends at offset 3 and leads to 3 + 6
// = 9, the end of the loop; the 12 operand ends at 9 and f7 ff is -9, which leads back to 0.
TEST(RegexCompile, ByteCodeOfTheConstructs)
{
  const unsigned long E = POSIX_EXTENDED;
  struct Case {
    const char *pattern;
    unsigned long syntax;
    const char *code;
  };
  // Intervals keep counters inside the code. In a{2,3} the first 17 aims at 3 + 18 = 21, the count
  // of the closing 16, with 2, the upper bound less one; the second aims at 8 + 5 = 13, the count
  // of 15, with the lower bound 2. An open upper bound counts as 32767, so a{2,} has 32766, fe 7f.
  // Lists are bitmaps cut after the last non-zero byte: ']' is 0x5d, byte 11 bit 5, and 'a' is
  // 0x61, byte 12 bit 1, so []a] takes 13 bytes.
  const Case cases[] = {
      // The literal run is split before the star.
      {"ab*", E, "02 01 61 0f 06 00 02 01 62 12 f7 ff"},
      {"abc", E, "02 03 61 62 63"},
      {"a**", E, "0f 06 00 02 01 61 12 f7 ff"},
      {"a+", E, "13 03 00 0f 06 00 02 01 61 12 f7 ff"},
      {"a+?", E, "0f 06 00 02 01 61 12 f7 ff"},
      {"a?", E, "0f 03 00 02 01 61"},
      {"a{0}", E, "0d 03 00 02 01 61"},
      {"a{1}", E, "17 05 00 01 00 15 05 00 01 00 02 01 61"},
      {"a{2,}", E, "17 12 00 fe 7f 17 05 00 02 00 15 0a 00 02 00 02 01 61 16 f5 ff fe 7f"},
      {"a{2,3}", E, "17 12 00 02 00 17 05 00 02 00 15 0a 00 02 00 02 01 61 16 f5 ff 02 00"},
      {"a|b", E, "0f 06 00 02 01 61 0e 03 00 02 01 62"},
      {"a|b|c", E, "0f 06 00 02 01 61 0e 06 00 0f 06 00 02 01 62 0e 03 00 02 01 63"},
      {"(a)", E, "06 01 00 02 01 61 07 01 00"},
      {"(a|b)", E, "06 01 00 0f 06 00 02 01 61 0e 04 00 02 01 62 14 07 01 00"},
      {"((a)(b))", E, "06 01 02 06 02 00 02 01 61 07 02 00 06 03 00 02 01 62 07 03 00 07 01 02"},
      {"(a)*", E, "0f 0c 00 06 01 00 02 01 61 07 01 00 12 f1 ff"},
      {"\\(a\\)\\1", POSIX_BASIC, "06 01 00 02 01 61 07 01 00 08 01"},
      {"[]a]", E, "04 0d 00 00 00 00 00 00 00 00 00 00 00 20 02"},
      {"[a-]", E, "04 0d 00 00 00 00 00 20 00 00 00 00 00 00 02"},
      {"[^a]", E | NEGATED_LIST_NOT_NEWLINE, "05 0d 00 04 00 00 00 00 00 00 00 00 00 00 02"},
      {"[z-a]", E & ~NO_EMPTY_RANGES, "04 00"},
      {"[[:digit:]]", E, "04 08 00 00 00 00 00 00 ff 03"},
      {"[\\n]", E, "04 0e 00 00 00 00 00 00 00 00 00 00 00 10 00 40"},
      {"[\\n]", E | ESCAPE_IN_LISTS, "04 0e 00 00 00 00 00 00 00 00 00 00 00 00 00 40"},
      {"^a$", E, "09 02 01 61 0a"},
      {"a^b$c", E, "02 01 61 09 02 01 62 0a 02 01 63"},
      {"a^b$c", POSIX_BASIC, "02 05 61 5e 62 24 63"},
      {"\\(^a$\\)", POSIX_BASIC, "06 01 00 09 02 01 61 0a 07 01 00"},
      {"x\\|^a", POSIX_BASIC & ~PLAIN_VBAR, "0f 06 00 02 01 78 0e 04 00 09 02 01 61"},
      {".", E, "03"},
      {"\\w\\W\\<\\>\\b\\B\\`\\'", E, "18 19 1a 1b 1c 1d 0b 0c"},
      {"\\w", E | NO_WORD_OPERATORS, "02 01 77"},
      {"a\\1", E | NO_BACKREFS, "02 02 61 31"},
      {"a", E | FIRST_MATCH, "02 01 61 01"},
      // '.*' before a newline keeps its position instead of a failure point per byte.
      {".*\n", E & ~DOT_NEWLINE, "10 04 00 03 0d fc ff 02 01 0a"},
      {".*\n", E, "0f 04 00 03 12 f9 ff 02 01 0a"},
      {"a\nb", E | NEWLINE_ALTERNATES, "0f 06 00 02 01 61 0e 03 00 02 01 62"},
      {"a+b", E | LIMITED_OPERATORS, "02 03 61 2b 62"},
      {"a\\+", POSIX_BASIC, "13 03 00 0f 06 00 02 01 61 12 f7 ff"},
      {"a+", POSIX_BASIC, "02 02 61 2b"},
      {"", E, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compiled(c.pattern, c.syntax), c.code) << '"' << c.pattern << '"';
}

TEST(RegexCompile, GroupCount)
{
  size_t groups = 0;
  // Five characters of hex are two bytes: 09 for the anchor and 06 for the start of the first
  // group.
  EXPECT_EQ(compiled("^([1-9][0-9]*|0)(\\.([1-9][0-9]*|0))*$", POSIX_EXTENDED, &groups).substr(0, 5), "09 06");
  EXPECT_EQ(groups, 3u);
}

// Past 255 groups are counted but emit no group operations.
TEST(RegexCompile, GroupsBeyond255)
{
  std::string pattern;
  for (int i = 0; i < 300; ++i)
    pattern += "(a)";
  Record r = compile_record(pattern, EXTENDED);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.subexpr_count, 300u);
  // Each of the first 255 groups takes 9 bytes: 06 and 07 with two operands apiece, around 02 01
  // 61. The other 45 keep only the 3 literal bytes, so the total is 2295 + 135 = 2430.
  EXPECT_EQ(r.code_used, 255u * 9 + 45u * 3);
  // 302 entries are the whole match, the 300 groups and one entry past them.
  Exec e = exec(pattern, EXTENDED, std::string(300, 'a'), 302);
  ASSERT_EQ(e.result, 0);
  // Group 255 matched the 255th 'a', from 254 to 255. Group 256 matched as well, but with no group
  // operations nothing records where, so it reads -1, -1.
  EXPECT_EQ(e.spans[255], std::make_pair(254, 255));
  EXPECT_EQ(e.spans[256], std::make_pair(-1, -1));
  EXPECT_EQ(e.spans[301], std::make_pair(-1, -1));
}

TEST(RegexCompile, CodeBeyond64KiBIsTooBig)
{
  struct Case {
    const char *name;
    std::string pattern;
    int error;
  };
  // Two limits are at work: the total size, and the 32767 bytes a signed 16-bit jump can reach
  // forward. A run's length is one byte, so 60000 literals need at least 236 runs with 472 bytes
  // of headers, still below 65536. A body of 40000 is too far to jump across, while 30000 and its
  // headers stay within reach.
  const Case cases[] = {
      {"a long literal", std::string(70000, 'a'), ERR_ETOOBIG},
      {"a literal that fits", std::string(60000, 'a'), 0},
      // The code fits, but the loop's jump back spans more than 16 bits.
      {"a long loop", "(" + std::string(40000, 'a') + ")*", ERR_ETOOBIG},
      {"a long alternative", "a|" + std::string(40000, 'b') + "|c", ERR_ETOOBIG},
      {"a long interval body", "(" + std::string(33000, 'a') + "){2}", ERR_ETOOBIG},
      {"a short loop", "(" + std::string(30000, 'a') + ")*", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(comp_error(c.pattern, EXTENDED), c.error) << c.name;
}

TEST(RegexCompile, FailedCompileLeavesNothingAllocated)
{
  // compile_record notes the three pointers before its own xregfree, so null here is what the
  // failed compile left. comp_error relies on this, as it frees nothing after an error.
  Record r = compile_record("(a|b", EXTENDED | ICASE);
  EXPECT_EQ(r.error, ERR_EPAREN);
  EXPECT_TRUE(r.code_null);
  EXPECT_TRUE(r.fastmap_null);
  EXPECT_TRUE(r.translate_null);
}

TEST(RegexCompile, Fastmap)
{
  struct Case {
    const char *pattern;
    int cflags;
    std::string starts;  // the bytes marked
    bool can_be_empty;
  };
  // Built in ascending byte order, as compile_record builds its string, so the two can be compared
  // directly. Byte 0 is included; std::string holds it like any other.
  std::string all_but_newline;
  for (int b = 0; b < 256; ++b)
    if (b != '\n')
      all_but_newline += static_cast<char>(b);
  // A byte is marked when some path through the pattern can take it first: "x*y" marks both, since
  // the loop may run zero times, while "x{2}y" marks x alone. "x*" also matches empty in front of
  // other bytes, so its flag has to tell that the map rules out no position. Under ICASE only the
  // folded 'a' is marked.
  const Case cases[] = {
      {"abc", EXTENDED, "a", false},
      {"a|b|cd", EXTENDED, "abc", false},
      {"x*y", EXTENDED, "xy", false},
      {"x*", EXTENDED, "x", true},
      {"(a|)b", EXTENDED, "ab", false},
      {"[0-3]+z", EXTENDED, "0123", false},
      {"^a", EXTENDED, "a", false},
      {"x{0,2}y", EXTENDED, "xy", false},
      {"x{2}y", EXTENDED, "x", false},
      {"(a)\\1", EXTENDED, "a", false},
      {"()\\1", EXTENDED, "", true},
      {"A", EXTENDED | ICASE, "a", false},
      {".", EXTENDED | NEWLINE, all_but_newline, false},
  };
  for (const Case &c : cases) {
    Record r = compile_record(c.pattern, c.cflags);
    ASSERT_EQ(r.error, 0) << c.pattern;
    EXPECT_TRUE(r.fastmap_valid);
    EXPECT_EQ(r.fastmap, c.starts) << c.pattern;
    EXPECT_EQ(r.can_be_empty, c.can_be_empty) << c.pattern;
  }
}

// Branches pending at once beyond the limit: the record goes on without a
// fastmap, and searches still find the matches.
TEST(RegexCompile, FastmapBeyondTheStackLimitIsDropped)
{
  // Eight optional parts nested in one another, each leaving a branch to be followed later.
  const char *nested = "((((((((a?)?)?)?)?)?)?)?)b";
  // A limit of 0 has no room for the pending branches. The error stays 0 because only the map is
  // given up, not the compiled pattern.
  Record r = compile_record(nested, EXTENDED, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.fastmap_null);
  r = compile_record(nested, EXTENDED);
  EXPECT_FALSE(r.fastmap_null);
  EXPECT_EQ(r.fastmap, "ab");
}

// A record compiled without a fastmap gets one afterwards.
TEST(RegexCompile, FastmapMadeLater)
{
  EXPECT_EQ(later_fastmap("ab|cd", POSIX_EXTENDED), "ac");
  EXPECT_EQ(later_fastmap("[x-z]q*", POSIX_EXTENDED), "xyz");
  EXPECT_EQ(later_fastmap("((((((((a?)?)?)?)?)?)?)?)b", POSIX_EXTENDED), "ab");
}

TEST(RegexErrors, MessagesAndTruncation)
{
  // Indexed by error code, so the order must be that of the Error enum, from ERR_SUCCESS at 0 to
  // ERR_EUNOPENED at 16.
  const char *const want[] = {
      "Success",
      "No match",
      "Invalid regular expression",
      "Invalid collation character",
      "Invalid character class name",
      "Trailing backslash",
      "Invalid back reference",
      "Unmatched [ or [^",
      "Unmatched ( or \\(",
      "Unmatched \\{",
      "Invalid content of \\{\\}",
      "Invalid range end",
      "Memory exhausted",
      "Invalid preceding regular expression",
      "Premature end of regular expression",
      "Regular expression too big",
      "Unmatched ) or \\)",
  };
  for (int code = 0; code <= 16; ++code)
    EXPECT_EQ(error_message(code, 64), std::make_pair(strlen(want[code]) + 1, std::string(want[code])));
  // The returned size is that of the full message, 12 characters and the NUL, though the five
  // bytes hold only four characters and their NUL.
  EXPECT_EQ(error_message(ERR_EBRACE, 5), std::make_pair(size_t{13}, std::string("Unma")));
  EXPECT_EQ(error_message(ERR_ESPACE, 0), std::make_pair(size_t{17}, std::string()));
  // One code past the table and one below it. EXPECT_DEATH makes the call in a child process, so
  // the abort does not end the test run.
  EXPECT_DEATH(error_message_out_of_range(17), "");
  EXPECT_DEATH(error_message_out_of_range(-1), "");
}

}  // namespace
