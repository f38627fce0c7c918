// Ada names: decoded forms, and the names we refuse, which come back in
// angle brackets.
#include <trove/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The result is heap memory that the caller frees, so it is copied first. Refused names also come
// back as text, which is why there is no null check before the copy.
std::string ada(const std::string &name)
{
  char *r = ada_demangle(name.c_str(), 0);
  std::string s = r;
  std::free(r);
  return s;
}

TEST(AdaDemangle, Decoded)
{
  // A double underscore turns into a dot, while a single one stays, as in "a1_2b.c_d". Trailing
  // overload numbers are dropped whole: "__2_1_7" leaves nothing behind.
  const std::pair<const char *, const char *> cases[] = {
      {"_ada_main", "main"},
      {"pkg__proc", "pkg.proc"},
      {"pkg__proc__2", "pkg.proc"},
      {"pkg__proc__2_1_7", "pkg.proc"},
      {"pkg__proc.3", "pkg.proc"},
      {"pkg__proc__3Xbn.4", "pkg.proc"},
      {"pkg__procX", "pkg.proc"},
      {"pkg__procXbn__2", "pkg.proc"},
      {"pkg__procN", "pkg.proc"},
      {"pkg__procP", "pkg.proc"},
      {"pkg__proc_E12s", "pkg.proc"},
      {"pkg__proc_B3s", "pkg.proc"},
      {"a1_2b__c_d", "a1_2b.c_d"},
      {"pkg__typeSR", "pkg.type'Read"},
      {"pkg__typeSW", "pkg.type'Write"},
      {"pkg__typeSI", "pkg.type'Input"},
      {"pkg__typeSO", "pkg.type'Output"},
      {"pkg__typeSR__2", "pkg.type'Read"},
      {"pkg__typeXnSR", "pkg.type'Read"},
      {"pkg__typeDF", "pkg.type.Finalize"},
      {"pkg__typeDA", "pkg.type.Adjust"},
      {"pkg__typeDFwhatever", "pkg.type.Finalize"},
      {"pkg___elabb", "pkg'Elab_Body"},
      {"pkg___elabs", "pkg'Elab_Spec"},
      {"pkg__t___size", "pkg.t'Size"},
      {"pkg__t___alignment", "pkg.t'Alignment"},
      {"pkg__t___assign", "pkg.t.\":=\""},
      {"pkg__Oadd", "pkg.\"+\""},
      {"pkg__Oand", "pkg.\"and\""},
      {"pkg__One", "pkg.\"/=\""},
      {"pkg__Oexpon__2", "pkg.\"**\""},
      {"pkg__Osubtract", "pkg.\"-\""},
      {"pkg__taskTKB", "pkg.task"},
      {"pkg__taskTK__inner", "pkg.task.inner"},
      // Attributes lengthen the text: the result outgrows the name.
      {"aSO", "a'Output"},
      {"a___alignment", "a'Alignment"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(ada(in), out) << in;
}

TEST(AdaDemangle, Refused)
{
  // Many rows are near misses of an accepted form: "_E12" lacks the closing "s", and "procNx" has
  // a letter after its suffix. "_ada_" is taken off before the refusal, so "<Foo>" comes back
  // without it, and a name already in angle brackets gets no second pair.
  const std::pair<const char *, const char *> cases[] = {
      {"Foo", "<Foo>"},
      {"_ada_Foo", "<Foo>"},
      {"pkg__procE", "<pkg__procE>"},
      {"<pkg__proc>", "<pkg__proc>"},
      {"", "<>"},
      {"pkg__typeSRx", "<pkg__typeSRx>"},
      {"pkg__typeSX", "<pkg__typeSX>"},
      {"pkg__typeDX", "<pkg__typeDX>"},
      {"pkg____x", "<pkg____x>"},
      {"pkg___foo", "<pkg___foo>"},
      {"pkg__procNx", "<pkg__procNx>"},
      {"pkg__proc_E12", "<pkg__proc_E12>"},
      {"pkg__proc.x", "<pkg__proc.x>"},
      {"pkg__proc__2x", "<pkg__proc__2x>"},
      {"pkg__taskTKx", "<pkg__taskTKx>"},
      {"pkg__Ofoo", "<pkg__Ofoo>"},
      {"pkg__", "<pkg__>"},
      {"pkg_", "<pkg_>"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(ada(in), out) << in;
}

// Stream attributes on a long name: a buffer sized from the name alone
// would be too small.
TEST(AdaDemangle, LongResultFitsTheBuffer)
{
  std::string name, want;
  for (int i = 0; i < 200; i++) {
    // The first round adds "x" and the other 199 add an operator, which takes 6 characters both
    // encoded and decoded. Only the final "SO" grows, from 2 characters to the 7 of "'Output", so
    // a name of 1197 characters gives a result of 1202.
    name += i ? "__Oand" : "x";
    want += i ? ".\"and\"" : "x";
  }
  EXPECT_EQ(ada(name + "SO"), want + "'Output");
}

}  // namespace
