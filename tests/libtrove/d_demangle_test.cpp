// D symbols: tables of mangled name -> text, built from the D mangling
// grammar by hand, plus the guards against names that lie about lengths
// or nest without end.
#include <trove/demangle.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string demangle(const std::string &name)
{
  std::unique_ptr<char, decltype(&std::free)> r(dlang_demangle(name.c_str(), 0), &std::free);
  return r ? std::string(r.get()) : std::string("<null>");
}

// An identifier with its length in front, for template instances whose
// length is tedious to count.
std::string L(const std::string &s)
{
  return std::to_string(s.size()) + s;
}

struct dcase {
  std::string mangled;
  const char *expected;
};

void check(const std::vector<dcase> &cases)
{
  for (const auto &c : cases)
    EXPECT_EQ(demangle(c.mangled), c.expected) << c.mangled;
}

TEST(DDemangle, NamesAndSpecialSymbols)
{
  check({
      {"_Dmain", "D main"},
      {"_D3foo3barFiZv", "foo.bar(int)"},
      {"_D3foo3bari", "foo.bar"},
      {"_D3foo3barZ", "foo.bar"},
      {"_D3foo3bar6__initZ", "initializer for foo.bar"},
      {"_D3foo3Bar7__ClassZ", "ClassInfo for foo.Bar"},
      {"_D3foo3Bar6__vtblZ", "vtable for foo.Bar"},
      {"_D3foo1I11__InterfaceZ", "Interface for foo.I"},
      {"_D3foo12__ModuleInfoZ", "ModuleInfo for foo"},
      {"_D3foo3Bar6__ctorMFiZC3foo3Bar", "foo.Bar.this(int)"},
      {"_D3foo3Bar6__dtorMFZv", "foo.Bar.~this()"},
      {"_D3foo3Bar10__postblitMFZv", "foo.Bar.this(this)"},
      {"_D3foo03barFZv", "foo.bar()"},             // anonymous symbol between
      {"_D3foo3barFZ3bazFZv", "foo.bar().baz()"},  // nested function
      {"_D1a1bxi", "a.b"},                         // a const variable
  });
}

TEST(DDemangle, ThisModifiersAndParameters)
{
  check({
      {"_D3foo3Bar3bazMxFZv", "foo.Bar.baz() const"},
      {"_D3foo3Bar3bazMyFZv", "foo.Bar.baz() immutable"},
      {"_D3foo3Bar3bazMOxFZv", "foo.Bar.baz() shared const"},
      {"_D3foo3Bar3bazMNgFZv", "foo.Bar.baz() inout"},
      {"_D3foo3barFiYv", "foo.bar(int, ...)"},
      {"_D3foo3barFYv", "foo.bar(...)"},
      {"_D3foo3barFAiXv", "foo.bar(int[]...)"},
      {"_D3foo3barUiZv", "foo.bar(int)"},
      {"_D3foo3barFNaNbNiNfiZv", "foo.bar(int)"},
      {"_D1a1bFJiKkLlMiNkiZv", "a.b(out int, ref uint, lazy long, scope int, return int)"},
  });
}

TEST(DDemangle, Types)
{
  check({
      {"_D1a1bFvghstikmlfdeopjqrcbauwZv",
       "a.b(void, byte, ubyte, short, ushort, int, uint, ulong, long, float, double, real, ifloat, idouble, "
       "ireal, cfloat, cdouble, creal, bool, char, wchar, dchar)"},
      {"_D1a1bFzizknZv", "a.b(cent, ucent, none)"},
      {"_D1a1bFAyaxPiOkNgiG16hHiAyaZv",
       "a.b(immutable(char)[], const(int*), shared(uint), inout(int), ubyte[16], immutable(char)[][int])"},
      {"_D1a1bFC3foo3BarS3foo1SE3foo1ET3foo1TI3foo1IZv", "a.b(foo.Bar, foo.S, foo.E, foo.T, foo.I)"},
      {"_D1a1bFB2iaZv", "a.b(Tuple!(int, char))"},
      {"_D1a1bFNhG4fZv", "a.b(__vector(float[4]))"},
      {"_D1a1bFPFZiZv", "a.b(int() function)"},
      {"_D1a1bFPUiZvZv", "a.b(extern(C) void(int) function)"},
      {"_D1a1bFPWZvPVZvPRZvPYZvZv",
       "a.b(extern(Windows) void() function, extern(Pascal) void() function, extern(C++) void() function, "
       "extern(Objective-C) void() function)"},
      {"_D1a1bFDFNaNbNcNdNeNfNiNjNliZvZv",
       "a.b(void(int) pure nothrow ref @property @trusted @safe @nogc return scope delegate)"},
      {"_D1a1bFDxFZvZv", "a.b(void() delegate const)"},
  });
}

TEST(DDemangle, TemplateInstances)
{
  check({
      {"_D3foo" + L("__T3barTiZ") + "3bazFZv", "foo.bar!(int).baz()"},
      {"_D" + L("__U3barTiTAyaZ") + "1xi", "bar!(int, immutable(char)[]).x"},
      {"_D" + L("__T3fooHTiZ") + "1xi", "foo!(int).x"},
      {"_D" + L("__T3fooS" + L("3bar3baz") + "Z") + "1xi", "foo!(bar.baz).x"},
      {"_D" + L("__T3fooS" + L("_D3bar3bazFZv") + "Z") + "1xi", "foo!(bar.baz()).x"},
      {"_D" + L("__T3fooS" + L(L("__T3barTiZ")) + "Z") + "1xi", "foo!(bar!(int)).x"},
      {"_D" + L("__T3fooTi") + "1xi", "<null>"},  // runs into the next name
      {"_D11__T3fooTiZ1xi", "<null>"},            // declared 11, holds 10
      {"_D10__T0fooTiZ1xi", "<null>"},
  });
}

TEST(DDemangle, TemplateValues)
{
  auto v = [](const std::string &arg) { return "_D" + L("__T1tV" + arg + "Z") + "1xi"; };
  check({
      {v("ii42"), "t!(42).x"},
      {v("iN42"), "t!(-42).x"},
      {v("ki42"), "t!(42u).x"},
      {v("hi7"), "t!(7u).x"},
      {v("li42"), "t!(42L).x"},
      {v("mi42"), "t!(42uL).x"},
      {v("bi1"), "t!(true).x"},
      {v("bi0"), "t!(false).x"},
      {v("ai97"), "t!('a').x"},
      {v("ai10"), "t!('\\x0a').x"},
      {v("ui1000"), "t!('\\u03e8').x"},
      {v("wi70000"), "t!('\\U00011170').x"},
      {v("Aaa3_616263"), "t!(\"abc\").x"},
      {v("Aaw3_0a2009"), "t!(\"\\n \\t\"w).x"},
      {v("Aad2_017f"), "t!(\"\\x01\\x7f\"d).x"},
      {v("Aaa2_6g"), "<null>"},
      {v("de1P0"), "t!(0x1.p0).x"},
      {v("deN18P1"), "t!(-0x1.8p1).x"},
      {v("deA2PN4"), "t!(0xA.2p-4).x"},
      {v("deNAN"), "t!(NaN).x"},
      {v("deINF"), "t!(Inf).x"},
      {v("deNINF"), "t!(-Inf).x"},
      {v("qc1P0c2P1"), "t!(0x1.p0+0x2.p1i).x"},
      {v("qc1P0"), "<null>"},
      {v("Pin"), "t!(null).x"},
      {v("AiA3i1i2i3"), "t!([1, 2, 3]).x"},
      {v("HiiA2i1i2i3i4"), "t!([1:2, 3:4]).x"},
      {v("S3foo1SS2i1i2"), "t!(foo.S(1, 2)).x"},
      {v("iX"), "<null>"},
  });
}

TEST(DDemangle, Refusals)
{
  check({
      {"", "<null>"},
      {"_D", "<null>"},
      {"_D3foo", "<null>"},
      {"_D3", "<null>"},
      {"_D0", "<null>"},
      {"foo", "<null>"},
      {"_Z1fv", "<null>"},
      {"_D3foo3barFiZvX", "<null>"},            // left over at the top level
      {"_D3fo", "<null>"},                      // length beyond the end
      {"_D99999999999999999999foo", "<null>"},  // does not fit 64 bits
      {"_D9223372036854775807xi", "<null>"},    // fits, far beyond the end
      {"_D3foo3barFNzZv", "<null>"},            // unknown attribute
      {"_D3foo3barFZQ", "<null>"},              // unknown type
      {"_D3foo3barFzxZv", "<null>"},
      {"_D3foo3barFNxZv", "<null>"},
  });
  EXPECT_EQ(dlang_demangle(nullptr, 0), nullptr);
}

// Every prefix of a valid name, and every name cut short inside a length,
// must be read within the string (the sanitizer tree checks the reads).
TEST(DDemangle, TruncatedNamesStayInside)
{
  const std::string names[] = {
      "_D" + L("__T1tVAaa3_616263Z") + "1xi",
      "_D" + L("__T1tVdeN18P1Z") + "1xi",
      "_D" + L("__T3fooS" + L("_D3bar3bazFZv") + "Z") + "1xi",
      "_D1a1bFDFNaNbiZvHiAyaPUiZvZv",
      "_D3foo3Bar10__postblitMFZv",
      "_D3foo3bar6__initZ",
      "_D" + L("__T1tVHiiA2i1i2i3i4Z") + "1xi",
  };
  for (const auto &n : names)
    for (size_t len = 0; len < n.size(); len++) {
      // A heap copy of exactly len bytes plus the terminator.
      std::unique_ptr<char[]> buf(new char[len + 1]);
      std::memcpy(buf.get(), n.data(), len);
      buf[len] = 0;
      std::free(dlang_demangle(buf.get(), 0));
    }
  SUCCEED();
}

TEST(DDemangle, DeepNestingFailsCleanly)
{
  std::string deep = "_D1a1bF" + std::string(200000, 'A') + "iZv";
  EXPECT_EQ(demangle(deep), "<null>");
  std::string shallow = "_D1a1bF" + std::string(50, 'A') + "iZv";
  std::string want = "a.b(int";
  for (int i = 0; i < 50; i++)
    want += "[]";
  EXPECT_EQ(demangle(shallow), want + ")");
}

// Symbol arguments re-read their text once per split of their length
// digits ("199" reads the instance after it as 99 and as 9 characters
// long), so nested ones multiply: 2^40 reads here without the step budget,
// a quick failure with it.
TEST(DDemangle, NestedSplitSearchEnds)
{
  std::string inner = "1xi";
  for (int i = 0; i < 40; i++)
    inner = "__T1tS199" + inner + "Z";
  std::string name = "_D" + L(inner) + "1xi" + std::string(1000, 'i');
  EXPECT_EQ(demangle(name), "<null>");
}

// After a name, a calling convention may start a nested function's
// parameters, so the reader tries them and, when no name follows, reads
// the same text again as what it is; a parameter list of struct types each
// followed by a function type nests those tries: 2^40 reads here.
TEST(DDemangle, NestedFunctionLookaheadEnds)
{
  std::string name = "_D1a1bF";
  for (int i = 0; i < 40; i++)
    name += "S1aR";
  EXPECT_EQ(demangle(name + "ZvZv"), "<null>");
}

}  // namespace
