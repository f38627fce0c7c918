// The style table, the current style and the dispatcher's choice of
// demangler.
#include <trove/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Takes over the buffer that a demangler returned: the text is copied before the buffer is freed,
// and a null result becomes "<null>" so that failures compare as plain strings. Freeing null does
// nothing, so that path needs no branch.
std::string demangled(char *r)
{
  std::string s = r ? r : "<null>";
  std::free(r);
  return s;
}

// The current style is a global that outlives a test, so it goes back to auto after each one.
// Without that, the check of the starting value in NamesAndSetting would depend on the order in
// which tests run.
class Dispatch : public ::testing::Test {
protected:
  void TearDown() override { cplus_demangle_set_style(auto_demangling); }
};

TEST_F(Dispatch, StyleTable)
{
  const std::pair<const char *, int> rows[] = {
      {"none", -1},     {"auto", 0x100},    {"zun-v3", 0x4000}, {"java", 4},
      {"ruda", 0x8000}, {"dlang", 0x10000}, {"rust", 0x20000},
  };
  // The table has no count and ends at an entry with a null name. The assertion inside the loop
  // stops before rows is overrun when the table is longer, and the comparison of i after the loop
  // catches a shorter one. i is declared outside the loop because the end entry is checked too.
  size_t i = 0;
  for (; libtrove_demanglers[i].demangling_style_name; i++) {
    ASSERT_LT(i, std::size(rows));
    EXPECT_STREQ(libtrove_demanglers[i].demangling_style_name, rows[i].first);
    EXPECT_EQ(libtrove_demanglers[i].demangling_style, rows[i].second);
    EXPECT_NE(libtrove_demanglers[i].demangling_style_doc, nullptr);
  }
  EXPECT_EQ(i, std::size(rows));
  EXPECT_EQ(libtrove_demanglers[i].demangling_style, 0);
  EXPECT_STREQ(libtrove_demanglers[2].demangling_style_doc, "ZUN (velk++) V3 (Itanium C++ ABI) style demangling");
}

TEST_F(Dispatch, NamesAndSetting)
{
  EXPECT_EQ(current_demangling_style, auto_demangling);
  EXPECT_EQ(cplus_demangle_name_to_style("zun-v3"), 0x4000);
  EXPECT_EQ(cplus_demangle_name_to_style("none"), -1);
  // Unknown names give 0, which differs from -1 for "none". Matching is exact: neither a capital
  // letter nor an empty name finds a style.
  EXPECT_EQ(cplus_demangle_name_to_style("classic"), 0);
  EXPECT_EQ(cplus_demangle_name_to_style("Auto"), 0);
  EXPECT_EQ(cplus_demangle_name_to_style(""), 0);

  EXPECT_EQ(cplus_demangle_set_style(zun_v3_demangling), 0x4000);
  EXPECT_EQ(current_demangling_style, 0x4000);
  // A value that is not in the table is refused with 0, and the style set before it stays in
  // force. no_demangling is accepted, although its value is negative.
  EXPECT_EQ(cplus_demangle_set_style(static_cast<demangling_styles>(7)), 0);
  EXPECT_EQ(current_demangling_style, 0x4000);
  EXPECT_EQ(cplus_demangle_set_style(unknown_demangling), 0);
  EXPECT_EQ(cplus_demangle_set_style(no_demangling), -1);
  EXPECT_EQ(current_demangling_style, -1);
}

TEST_F(Dispatch, NoneCopiesEveryName)
{
  // With this style a D option in the call does not start a demangler either: each name comes back
  // unchanged, the empty one as an empty string and not as null.
  cplus_demangle_set_style(no_demangling);
  for (const char *n : {"_Z1fv", "_D3foo3bari", "pkg__proc", "plain", ""})
    EXPECT_EQ(demangled(cplus_demangle(n, DEMANGLE_PARAMS | DEMANGLE_DLANG)), n);
}

TEST_F(Dispatch, StyleBitsChooseTheDemangler)
{
  // Several style bits may be set at once, so these rows also fix their precedence. For example,
  // RUDA with DLANG answers in angle brackets and the D reader gets no turn, while AUTO reaches D
  // or Ada names only when their own bit is added.
  struct {
    const char *name;
    int options;
    const char *want;
  } cases[] = {
      {"_Z1fv", DEMANGLE_AUTO | DEMANGLE_PARAMS, "f()"},
      {"_Z1fv", DEMANGLE_ZUN_V3 | DEMANGLE_PARAMS, "f()"},
      {"_Z1fv", DEMANGLE_AUTO, "f"},
      {"pkg__proc", DEMANGLE_ZUN_V3, "<null>"},
      {"_D3foo3bari", DEMANGLE_ZUN_V3, "<null>"},
      {"_D3foo3bari", DEMANGLE_ZUN_V3 | DEMANGLE_DLANG, "<null>"},  // no fall-through from the Itanium style
      {"_D3foo3bari", DEMANGLE_AUTO, "<null>"},
      {"_D3foo3bari", DEMANGLE_AUTO | DEMANGLE_DLANG, "foo.bar"},
      {"_D3foo3bari", DEMANGLE_DLANG, "foo.bar"},
      {"pkg__proc", DEMANGLE_AUTO, "<null>"},
      {"pkg__proc", DEMANGLE_AUTO | DEMANGLE_RUDA, "pkg.proc"},
      {"Plain", DEMANGLE_RUDA, "<Plain>"},  // the Ada demangler always answers
      {"_D3foo3bari", DEMANGLE_RUDA | DEMANGLE_DLANG, "<_D3foo3bari>"},
      {"_D3foo3bari", DEMANGLE_RUST, "<null>"},
      {"_ZN3foo3barEv", DEMANGLE_JAVA, "foo.bar()"},
      {"plain", DEMANGLE_JAVA | DEMANGLE_DLANG, "<null>"},
      {"plain", DEMANGLE_PARAMS, "<null>"},  // auto, the current style
  };
  for (const auto &c : cases)
    EXPECT_EQ(demangled(cplus_demangle(c.name, c.options)), c.want) << c.name << " " << std::hex << c.options;
}

TEST_F(Dispatch, CurrentStyleFillsMissingBits)
{
  cplus_demangle_set_style(dlang_demangling);
  EXPECT_EQ(demangled(cplus_demangle("_D3foo3bari", DEMANGLE_PARAMS)), "foo.bar");
  EXPECT_EQ(demangled(cplus_demangle("_Z1fv", DEMANGLE_PARAMS)), "<null>");
  // Explicit bits win over the current style.
  EXPECT_EQ(demangled(cplus_demangle("_Z1fv", DEMANGLE_PARAMS | DEMANGLE_AUTO)), "f()");
  cplus_demangle_set_style(ruda_demangling);
  // Options of 0 carry no style bits, so the current style decides. A null name still gives null
  // here, though this style otherwise answers with bracketed text when it cannot decode.
  EXPECT_EQ(demangled(cplus_demangle("pkg__typeSR", 0)), "pkg.type'Read");
  EXPECT_EQ(demangled(cplus_demangle(nullptr, 0)), "<null>");
}

}  // namespace
