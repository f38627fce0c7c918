// Itanium C++ names and their demangled text, by grammar area.  Each
// expected text is worked out by hand from the grammar and printing rules.
#include <trove/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// P asks for parameter lists and qualifiers: _ZNK3foo3barEv gives "foo::bar() const" under P but
// "foo::bar" under 0. It also makes leftover input an error, so _Z1fvE fails under P, while option
// 0 stops after the name and returns "f".
constexpr int P = DEMANGLE_PARAMS | DEMANGLE_ANSI;
// Verbose spells out standard abbreviations: Ss prints as std::string under P and as the whole
// std::basic_string<...> under V.
constexpr int V = P | DEMANGLE_VERBOSE;

// Options belong to the row, not the table, so the same mangled name can appear twice with
// different expected results.
struct Case {
  const char *mangled;
  int options;
  const char *expected;  // null: does not demangle
};

// Maps null to a visible marker, so an expected failure and an expected text go through the same
// comparison, and std::string is not built from a null pointer. It copies and does not free, which
// leaves ownership of a demangled buffer with the caller.
std::string show(const char *s)
{
  return s ? s : "(null)";
}

// Demangles each row and compares the result. EXPECT rather than ASSERT lets later rows run after
// a mismatch and still reaches the free.
void check(const Case *cases, size_t n)
{
  for (size_t i = 0; i < n; i++) {
    const Case &c = cases[i];
    char *got = cplus_demangle_v3(c.mangled, c.options);
    // A failure is reported at this same source line for every table, so the message carries the
    // mangled name and options that identify the row.
    EXPECT_EQ(show(c.expected), show(got)) << c.mangled << " options " << c.options;
    // The comparison worked on copies, so the buffer can go now. Rows expecting a failure need no
    // branch, because free accepts null.
    std::free(got);
  }
}

// Takes the array itself, since the row count comes from sizeof; a pointer to the rows would
// compile and give a wrong count. Rows can be added without updating a number.
#define CHECK_TABLE(t) check(t, sizeof t / sizeof t[0])

TEST(CpDemangleNames, BasicEncodings)
{
  // Failing rows each break one rule: _Z5abcv claims five characters where only four remain, _Z0v
  // has a zero length, and _Z1fiX leaves an X unread. The _GLOBAL_ rows pin how narrow the
  // anonymous namespace match is: _GLOBAL__N_1 matches, but an A in place of the N, or an X in
  // place of the separator, keeps the name as written.
  static const Case t[] = {
      {"_Z1fv", P, "f()"},
      {"_Z1fi", P, "f(int)"},
      {"_Z1fic", P, "f(int, char)"},
      {"_Z1fiz", P, "f(int, ...)"},
      {"_Z1fv", 0, "f"},
      {"_Z1fvE", 0, "f"},
      {"_Z1fvE", P, nullptr},
      {"_Z1fiX", P, nullptr},
      {"_Z1x", P, "x"},
      {"_ZN3foo3barEv", P, "foo::bar()"},
      {"_ZNK3foo3barEv", P, "foo::bar() const"},
      {"_ZNK3foo3barEv", 0, "foo::bar"},
      {"_ZNVK3foo3barEv", P, "foo::bar() const volatile"},
      {"_ZSt4cout", P, "std::cout"},
      {"_ZN12_GLOBAL__N_13fooEv", P, "(anonymous namespace)::foo()"},
      {"_ZN12_GLOBAL__A_13fooEv", P, "_GLOBAL__A_1::foo()"},
      {"_ZN10_GLOBAL_XN3fooEv", P, "_GLOBAL_XN::foo()"},
      {"_ZN3foo3bar3bazEPKciRKSt6vectorIiSaIiEE", P,
       "foo::bar::baz(char const*, int, std::vector<int, std::allocator<int> > const&)"},
      {"_Z1fPKcPVKiPrPi", P, "f(char const*, int const volatile*, int* restrict*)"},
      {"_Z1fRKiOi", P, "f(int const&, int&&)"},
      {"_Z1fCdGf", P, "f(doublecomplex , floatimaginary )"},
      {"_Z1fu3foo", P, "f(foo)"},
      {"_Z1fU8__vectori", P, "f(int __vector)"},
      {"_Z1fDnDfDdDeDhDsDi", P, "f(decltype(nullptr), decimal32, decimal64, decimal128, half, char16_t, char32_t)"},
      {"_Z1fahstjlmxyno", P,
       "f(signed char, unsigned char, short, unsigned short, unsigned int, long, unsigned long, long long, "
       "unsigned long long, __int128, unsigned __int128)"},
      {"_Z1fbwgde", P, "f(bool, wchar_t, __float128, double, long double)"},
      {"_Z1fk", P, nullptr},
      {"_Z0v", P, nullptr},
      {"_Z5abcv", P, nullptr},
      {"_Z", P, nullptr},
      {"", P, nullptr},
      {"f", P, nullptr},
      {"_Y1fv", P, nullptr},
  };
  CHECK_TABLE(t);
}

TEST(CpDemangleNames, Operators)
{
  // Two rows need care. In cvT_IiE the conversion's target T_ comes before the argument list that
  // defines it, so it has to be resolved from the I...E that follows, giving "operator int<int>".
  // In v33foo1x the first 3 is an operand count and the second is the length of foo; 1x is then
  // the parameter type.
  static const Case t[] = {
      {"_ZN1AaSERKS_", P, "A::operator=(A const&)"},
      {"_ZN1AixEi", P, "A::operator[](int)"},
      {"_ZN1AclEv", P, "A::operator()()"},
      {"_ZN1AplERKS_", P, "A::operator+(A const&)"},
      {"_ZNK1AngEv", P, "A::operator-() const"},
      {"_ZN1AlSEi", P, "A::operator<<=(int)"},
      {"_ZN1AptEv", P, "A::operator->()"},
      {"_ZN1AcmEi", P, "A::operator,(int)"},
      {"_ZdlPv", P, "operator delete(void*)"},
      {"_ZdaPv", P, "operator delete[](void*)"},
      {"_Znwm", P, "operator new(unsigned long)"},
      {"_Znam", P, "operator new[](unsigned long)"},
      {"_ZN1AcviEv", P, "A::operator int()"},
      {"_ZN1AcvPKcEv", P, "A::operator char const*()"},
      {"_ZN1AcvT_IiEEv", P, "A::operator int<int>()"},
      {"_Zli2_kPKc", P, "operator\"\" _k(char const*)"},
      {"_Zv33foo1x", P, "operator foo(x)"},
      {"_ZN1AqqEv", P, nullptr},
  };
  CHECK_TABLE(t);
}

// The expected texts depend on the order in which candidates are recorded. In PKc the builtin c is
// not recorded, "char const" comes first and its pointer second, so S_ is "char const", S0_ is
// "char const*" and S1_ fails.
TEST(CpDemangleNames, Substitutions)
{
  // The base-36 row counts candidates from zero: every pointer parameter adds its class and then
  // the pointer, so a is 0, a* is 1, and so on up to f at 10 and f* at 11. S_ is 0 and S0_ is 1,
  // hence S9_ is 10 and SA_ is 11. Plain Ss is not recorded, so S_ after it has nothing to name,
  // while SaIcE is recorded and can be repeated.
  static const Case t[] = {
      // S_ is the first candidate recorded, S0_ the second ...
      {"_Z1fPKcS_", P, "f(char const*, char const)"},
      {"_Z1fPKcS0_", P, "f(char const*, char const*)"},
      {"_Z1fPKcS1_", P, nullptr},
      {"_ZN1A1B1fES0_", P, "A::B::f(A::B)"},
      {"_ZN1A1B1fES_", P, "A::B::f(A)"},
      {"_Z1fN1A1BES_S0_", P, "f(A::B, A, A::B)"},
      {"_Z1fIiEvT_S_", P, "void f<int>(int, f)"},
      // Base-36 sequence ids: S9_ is candidate 10, SA_ candidate 11.
      {"_Z1fP1aP1bP1cP1dP1eP1fS9_SA_", P, "f(a*, b*, c*, d*, e*, f*, f, f*)"},
      {"_Z1fP1aSZZZZZZZZ_", P, nullptr},
      {"_Z1fP1aSa", P, "f(a*, std::allocator)"},
      {"_Z1fS", P, nullptr},
      {"_Z1fS0", P, nullptr},
      {"_Z1fSq", P, nullptr},
      // Standard substitutions, short and in full.
      {"_Z1fSs", P, "f(std::string)"},
      {"_Z1fSs", V, "f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >)"},
      {"_Z1fSiSoSd", P, "f(std::istream, std::ostream, std::iostream)"},
      {"_Z1fSiSoSd", V,
       "f(std::basic_istream<char, std::char_traits<char> >, std::basic_ostream<char, std::char_traits<char> >, "
       "std::basic_iostream<char, std::char_traits<char> >)"},
      {"_Z1fSaIcESbIcE", P, "f(std::allocator<char>, std::basic_string<char>)"},
      {"_Z1fSaIcES_", P, "f(std::allocator<char>, std::allocator<char>)"},
      {"_Z1fSsS_", P, nullptr},
      {"_ZNSt6vectorIiSaIiEE9push_backERKi", P, "std::vector<int, std::allocator<int> >::push_back(int const&)"},
      {"_ZNSt3mapISsiSt4lessISsESaISt4pairIKSsiEEEixERS3_", P,
       "std::map<std::string, int, std::less<std::string>, std::allocator<std::pair<std::string const, int> > "
       ">::operator[](std::string const&)"},
      // A constructor or destructor of a standard class names it in full.
      {"_ZNSsC1Ev", P, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
      {"_ZNSoD0Ev", P, "std::basic_ostream<char, std::char_traits<char> >::~basic_ostream()"},
      {"_ZNSaIcEC1Ev", P, "std::allocator<char>::allocator()"},
      {"_ZNSt8ios_base4InitC1Ev", P, "std::ios_base::Init::Init()"},
      {"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEED1Ev", P,
       "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::~basic_string()"},
  };
  CHECK_TABLE(t);
}

// A template function's encoding starts with its return type: in _Z1fIiEvT_ the v is the result
// and T_ the only parameter. A plain member of a class template, such as _ZN1AIiE1fEv, and a
// constructor carry none, so there v means an empty parameter list.
TEST(CpDemangleNames, Templates)
{
  // T_ is the first argument and T0_ the second, so T0_ with one argument fails. With several
  // argument lists the innermost is used: in _ZN1AIiE1fIcEEvT_ the parameter is char, from f, not
  // int, from A. Nested lists close with "> >", separated by a space.
  static const Case t[] = {
      {"_Z1fIiEvT_", P, "void f<int>(int)"},
      {"_Z1fIiEvT_", 0, "f<int>"},
      {"_Z1fIicEvT0_T_", P, "void f<int, char>(char, int)"},
      {"_Z1fIiEvT0_", P, nullptr},
      {"_Z1fIiEvTx_", P, nullptr},
      {"_ZN1AIiE1fIcEEvT_", P, "void A<int>::f<char>(char)"},
      {"_ZN1AIiE1fEv", P, "A<int>::f()"},
      {"_ZN1A1BIiE1CIcE1fIlEEvT_", P, "void A::B<int>::C<char>::f<long>(long)"},
      {"_Z1fI1AIiEEvT_", P, "void f<A<int> >(A<int>)"},
      {"_Z1fIN1A1BEEvv", P, "void f<A::B>()"},
      {"_ZN1AIiEC2Ev", P, "A<int>::A()"},
      {"_ZN1AIiED2Ev", P, "A<int>::~A()"},
      // A template template parameter with its own arguments.
      {"_Z1fI1AEvT_IiE", P, "void f<A>(A<int>)"},
      {"_Z1fIiEvPFT_vE", P, "void f<int>(int (*)())"},
      {"_ZNKSt8functionIFvvEEclEv", P, "std::function<void ()>::operator()() const"},
      {"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE12_M_constructIPKcEEvT_S8_St20forward_iterator_tag", P,
       "void std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_construct<char "
       "const*>(char const*, char const*, std::forward_iterator_tag)"},
      // An argument pack, empty or not.
      {"_Z1fIJidEEvv", P, "void f<int, double>()"},
      {"_Z1fIJEEvv", P, "void f<>()"},
      {"_Z1fIiJEEvv", P, "void f<int>()"},
      {"_ZN1AIJEE1fEv", P, "A<>::f()"},
      {"_Z1fI1AIS0_EEvv", P, "void f<A<A> >()"},
  };
  CHECK_TABLE(t);
}

TEST(CpDemangleNames, Literals)
{
  // The literal's type decides its form: integer types from int upwards print the number with a
  // suffix (5, 5u, 5l, 5ul, 5ll, 5ull), bool prints true or false for 1 and 0, and other types
  // fall back to a cast such as (char)65. Floating values stay as raw hex digits in brackets. A
  // leading n is the minus sign, and bool values other than 0 and 1 also use the cast form.
  static const Case t[] = {
      {"_Z3fooILi0EEvv", P, "void foo<0>()"},
      {"_Z1fILi5EEvv", P, "void f<5>()"},
      {"_Z1fILin5EEvv", P, "void f<-5>()"},
      {"_Z1fILj5EEvv", P, "void f<5u>()"},
      {"_Z1fILl5EEvv", P, "void f<5l>()"},
      {"_Z1fILln5EEvv", P, "void f<-5l>()"},
      {"_Z1fILm5EEvv", P, "void f<5ul>()"},
      {"_Z1fILx5EEvv", P, "void f<5ll>()"},
      {"_Z1fILy5EEvv", P, "void f<5ull>()"},
      {"_Z1fILb1EEvv", P, "void f<true>()"},
      {"_Z1fILb0EEvv", P, "void f<false>()"},
      {"_Z1fILb2EEvv", P, "void f<(bool)2>()"},
      {"_Z1fILbn1EEvv", P, "void f<(bool)-1>()"},
      {"_Z1fILc65EEvv", P, "void f<(char)65>()"},
      {"_Z1fILd3ff0000000000000EEvv", P, "void f<(double)[3ff0000000000000]>()"},
      {"_Z1fILfn40000000EEvv", P, "void f<(float)-[40000000]>()"},
      {"_Z1fIL1E1EEvv", P, "void f<(E)1>()"},
      {"_Z1fILDn0EEvv", P, "void f<(decltype(nullptr))0>()"},
      {"_Z1fILDnEEEvv", P, nullptr},
      {"_Z1fILiEEvv", P, nullptr},
      {"_Z1fILi5", P, nullptr},
      {"_Z1fIXadL_Z1gvEEEvv", P, "void f<&(g())>()"},
      {"_Z1fIXadL_ZN1A1gEvEEEvv", P, "void f<&A::g>()"},
      {"_Z1fIXadLZ1gvEEEvv", P, "void f<&(g())>()"},
      {"_Z1fIL_Z1xEEvv", P, "void f<x>()"},
  };
  CHECK_TABLE(t);
}

// A pointer to a function is printed inside the function's own text, between return type and
// parameters. For PFPFivEvE the outer pointer's function takes nothing and returns PFivE, so the
// two declarators nest as "int (*(*)())()".
TEST(CpDemangleNames, FunctionTypesAndMemberPointers)
{
  // A qualifier before F belongs to the function and prints after its parameters, as in "void
  // (*)() const". The return-type options act on the encoding's own result only: with
  // DEMANGLE_RET_DROP the void of a function pointer parameter stays, while the result of f<int>
  // disappears, and DEMANGLE_RET_POSTFIX moves that result behind the parameter list.
  static const Case t[] = {
      {"_Z1fPFviE", P, "f(void (*)(int))"},
      {"_Z1fPFPFivEvE", P, "f(int (*(*)())())"},
      {"_Z1fRFivE", P, "f(int (&)())"},
      {"_Z1fPKFvvE", P, "f(void (*)() const)"},
      {"_Z1fPFYvvE", P, "f(void (*)())"},
      {"_Z1fM1AFviE", P, "f(void (A::*)(int))"},
      {"_Z1fM1Ai", P, "f(int A::*)"},
      {"_Z1fM1AKFvvE", P, "f(void (A::*)() const)"},
      {"_Z1fM1AKFvvRE", P, "f(void (A::*)() const &)"},
      {"_Z1fM1AFvvOE", P, "f(void (A::*)() &&)"},
      {"_Z1fPM1AKFivE", P, "f(int (A::**)() const)"},
      {"_Z1fM1AA1_i", P, "f(int (A::*) [1])"},
      {"_ZNR1A1fEv", P, "A::f() &"},
      {"_ZNO1A1fEv", P, "A::f() &&"},
      {"_ZNKR1A1fEv", P, "A::f() const &"},
      {"_Z1fPDoFvvE", P, "f(void (*)() noexcept)"},
      {"_Z1fPDOLb1EEFvvE", P, "f(void (*)() noexcept(true))"},
      {"_Z1fPDwiEFvvE", P, "f(void (*)() throw(int))"},
      {"_Z1fPDxFvvE", P, "f(void (*)() transaction_safe)"},
      {"_Z1fPFvvE", DEMANGLE_PARAMS | DEMANGLE_RET_DROP, "f(void (*)())"},
      {"_Z1fIiEPFivET_", DEMANGLE_PARAMS | DEMANGLE_RET_DROP, "f<int>(int)"},
      {"_Z1fIiEPFivET_", DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX, "f<int>(int)int (*)()"},
      {"_Z1fFvvE", P, "f(void ())"},
      {"_Z1fFvE", P, nullptr},
      {"_Z1fFvv", P, nullptr},
  };
  CHECK_TABLE(t);
}

// The bound may be a number, empty or an expression, and an underscore separates it from the
// element type. In AT__i the first underscore ends T_ and the second is the separator, so with T_
// bound to 5 the text is "int [5]".
TEST(CpDemangleNames, ArraysAndVectors)
{
  // Qualifiers on an array print on its element: PKA1_i gives "int const (*) [1]". Pointers and
  // references to arrays need the parentheses, and consecutive bounds print outermost first, so
  // A1_A2_i is "[1][2]".
  static const Case t[] = {
      {"_Z1fRA10_i", P, "f(int (&) [10])"},
      {"_Z1fPA10_KPi", P, "f(int* const (*) [10])"},
      {"_Z1fA_i", P, "f(int [])"},
      {"_Z1fPA_i", P, "f(int (*) [])"},
      {"_Z1fA1_A2_i", P, "f(int [1][2])"},
      {"_Z1fPKA1_i", P, "f(int const (*) [1])"},
      {"_Z1fRA1_KA2_i", P, "f(int const (&) [1][2])"},
      {"_Z1fPA3_PFivE", P, "f(int (* (*) [3])())"},
      {"_Z1fPFPA1_ivE", P, "f(int (*(*)()) [1])"},
      {"_Z1fAsz1x_i", P, "f(int [sizeof x])"},
      {"_Z1fILi5EEvAT__i", P, "void f<5>(int [5])"},
      {"_Z1fDv4_f", P, "f(float __vector(4))"},
      {"_Z1fDv_Li4E_f", P, "f(float __vector(4))"},
      {"_Z1fPDv4_i", P, "f(int __vector(4)*)"},
      {"_Z1fDF16i15s", P, "f(_Sat _Accum)"},
      {"_Z1fDFs15n", P, "f(short _Fract)"},
  };
  CHECK_TABLE(t);
}

// An lvalue reference wins whenever two references meet, and only && applied to && stays &&. With
// T_ bound to int&, OT_ therefore prints int&, not int&&&.
TEST(CpDemangleNames, ReferenceCollapsing)
{
  // The S_ rows reach the same rule through a substitution: int is builtin and not recorded, so S_
  // is the reference itself, and RS_ after Oi collapses int&& to int&.
  static const Case t[] = {
      {"_Z1fIRiEvOT_", P, "void f<int&>(int&)"},
      {"_Z1fIOiEvRT_", P, "void f<int&&>(int&)"},
      {"_Z1fIOiEvOT_", P, "void f<int&&>(int&&)"},
      {"_Z1fIRiEvRT_", P, "void f<int&>(int&)"},
      {"_Z1fRiRS_", P, "f(int&, int&)"},
      {"_Z1fOiRS_", P, "f(int&&, int&)"},
      {"_ZSt7forwardIRiEOT_RNSt16remove_referenceIS1_E4typeE", P,
       "int& std::forward<int&>(std::remove_reference<int&>::type&)"},
  };
  CHECK_TABLE(t);
}

// Offsets in thunks and construction vtables are parsed but not printed, so their syntax is tested
// by the rows that fail: _ZTh8N1B1fEv lacks the underscore after the offset, and
// _ZTCN1A1BEn1_NS_1CE has a negative one.
TEST(CpDemangleNames, SpecialNames)
{
  // A construction vtable is encoded with the derived class first and printed with the base first:
  // TC, A::B, offset 0, then A::C gives "A::C-in-A::B". _ZGR1x_ fails under P because its
  // underscore is left unread, yet succeeds under 0. For the _GLOBAL_ forms the key is demangled
  // if it starts with _Z and otherwise copied as it stands, so main.cpp is accepted.
  static const Case t[] = {
      {"_ZTV3foo", P, "vtable for foo"},
      {"_ZTT1A", P, "VTT for A"},
      {"_ZTI1A", P, "typeinfo for A"},
      {"_ZTS1A", P, "typeinfo name for A"},
      {"_ZTF1A", P, "typeinfo fn for A"},
      {"_ZTIPKc", P, "typeinfo for char const*"},
      {"_ZTH1x", P, "TLS init function for x"},
      {"_ZTW1x", P, "TLS wrapper function for x"},
      {"_ZTALi5E", P, "template parameter object for 5"},
      {"_ZThn8_N1B1fEv", P, "non-virtual thunk to B::f()"},
      {"_ZTv0_n24_N1B1fEv", P, "virtual thunk to B::f()"},
      {"_ZTch8_h8_N1B1fEv", P, "covariant return thunk to B::f()"},
      {"_ZTcv0_n12_h8_N1B1fEv", P, "covariant return thunk to B::f()"},
      {"_ZTCN1A1BE0_NS_1CE", P, "construction vtable for A::C-in-A::B"},
      {"_ZTCN1A1BEn1_NS_1CE", P, nullptr},
      {"_ZGVZ1fvE1x", P, "guard variable for f()::x"},
      {"_ZGVN1A1xE", P, "guard variable for A::x"},
      {"_ZGR1x0", P, "reference temporary #0 for x"},
      {"_ZGR1x_", P, nullptr},
      {"_ZGR1x_", 0, "reference temporary #0 for x"},
      {"_ZGA1fv", P, "hidden alias for f()"},
      {"_ZGTt1fv", P, "transaction clone for f()"},
      {"_ZGTh1fv", P, "transaction clone for f()"},
      {"_ZGTn1fv", P, "non-transaction clone for f()"},
      {"_ZTq1A", P, nullptr},
      {"_ZGq1A", P, nullptr},
      {"_ZTh8_N1B1fEv", P, "non-virtual thunk to B::f()"},
      {"_ZTh8N1B1fEv", P, nullptr},
      // Static constructors and destructors of a file.
      {"_GLOBAL__I_foo", P, "global constructors keyed to foo"},
      {"_GLOBAL__D__Z1fv", P, "global destructors keyed to f()"},
      {"_GLOBAL_.I_main.cpp", P, "global constructors keyed to main.cpp"},
      {"_GLOBAL_.I.main.cpp", P, nullptr},
      {"_GLOBAL_$D_x", 0, "global destructors keyed to x"},
      {"_GLOBAL__I_", P, nullptr},
      {"_GLOBAL__I__Zq", P, nullptr},
      {"_GLOBAL__X_foo", P, nullptr},
  };
  CHECK_TABLE(t);
}

// Discriminators are checked but not printed, so several rows share the text "f()::x". One digit
// follows a single underscore; the longer form is enclosed, as in __12_, and fails without its
// closing underscore.
TEST(CpDemangleNames, LocalNamesAndDiscriminators)
{
  // Default argument numbers print one or two higher than written: d_ is #1 and d0_ is #2. A const
  // on the inner function moves to the end of the whole text, and it disappears together with the
  // parameters under option 0.
  static const Case t[] = {
      {"_ZZ1fvE1x", P, "f()::x"},
      {"_ZZ1fvE1x_0", P, "f()::x"},
      {"_ZZ1fvE1x__9", P, "f()::x"},
      {"_ZZ1fvE1x__12_", P, "f()::x"},
      {"_ZZ1fvE1x__12", P, nullptr},
      {"_ZZ1fvE1x_n1", P, nullptr},
      {"_ZZ1fvEs", P, "f()::string literal"},
      {"_ZZ1fvEs_0", P, "f()::string literal"},
      {"_ZZ4mainvE1xv", P, "main()::x()"},
      {"_ZZN1A1fEvE1x", P, "A::f()::x"},
      {"_ZZN1A1fEvE1xB3tag", P, "A::f()::x[abi:tag]"},
      {"_ZZ1fvEN1A1gEv", P, "f()::A::g()"},
      {"_ZZ1fvENK1A1gEv", P, "f()::A::g() const"},
      {"_ZZ1fvENK1A1gEv", 0, "f()::A::g"},
      {"_ZZ1fvEN1A1gIiEEvT_", P, "void f()::A::g<int>(int)"},
      // The enclosing function's return type is not shown.
      {"_ZZ1fIiEvvE1x", P, "f<int>()::x"},
      {"_ZZ1fiEd_NKUlvE_clEv", P, "f(int)::{default arg#1}::{lambda()#1}::operator()() const"},
      {"_ZZ1fiEd0_NKUlvE_clEv", P, "f(int)::{default arg#2}::{lambda()#1}::operator()() const"},
      {"_ZN1AL1xE", P, "A::x"},
      {"_ZN1AL1x_0E", P, "A::x"},
      {"_ZL1fv", P, "f()"},
      {"_ZZ1fvE", P, nullptr},
  };
  CHECK_TABLE(t);
}

// Lambdas and unnamed types are numbered like substitutions: a bare underscore is #1 and 0_ is #2.
// The underscore is required, so _ZN1AUlvEE fails.
TEST(CpDemangleNames, LambdasAndUnnamedTypes)
{
  // In _ZZ1gvENKUlT_E_clIiEEDaS_ the same T_ prints in two ways. Inside the lambda's signature it
  // is the lambda's own parameter and shows as auto:1, while S_, which refers back to it in the
  // parameters of operator()<int>, shows as int.
  static const Case t[] = {
      {"_ZZ4mainENKUlvE_clEv", P, "main::{lambda()#1}::operator()() const"},
      {"_ZZ4mainENKUlvE0_clEv", P, "main::{lambda()#2}::operator()() const"},
      {"_ZZ4mainENKUlicE_clEic", P, "main::{lambda(int, char)#1}::operator()(int, char) const"},
      {"_ZZ1gvENKUlT_E_clIiEEDaS_", P, "auto g()::{lambda(auto:1)#1}::operator()<int>(int) const"},
      {"_Z1fIZ1gvEUlvE_EvT_", P, "void f<g()::{lambda()#1}>(g()::{lambda()#1})"},
      {"_ZN1AUt_E", P, "A::{unnamed type#1}"},
      {"_ZN1AUt0_1xE", P, "A::{unnamed type#2}::x"},
      {"_ZN1AUt0_E", 0, "A::{unnamed type#2}"},
      {"_Z1fN1AUt_E", P, "f(A::{unnamed type#1})"},
      {"_ZN1AUlvEE", P, nullptr},
      {"_ZN1AUq_E", P, nullptr},
  };
  CHECK_TABLE(t);
}

TEST(CpDemangleNames, CtorsAndDtors)
{
  // The constructor takes the name before it without that name's template arguments or tags:
  // A::B<int> gives B(), and A[abi:tag] gives A(). _ZC1Ev has no preceding name and fails, as do
  // the kinds C0, C6 and D3.
  static const Case t[] = {
      {"_ZN3fooC1Ev", P, "foo::foo()"},
      {"_ZN3fooC2Ei", P, "foo::foo(int)"},
      {"_ZN3fooC5Ev", P, "foo::foo()"},
      {"_ZN3fooD0Ev", P, "foo::~foo()"},
      {"_ZN3fooD5Ev", P, "foo::~foo()"},
      {"_ZN1AC2ERKS_", P, "A::A(A const&)"},
      {"_ZN1AD3Ev", P, nullptr},
      {"_ZN1AC6Ev", P, nullptr},
      {"_ZN1AC0Ev", P, nullptr},
      // An inheriting constructor: the base type is parsed and not shown,
      // and the last name read names the constructor.
      {"_ZN1BCI11AEi", P, "B::A(int)"},
      {"_ZN1BCI21AEi", P, "B::A(int)"},
      // Names inside template arguments do not name the constructor.
      {"_ZN1AI1BEC1Ev", P, "A<B>::A()"},
      {"_ZN1A1BIiEC1Ev", P, "A::B<int>::B()"},
      {"_ZN1AB3tagC1Ev", P, "A[abi:tag]::A()"},
      {"_ZC1Ev", P, nullptr},
  };
  CHECK_TABLE(t);
}

TEST(CpDemangleNames, CloneSuffixes)
{
  // Numeric parts stay with the suffix before them, and a new word starts another clone:
  // .isra.0.constprop.1 gives two brackets, .1.2 only one. A lone dot or a capital letter after it
  // fails under P, and under 0 the suffix is simply not read.
  static const Case t[] = {
      {"_Z1fv.constprop.0", P, "f() [clone .constprop.0]"},
      {"_Z1fv.isra.2", P, "f() [clone .isra.2]"},
      {"_Z1fv.isra.0.constprop.1", P, "f() [clone .isra.0] [clone .constprop.1]"},
      {"_Z1fv.cold", P, "f() [clone .cold]"},
      {"_Z1fv.123", P, "f() [clone .123]"},
      {"_Z1fv.1.2", P, "f() [clone .1.2]"},
      {"_Z1fv._omp_fn.0", P, "f() [clone ._omp_fn.0]"},
      {"_Z1fv.constprop.0", 0, "f"},
      {"_Z1fv.", P, nullptr},
      {"_Z1fv.X", P, nullptr},
      {"_ZTV1A.cold", P, "vtable for A [clone .cold]"},
  };
  CHECK_TABLE(t);
}

TEST(CpDemangleNames, AbiTags)
{
  // A tag makes a standard abbreviation a substitution candidate: S_ after SsB3tag refers to the
  // tagged string, whereas _Z1fSsS_ in the substitution table fails.
  static const Case t[] = {
      {"_ZN1A1fB5cxx11Ev", P, "A::f[abi:cxx11]()"},
      {"_Z1fB3foov", P, "f[abi:foo]()"},
      {"_Z1fB3fooB3barv", P, "f[abi:foo][abi:bar]()"},
      {"_ZSaB5cxx11", P, "std::allocator[abi:cxx11]"},
      {"_Z1fSsB3tagS_", P, "f(std::string[abi:tag], std::string[abi:tag])"},
      {"_Z1fB", P, nullptr},
  };
  CHECK_TABLE(t);
}

// The decltype comes first as the return type and is itself recorded as a candidate. In the add
// row the candidates are add, the decltype, then T_, so S1_ is T_ and prints int. In the dcPT_ row
// T_ and PT_ are recorded inside the decltype, so S1_ is int* instead.
TEST(CpDemangleNames, Expressions)
{
  // Parameter references and plain names print bare as operands while literals get parentheses, as
  // in "?(1) : (2)"; a subscript has its own brackets and adds none. A greater-than expression
  // gets an extra outer pair, so its > cannot be read as closing a template list. For ++ an
  // underscore after pp selects the prefix form. fp_ is parm#1 and fp0_ is parm#2.
  static const Case t[] = {
      {"_Z3addIiEDTplfp_fp0_ET_S1_", P, "decltype ({parm#1}+{parm#2}) add<int>(int, int)"},
      {"_Z1gIiEDTcl1ffp_EET_", P, "decltype (f({parm#1})) g<int>(int)"},
      {"_Z1gIiEDTcl1fEET_", P, "decltype (f()) g<int>(int)"},
      {"_Z1gIiEDTnw_T_EET_", P, "decltype (new int) g<int>(int)"},
      {"_Z1gIiEDTnw_T_piLi1EEET_", P, "decltype (new int(1)) g<int>(int)"},
      {"_Z1gIiEDTna_T_ilLi1EEET_", P, "decltype (new int{1}) g<int>(int)"},
      {"_Z1gIiEDTnw_T_qqEET_", P, nullptr},
      {"_Z1gIiEDTqufp_Li1ELi2EET_", P, "decltype ({parm#1}?(1) : (2)) g<int>(int)"},
      {"_Z1gIiEDTcvT_fp_ET_", P, "decltype ((int){parm#1}) g<int>(int)"},
      {"_Z1gIiEDTcvT__Li1ELi2EEET_", P, "decltype ((int)(1, 2)) g<int>(int)"},
      {"_Z1gIiEDTscT_fp_ET_", P, "decltype (static_cast<int>({parm#1})) g<int>(int)"},
      {"_Z1gIiEDTdcPT_fp_ES1_", P, "decltype (dynamic_cast<int*>({parm#1})) g<int>(int*)"},
      {"_Z1gIiEDTppfp_ET_", P, "decltype ({parm#1}++) g<int>(int)"},
      {"_Z1gIiEDTpp_fp_ET_", P, "decltype (++{parm#1}) g<int>(int)"},
      {"_Z1gIiEDTixfp_Li0EET_", P, "decltype ({parm#1}[0]) g<int>(int)"},
      {"_Z1gIiEDTgtfp_Li0EET_", P, "decltype (({parm#1}>(0))) g<int>(int)"},
      {"_Z1gIiEDTdtfp_1xET_", P, "decltype ({parm#1}.x) g<int>(int)"},
      {"_Z1gIiEDTptfp_1xET_", P, "decltype ({parm#1}->x) g<int>(int)"},
      {"_Z1gIiEDTstT_ET_", P, "decltype (sizeof (int)) g<int>(int)"},
      {"_Z1gIiEDTszfp_ET_", P, "decltype (sizeof {parm#1}) g<int>(int)"},
      {"_Z1gIiEDTatT_ET_", P, "decltype (alignof (int)) g<int>(int)"},
      {"_Z1gIiEDTgsdlfp_ET_", P, "decltype (::delete {parm#1}) g<int>(int)"},
      {"_Z1gIiEDTtwLi1EET_", P, "decltype (throw (1)) g<int>(int)"},
      {"_Z1gIiEDTtrET_", P, "decltype (throw) g<int>(int)"},
      {"_Z1gIiEDTtlT_Li1ELi2EEET_", P, "decltype (int{1, 2}) g<int>(int)"},
      {"_Z1gIiEDTilLi1EEET_", P, "decltype ({1}) g<int>(int)"},
      {"_Z1gIiEDTsrT_1xET_", P, "decltype (int::x) g<int>(int)"},
      {"_Z1gIiEDTsrT_1xIiEET_", P, "decltype (int::x<int>) g<int>(int)"},
      {"_Z1gIiEDTadsrT_1xET_", P, "decltype (&int::x) g<int>(int)"},
      {"_Z1gIiEDTonplET_", P, "decltype (operator+) g<int>(int)"},
      // An operator-function-id names a conversion, not a cast.
      {"_Z1gIiEDToncviET_", P, "decltype (operator int) g<int>(int)"},
      {"_Z1gIiEDTsrT_oncviET_", P, "decltype (int::operator int) g<int>(int)"},
      {"_Z1gIiEDTcloncvifp_EET_", P, "decltype ((operator int)({parm#1})) g<int>(int)"},
      {"_Z1gIiEDTngfpTET_", P, "decltype (-this) g<int>(int)"},
      {"_Z1gIiEDTfp_ET_", P, "decltype ({parm#1}) g<int>(int)"},
      {"_Z1gIiEDTfp0_ET_", P, "decltype ({parm#2}) g<int>(int)"},
      {"_Z1gIiEDTv11xfp_ET_", P, "decltype (operator x{parm#1}) g<int>(int)"},
      {"_ZNK1A1fIiEEDTcldtdefpT1gIT_EEEv", P, "decltype (((*this).(g<int>))()) A::f<int>() const"},
      {"_Z1gIiEDTfp_", P, nullptr},
      {"_Z1gIiEDTqqfp_ET_", P, nullptr},
      {"_Z1gIiEDTtlT_", P, nullptr},
  };
  CHECK_TABLE(t);
}

TEST(CpDemangleNames, PacksAndFolds)
{
  // Dp repeats its pattern once per pack element, so DpRT_ over two ints gives "int&, int&". sZ
  // prints the element count, and sP counts its arguments after expansion: i plus a two-element
  // pack is 3. fl and fr are folds without an initial operand, fL and fR have one, here a.
  static const Case t[] = {
      {"_Z4funcIJidEEvDpT_", P, "void func<int, double>(int, double)"},
      {"_Z1fIJEEvDpT_", P, "void f<>()"},
      // An empty pack leaves no stray ", ".
      {"_Z1fIiJEEvT_DpT0_", P, "void f<int>(int)"},
      {"_Z1fIiJcdEEvT_DpT0_", P, "void f<int, char, double>(int, char, double)"},
      {"_Z1fIJiiEEvDpRT_", P, "void f<int, int>(int&, int&)"},
      {"_Z1fIJicEEiDTsZT_E", P, "int f<int, char>(decltype (2))"},
      {"_Z1fIJicEEiDTsPDpT_EE", P, "int f<int, char>(decltype (2))"},
      {"_Z1fIJicEEiDTsPiDpT_EE", P, "int f<int, char>(decltype (3))"},
      {"_Z1fIJiEEvDpPFvT_E", P, "void f<int>(void (*)(int))"},
      // A pack of function parameters only: the pattern and "...".
      {"_Z1fIiEDTspfp_ET_", P, "decltype ({parm#1}...) f<int>(int)"},
      {"_Z1fIJiEEDTflplfp_EDpT_", P, "decltype ((...+{parm#1})) f<int>(int)"},
      {"_Z1fIJiEEDTfrplfp_EDpT_", P, "decltype (({parm#1}+...)) f<int>(int)"},
      {"_Z1fIJiEEDTfLpl1afp_EDpT_", P, "decltype ((a+...+{parm#1})) f<int>(int)"},
      {"_Z1fIJiEEDTfRplfp_1aEDpT_", P, "decltype (({parm#1}+...+a)) f<int>(int)"},
  };
  CHECK_TABLE(t);
}

TEST(CpDemangleNames, Types)
{
  // With DEMANGLE_TYPES a bare type is accepted without the _Z prefix; under 0 or P the same "i"
  // fails.
  constexpr int T = DEMANGLE_TYPES;
  // Leftover text matters only when parameters are requested, so 1Aabc gives A with T alone and
  // fails once DEMANGLE_PARAMS is added. T_ parses as a type but has no argument list to resolve
  // it, so it fails too.
  static const Case t[] = {
      {"i", T, "int"},
      {"i", 0, nullptr},
      {"i", P, nullptr},
      {"PKc", T, "char const*"},
      {"A10_i", T, "int [10]"},
      {"FivE", T, "int ()"},
      {"M1AFivE", T, "int (A::*)()"},
      {"N1A1BE", T, "A::B"},
      {"Ss", T, "std::string"},
      {"Ss", T | DEMANGLE_VERBOSE, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >"},
      {"St6vectorIiSaIiEE", T, "std::vector<int, std::allocator<int> >"},
      {"1Aabc", T, "A"},
      {"1Aabc", T | DEMANGLE_PARAMS, nullptr},
      {"T_", T, nullptr},
      {"q", T, nullptr},
      {"", T, nullptr},
  };
  CHECK_TABLE(t);
}

TEST(CpDemangleNames, Java)
{
  // J introduces a return type, printed after the parameters: in EJbcwxj the first b is the
  // boolean result and the rest are parameters. JArray<T> behind a pointer becomes T[]. __U0041_
  // is hex 41, the letter A, but 0141 exceeds one byte and 0 is a null character, so both stay as
  // written. In resource names $S is a slash, $_ a dot and $$ a dollar sign, and the length
  // includes the leading underscore.
  static const struct {
    const char *mangled;
    const char *expected;
  } t[] = {
      {"_ZN4java4lang6Object8toStringEJPNS0_6StringEv", "java.lang.Object.toString()java.lang.String"},
      {"_ZN4java4lang6Object3fooEJvP6JArrayIiE", "java.lang.Object.foo(int[])void"},
      {"_ZN4java4lang6Object3fooEJvP6JArrayIPS1_E", "java.lang.Object.foo(java.lang.Object[])void"},
      {"_ZN3Foo3barEJbcwxj", "Foo.bar(byte, char, long, unsigned)boolean"},
      {"_ZN3Foo3barEv", "Foo.bar()"},
      {"_ZN3FooC1Ev", "Foo.Foo()"},
      {"_ZN3Foo8__U0041_Ev", "Foo.A()"},
      {"_ZN3Foo9x__U0041_Ev", "Foo.xA()"},
      {"_ZN3Foo8__U0141_Ev", "Foo.__U0141_()"},
      {"_ZN3Foo5__U0_Ev", "Foo.__U0_()"},
      {"_ZN3Foo6__U41yEv", "Foo.__U41y()"},
      {"_ZN3Foo6delete$Ev", "Foo.delete()"},
      {"_ZGr5_a$Sb", "java resource a/b"},
      {"_ZGr7_a$_$$b", "java resource a.$b"},
      {"_ZGr3_ab", "java resource ab"},
      {"_ZGr4_a$q", nullptr},
      {"_ZGr6_ab", nullptr},
      {"_ZGr1_", nullptr},
      {"_ZTJN4java4lang6ObjectE", "java Class for java.lang.Object"},
      {"_ZZN3Foo3barEvE1x", "Foo.bar().x"},
  };
  // This table has its own loop because java_demangle_v3 takes no options, so check cannot be
  // used.
  for (const auto &c : t) {
    char *got = java_demangle_v3(c.mangled);
    EXPECT_EQ(show(c.expected), show(got)) << c.mangled;
    std::free(got);
  }
  // The same option word through the C++ entry point.
  char *got = cplus_demangle_v3("_ZN3Foo3barEPi", DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RET_POSTFIX);
  // The pointer in Pi is not printed in Java style, and without a J in the name there is no return
  // type to append.
  EXPECT_EQ("Foo.bar(int)", show(got));
  std::free(got);
}

TEST(CpDemangleNames, BuildersBacktraceWord)
{
  // The compiler family's backtraces use parameters, verbose names and the
  // style bit.
  char *got = cplus_demangle_v3("_ZN4core5parseERKSs", 0x400B);
  // The long basic_string text proves that the verbose bit in the word took effect. The word is a
  // literal number, not the named flags, so renumbering the flags would show up here.
  EXPECT_EQ("core::parse(std::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)", show(got));
  std::free(got);
}

}  // namespace
