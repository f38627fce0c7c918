// The Itanium demangler's limits, callback and allocation behaviour, the
// constructor/destructor queries and the tree-level interface.
#include <trove/cp-demangle.h>
#include <trove/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int P = DEMANGLE_PARAMS | DEMANGLE_ANSI;

std::string show(char *s)
{
  std::string r = s ? s : "(null)";
  std::free(s);
  return r;
}

std::string rep(const std::string &s, size_t n)
{
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++)
    r += s;
  return r;
}

// _Z<len><id>v: a function whose name has the given length.
std::string function_named(size_t idlen)
{
  return "_Z" + std::to_string(idlen) + std::string(idlen, 'a') + "v";
}

// n nested function types: F F ... F v v E v E ... v E, each returning the
// next and taking void.
std::string nested_functions(size_t n)
{
  return rep("F", n) + "vvE" + rep("vE", n - 1);
}

TEST(CpDemangleLimits, LengthLimit)
{
  std::string n1024 = function_named(1017);
  std::string n1025 = function_named(1018);
  ASSERT_EQ(1024u, n1024.size());
  ASSERT_EQ(1025u, n1025.size());
  EXPECT_EQ(std::string(1017, 'a') + "()", show(cplus_demangle_v3(n1024.c_str(), P)));
  EXPECT_EQ("(null)", show(cplus_demangle_v3(n1025.c_str(), P)));
  EXPECT_EQ(std::string(1018, 'a') + "()", show(cplus_demangle_v3(n1025.c_str(), P | DEMANGLE_NO_RECURSE_LIMIT)));
  // Far beyond the limit, with the limit lifted.
  std::string big = function_named(200000);
  EXPECT_EQ(std::string(200000, 'a') + "()", show(cplus_demangle_v3(big.c_str(), P | DEMANGLE_NO_RECURSE_LIMIT)));
}

// Parses one type with the parse-state interface.
bool parses_as_type(const std::string &s, int options)
{
  demangle_parse_state ps;
  cplus_demangle_init_info(s.c_str(), options, s.size(), &ps);
  std::vector<demangle_component> comps(static_cast<size_t>(ps.num_comps));
  std::vector<demangle_component *> subs(static_cast<size_t>(ps.num_subs));
  ps.comps = comps.data();
  ps.subs = subs.data();
  return cplus_demangle_type(&ps) != nullptr && *ps.n == '\0';
}

TEST(CpDemangleLimits, FunctionTypeNesting)
{
  EXPECT_TRUE(parses_as_type(nested_functions(2049), 0));
  EXPECT_FALSE(parses_as_type(nested_functions(2050), 0));
  EXPECT_TRUE(parses_as_type(nested_functions(2050), DEMANGLE_NO_RECURSE_LIMIT));
  // The constructor query has no length limit, so the nesting limit shows.
  std::string ctor2049 = "_ZN1AI" + nested_functions(2049) + "EC1Ev";
  std::string ctor2050 = "_ZN1AI" + nested_functions(2050) + "EC1Ev";
  EXPECT_EQ(zun_v3_complete_object_ctor, is_zun_v3_mangled_ctor(ctor2049.c_str()));
  EXPECT_EQ(0, is_zun_v3_mangled_ctor(ctor2050.c_str()));
}

TEST(CpDemangleLimits, NativeStackGuard)
{
  // With the length limit lifted, deep nesting fails instead of exhausting
  // the stack, in the parser and in the printer.
  const int opts = P | DEMANGLE_NO_RECURSE_LIMIT;
  EXPECT_EQ("(null)", show(cplus_demangle_v3(("_Z1f" + rep("P", 200000) + "i").c_str(), opts)));
  EXPECT_EQ("(null)", show(cplus_demangle_v3(("_Z1f" + nested_functions(100000)).c_str(), opts)));
  EXPECT_EQ("(null)", show(cplus_demangle_v3(("_Z" + rep("Z1fvE", 100000) + "1x").c_str(), opts)));
  EXPECT_EQ("(null)",
            show(cplus_demangle_v3(("_Z1fI" + rep("I", 100000) + "i" + rep("E", 100001) + "v").c_str(), opts)));
  EXPECT_EQ("(null)", show(cplus_demangle_v3(("_Z1fIX" + rep("ng", 100000) + "Li1EEEvv").c_str(), opts)));
  EXPECT_EQ("(null)", show(cplus_demangle_v3(("_ZN1a" + rep("1a", 100000) + "Ev").c_str(), opts)));
  // The printing depth limit holds whatever the options: 1000 pointers
  // print, 1100 do not.
  std::string p1000 = "_Z1f" + rep("P", 1000) + "i";
  EXPECT_EQ("f(int" + rep("*", 1000) + ")", show(cplus_demangle_v3(p1000.c_str(), P)));
  EXPECT_EQ("(null)", show(cplus_demangle_v3(("_Z1f" + rep("P", 1100) + "i").c_str(), opts)));
  // The queries apply no length limit.
  EXPECT_EQ(0, is_zun_v3_mangled_ctor(("_ZN1AI" + rep("P", 500000) + "iEC1Ev").c_str()));
  EXPECT_EQ(0, is_zun_v3_mangled_dtor(("_Z" + rep("Z1fvE", 200000) + "N1AD1Ev").c_str()));
  EXPECT_EQ(zun_v3_complete_object_dtor, is_zun_v3_mangled_dtor(("_Z" + rep("Z1fvE", 100) + "N1AD1Ev").c_str()));
}

TEST(CpDemangleLimits, NoExponentialWork)
{
  // The template arguments after a template parameter in a conversion's
  // type are read ahead and, without a second list, read again; nested,
  // that doubles at every level.
  std::string lookahead = "_ZN1AcvT_" + rep("IT_", 40) + "i" + rep("E", 40) + "Ev";
  EXPECT_EQ("(null)", show(cplus_demangle_v3(lookahead.c_str(), P)));
  EXPECT_EQ(0, is_zun_v3_mangled_ctor(lookahead.c_str()));

  // Each parameter list names the previous function type twice, so the
  // text doubles at every level.
  auto seq = [](int k) {
    if (k == 0)
      return std::string("S_");
    std::string s;
    int v = k - 1;
    do {
      s.insert(s.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36]);
      v /= 36;
    } while (v);
    return "S" + s + "_";
  };
  std::string name = "_Z1fPi";
  for (int k = 1; k < 60; k++)
    name += "PFv" + seq(2 * k - 2) + seq(2 * k - 2) + "E";
  EXPECT_EQ("(null)", show(cplus_demangle_v3(name.c_str(), P)));
  // A few levels print in full.
  std::string small = "_Z1fPiPFvS_S_EPFvS1_S1_E";
  EXPECT_EQ("f(int*, void (*)(int*, int*), void (*)(void (*)(int*, int*), void (*)(int*, int*)))",
            show(cplus_demangle_v3(small.c_str(), P)));
}

struct Pieces {
  std::vector<std::string> parts;
  bool terminated = true;
  static void add(const char *s, size_t n, void *opaque)
  {
    auto *p = static_cast<Pieces *>(opaque);
    p->parts.emplace_back(s, n);
    if (s[n] != '\0')
      p->terminated = false;
  }
  std::string joined() const
  {
    std::string r;
    for (auto &s : parts)
      r += s;
    return r;
  }
};

TEST(CpDemangleCallback, PiecesOfAtMost255)
{
  // 300 + "()" characters: one full buffer, then the rest.
  std::string name = function_named(300);
  Pieces pc;
  ASSERT_EQ(1, cplus_demangle_v3_callback(name.c_str(), P, Pieces::add, &pc));
  ASSERT_EQ(2u, pc.parts.size());
  EXPECT_EQ(255u, pc.parts[0].size());
  EXPECT_EQ(47u, pc.parts[1].size());
  EXPECT_TRUE(pc.terminated);
  EXPECT_EQ(show(cplus_demangle_v3(name.c_str(), P)), pc.joined());

  // Exactly 255 characters arrive in one call.
  Pieces one;
  ASSERT_EQ(1, cplus_demangle_v3_callback(function_named(253).c_str(), P, Pieces::add, &one));
  ASSERT_EQ(1u, one.parts.size());
  EXPECT_EQ(255u, one.parts[0].size());

  // Many pieces.
  std::string many = "_Z1f" + rep("i", 300);
  Pieces pm;
  ASSERT_EQ(1, cplus_demangle_v3_callback(many.c_str(), P, Pieces::add, &pm));
  std::string expect = "f(int" + rep(", int", 299) + ")";
  EXPECT_EQ(expect, pm.joined());
  ASSERT_EQ((expect.size() + 254) / 255, pm.parts.size());
  for (size_t i = 0; i + 1 < pm.parts.size(); i++)
    EXPECT_EQ(255u, pm.parts[i].size());
}

TEST(CpDemangleCallback, TakenBackSeparatorAcrossAFlush)
{
  // The ", " before an empty pack is taken back even when it would fall at
  // the end of a full buffer.
  for (size_t idlen = 240; idlen < 260; idlen++) {
    std::string id(idlen, 'b');
    std::string name = "_Z1fIJEEv" + std::to_string(idlen) + id + "DpT_";
    Pieces pc;
    ASSERT_EQ(1, cplus_demangle_v3_callback(name.c_str(), P, Pieces::add, &pc)) << idlen;
    EXPECT_EQ("void f<>(" + id + ")", pc.joined()) << idlen;
    for (auto &s : pc.parts)
      EXPECT_LE(s.size(), 255u);
  }
}

TEST(CpDemangleCallback, FailuresAndJava)
{
  Pieces pc;
  EXPECT_EQ(0, cplus_demangle_v3_callback("_Z1fq", P, Pieces::add, &pc));
  EXPECT_TRUE(pc.parts.empty());
  EXPECT_EQ(0, cplus_demangle_v3_callback("i", P, Pieces::add, &pc));
  EXPECT_EQ(0, cplus_demangle_v3_callback(nullptr, P, Pieces::add, &pc));
  // A printing failure is reported; text already passed is not taken back.
  EXPECT_EQ(0, cplus_demangle_v3_callback("_Z1fT_", P, Pieces::add, &pc));

  Pieces pj;
  ASSERT_EQ(1, java_demangle_v3_callback("_ZN4java4lang6Object8hashCodeEJiv", Pieces::add, &pj));
  EXPECT_EQ("java.lang.Object.hashCode()int", pj.joined());
}

TEST(CpDemangleEntry, NullAndEmpty)
{
  EXPECT_EQ(nullptr, cplus_demangle_v3(nullptr, P));
  EXPECT_EQ(nullptr, cplus_demangle_v3("", P | DEMANGLE_TYPES));
  EXPECT_EQ(nullptr, java_demangle_v3(nullptr));
  EXPECT_EQ(0, is_zun_v3_mangled_ctor(nullptr));
  EXPECT_EQ(0, is_zun_v3_mangled_dtor(""));
}

TEST(CpDemangleEntry, ManyThreads)
{
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 2000; i++) {
        char *s = cplus_demangle_v3("_ZNSt3mapISsiSt4lessISsESaISt4pairIKSsiEEEixERS3_", P);
        if (s && std::strcmp(s, "std::map<std::string, int, std::less<std::string>, std::allocator<std::pair<"
                                "std::string const, int> > >::operator[](std::string const&)") == 0)
          ok[t]++;
        std::free(s);
      }
    });
  for (auto &th : threads)
    th.join();
  for (int n : ok)
    EXPECT_EQ(2000, n);
}

TEST(CpDemangleQueries, CtorAndDtorKinds)
{
  static const struct {
    const char *name;
    int ctor, dtor;
  } t[] = {
      {"_ZN3fooC1Ev", 1, 0},
      {"_ZN3fooC2Ev", 2, 0},
      {"_ZN3fooC3Ev", 3, 0},
      {"_ZN3fooC4Ev", 4, 0},
      {"_ZN3fooC5Ev", 5, 0},
      {"_ZN1BCI21AEi", 2, 0},
      {"_ZN3fooD0Ev", 0, 1},
      {"_ZN3fooD1Ev", 0, 2},
      {"_ZN3fooD2Ev", 0, 3},
      {"_ZN3fooD4Ev", 0, 4},
      {"_ZN3fooD5Ev", 0, 5},
      {"_ZN1AIiEC2Ev", 2, 0},
      {"_ZN1AIiED1Ev", 0, 2},
      {"_ZZ1fvEN1AC1Ev", 1, 0},
      {"_ZN1A1BC1ERKS0_", 1, 0},
      {"_ZNSsC1Ev", 1, 0},
      // Qualified names, local names, typed names and templates are looked
      // through; anything else is no constructor.
      {"_ZN3foo3barEv", 0, 0},
      {"_ZN1AIiE1fIiEEvv", 0, 0},
      {"_ZTV3foo", 0, 0},
      {"_ZN3fooD3Ev", 0, 0},
      {"_Z3foov", 0, 0},
      {"foo", 0, 0},
      {"_GLOBAL__I__ZN1AC1Ev", 0, 0},
  };
  for (const auto &c : t) {
    EXPECT_EQ(c.ctor, is_zun_v3_mangled_ctor(c.name)) << c.name;
    EXPECT_EQ(c.dtor, is_zun_v3_mangled_dtor(c.name)) << c.name;
  }
}

TEST(CpDemangleTables, Shapes)
{
  EXPECT_EQ(nullptr, cplus_demangle_operators[DEMANGLE_OPERATOR_COUNT].code);
  for (int i = 0; i < DEMANGLE_OPERATOR_COUNT; i++) {
    const demangle_operator_info &op = cplus_demangle_operators[i];
    EXPECT_EQ(op.len, static_cast<int>(std::strlen(op.name))) << op.code;
    EXPECT_EQ(2u, std::strlen(op.code));
  }
  EXPECT_STREQ("int", cplus_demangle_builtin_types['i' - 'a'].name);
  EXPECT_STREQ("decltype(nullptr)", cplus_demangle_builtin_types[32].name);
  EXPECT_EQ(nullptr, cplus_demangle_builtin_types['k' - 'a'].name);
  EXPECT_EQ('t', standard_subs[0].code);
  EXPECT_EQ(nullptr, standard_subs[0].ctor_name);
}

TEST(CpDemangleTables, EveryOperatorIsFound)
{
  // An operator name alone names a function: operator<text>().
  for (int i = 0; i < DEMANGLE_OPERATOR_COUNT; i++) {
    const demangle_operator_info &op = cplus_demangle_operators[i];
    if (std::strcmp(op.code, "li") == 0)
      continue;
    std::string name = std::string("_Z") + op.code + "v";
    std::string text = op.name;
    if (text.back() == ' ')
      text.pop_back();
    std::string expect = std::string("operator") + (text[0] >= 'a' && text[0] <= 'z' ? " " : "") + text + "()";
    EXPECT_EQ(expect, show(cplus_demangle_v3(name.c_str(), P))) << op.code;
  }
}

TEST(CpDemangleTree, FillAndPrint)
{
  demangle_component name, other, ctor, dtor, ext, qual;
  EXPECT_EQ(0, cplus_demangle_fill_name(nullptr, "x", 1));
  EXPECT_EQ(0, cplus_demangle_fill_name(&name, nullptr, 1));
  EXPECT_EQ(0, cplus_demangle_fill_name(&name, "x", 0));
  ASSERT_EQ(1, cplus_demangle_fill_name(&name, "foo", 3));
  ASSERT_EQ(1, cplus_demangle_fill_name(&other, "bar", 3));
  EXPECT_EQ(0, cplus_demangle_fill_ctor(&ctor, static_cast<zun_v3_ctor_kinds>(0), &name));
  EXPECT_EQ(0, cplus_demangle_fill_ctor(&ctor, static_cast<zun_v3_ctor_kinds>(6), &name));
  EXPECT_EQ(0, cplus_demangle_fill_ctor(&ctor, zun_v3_base_object_ctor, nullptr));
  ASSERT_EQ(1, cplus_demangle_fill_ctor(&ctor, zun_v3_base_object_ctor, &name));
  EXPECT_EQ(0, cplus_demangle_fill_dtor(&dtor, static_cast<zun_v3_dtor_kinds>(6), &name));
  ASSERT_EQ(1, cplus_demangle_fill_dtor(&dtor, zun_v3_deleting_dtor, &name));
  EXPECT_EQ(0, cplus_demangle_fill_extended_operator(&ext, -1, &other));
  EXPECT_EQ(0, cplus_demangle_fill_extended_operator(&ext, 1, nullptr));
  ASSERT_EQ(1, cplus_demangle_fill_extended_operator(&ext, 1, &other));

  qual.kind = DC_QUAL_NAME;
  qual.printing = 0;
  qual.u.binary.left = &name;
  qual.u.binary.right = &dtor;
  size_t alc = 99;
  char *s = cplus_demangle_print(0, &qual, 0, &alc);
  EXPECT_EQ("foo::~foo", std::string(s ? s : "(null)"));
  EXPECT_EQ(16u, alc);  // one piece of 9 characters: 2, 4, 8, 16
  std::free(s);
  // Pre-sized to the smallest power of two not below the estimate.
  s = cplus_demangle_print(0, &ext, 100, &alc);
  EXPECT_EQ("operator bar", std::string(s ? s : "(null)"));
  EXPECT_EQ(128u, alc);
  std::free(s);
  s = cplus_demangle_print(DEMANGLE_JAVA, &qual, 0, &alc);
  EXPECT_EQ("foo.~foo", std::string(s ? s : "(null)"));
  std::free(s);

  // A cast never prints on its own.
  demangle_component cast;
  cast.kind = DC_CAST;
  cast.printing = 0;
  cast.u.binary.left = &name;
  cast.u.binary.right = nullptr;
  EXPECT_EQ(nullptr, cplus_demangle_print(0, &cast, 10, &alc));
  EXPECT_EQ(0u, alc);
  // The last call comes even when nothing is left to pass.
  Pieces pc;
  EXPECT_EQ(0, cplus_demangle_print_callback(0, &cast, Pieces::add, &pc));
  ASSERT_EQ(1u, pc.parts.size());
  EXPECT_EQ("", pc.parts[0]);
  EXPECT_EQ(1, cplus_demangle_print_callback(0, &ctor, Pieces::add, &pc));
  EXPECT_EQ("foo", pc.joined());
}

TEST(CpDemangleTree, LargeOutputGrowsByDoubling)
{
  // Pieces of 255 and 47 characters: 256, then 512.
  demangle_parse_state ps;
  std::string name = function_named(300);
  size_t alc = 0;
  char *s = nullptr;
  cplus_demangle_init_info(name.c_str(), P, name.size(), &ps);
  std::vector<demangle_component> comps(static_cast<size_t>(ps.num_comps));
  std::vector<demangle_component *> subs(static_cast<size_t>(ps.num_subs));
  ps.comps = comps.data();
  ps.subs = subs.data();
  demangle_component *tree = cplus_demangle_mangled_name(&ps, 1);
  ASSERT_NE(nullptr, tree);
  s = cplus_demangle_print(P, tree, 0, &alc);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(302u, std::strlen(s));
  EXPECT_EQ(512u, alc);
  std::free(s);
  // The parse left the printing counts at 0, so the tree prints again.
  s = cplus_demangle_print(P, tree, 1000, &alc);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1024u, alc);
  std::free(s);
}

}  // namespace
