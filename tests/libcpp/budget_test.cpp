// The expansion budget, the reader's test hook for fuzzing: expansions
// that start before it is spent finish, later names stay unexpanded.
#include "cpp_test.h"

namespace {

TEST(Budget, NoBudgetExpandsEverything)
{
  cpp_test::Reader r(LANG_ZUNC17);
  ASSERT_TRUE(r.start("#define D(x) x x\nD(D(D(1)))\n"));
  EXPECT_EQ(r.tokens().size(), 8u);
}

TEST(Budget, SpentBudgetLeavesNamesInTokenMode)
{
  cpp_test::Reader r(LANG_ZUNC17);
  r.pfile->expansion_budget = 4;  // each "A" costs its token and one
  ASSERT_TRUE(r.start("#define A a\nA A A\n"));
  EXPECT_EQ(r.tokens(), (std::vector<std::string>{"NAME a", "NAME a", "NAME A"}));
  EXPECT_TRUE(r.pfile->expansions_spent);
}

TEST(Budget, ArgumentsCount)
{
  cpp_test::Reader r(LANG_ZUNC17);
  r.pfile->expansion_budget = 8;
  // D(1) costs 7: its two tokens, each argument use with its two paddings,
  // and one.  The second call finds 1 left and still expands, the third
  // finds the budget spent.
  ASSERT_TRUE(r.start("#define D(x) x x\nD(1) D(2) D(3)\n"));
  EXPECT_EQ(r.tokens(), (std::vector<std::string>{"NUMBER 1", "NUMBER 1", "NUMBER 2", "NUMBER 2", "NAME D",
                                                  "OPEN_PAREN (", "NUMBER 3", "CLOSE_PAREN )"}));
}

TEST(Budget, CallsUnderWayWhenItIsSpentTakeTheirArgumentsAsWritten)
{
  cpp_test::Reader r(LANG_ZUNC17);
  r.pfile->expansion_budget = 64;
  // Every call is entered before the innermost one spends the budget;
  // the outer twenty would still double 2^4 tokens twenty times over.
  std::string calls = "1";
  for (int i = 0; i < 24; i++)
    calls = "D(" + calls + ")";
  ASSERT_TRUE(r.start("#define D(x) x x\n" + calls + "\n"));
  size_t n = r.tokens().size();
  EXPECT_GT(n, 16u);
  EXPECT_LT(n, 4096u);
}

TEST(Budget, SpentBudgetLeavesNamesInTraditionalMode)
{
  cpp_test::Reader r(LANG_ZUNC17, [](cpp_options &o) { o.traditional = 1; });
  r.pfile->expansion_budget = 4;  // each "A" costs its byte and one
  ASSERT_TRUE(r.start("#define A a\nA A A\n"));
  std::string out;
  const unsigned char *line;
  size_t len;
  while (cpp_read_logical_line_trad(r.pfile, &line, &len))
    out.append(reinterpret_cast<const char *>(line), len).push_back('\n');
  EXPECT_NE(out.find("a a A\n"), std::string::npos) << out;
}

}  // namespace
