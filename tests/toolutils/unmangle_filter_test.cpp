// unmangle's filter over running text: names split across the pieces the
// text arrives in, and the longest name.  D names keep these tests apart
// from the C++ demangler; the command-line cases cover the C++ side.
#include "unmangle-filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Filter : public ::testing::Test {
protected:
  void SetUp() override { cplus_demangle_set_style(dlang_demangling); }
  void TearDown() override { cplus_demangle_set_style(auto_demangling); }

  // The text fed in pieces of the given size (0: whole).
  static std::string run(const std::string &text, size_t piece = 0)
  {
    unmangle_settings settings;
    auto filter = std::make_unique<unmangle_filter>(settings);
    std::string out;
    if (piece == 0)
      piece = text.size() + 1;
    for (size_t i = 0; i < text.size(); i += piece)
      filter->feed(text.data() + i, std::min(piece, text.size() - i), out);
    filter->finish(out);
    return out;
  }
};

TEST_F(Filter, MixedText)
{
  std::string in = "call _D3foo3barFiZv at 0x10 (x=_D3foo3bari;)\n\t$_D3foo3bari .._D3foo3bari\n_D3foo3bari";
  std::string want = "call foo.bar(int) at 0x10 (x=foo.bar;)\n\tfoo.bar .._D3foo3bari\nfoo.bar";
  EXPECT_EQ(run(in), want);
  for (size_t piece : {1, 2, 3, 7, 64})
    EXPECT_EQ(run(in, piece), want) << piece;
  EXPECT_EQ(run(""), "");
  EXPECT_EQ(run(std::string("a\0_D3foo3bari\xff", 15)), std::string("a\0foo.bar\xff", 11));
}

TEST_F(Filter, LongestName)
{
  // A name of exactly the longest length demangles; the next symbol
  // character is copied and starts nothing; the rest is a new name.
  size_t n = unmangle_filter::max_name - 8;
  std::string longest = "_D" + std::to_string(n) + std::string(n, 'a') + "i";
  ASSERT_EQ(longest.size(), unmangle_filter::max_name);
  std::string in = longest + "X_D3foo3bari";
  std::string want = std::string(n, 'a') + "Xfoo.bar";
  EXPECT_EQ(run(in), want);
  EXPECT_EQ(run(in, 4096), want);

  std::string run40k(40000, 'x');
  EXPECT_EQ(run(run40k), run40k);
}

}  // namespace
