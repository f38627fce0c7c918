// The operator names of the older encodings, both ways, over every row of
// the operator table (written out here on its own), and the result buffer
// bound of cplus_demangle_opname.
#include <cuvo/legacy-demangle.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Translates operator codes to operator text and back, and compares both directions with kRows.
// Demangling goes through opname, which marks a refusal with "<no>:" and adds what the buffer
// holds, so an expected "<no>:" also requires an empty buffer. Several texts belong to more than
// one code, so for the way back the first matching row is the right answer, and the order of kRows
// is part of the expectation. The ansi flag separates the short codes, which follow "__", from the
// long names, which follow "op" and a marker.
struct op_row {
  const char *code;
  // Appended directly to "operator", so the word operators carry their own leading space: " new"
  // gives "operator new".
  const char *text;
  // Also chooses the option for the way back: DEMANGLE_ANSI finds the rows where this is true, and
  // 0 finds the others.
  bool ansi;
};

// In table order.
// clang-format off
constexpr op_row kRows[] = {
    {"nw", " new", true},          {"dl", " delete", true},      {"new", " new", false},
    {"delete", " delete", false},  {"vn", " new []", true},      {"vd", " delete []", true},
    {"as", "=", true},             {"ne", "!=", true},           {"eq", "==", true},
    {"ge", ">=", true},            {"gt", ">", true},            {"le", "<=", true},
    {"lt", "<", true},             {"plus", "+", false},         {"pl", "+", true},
    {"apl", "+=", true},           {"minus", "-", false},        {"mi", "-", true},
    {"ami", "-=", true},           {"mult", "*", false},         {"ml", "*", true},
    {"amu", "*=", true},           {"aml", "*=", true},          {"convert", "+", false},
    {"negate", "-", false},        {"trunc_mod", "%", false},    {"md", "%", true},
    {"amd", "%=", true},           {"trunc_div", "/", false},    {"dv", "/", true},
    {"adv", "/=", true},           {"truth_andif", "&&", false}, {"aa", "&&", true},
    {"truth_orif", "||", false},   {"oo", "||", true},           {"truth_not", "!", false},
    {"nt", "!", true},             {"postincrement", "++", false}, {"pp", "++", true},
    {"postdecrement", "--", false}, {"mm", "--", true},          {"bit_ior", "|", false},
    {"or", "|", true},             {"aor", "|=", true},          {"bit_xor", "^", false},
    {"er", "^", true},             {"aer", "^=", true},          {"bit_and", "&", false},
    {"ad", "&", true},             {"aad", "&=", true},          {"bit_not", "~", false},
    {"co", "~", true},             {"call", "()", false},        {"cl", "()", true},
    {"alshift", "<<", false},      {"ls", "<<", true},           {"als", "<<=", true},
    {"arshift", ">>", false},      {"rs", ">>", true},           {"ars", ">>=", true},
    {"component", "->", false},    {"pt", "->", true},           {"rf", "->", true},
    {"indirect", "*", false},      {"method_call", "->()", false}, {"addr", "&", false},
    {"array", "[]", false},        {"vc", "[]", true},           {"compound", ", ", false},
    {"cm", ", ", true},            {"cond", "?:", false},        {"cn", "?:", true},
    {"max", ">?", false},          {"mx", ">?", true},           {"min", "<?", false},
    {"mn", "<?", true},            {"nop", "", false},           {"rm", "->*", true},
    {"sz", "sizeof ", true},
};
// clang-format on
static_assert(std::size(kRows) == 79);

// The size is what the callee is told, and it may be smaller than the real buffer to test the
// bound. It must not be above 64, nor 0, since then nothing would be written and the uninitialised
// buffer would be read.
std::string opname(const std::string &name, size_t size = 64, int options = 0)
{
  char buf[64];
  int r = cplus_demangle_opname(name.c_str(), buf, size, options);
  // The buffer is read after a refusal too, which relies on the callee having ended it with a
  // terminator.
  return r ? std::string(buf) : "<no>:" + std::string(buf);
}

TEST(OperatorNames, EveryRowDemangles)
{
  for (const op_row &row : kRows) {
    std::string want = std::string("operator") + row.text;
    // Both markers, '$' and '.', are accepted after "op".
    EXPECT_EQ(opname(std::string("op$") + row.code), want) << row.code;
    EXPECT_EQ(opname(std::string("op.") + row.code), want) << row.code;
    // The "=" is added whatever the operator is, even where C++ has no such assignment:
    // op$assign_call gives "operator()=".
    EXPECT_EQ(opname(std::string("op$assign_") + row.code), want + "=") << row.code;
    // The newer codes of two letters, and of three beginning with 'a'.
    std::string code = row.code;
    // Only these codes can follow "__". The three-letter ones are the assignments, such as apl for
    // "+=".
    if (row.ansi && (code.size() == 2 || (code.size() == 3 && code[0] == 'a'))) {
      // The text is that of the first row with the code.
      const op_row *first = nullptr;
      for (const op_row &r : kRows)
        if (!first && code == r.code)
          first = &r;
      EXPECT_EQ(opname("__" + code), std::string("operator") + first->text) << code;
    }
  }
}

TEST(OperatorNames, OtherForms)
{
  // After "__op" or "type$" comes an encoded type, and the result is a conversion operator;
  // without a readable type the name is refused. A code must fill the rest of the name, so __pl_
  // is refused although pl is a code.
  const std::pair<const char *, const char *> cases[] = {
      {"__opi", "operator int"},
      {"__op3Foo", "operator Foo"},
      {"type$Pc", "operator char *"},
      {"type.Ui", "operator unsigned int"},
      {"__xy", "<no>:"},  // not a code
      {"__apx", "<no>:"},
      {"__pl_", "<no>:"},
      {"op$bogus", "<no>:"},
      {"op$", "<no>:"},
      {"op", "<no>:"},
      {"type$", "<no>:"},
      {"__op", "<no>:"},
      {"type$Z", "<no>:"},
      {"plain", "<no>:"},
      {"", "<no>:"},
  };
  for (const auto &[name, want] : cases)
    EXPECT_EQ(opname(name), want) << name;
  char buf[64];
  // Called without the helper to check that success returns exactly 1, and that the qualifier
  // option reaches the type of a conversion.
  EXPECT_EQ(cplus_demangle_opname("type$PCc", buf, sizeof buf, DEMANGLE_ANSI), 1);
  EXPECT_STREQ(buf, "operator char const *");
}

// The result never runs past the buffer: a text that does not fit is
// refused, with the empty text in the buffer.
TEST(OperatorNames, ResultBufferIsBounded)
{
  EXPECT_EQ(opname("__vd", 19), "operator delete []");  // 18 characters and the terminator
  EXPECT_EQ(opname("__vd", 18), "<no>:");
  // "operator+=" has 10 characters, so 10 bytes leave no room for the terminator and 11 are
  // enough.
  EXPECT_EQ(opname("op$assign_plus", 10), "<no>:");
  EXPECT_EQ(opname("op$assign_plus", 11), "operator+=");
  // The same limit for a conversion, whose text is built from a type: "operator char *" has 15
  // characters and needs 16 bytes.
  EXPECT_EQ(opname("__opPc", 15), "<no>:");
  EXPECT_EQ(opname("__opPc", 16), "operator char *");
  // Holds known characters so that a write beyond the stated size can be seen.
  char sentinel[2] = {'x', 'y'};
  // With size 0 there is no room even for the terminator, so the first character must stay as it
  // was.
  EXPECT_EQ(cplus_demangle_opname("__pl", sentinel, 0, 0), 0);
  EXPECT_EQ(sentinel[0], 'x');
  // With size 1 the terminator is all that fits, and the second character must stay untouched.
  EXPECT_EQ(cplus_demangle_opname("__pl", sentinel, 1, 0), 0);
  EXPECT_EQ(sentinel[0], 0);
  EXPECT_EQ(sentinel[1], 'y');
}

TEST(OperatorNames, Mangling)
{
  // Every text maps back to the first row of its flag with that text.
  for (const op_row &row : kRows) {
    int options = row.ansi ? DEMANGLE_ANSI : 0;
    const char *code = cplus_mangle_opname(row.text, options);
    // Stops the test here, because the code is compared as a string below.
    ASSERT_NE(code, nullptr) << row.code;
    const op_row *first = nullptr;
    // For the row aml the text "*=" is found first at amu, so amu is expected for both rows.
    for (const op_row &r : kRows)
      if (!first && r.ansi == row.ansi && std::string(r.text) == row.text)
        first = &r;
    EXPECT_STREQ(code, first->code) << row.code;
  }
  // The null rows are texts that exist only under the other flag, such as "+=" without
  // DEMANGLE_ANSI, or that lack the leading space, such as "new". The last row shows that an
  // additional option bit does not disturb the lookup.
  const struct {
    const char *text;
    int options;
    const char *want;
  } cases[] = {
      {"+", 0, "plus"},
      {"+", DEMANGLE_ANSI, "pl"},
      {"*", 0, "mult"},
      {"*=", DEMANGLE_ANSI, "amu"},
      {"->", DEMANGLE_ANSI, "pt"},
      {"[]", DEMANGLE_ANSI, "vc"},
      {"~", 0, "bit_not"},
      {"", 0, "nop"},
      {"sizeof ", 0, nullptr},
      {"+=", 0, nullptr},
      {"new", 0, nullptr},
      {"=", DEMANGLE_ANSI | DEMANGLE_PARAMS, "as"},
  };
  for (const auto &c : cases) {
    const char *got = cplus_mangle_opname(c.text, c.options);
    EXPECT_STREQ(got ? got : "<null>", c.want ? c.want : "<null>") << c.text;
  }
}

}  // namespace
