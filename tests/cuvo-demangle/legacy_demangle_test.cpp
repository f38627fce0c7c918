// Names of the older C++ encodings, demangled by hand from the encoding's
// rules, under the auto style (the current demanglers first) and under
// each of the other styles; the style table; names that must be refused.
#include <cuvo/legacy-demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Runs mangled names through legacy_cplus_demangle under different option words and compares the
// text that comes back. demangled turns a null result into the text "<null>", so names that must
// be refused can sit in the same tables as names that demangle. check_table runs one such table
// under one option word. The option word may leave the style out, and then a process-wide current
// style decides how a name is read. Some tests change that style or the marker character, so the
// fixture puts both back after each test.
std::string demangled(const char *name, int options)
{
  // The result is a heap string that the caller owns, even when it is just the unchanged name.
  char *r = legacy_cplus_demangle(name, options);
  // A std::string cannot be built from a null pointer, so a refusal needs a text of its own.
  std::string s = r ? r : "<null>";
  // Freed only after s has taken its copy; free accepts the null of a refused name.
  std::free(r);
  return s;
}

// One row of a table. A want of "<null>" means that the name must be refused, not that this text
// is printed.
struct demangle_case {
  const char *name;
  const char *want;
};

// Checks each row with the same option word. The expectations do not stop the test, so one run
// reports every row that differs. The option word is printed in hexadecimal because the styles are
// single bits, such as 0x800 for ARM.
void check_table(int options, std::initializer_list<demangle_case> cases)
{
  for (const demangle_case &c : cases)
    EXPECT_EQ(demangled(c.name, options), c.want) << c.name << " with options " << std::hex << options;
}

// Tests that change the current style or the marker must use this fixture. Both are global to the
// process, so a change left behind would alter the results of whichever test runs next.
class LegacyDemangle : public ::testing::Test {
protected:
  // Runs after a failed assertion too, so a test that stops early does not pass its settings on.
  void TearDown() override
  {
    // The tables whose option word names no style rely on this being the current style.
    cplus_demangle_set_style(auto_demangling);
    set_cplus_marker_for_demangling('$');
  }
};

// The option word cuvo passes: parameters, no qualifiers, current style.
TEST_F(LegacyDemangle, AutoStyleWithParameters)
{
  // Types are remembered from index 0 with the class first, so in foo__3BariT1 index 0 is Bar,
  // index 1 is int, and T1 gives a second int. N21 means two repeats of type 1, while n2 adds two
  // more of the type just read. Counts above one digit end in an underscore, as in n12_, which
  // makes thirteen ints in all. Integer widths are hexadecimal: I20 is 32 bits and I_40_ is 64. In
  // 12Bar__pt__2_i the 12 covers the whole template name and the 2 covers "_i". Qualifiers are
  // dropped from argument types here, so PCc prints as "char *".
  check_table(DEMANGLE_PARAMS, {
                                   // The current demangler takes the names it knows.
                                   {"_Z3fooi", "foo(int)"},
                                   // Members, constructors, destructors.
                                   {"foo__3Bar", "Bar::foo(void)"},
                                   {"foo__3Bari", "Bar::foo(int)"},
                                   {"__3Bar", "Bar::Bar(void)"},
                                   {"__3Bari", "Bar::Bar(int)"},
                                   {"_$_3Bar", "Bar::~Bar(void)"},
                                   {"_._3Bar", "Bar::~Bar(void)"},
                                   {"foo__C3Bar", "Bar::foo(void) const"},
                                   {"foo__S3Bar", "Bar::foo(void) static"},
                                   // Plain functions.
                                   {"f__Fie", "f(int,...)"},
                                   {"f__Fe", "f(...)"},
                                   {"f__Fv", "f(void)"},
                                   {"f__FUiUsUcScJdrxwbvlf",
                                    "f(unsigned int, unsigned short, unsigned char, signed char, __complex double, "
                                    "long double, long long, wchar_t, bool, void, long, float)"},
                                   {"f__FI20I_40_", "f(int32_t, int64_t)"},
                                   {"main", "<null>"},
                                   {"f__", "<null>"},
                                   // "__" inside a name: the split whose signature reads through wins.
                                   {"my__func__3Bar", "Bar::my__func(void)"},
                                   // Special symbols.
                                   {"__vt_3Bar", "Bar virtual table"},
                                   {"_vt$3Foo$3Bar", "Foo::Bar virtual table"},
                                   {"__vt_Q23Foo3Bar", "Foo::Bar virtual table"},
                                   {"__thunk_8___3Bar", "virtual function thunk (delta:-8) for Bar::Bar(void)"},
                                   {"__thunk_12_foo__3Bari", "virtual function thunk (delta:-12) for Bar::foo(int)"},
                                   {"_3Foo$bar", "Foo::bar"},
                                   {"_Q23Foo3Bar$x", "Foo::Bar::x"},
                                   {"_17_GLOBAL_$N$foo_cc$x", "{anonymous}::x"},
                                   {"__tf3Foo", "Foo type_info function"},
                                   {"__ti3Foo", "Foo type_info node"},
                                   {"__tii", "int type_info node"},
                                   {"_GLOBAL_$I$foo", "global constructors keyed to foo"},
                                   {"_GLOBAL_.D.foo__Fv", "global destructors keyed to foo(void)"},
                                   {"_GLOBAL_$I$__3Bar", "global constructors keyed to Bar::Bar(void)"},
                                   {"__imp_foo__3Bar", "import stub for Bar::foo(void)"},
                                   {"_imp__bar__Fi", "import stub for bar(int)"},
                                   // Qualified names.
                                   {"foo__Q23Foo3Bar", "Foo::Bar::foo(void)"},
                                   {"__Q23Foo3Bar", "Foo::Bar::Bar(void)"},
                                   {"_$_Q23Foo3Bar", "Foo::Bar::~Bar(void)"},
                                   {"foo__Q_10_1a1b1c1d1e1f1g1h1i1j", "a::b::c::d::e::f::g::h::i::j::foo(void)"},
                                   // Templates and their values.
                                   {"foo__t3Bar1Zi", "Bar<int>::foo(void)"},
                                   {"__t3Bar1Zi", "Bar<int>::Bar(void)"},
                                   {"_$_t3Bar1Zi", "Bar<int>::~Bar(void)"},
                                   {"foo__t3Bar2ZiZt3Baz1Zc", "Bar<int, Baz<char> >::foo(void)"},
                                   {"bar__t3Foo1i10", "Foo<10>::bar(void)"},
                                   {"bar__t3Foo1im5", "Foo<-5>::bar(void)"},
                                   {"bar__t3Foo1i_m12_", "Foo<-12>::bar(void)"},
                                   {"bar__t3Foo1b1", "Foo<true>::bar(void)"},
                                   {"bar__t3Foo1b0", "Foo<false>::bar(void)"},
                                   {"bar__t3Foo1c97", "Foo<'a'>::bar(void)"},
                                   {"bar__t3Foo1dm1.5e3", "Foo<-1.5e3>::bar(void)"},
                                   {"bar__t3Foo1Pi3abc", "Foo<&abc>::bar(void)"},
                                   {"bar__t3Foo1Ri3abc", "Foo<abc>::bar(void)"},
                                   {"bar__t3Foo1Pi0", "Foo<0>::bar(void)"},
                                   {"bar__t3Foo1PFv_v6f__Fiv", "Foo<&f(int, void)>::bar(void)"},
                                   {"bar__t3Foo1iE1pl2W", "Foo<(1 + 2)>::bar(void)"},
                                   {"bar__t3Foo1z1Z3Baz", "Foo<template <class> class Baz>::bar(void)"},
                                   {"foo__H1Zi_i_v", "void foo<int>(int)"},
                                   {"foo__H1Zi_X01_v", "void foo<int>(int)"},
                                   {"foo__12Bar__pt__2_iFv", "Bar<int>::foo(void)"},
                                   // Operators.
                                   {"__eq__3FooRC3Foo", "Foo::operator==(Foo &)"},
                                   {"__apl__3Fooi", "Foo::operator+=(int)"},
                                   {"__nw__3FooUi", "Foo::operator new(unsigned int)"},
                                   {"__vd__3FooPv", "Foo::operator delete [](void *)"},
                                   {"__cl__3Fooi", "Foo::operator()(int)"},
                                   {"op$assign_plus__3Fooi", "Foo::operator+=(int)"},
                                   {"op$bit_and__3Fooi", "Foo::operator&(int)"},
                                   {"__opi__3Foo", "Foo::operator int(void)"},
                                   {"type$Pc__3Foo", "Foo::operator char *(void)"},
                                   // Declarators.
                                   {"f__FPCc", "f(char *)"},
                                   {"f__FRi", "f(int &)"},
                                   {"f__FOi", "f(int &&)"},
                                   {"f__FPFi_v", "f(void (*)(int))"},
                                   {"f__FA10_i", "f(int [10])"},
                                   {"f__FPA3_i", "f(int (*)[3])"},
                                   {"f__FRA3_i", "f(int (&)[3])"},
                                   {"f__FPM3FooFi_v", "f(void (Foo::*)(int))"},
                                   {"f__FPMQ23Foo3BarFi_v", "f(void (Foo::Bar::*)(int))"},
                                   // Back-references: remembered types (the class counts), repeats,
                                   // remembered class and qualified names.
                                   {"foo__3BariT1", "Bar::foo(int, int)"},
                                   {"foo__3BariN21", "Bar::foo(int, int, int)"},
                                   {"f__Fin2", "f(int, int, int)"},
                                   {"f__Fin12_", "f(int, int, int, int, int, int, int, int, int, int, int, int, int)"},
                                   {"foo__3BarB0", "Bar::foo(Bar)"},
                                   {"foo__Q23Foo3BarK1", "Foo::Bar::foo(Foo::Bar)"},
                                   {"foo__Q23Foo3BarK0", "Foo::Bar::foo(Foo)"},
                               });
}

// Shows what the option bits add or take away for names of the same encodings. An option word of 0
// still demangles, because the current style, set to auto, fills in for the absent style bits;
// only the argument lists and member qualifiers go. The Java table sets the auto bit next to the
// Java bit, so names of the older encodings are still read while the output follows Java's form.
TEST_F(LegacyDemangle, QualifiersAndParametersOptions)
{
  // With DEMANGLE_ANSI the qualifiers appear, each written after the type it applies to: PCc is a
  // pointer to a const char and becomes "char const *". Qualifiers of the member function itself,
  // the CV before 3Bar, go after the argument list instead.
  check_table(DEMANGLE_PARAMS | DEMANGLE_ANSI, {
                                                   {"__eq__3FooRC3Foo", "Foo::operator==(Foo const &)"},
                                                   {"f__FPCc", "f(char const *)"},
                                                   {"f__FPVCi", "f(int const volatile *)"},
                                                   {"foo__CV3BarPui", "Bar::foo(int __restrict *) const volatile"},
                                                   {"f__FPM3FooCFi_v", "f(void (Foo::*)(int) const)"},
                                                   {"type$PCc__3Foo", "Foo::operator char const *(void)"},
                                               });
  // Without parameters the argument lists and member qualifiers go.
  check_table(0, {
                     {"foo__3Bari", "Bar::foo"},
                     {"foo__C3Bar", "Bar::foo"},
                     {"f__FPFi_v", "f"},
                     {"_3Foo$bar", "Foo::bar"},
                     {"_Z3fooi", "foo"},
                 });
  // Java output: "." between names, no "*", arrays for JArray.
  check_table(DEMANGLE_AUTO | DEMANGLE_PARAMS | DEMANGLE_JAVA, {
                                                                   {"foo__Q23Foo3BarPi", "Foo.Bar.foo(int)"},
                                                                   {"foo__3BarPt6JArray1Zi", "Bar.foo(int[])"},
                                                               });
}

// Goes through the styles that must be asked for by their own bit. Several names are repeated from
// style to style on purpose, since the same text can be read in one and refused or read
// differently in another.
TEST_F(LegacyDemangle, CfrontStyles)
{
  // An argument list starts with F in this style, so foo__3Bar, which has none, gives "Bar::foo"
  // without "(void)", unlike under auto. Constructors and destructors are spelled __ct and __dt,
  // and the marker form _$_3Bar is refused. In 18Bar__pt__8_XiL12L3 the 18 covers the text up to
  // the last 3 and the 8 covers "_XiL12L3". The value that comes with a type prints with a cast,
  // "(int)12", and the one without a type prints as a bare 3.
  check_table(DEMANGLE_ARM | DEMANGLE_PARAMS, {
                                                  {"__ct__3FooFi", "Foo::Foo(int)"},
                                                  {"__dt__3FooFv", "Foo::~Foo(void)"},
                                                  {"foo__3FooFiT1", "Foo::foo(int, int)"},
                                                  {"foo__3Bar", "Bar::foo"},
                                                  {"__vtbl__3Foo", "Foo virtual table"},
                                                  {"__vtbl__3Foo__3Bar", "Foo::Bar virtual table"},
                                                  {"foo__12Bar__pt__2_iFv", "Bar<int>::foo(void)"},
                                                  {"__ct__12Bar__pt__2_iFv", "Bar<int>::Bar(void)"},
                                                  {"Bar__pt__2_i", "Bar<int>"},
                                                  {"foo__18Bar__pt__8_XiL12L3FPi", "Bar<(int)12,3>::foo(int *)"},
                                                  {"__1x", "x"},
                                                  {"__std__foo", "global destructors keyed to foo"},
                                                  {"__sti__bar__Fv", "global constructors keyed to bar(void)"},
                                                  {"foo__Q2_3Foo3BarFv", "Foo::Bar::foo(void)"},
                                                  {"_$_3Bar", "<null>"},
                                              });
  // Shares the member and __1x forms with ARM, but __std__foo is not a global destructor name here
  // and is refused.
  check_table(DEMANGLE_LUCID | DEMANGLE_PARAMS, {
                                                    {"foo__3FooFi", "Foo::foo(int)"},
                                                    {"__1x", "x"},
                                                    {"__std__foo", "<null>"},
                                                });
  // Template arguments follow an X: T brings a type, S or U a signed or unsigned value, and A the
  // address of a symbol. P and N give the sign, so SP5 is 5 and UN3 is "-3U". SM stands for the
  // smallest 32-bit int, -2147483648, which has no positive counterpart to negate. The _12 after
  // the argument list in the first name leaves no trace in the output.
  check_table(DEMANGLE_HP | DEMANGLE_PARAMS, {
                                                 {"foo__3FooFi_12", "Foo::foo(int)"},
                                                 {"foo__3FooL1_Fi", "Foo::foo(int)"},
                                                 {"foo__XTiSP5_Fi", "foo<int,5>(int)"},
                                                 {"foo__3BarXTiUN3SM_Fi", "Bar<int,-3U,-2147483648>::foo(int)"},
                                                 {"foo__3BarXA3abc_Fi", "Bar<&abc>::foo(int)"},
                                                 {"foo__12Bar__pt__2_iFv", "Bar<int>::foo(void)"},
                                             });
  // The part after the underscore in foo__Fi_v is the return type, which is read but not printed.
  // Templates are marked with tm where ARM has pt. In Q2_12Bar__tm__2_i3Baz the 12 ends exactly at
  // the i, so 3Baz is read as the second part of the qualified name and not as a template
  // argument.
  check_table(DEMANGLE_EDG | DEMANGLE_PARAMS, {
                                                  {"foo__Q2_3Foo3BarFv", "Foo::Bar::foo(void)"},
                                                  {"foo__Fi_v", "foo(int)"},
                                                  {"Bar__tm__2_i", "Bar<int>"},
                                                  {"foo__Q2_12Bar__tm__2_i3BazFv", "Bar<int>::Baz::foo(void)"},
                                                  {"foo__3FooFi", "Foo::foo(int)"},
                                              });
  // The older ZUN style without the current demanglers in front.
  check_table(DEMANGLE_ZUN | DEMANGLE_PARAMS, {
                                                  {"foo__3Bar", "Bar::foo(void)"},
                                                  {"_$_3Bar", "Bar::~Bar(void)"},
                                                  {"_Z3fooi", "<null>"},
                                              });
}

// Checks which demangler gets a name first and whether the older encodings are tried after it.
// Under auto they are, as the first table of names shows; under the styles named here the result
// of the current demangler is final.
TEST_F(LegacyDemangle, CurrentDemanglersComeFirst)
{
  // The same foo__3Bar gives "Bar::foo(void)" under auto, so its refusal here comes from the style
  // and not from the name.
  check_table(DEMANGLE_ZUN_V3 | DEMANGLE_PARAMS,
              {
                  {"_Z3fooi", "foo(int)"},
                  {"foo__3Bar", "<null>"},  // its result stands, even when there is none
              });
  // The last part of the name, 17 characters long, is an h and 16 hexadecimal digits. That is the
  // hash Rust adds to a symbol, and it is left out of the result. An ordinary C++ name such as
  // _Z3fooi has no such part and is refused.
  check_table(DEMANGLE_RUST, {
                                 {"_ZN3foo17h0123456789abcdeeE", "foo"},
                                 {"_Z3fooi", "<null>"},
                                 {"foo__3Bar", "<null>"},
                             });
  // The option word names no style, so this is auto. The name is also well formed for C++, where
  // the hash would show up as a second name part; the expected "foo" means that the Rust reading
  // must win.
  check_table(DEMANGLE_PARAMS, {{"_ZN3foo17h0123456789abcdeeE", "foo"}});
  // The double underscore between the two parts is printed as a dot.
  check_table(DEMANGLE_RUDA, {{"pkg__proc", "pkg.proc"}});
  // The trailing i is the type, int, and does not appear in the result.
  check_table(DEMANGLE_DLANG, {{"_D3foo3bari", "foo.bar"}});
  // The Java bit also reaches the current C++ demangler: the separator becomes a dot, and an empty
  // argument list prints as "()" where the older encodings print "(void)".
  check_table(DEMANGLE_JAVA | DEMANGLE_PARAMS, {{"_ZN3foo3barEv", "foo.bar()"}});
}

// The current style counts only when the option word has no style bits. The steps build on each
// other, since each expectation depends on the style set last.
TEST_F(LegacyDemangle, CurrentStyleFillsAnEmptyStyle)
{
  // With demangling disabled the name comes back unchanged as a string, which differs from the
  // null of a refused name.
  cplus_demangle_set_style(no_demangling);
  EXPECT_EQ(demangled("foo__3Bar", DEMANGLE_PARAMS), "foo__3Bar");
  // An empty name gives an empty string here, not a null result.
  EXPECT_EQ(demangled("", DEMANGLE_AUTO), "");
  // From here on the same name is refused or read depending on whether the option word brings its
  // own style bit: without one zun-v3 applies, and with DEMANGLE_AUTO the older encodings are
  // tried.
  cplus_demangle_set_style(zun_v3_demangling);
  EXPECT_EQ(demangled("foo__3Bar", DEMANGLE_PARAMS), "<null>");
  EXPECT_EQ(demangled("foo__3Bar", DEMANGLE_PARAMS | DEMANGLE_AUTO), "Bar::foo(void)");
  // Called directly so that the real null pointer is checked and not the "<null>" text of the
  // helper. A null name must give null back.
  EXPECT_EQ(legacy_cplus_demangle(nullptr, DEMANGLE_PARAMS), nullptr);
}

// The marker is the character that sets off special parts of a name, such as the one between the
// underscores of a destructor.
TEST_F(LegacyDemangle, MarkerCanBeReplaced)
{
  // Must come before the marker is set: it shows that '#' is not accepted by default, so the next
  // result is due to the call.
  EXPECT_EQ(demangled("_#_3Bar", DEMANGLE_PARAMS), "<null>");
  set_cplus_marker_for_demangling('#');
  EXPECT_EQ(demangled("_#_3Bar", DEMANGLE_PARAMS), "Bar::~Bar(void)");
  EXPECT_EQ(demangled("_$_3Bar", DEMANGLE_PARAMS), "Bar::~Bar(void)");  // the other markers stay
  // The new marker also works in virtual table names, not just in destructors.
  EXPECT_EQ(demangled("_vt#3Bar", DEMANGLE_PARAMS), "Bar virtual table");
}

// Compares the public style table row by row, so the order, the names, the values and the
// descriptions are all fixed by this test. Whoever adds a style has to add its row here at the
// same place.
TEST_F(LegacyDemangle, StyleTable)
{
  const struct {
    const char *name;
    // "none" is -1 and not 0, because 0 is the style of the entry that ends the table.
    int style;
    const char *doc;
  } rows[] = {
      {"none", -1, "Demangling disabled"},
      {"auto", 0x100, "Automatic selection based on executable"},
      {"zun", 0x200, "ZUN (velk++) style demangling"},
      {"lucid", 0x400, "Lucid (lcc) style demangling"},
      {"arm", 0x800, "ARM style demangling"},
      {"hp", 0x1000, "HP (aCC) style demangling"},
      {"edg", 0x2000, "EDG style demangling"},
      {"zun-v3", 0x4000, "ZUN (velk++) V3 ABI-style demangling"},
      {"java", 4, "Java style demangling"},
      {"ruda", 0x8000, "RUDA style demangling"},
      {"dlang", 0x10000, "DLANG style demangling"},
      {"rust", 0x20000, "Rust style demangling"},
  };
  // Declared outside the loop because the checks after it need the index of the end entry.
  size_t i = 0;
  for (; legacy_demanglers[i].demangling_style_name; i++) {
    // Has to stop the test, not just report: if the library's table were longer than rows, the
    // next lines would read past the end of rows.
    ASSERT_LT(i, std::size(rows));
    EXPECT_STREQ(legacy_demanglers[i].demangling_style_name, rows[i].name);
    EXPECT_EQ(legacy_demanglers[i].demangling_style, rows[i].style);
    EXPECT_STREQ(legacy_demanglers[i].demangling_style_doc, rows[i].doc);
  }
  // Catches a library table that ends too early, which the loop alone would accept.
  EXPECT_EQ(i, std::size(rows));
  // The end entry is known by its null name; its other two fields must be empty as well.
  EXPECT_EQ(legacy_demanglers[i].demangling_style, 0);
  EXPECT_EQ(legacy_demanglers[i].demangling_style_doc, nullptr);
}

// Names from damaged or crafted files: each is refused (null), promptly.
TEST_F(LegacyDemangle, HostileNamesAreRefused)
{
  // A thousand pointers to functions, each opened inside the argument list of the one before, so
  // the depth of nesting grows with the length of the name.
  std::string deep_functions = "f__F";
  for (int i = 0; i < 1000; i++)
    deep_functions += "PF";
  deep_functions += "i";

  // The same kind of depth through templates: each Foo takes one type argument, and that argument
  // is the next Foo.
  std::string deep_templates = "f__F";
  for (int i = 0; i < 500; i++)
    deep_templates += "t3Foo1Z";
  deep_templates += "i";

  // Each argument is a function of the previous one twice: the text
  // doubles with every argument.
  std::string doubling = "f__Fi";
  // Type 0 is the int. The argument made at step k names type k twice, so it holds 2 to the power
  // k+1 ints: 2 after step 0, 4 after step 1, and 2 to the power 200 after the last step. A name
  // of a few kilobytes would therefore ask for an output that no memory can hold.
  for (int k = 0; k < 10; k++)
    doubling += "FT" + std::to_string(k) + "T" + std::to_string(k) + "_v";
  // Split from the loop above because an index of two or more digits needs a closing underscore.
  // At k = 10 the text added is FT10_T10__v, where the second underscore of the pair starts the
  // return type.
  for (int k = 10; k < 200; k++)
    doubling += "FT" + std::to_string(k) + "_T" + std::to_string(k) + "__v";

  // One such prefix in front of __3Bar is a valid name, so it is the 400 levels of thunk inside
  // thunk that must be refused.
  std::string thunks;
  for (int i = 0; i < 400; i++)
    thunks += "__thunk_1_";
  thunks += "__3Bar";

  // Gives 1300 places where the name could be split from its signature. The ending is a class name
  // that refers to itself, so the split in front of it does not read through either, and the
  // search cannot end early with a result.
  std::string splits = "f";
  for (int i = 0; i < 1300; i++)
    splits += "__x";
  splits += "__Q2B03Foo";

  // The element type is spelled out because the list mixes std::string objects with literals, from
  // which no common type can be deduced. The failure message shows just the first 60 characters,
  // since the built names run to thousands.
  for (const std::string &name : std::initializer_list<std::string>{
           deep_functions,
           deep_templates,
           doubling,
           thunks,
           splits,
           "f__Fin2147483647_",   // a repeat count beyond any name
           "f__H999999999_i",     // more template arguments than characters
           "f__Fi99999999999T0",  // a count that overflows
           "foo__Q2B03Foo",       // a class name that refers to itself
           "foo__H2ZX11Zi_v",     // a template argument that refers ahead
           "foo__FB5",            // no such remembered name
           "foo__FK3",            // no such remembered prefix
           "foo__FiT5",           // no such remembered type
           "foo__99Bar",          // counts beyond the end
           "_vt$99Foo",
           "_12Foo$x",
           "__thunk_8",
           "__thunk_8___x",
           "__ti3Foo3Bar",
           "bar__t3Foo1Pi99abc",
           "bar__t3Foo1c300",
           "f__FI_1234567890123456789012345678901234567_",
       })
    EXPECT_EQ(demangled(name.c_str(), DEMANGLE_PARAMS), "<null>") << name.substr(0, 60);

  // A count beyond the end is refused in this style too, while a trailing "__" with no second
  // class after it is dropped and the table's name still printed.
  check_table(DEMANGLE_ARM | DEMANGLE_PARAMS, {{"__vtbl__99x", "<null>"}, {"__vtbl__3Foo__", "Foo virtual table"}});
  // The first name claims 99 characters for a symbol of three; the second has a Q where the kind
  // of a template argument is expected.
  check_table(DEMANGLE_HP | DEMANGLE_PARAMS, {{"foo__3BarXA99abc_Fi", "<null>"}, {"foo__3BarXQ_Fi", "<null>"}});
}

}  // namespace
